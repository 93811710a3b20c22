#pragma once

#include <QRect>
#include <QWidget>

namespace nuvaro::screenshots {

// The floating window that carries the screenshot thumbnail: frameless and
// override-redirect (no window manager decorates, moves, focuses or hides
// it), shown on every workspace without taking the focus, never focused, its
// corners cut round by a window mask so that nothing shows black where no
// compositing manager makes them transparent.
//
// Its members follow the head-up display's panel (orderFront, orderOut,
// alphaValue) so that it can become one without touching its users. Alpha is
// the window opacity where a compositing manager shows it; at alpha 0 the
// window is unmapped, so that "invisible" holds everywhere.
// Main thread only.
class ThumbnailPanel : public QWidget {
    Q_OBJECT
public:
    // `frame` is in Qt's global (top-left) space.
    explicit ThumbnailPanel(const QRect& frame);
    ~ThumbnailPanel() override;

    void orderFront();
    void orderOut();
    bool isOrderedFront() const { return m_orderedFront; }

    double alphaValue() const { return m_alpha; }
    void setAlphaValue(double alpha);

    // The corner radius of the window mask.
    static constexpr int kCornerRadius = 8;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void applyAlpha();

    bool m_orderedFront = false;
    double m_alpha = 1.0;
};

} // namespace nuvaro::screenshots
