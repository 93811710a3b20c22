#pragma once

#include "overlays/HUDChrome.h"
#include "overlays/ScreenOverlays.h"

#include <QColor>
#include <QPointer>
#include <QRectF>
#include <QString>

#include <functional>
#include <optional>

class QLabel;
class QPropertyAnimation;
class QVariantAnimation;

namespace nuvaro::overlays {

// The picker's orange: sRGB (1, 107/255, 31/255).
QColor pickerOrange();

// What one monitor shows while the window and display picker runs: the
// light dim with a rounded hole around the target, an orange outline, an
// orange pill with the target's name, an orange select button and the
// hint pill under the top of the visible area. It turns pointer and key
// events into onMove, onClick and onCancel and decides nothing itself.
//
// Rectangles given to it are in the view's own bottom-left coordinates
// (origin at its bottom-left corner, y upwards), as the picker computes
// them; they become Qt's top-left ones only when placed.
class TargetPickerView final : public DimmedScreenView {
    Q_OBJECT
public:
    // `symbol` is the button's symbol ("macwindow", "desktopcomputer");
    // `visibleFrame` the monitor's visible frame in view coordinates.
    TargetPickerView(const QSize& size, const QString& hint, const QString& buttonTitle, const QString& symbol,
                     const QRectF& visibleFrame, QWidget* parent = nullptr);
    ~TargetPickerView() override;

    std::function<void()> onMove;
    std::function<void()> onClick;
    std::function<void()> onCancel;

    // Outlines `rect` with `label` in the name pill and the button when
    // `showButton`; no rect hides them all and closes the hole. The button
    // springs in when it was hidden or `isNewTarget`.
    void setHighlight(const std::optional<QRectF>& rect, const std::optional<QString>& label, bool showButton,
                      bool isNewTarget);
    // Places the name pill for the current highlight (off the hint pill).
    void layoutNamePill(bool animated);
    // Moves the hole of the dim to `rect` (null: no hole), morphing.
    void setDimHole(const QRectF& rect);
    // Fades one of the view's parts to `alpha` with ease-out.
    void fade(QWidget* part, qreal alpha, int durationMs);

    bool highlightShown() const { return m_highlightShown; }
    bool labelShown() const { return m_labelShown; }
    bool buttonShown() const { return m_buttonShown; }
    QRectF dimHole() const { return m_dimHole; }
    // The alpha a part is fading to (or has).
    qreal targetAlpha(const QWidget* part) const;

    QWidget* highlight() const { return m_highlight; }
    QWidget* namePill() const { return m_namePill; }
    QLabel* nameLabel() const { return m_nameLabel; }
    QWidget* selectButton() const { return m_button; }
    HUDSurface* hintPill() const { return m_hintPill; }
    // Frames in the view's bottom-left coordinates.
    QRectF frameOf(const QWidget* part) const;
    qreal highlightRadius() const;
    // How many times the button's spring-in started.
    int springsStarted() const { return m_springs; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    class Highlight;
    class SelectButton;
    QRectF toWidget(const QRectF& bottomLeft) const;
    void glide(QWidget* part, const QRectF& bottomLeft);
    static void call(const std::function<void()>& callback);

    // A Highlight and a SelectButton.
    QWidget* m_highlight = nullptr;
    QWidget* m_namePill = nullptr;
    QLabel* m_nameLabel = nullptr;
    QWidget* m_button = nullptr;
    HUDSurface* m_hintPill = nullptr;
    QLabel* m_hintLabel = nullptr;
    QVariantAnimation* m_holeMorph = nullptr;
    bool m_highlightShown = false;
    bool m_labelShown = false;
    bool m_buttonShown = false;
    QRectF m_dimHole;
    int m_springs = 0;
};

} // namespace nuvaro::overlays
