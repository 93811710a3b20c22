#pragma once

#include "library/RecordingsModel.h"

#include <QWidget>

class QLabel;
class QPushButton;

namespace nuvaro::library {

// The library window's message bar for one notice of the recordings model:
// a green tick or a red mark, the text (wrapping, never cut), and for
// errors only a dismiss button, on a capsule with a hairline border. The
// bar keeps no state; the window shows it while the model has a notice.
// Main thread only.
class LibraryNoticeBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int kInsetX = 12;
    static constexpr int kInsetY = 8;
    static constexpr int kSpacing = 8;

    explicit LibraryNoticeBar(QWidget* parent = nullptr);

    void setNotice(const RecordingsModel::Notice& notice);
    QLabel* textLabel() const { return m_text; }
    QPushButton* dismissButton() const { return m_dismiss; }

Q_SIGNALS:
    void dismissed();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* m_symbol;
    QLabel* m_text;
    QPushButton* m_dismiss;
    bool m_isError = false;
};

} // namespace nuvaro::library
