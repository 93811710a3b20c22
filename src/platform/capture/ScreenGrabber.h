#pragma once

#include "platform/Result.h"
#include "platform/media/VideoFrame.h"

#include <QRect>
#include <QSize>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace nuvaro::platform::capture {

// Why a grab failed. Built from a kind only, so it carries nothing but our
// own words to a log or to the user.
class GrabError {
public:
    enum class Kind {
        // No X display (or a Wayland session without one).
        NoDisplay,
        // The monitor or area lies outside the screen now.
        ScreenGone,
        // The window to record does not exist (any more).
        WindowGone,
        // The server refused to hand out the pixels.
        ReadFailed,
    };
    explicit GrabError(Kind kind) : m_kind(kind) {}
    Kind kind() const { return m_kind; }
    // One sentence for the user.
    QString message() const;
    friend bool operator==(const GrabError&, const GrabError&) = default;

private:
    Kind m_kind;
};

// What to grab, in X pixels of the root window (ScreenInfo::nativeGeometry).
struct GrabTarget {
    enum class Kind { Monitor, Area, Window };
    Kind kind = Kind::Monitor;
    // Monitor and Area: the monitor's rectangle.
    QRect monitor;
    // Area: the part of the monitor, in root coordinates. An area that
    // reaches past its monitor is cut to it.
    QRect area;
    // Window: the client window's X id.
    std::uint32_t window = 0;

    static GrabTarget ofMonitor(const QRect& monitor) { return {Kind::Monitor, monitor, {}, 0}; }
    static GrabTarget ofArea(const QRect& monitor, const QRect& area) { return {Kind::Area, monitor, area, 0}; }
    static GrabTarget ofWindow(std::uint32_t id) { return {Kind::Window, {}, {}, id}; }
};

struct GrabOptions {
    // Draw the pointer in (the XFixes cursor image).
    bool showCursor = false;
    // Windows to leave out besides CaptureExclusion::shared()'s.
    std::vector<std::uint32_t> excluded;
    // At most this many frames a second.
    int maxFramesPerSecond = 30;
};

class ScreenReader;

// Where a stream looks at the screen next, having grabbed until `now` in the
// slot that opened at `due`, its ticks `interval` apart (the options'
// maxFramesPerSecond): the next slot, or the one `now` is in when the grab
// ran past its own, so that the time a grab takes does not lower the rate.
std::chrono::steady_clock::time_point nextFrameTick(std::chrono::steady_clock::time_point due,
                                                    std::chrono::steady_clock::time_point now,
                                                    std::chrono::steady_clock::duration interval);

// The start of the frame slot that holds `now` on the grid of ticks from
// `due` (`due` itself while `now` is before it). A stream grabs at most once
// a slot, as soon as the screen changed within it: grabbing only at a slot's
// start made a player drawing at the same rate lose a frame whenever one of
// its draws came a little late and the next a little early.
std::chrono::steady_clock::time_point frameSlot(std::chrono::steady_clock::time_point due,
                                                std::chrono::steady_clock::time_point now,
                                                std::chrono::steady_clock::duration interval);

// Frames of a monitor, an area of it, or one window, read from the X server
// (MIT-SHM, Composite, DAMAGE, XFIXES, RENDER). Frames are BGRA; the alpha
// byte of a screen grab is undefined (the screen is opaque).
//
// Windows registered with CaptureExclusion (and the stream's own extra ids)
// are left out of monitor and area grabs: while any is excluded, the
// root's top-level windows are redirected (automatic Composite redirection,
// which lives beside a compositing manager) and each excluded window's
// rectangle is repainted from the windows around it and the root's
// background pixmap (black without one). An id is matched against the
// root's children, so a managed window's frame goes with it. Without
// Composite the capture goes on with those windows visible, and says so
// once in the log.
//
// A window grab reads the window's own Composite pixmap (its frame with the
// decorations, for a managed window), whole even where other windows cover
// it. Its size is fixed by the first frame; a resized window is scaled into
// it. While the window is unmapped no frames come; when it is destroyed the
// stream ends with WindowGone.
//
// A stream delivers a frame only when something changed on screen
// (DAMAGE) or the pointer moved, at most maxFramesPerSecond; a still screen
// gives nothing after the first frame.
class ScreenGrabber {
public:
    using FrameHandler = std::function<void(const media::VideoFrame& frame)>;
    // Called once when the stream ends by itself (not after stop()).
    using EndHandler = std::function<void(const GrabError& error)>;

    // One frame now, without waiting for a change. Blocks; call it off the
    // UI thread when windows of this process must repaint for it (a grab
    // that starts leaving windows out gives them a moment to do so).
    static Result<media::VideoFrame, GrabError> grabOnce(const GrabTarget& target, const GrabOptions& options = {});

    ScreenGrabber(GrabTarget target, GrabOptions options);
    // stop().
    ~ScreenGrabber();
    ScreenGrabber(const ScreenGrabber&) = delete;
    ScreenGrabber& operator=(const ScreenGrabber&) = delete;

    // Connects, checks the target and starts the stream's thread. The
    // frames and the end come on that thread. Fails (starting nothing) when
    // the display, the monitor or the window is not there. Once only.
    Result<QSize, GrabError> start(FrameHandler onFrame, EndHandler onEnd);

    // The size of every frame of this stream (valid after start()).
    QSize outputSize() const;

    // Leaves one more window out of this stream, from its next frame.
    void excludeAlso(std::uint32_t windowId);

    // Ends the stream; no handler runs once this returns. Must not be called
    // from a handler. Idempotent.
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// Frames on demand, on the caller's thread: what a one-shot grab (and a
// benchmark) uses. One thread at a time.
class ScreenReader {
public:
    // Connects and checks the target. Leaving windows out redirects the
    // top-levels first and gives them a moment to repaint (see ScreenGrabber).
    static Result<std::unique_ptr<ScreenReader>, GrabError> open(const GrabTarget& target,
                                                                     const GrabOptions& options = {});
    ~ScreenReader();
    ScreenReader(const ScreenReader&) = delete;
    ScreenReader& operator=(const ScreenReader&) = delete;

    // The picture now, whether or not anything changed.
    Result<media::VideoFrame, GrabError> read();

private:
    ScreenReader();
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace nuvaro::platform::capture
