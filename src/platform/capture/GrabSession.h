#pragma once

// The X side of a grab: one connection's extensions, shared-memory
// segments, picture formats and the repainting of left-out windows. Used by
// ScreenGrabber's one-shot grab and by its stream thread. Private to
// src/platform/capture/.

#include "platform/Result.h"
#include "platform/capture/ScreenGrabber.h"
#include "platform/capture/TopLevelWindows.h"
#include "platform/capture/XcbSupport.h"
#include "platform/media/VideoFrame.h"

#include <QRect>
#include <QSize>

#include <xcb/render.h>
#include <xcb/xfixes.h>

#include <memory>
#include <optional>
#include <vector>

namespace nuvaro::platform::capture {

struct ShmPoolState;

class GrabSession {
public:
    explicit GrabSession(xcb::Connection& connection);
    ~GrabSession();
    GrabSession(const GrabSession&) = delete;
    GrabSession& operator=(const GrabSession&) = delete;

    bool hasComposite() const { return m_composite; }
    bool hasDamage() const { return m_damage; }
    bool hasXFixes() const { return m_xfixes; }
    QSize rootSize() const;

    // Pixels of `rect` (root coordinates, inside the root) with the windows
    // `excluded` (client or top-level ids) painted over from what lies
    // around them, and the pointer drawn in when `cursor` is set.
    Result<media::VideoFrame, GrabError> grabRoot(const QRect& rect, const std::vector<std::uint32_t>& excluded,
                                                     bool cursor);

    // The window's Composite pixmap, scaled to `size` when it differs (an
    // empty `size` takes the pixmap's). `topLevel` must be redirected.
    Result<media::VideoFrame, GrabError> grabWindow(xcb_window_t topLevel, QSize size, bool cursor);

    // Redirects every child of the root (automatic Composite redirection),
    // once per connection. True when this call started it: windows then
    // repaint what was covered, which takes them a moment.
    bool redirectTopLevels();
    bool isRedirected() const { return m_redirectedRoot; }

    // How a wait for the top-levels to repaint ended.
    enum class Settled {
        // They repainted, or had nothing to repaint.
        Repainted,
        // Their drawing went on to the bound.
        TimedOut,
        // `wake` became readable, or the connection broke.
        Interrupted,
    };
    // Waits, handling and dropping events, until the top-levels have
    // repainted after a redirection: their drawing has been quiet for a
    // moment (or a bound passed). Returns early when `wake` (a file
    // descriptor, -1 for none) becomes readable.
    Settled settleRedirected(int wake = -1);

    // Hands the session an event taken off its connection: while windows
    // are left out it follows the root's children from them. Whoever reads
    // the connection's events passes every one of them here.
    void handleEvent(const xcb_generic_event_t* event);
    // Takes the events waiting on the connection, for a caller that reads
    // none itself.
    void handlePendingEvents();

    // Logs once per process that windows can't be left out here.
    static void reportNoComposite();

    // A shared-memory segment the server can write into.
    struct Segment;

private:
    std::shared_ptr<Segment> acquire(std::size_t bytes);
    // Reads `rect` of `drawable` into a fresh frame whose pixels we may
    // still write.
    std::optional<std::pair<media::VideoFrame, std::uint8_t*>> read(xcb_drawable_t drawable, const QRect& rect);
    // The rectangles of `capture` (root coordinates) that the windows
    // `excluded` cover, and the root's children those are.
    std::vector<QRect> holesFor(const QRect& capture, const std::vector<std::uint32_t>& excluded,
                                std::vector<xcb_window_t>& left);
    // Paints each hole onto `target` (whose pixel 0,0 lies at `origin` of
    // the root) from the root's background and the viewable windows that
    // are not `left` out, bottom to top.
    void paintHoles(xcb_render_picture_t target, const QPoint& origin, const std::vector<QRect>& holes,
                    const std::vector<xcb_window_t>& left);
    // The root's pixels with the holes painted over in one go on the
    // server, straight into a shared-memory pixmap: no second read. None
    // when the server refused (the caller then reads and patches).
    std::optional<media::VideoFrame> composeRoot(const QRect& capture, const std::vector<QRect>& holes,
                                                 const std::vector<xcb_window_t>& left, bool cursor);
    // Reads the holes back one by one and copies them over `pixels`.
    void patchHoles(const QRect& capture, std::uint8_t* pixels, const std::vector<QRect>& holes,
                    const std::vector<xcb_window_t>& left);
    // Asks for the pointer's image (the reply comes with the next one the
    // caller waits for); a null cookie when there is no XFixes.
    std::optional<xcb_xfixes_get_cursor_image_cookie_t> requestCursor();
    void drawCursor(xcb_xfixes_get_cursor_image_cookie_t request, const QPoint& origin, const QSize& size,
                    std::uint8_t* pixels);
    xcb_render_pictformat_t formatFor(xcb_visualid_t visual) const;
    void loadFormats();

    xcb::Connection& m_c;
    bool m_shm = false;
    bool m_composite = false;
    bool m_damage = false;
    bool m_xfixes = false;
    bool m_render = false;
    // The server draws into pixmaps over our shared memory (MIT-SHM 1.1
    // shared pixmaps, in the root's 32-bit layout).
    bool m_sharedPixmaps = false;
    bool m_redirectedRoot = false;
    xcb_gcontext_t m_copyGc = XCB_NONE;
    TopLevelWindows m_topLevels;
    std::vector<std::pair<xcb_visualid_t, xcb_render_pictformat_t>> m_formats;
    xcb_render_pictformat_t m_argbFormat = 0;
    std::shared_ptr<ShmPoolState> m_pool;
};

} // namespace nuvaro::platform::capture
