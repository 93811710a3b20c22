#pragma once

#include <QColor>
#include <QWidget>

class QVariantAnimation;

namespace nuvaro::library {

// An indeterminate progress spinner: twelve spokes, the brightest one
// turning once a second while the spinner is shown. It marks work in
// progress, so it keeps turning with reduce motion on, as the system's own
// spinner does. Main thread only.
class LibrarySpinner : public QWidget {
    Q_OBJECT
public:
    enum class Size { Small, Large };
    explicit LibrarySpinner(Size size, QWidget* parent = nullptr);

    // The spokes' colour; the window text colour when unset.
    void setColour(const QColor& colour);
    bool isSpinning() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    Size m_size;
    QColor m_colour;
    int m_step = 0;
    QVariantAnimation* m_turn = nullptr;
};

} // namespace nuvaro::library
