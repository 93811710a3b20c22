#pragma once

#include "platform/Geometry.h"
#include "platform/Scheduler.h"
#include "platform/capture/ScreenRegistry.h"

#include <QColor>
#include <QImage>
#include <QObject>
#include <QPainterPath>
#include <QPointer>
#include <QRectF>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace nuvaro::platform {
class DesktopWatch;
class KeyboardGrab;
} // namespace nuvaro::platform

namespace nuvaro::overlays {

class HUDPanel;

// The content of one monitor's full-screen overlay: the monitor dimmed by
// black at `dimAlpha`, except in a rounded hole (the target being picked,
// the area being drawn). Pickers and selectors derive from it and add
// their outlines, pills and buttons as child widgets, which draw on top.
//
// With a compositing manager the dim is translucent over the live screen.
// Without one a translucent window shows black, so the overlay paints the
// backdrop it was given (a grab of the monitor without our windows) and
// dims that instead.
//
// Coordinates are the widget's own (top-left, points).
class DimmedScreenView : public QWidget {
    Q_OBJECT
public:
    explicit DimmedScreenView(qreal dimAlpha, QWidget* parent = nullptr);

    qreal dimAlpha() const { return m_dimAlpha; }
    // The hole now; a null rectangle dims everything.
    QRectF hole() const { return m_hole; }
    void setHole(const QRectF& hole);

    // The picture under the overlay when nothing composites; null: none.
    const QImage& backdrop() const { return m_backdrop; }
    void setBackdrop(const QImage& backdrop);

    // The dimmed region for `bounds` and `hole`: the bounds plus the hole
    // as a rounded rectangle of radius min(12, half its width, half its
    // height), filled with the odd-even rule. A null hole becomes a
    // zero-size rectangle at the centre, so everything is dimmed (and a
    // hole that closes shrinks towards the centre).
    static QPainterPath dimPath(const QRectF& bounds, const QRectF& hole);
    // The rectangle a hole stands for (the centre point for a null hole).
    static QRectF effectiveHole(const QRectF& bounds, const QRectF& hole);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal m_dimAlpha;
    QRectF m_hole;
    QImage m_backdrop;
};

// The full-screen overlays of a pick: one override-redirect window per
// monitor, at the overlay level, kept out of our captures, each holding a
// DimmedScreenView made by the caller. While open:
// - the keyboard is grabbed for the overlay under the pointer, which also
//   gets the input focus (so Esc reaches the application whatever had the
//   focus before); the grab is released by close() and at quit;
// - focusTaken() says another program took the input focus,
//   desktopSwitched() that the workspace changed;
// - without a compositing manager each view gets a dimmed-able backdrop:
//   a grab of its monitor with our windows left out, taken off the UI
//   thread, again on every refreshBackdrops().
// Main thread only.
class ScreenOverlays final : public QObject {
    Q_OBJECT
public:
    struct Overlay {
        platform::capture::ScreenInfo screen;
        HUDPanel* panel = nullptr;
        DimmedScreenView* view = nullptr;
    };
    // Makes the view of one monitor, `size` points large, as a child of
    // `parent`.
    using ViewFactory =
        std::function<DimmedScreenView*(const platform::capture::ScreenInfo& screen, const QSize& size, QWidget* parent)>;

    // How long overlays without a compositor wait for their first backdrop
    // before they show anyway.
    static constexpr std::chrono::milliseconds kBackdropWait{1000};

    explicit ScreenOverlays(QObject* parent = nullptr);
    ~ScreenOverlays() override;

    // Covers each of `screens` (placed by `geometry`) with an overlay and
    // shows them (see isShown()), closing any open before. `pointer` (top-left global)
    // chooses the overlay that takes the focus and the keyboard: the one
    // holding it, else the first.
    void open(const std::vector<platform::capture::ScreenInfo>& screens, const platform::Geometry& geometry,
              const QPoint& pointer, const ViewFactory& factory);
    // Releases the keyboard, orders the overlays out and destroys them.
    void close();
    bool isOpen() const { return !m_overlays.empty(); }
    // Ordered front: at once with a compositing manager, else once the
    // first backdrops arrived (or kBackdropWait passed on the Scheduler).
    bool isShown() const { return m_shown; }

    // In the order of the screens given to open().
    const std::vector<Overlay>& overlays() const { return m_overlays; }
    // Their views, in the same order, as the type the factory made.
    template <typename View>
    std::vector<View*> views() const
    {
        std::vector<View*> views;
        for (const Overlay& overlay : m_overlays)
            views.push_back(static_cast<View*>(overlay.view));
        return views;
    }
    // The overlays' X window ids.
    std::vector<std::uint32_t> windowNumbers() const;
    // Whether a compositing manager ran when they were opened.
    bool isComposited() const { return m_composited; }
    bool holdsKeyboard() const;

    // Moves the input focus and the keyboard to the overlay at `index` (a
    // click on another monitor's overlay); refresh() keeps it there.
    void makeKey(std::size_t index);

    // Takes the input focus and the keyboard back for the overlay that had
    // them, raised again (after another program took the focus); nothing
    // before the overlays are shown.
    void takeFocusBack();
    // Grabs the keyboard again if it was refused before (another client
    // held it), and, without a compositing manager, grabs the monitors'
    // pictures anew. The pickers call it on their refresh tick.
    void refresh();
    // Until close(), every key press and shortcut of the application is the
    // pick's: nothing reaches the windows underneath, wherever the focus is.
    // Esc calls `onEscape`.
    void holdKeys(std::function<void()> onEscape);

Q_SIGNALS:
    void focusTaken();
    void desktopSwitched();
    // A backdrop grab arrived and was set on its view (no compositor only).
    void backdropsRefreshed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void grabBackdrops();
    void show();
    void focusOverlay(std::size_t index);

    std::vector<Overlay> m_overlays;
    std::vector<std::unique_ptr<HUDPanel>> m_panels;
    std::unique_ptr<platform::KeyboardGrab> m_keyboard;
    std::unique_ptr<platform::DesktopWatch> m_watch;
    std::size_t m_keyOverlay = 0;
    // A refused grab is logged once per open().
    bool m_grabFailureLogged = false;
    bool m_composited = false;
    bool m_shown = false;
    std::function<void()> m_onEscape; // set while the keys are held
    platform::Scheduler::Handle m_showAnyway;
    // Grabs run one at a time; a refresh during one waits for the next tick.
    bool m_grabbing = false;
    // Grows with every open() and close(), so a grab of older overlays is dropped.
    std::uint64_t m_session = 0;
};

} // namespace nuvaro::overlays
