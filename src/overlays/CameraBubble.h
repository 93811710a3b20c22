#pragma once

#include "overlays/CameraBubblePrefs.h"
#include "overlays/CaptureLabels.h"
#include "platform/Defaults.h"
#include "platform/Scheduler.h"
#include "platform/capture/ScreenRegistry.h"

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QSizeF>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QMouseEvent;
class QPushButton;
class QWidget;

namespace nuvaro::platform {
class ChildWindowGroup;
}
namespace nuvaro::platform::camera {
class CameraSubscription;
}

namespace nuvaro::overlays {

class HUDPanel;

// The edges of the bubble a pointer resize moves. Top and bottom are meant
// with y growing upwards (bottom-left space): bottom has the smaller y.
struct BubbleEdges {
    enum : int { None = 0, Left = 1, Right = 2, Top = 4, Bottom = 8 };
    int raw = None;

    bool isEmpty() const { return raw == None; }
    bool contains(int edge) const { return (raw & edge) != 0; }
    friend bool operator==(BubbleEdges, BubbleEdges) = default;
};

// The floating, always-on-top picture of the user's camera: a circle, an
// upright or a wide rectangle with a white ring, mirrored, filled by the
// picture (cropped, never letterboxed; dark grey until the first frame).
// The recording engine shows one while a recording with a camera runs, the
// capture hub a preview one while the recorder is set up.
//
// Three windows: the bubble itself, which recordings of the display and
// of an area must show (so it is not kept out of our captures), and its
// chrome, a bar of size, shape and close buttons straddling its top edge
// and a round resize grip on its lower-right rim. The chrome is kept out
// of captures (chromeWindowNumbers() for the engine), follows the bubble,
// and fades in while the pointer is over any of the three windows and out
// 0.35 s after it left them all (never during a drag).
//
// The user drags the bubble (also onto another monitor, where it shrinks
// to fit), resizes it by the grip or, for the rectangles, by its edges and
// corners, and double-clicks it to step through the size presets. The
// shape, the size of each shape and the place on each screen are
// remembered (CameraBubblePrefs) after every shape change, preset,
// programmatic resize and pointer move or resize; never by keepInside()
// and never by the steps of an animation.
//
// Frames here are in bottom-left space, in points. Timers (the 1/120 s
// resize animation, the hide check, the fades) run on Scheduler::current().
// Main thread only.
class CameraBubble final : public QObject {
    Q_OBJECT
public:
    enum class Size { Small, Medium, Large };
    static constexpr std::array<Size, 3> allSizes{Size::Small, Size::Medium, Size::Large};
    // The side of a circle of that preset (150, 240, 340); a rectangle's
    // short side is 0.8 of it (120, 192, 272).
    static double side(Size size);
    // The preset's short side for `shape`.
    static double shortSide(Size size, CameraBubbleShape shape);

    // The width of the white ring, in points.
    static constexpr double borderWidth = 3;
    // The resize animation's length.
    static constexpr std::chrono::milliseconds kAnimation{600};
    // How long after the pointer left the chrome waits before it hides.
    static constexpr std::chrono::milliseconds kHideDelay{350};

    struct Options {
        CaptureLabels labels{};
        CameraBubbleShape shape = CameraBubbleShape::Circle;
        // Shape buttons in the bar, and shape changes remembered.
        bool shapeSwitching = false;
        // Where the shape, sizes and places are kept (Defaults::standard()
        // when null).
        platform::Defaults* store = nullptr;
        // The pointer in bottom-left space (QCursor::pos() when unset); the
        // pointer handling and the hide check read it.
        std::function<QPointF()> pointer{};
    };

    // Builds the three windows hidden on `screen`, at the remembered frame
    // of the shape there. `camera` is the owner's hold on the camera; the
    // bubble joins the same device for its picture (none: the dark grey
    // fill stays). `registry` tells which screen the bubble is on.
    CameraBubble(const platform::capture::ScreenRegistry& registry,
                 const platform::camera::CameraSubscription* camera, const platform::capture::ScreenInfo& screen,
                 Options options, QObject* parent = nullptr);
    ~CameraBubble() override;

    // Fades the bubble in over 0.25 s; the chrome stays invisible until the
    // pointer enters.
    void show();
    // Fades it out over 0.18 s, then takes its windows off screen; a show()
    // during the fade keeps them. Everything is kept for a later show().
    void hide();
    // Takes all three windows off screen at once; the owner drops the
    // bubble. The camera is the owner's to stop.
    void close();

    // Animates to `shape` at the size last used for it, about the same
    // centre, and reports onShapeChanged. The same shape does nothing.
    void setShape(CameraBubbleShape shape);
    // Animates to the preset; rectangles keep their aspect.
    void setSize(Size size);
    // Resizes so that the short side is `side`, aspect kept.
    void setSide(double side, bool animated);
    // When the bubble is not inside `bounds` (an area being recorded):
    // shrinks it to at most (the area's short side − 32) ÷ 2.5 (never
    // below 80, never growing) and puts it 16 points in from the area's
    // lower-left corner. Nothing for an area of 72 points or less.
    void keepInside(const QRectF& bounds);

    // The preset size for the current shape and the current frame: the
    // circle's side, or the rectangle's short side at its present aspect.
    QSizeF presetSize(Size size) const;

    // The new frame of a rectangular bubble after dragging `edges` of
    // `start` by `offset`: the other edges stay, the size follows the
    // shape's rules and nothing passes the visible frame.
    static QRectF resized(const QRectF& start, BubbleEdges edges, QPointF offset, CameraBubbleShape shape,
                          const QRectF& visible);

    HUDPanel* panel() const { return m_panel.get(); }
    // The bubble's frame now (bottom-left space).
    QRectF frame() const;
    CameraBubbleShape shape() const { return m_shape; }
    // Changes only the field; setShape() reshapes.
    void setShapeField(CameraBubbleShape shape) { m_shape = shape; }
    bool isShown() const { return m_isShown; }
    // The bubble's width.
    double side() const { return frame().width(); }
    // The corner radius the bubble shows now (mid-animation included).
    double cornerRadius() const;
    // The window ids of the bar and the grip, in that order.
    std::vector<std::uint32_t> chromeWindowNumbers() const;

    std::function<void()> onClose;
    std::function<void(CameraBubbleShape)> onShapeChanged;

    // For the owners' placement and for tests.
    HUDPanel* controls() const { return m_controls.get(); }
    HUDPanel* grip() const { return m_grip.get(); }
    QWidget* bubbleView() const;
    QWidget* controlsView() const;
    QWidget* gripView() const;
    bool isChromeShown() const { return m_chromeShown; }
    bool isInteracting() const { return m_interacting; }
    BubbleEdges resizeEdges() const { return m_resizeEdges; }
    bool isAnimating() const { return m_animation.isActive(); }
    bool isHideCheckPending() const { return m_hideCheck.isActive(); }
    const std::vector<std::pair<Size, QPushButton*>>& sizeButtons() const { return m_sizeButtons; }
    const std::vector<std::pair<CameraBubbleShape, QPushButton*>>& shapeButtons() const { return m_shapeButtons; }
    // Whether a frame of the camera has arrived.
    bool hasPicture() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class BubbleView;
    class ChromeView;
    class GripView;
    class HoverView;

    // Placement.
    std::optional<platform::capture::ScreenInfo> panelScreen() const;
    QRectF visibleFrame() const;
    void setFrame(const QRectF& frame);
    void save(const QRectF& frame);
    void resizeToward(const QSizeF& size, bool animated);
    void animateTo(const QRectF& target, double fromRadius);
    void stopAnimation();
    void clearCornerOverride();

    // Chrome (CameraBubbleChrome.cpp).
    void buildControls();
    void buildGrip();
    void updateSelection(std::optional<QSizeF> size = std::nullopt);
    void layoutChrome();
    void setChrome(bool visible, bool animated);
    void hover(bool inside);
    void scheduleHideCheck();
    void sizeTapped(int tag);
    void shapeTapped(int tag);
    void closeTapped();

    // Pointer (CameraBubbleChrome.cpp).
    QPointF pointer() const;
    void mouseDown(QMouseEvent* event);
    void mouseDragged();
    void mouseUp();
    void gripUp();
    void beginResize(BubbleEdges edges);
    void resizeStep();

    const platform::capture::ScreenRegistry& m_registry;
    CaptureLabels m_labels;
    CameraBubbleShape m_shape;
    bool m_shapeSwitching;
    platform::Defaults& m_store;
    std::function<QPointF()> m_pointer;

    std::unique_ptr<HUDPanel> m_panel;
    std::unique_ptr<HUDPanel> m_controls;
    std::unique_ptr<HUDPanel> m_grip;
    BubbleView* m_host = nullptr;
    ChromeView* m_chromeView = nullptr;
    GripView* m_gripView = nullptr;
    platform::ChildWindowGroup* m_children = nullptr;
    std::unique_ptr<platform::camera::CameraSubscription> m_camera;

    std::vector<std::pair<Size, QPushButton*>> m_sizeButtons;
    std::vector<std::pair<CameraBubbleShape, QPushButton*>> m_shapeButtons;
    bool m_chromeShown = false;
    platform::Scheduler::Handle m_hideCheck;
    platform::Scheduler::Handle m_animation;
    bool m_interacting = false;
    QPointF m_dragStartMouse;
    QRectF m_dragStartFrame;
    bool m_dragged = false;
    bool m_cursorPushed = false;
    BubbleEdges m_resizeEdges;
    bool m_isShown = false;
};

} // namespace nuvaro::overlays
