#pragma once

#include <QTextEdit>

#include <functional>

namespace nuvaro::spatial {

// The document card's reading text: read-only, selectable. Escape runs
// `onCancel`, and typing is left to the widgets around it (the overlay takes
// it), while selection keys, arrows and copy stay the text's.
class SpatialReadingTextView final : public QTextEdit {
    Q_OBJECT
public:
    explicit SpatialReadingTextView(QWidget* parent = nullptr);

    std::function<void()> onCancel;

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

} // namespace nuvaro::spatial
