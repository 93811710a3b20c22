#include "platform/capture/ScreenGrabber.h"

#include "platform/capture/CaptureExclusion.h"
#include "platform/capture/GrabSession.h"
#include "platform/capture/XcbSupport.h"

#include <QCoreApplication>

#include <xcb/composite.h>
#include <xcb/damage.h>
#include <xcb/xfixes.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace nuvaro::platform::capture {

using namespace std::chrono_literals;
using SteadyTime = std::chrono::steady_clock::time_point;

namespace {

std::vector<std::uint32_t> mergedExclusions(const std::vector<std::uint32_t>& extra)
{
    std::vector<std::uint32_t> ids = CaptureExclusion::shared().ids();
    for (std::uint32_t id : extra) {
        if (std::find(ids.begin(), ids.end(), id) == ids.end())
            ids.push_back(id);
    }
    return ids;
}

// The rectangle a monitor or area target reads, or none when nothing of it
// lies on the screen.
std::optional<QRect> sourceRect(const GrabTarget& target, const QSize& root)
{
    QRect rect = target.monitor;
    if (target.kind == GrabTarget::Kind::Area)
        rect = target.area.intersected(target.monitor);
    rect = rect.intersected(QRect(QPoint(0, 0), root));
    if (rect.isEmpty())
        return std::nullopt;
    return rect;
}

} // namespace

QString GrabError::message() const
{
    switch (m_kind) {
    case Kind::NoDisplay:
        return QCoreApplication::translate("GrabError", "Screen capture needs an X11 display");
    case Kind::ScreenGone:
        return QCoreApplication::translate("GrabError", "The screen is no longer connected");
    case Kind::WindowGone:
        return QCoreApplication::translate("GrabError", "The window is no longer open");
    case Kind::ReadFailed:
        break;
    }
    return QCoreApplication::translate("GrabError", "The screen could not be read");
}

namespace {

// A target bound to a connection of its own: what a reader and a stream
// read from.
struct Source {
    GrabTarget target;
    GrabOptions options;
    std::unique_ptr<xcb::Connection> connection;
    std::unique_ptr<GrabSession> session;
    // Window targets: the root's child that holds the window, redirected,
    // its structure events selected.
    xcb_window_t topLevel = XCB_NONE;
    // Monitor and area targets: what is read, in root coordinates.
    QRect rect;
    // The size of a frame.
    QSize size;
};

std::optional<GrabError> open(Source& d)
{
    d.connection = std::make_unique<xcb::Connection>();
    if (!d.connection->isValid())
        return GrabError(GrabError::Kind::NoDisplay);
    xcb::Connection& c = *d.connection;
    d.session = std::make_unique<GrabSession>(c);
    if (d.target.kind == GrabTarget::Kind::Window) {
        d.topLevel = xcb::topLevelOf(c, d.target.window);
        if (d.topLevel == XCB_NONE || !d.session->hasComposite())
            return GrabError(GrabError::Kind::WindowGone);
        const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        xcb_change_window_attributes(c.get(), d.topLevel, XCB_CW_EVENT_MASK, &mask);
        xcb::Reply<xcb_generic_error_t> error(xcb_request_check(
            c.get(), xcb_composite_redirect_window_checked(c.get(), d.topLevel, XCB_COMPOSITE_REDIRECT_AUTOMATIC)));
        xcb::Reply<xcb_get_geometry_reply_t> g(
            xcb_get_geometry_reply(c.get(), xcb_get_geometry(c.get(), d.topLevel), nullptr));
        if (error || !g)
            return GrabError(GrabError::Kind::WindowGone);
        d.size = QSize(g->width + 2 * g->border_width, g->height + 2 * g->border_width);
        return std::nullopt;
    }
    const std::optional<QRect> rect = sourceRect(d.target, d.session->rootSize());
    if (!rect)
        return GrabError(GrabError::Kind::ScreenGone);
    d.rect = *rect;
    d.size = rect->size();
    return std::nullopt;
}

} // namespace

struct ScreenReader::Impl : Source {};

ScreenReader::ScreenReader() : m_impl(std::make_unique<Impl>()) {}
ScreenReader::~ScreenReader() = default;

Result<std::unique_ptr<ScreenReader>, GrabError> ScreenReader::open(const GrabTarget& target,
                                                                    const GrabOptions& options)
{
    std::unique_ptr<ScreenReader> reader(new ScreenReader);
    Impl& d = *reader->m_impl;
    d.target = target;
    d.options = options;
    if (const std::optional<GrabError> error = capture::open(d))
        return *error;
    if (target.kind == GrabTarget::Kind::Window ||
        (!mergedExclusions(options.excluded).empty() && d.session->redirectTopLevels()))
        d.session->settleRedirected();
    return reader;
}

Result<media::VideoFrame, GrabError> ScreenReader::read()
{
    Impl& d = *m_impl;
    if (d.connection->hasFailed())
        return GrabError(GrabError::Kind::ReadFailed);
    if (d.target.kind == GrabTarget::Kind::Window)
        return d.session->grabWindow(d.topLevel, {}, d.options.showCursor);
    d.session->handlePendingEvents();
    const std::vector<std::uint32_t> excluded = mergedExclusions(d.options.excluded);
    // Windows registered after open() need the redirection too.
    if (!excluded.empty() && d.session->redirectTopLevels())
        d.session->settleRedirected();
    return d.session->grabRoot(d.rect, excluded, d.options.showCursor);
}

Result<media::VideoFrame, GrabError> ScreenGrabber::grabOnce(const GrabTarget& target, const GrabOptions& options)
{
    auto reader = ScreenReader::open(target, options);
    if (!reader.ok())
        return reader.error();
    return reader.value()->read();
}

struct ScreenGrabber::Impl : Source {
    int wake = -1;
    std::atomic<bool> running{false};
    bool started = false;
    std::thread thread;
    std::mutex extraMutex;
    std::vector<std::uint32_t> extra;

    FrameHandler onFrame;
    EndHandler onEnd;

    void run();
    std::vector<std::uint32_t> exclusions()
    {
        std::lock_guard lock(extraMutex);
        return mergedExclusions(extra);
    }
};

ScreenGrabber::ScreenGrabber(GrabTarget target, GrabOptions options) : m_impl(std::make_unique<Impl>())
{
    m_impl->target = std::move(target);
    m_impl->options = std::move(options);
    m_impl->extra = m_impl->options.excluded;
}

ScreenGrabber::~ScreenGrabber()
{
    stop();
}

QSize ScreenGrabber::outputSize() const
{
    return m_impl->size;
}

void ScreenGrabber::excludeAlso(std::uint32_t windowId)
{
    std::lock_guard lock(m_impl->extraMutex);
    if (std::find(m_impl->extra.begin(), m_impl->extra.end(), windowId) == m_impl->extra.end())
        m_impl->extra.push_back(windowId);
}

Result<QSize, GrabError> ScreenGrabber::start(FrameHandler onFrame, EndHandler onEnd)
{
    Impl& d = *m_impl;
    if (d.started)
        return GrabError(GrabError::Kind::ReadFailed);
    if (const std::optional<GrabError> error = capture::open(d))
        return *error;
    d.wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (d.wake < 0)
        return GrabError(GrabError::Kind::ReadFailed);
    d.onFrame = std::move(onFrame);
    d.onEnd = std::move(onEnd);
    d.started = true;
    d.running = true;
    d.thread = std::thread([&d] { d.run(); });
    return d.size;
}

void ScreenGrabber::stop()
{
    Impl& d = *m_impl;
    if (!d.thread.joinable())
        return;
    d.running = false;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(d.wake, &one, sizeof one);
    d.thread.join();
    close(d.wake);
    d.wake = -1;
    d.session.reset();
    d.connection.reset();
}

std::chrono::steady_clock::time_point nextFrameTick(std::chrono::steady_clock::time_point due,
                                                    std::chrono::steady_clock::time_point now,
                                                    std::chrono::steady_clock::duration interval)
{
    // On the grid of ticks from `due`: a grab's own time does not push the
    // next tick back (which made a 30 fps stream 1 / (33 ms + the grab)).
    // A grab that ran past its slot leaves the slot it ended in open (a grab
    // late in its slot often does); only the slots it ran over whole are
    // skipped, not caught up in a burst of grabs.
    return std::max(due + interval, frameSlot(due, now, interval));
}

std::chrono::steady_clock::time_point frameSlot(std::chrono::steady_clock::time_point due,
                                                std::chrono::steady_clock::time_point now,
                                                std::chrono::steady_clock::duration interval)
{
    const auto late = std::max(now - due, std::chrono::steady_clock::duration::zero());
    return due + (late / interval) * interval;
}

void ScreenGrabber::Impl::run()
{
    xcb::Connection& c = *connection;
    xcb_connection_t* conn = c.get();
    const bool isWindow = target.kind == GrabTarget::Kind::Window;
    const auto interval = std::chrono::microseconds(1'000'000 / std::clamp(options.maxFramesPerSecond, 1, 240));

    // Changes on screen (or in the window) come as DAMAGE events; without
    // DAMAGE every tick counts as a change.
    xcb_damage_damage_t damage = XCB_NONE;
    std::uint8_t damageEvent = 0;
    if (session->hasDamage()) {
        damage = xcb_generate_id(conn);
        xcb_damage_create(conn, damage, isWindow ? topLevel : c.root(), XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
        damageEvent = xcb_get_extension_data(conn, &xcb_damage_id)->first_event + XCB_DAMAGE_NOTIFY;
    }
    std::uint8_t cursorEvent = 0;
    if (session->hasXFixes()) {
        xcb_xfixes_select_cursor_input(conn, c.root(), XCB_XFIXES_CURSOR_NOTIFY_MASK_DISPLAY_CURSOR);
        cursorEvent = xcb_get_extension_data(conn, &xcb_xfixes_id)->first_event + XCB_XFIXES_CURSOR_NOTIFY;
    }
    xcb_flush(conn);
    if (isWindow)
        session->settleRedirected(wake);

    bool dirty = true; // the first frame shows what is there
    bool mapped = true;
    bool redirected = false;
    std::optional<QPoint> pointer;
    SteadyTime nextFrame = std::chrono::steady_clock::now();
    std::optional<SteadyTime> pointerLookedAt; // the slot whose pointer was looked at
    std::optional<GrabError> ending;

    // Takes the waiting events: from the socket, or (`queuedOnly`) only those
    // xcb already read while it waited for a reply. Returns how many.
    const auto takeEvents = [&](bool queuedOnly) {
        int taken = 0;
        while (xcb::Reply<xcb_generic_event_t> event{queuedOnly ? xcb_poll_for_queued_event(conn)
                                                                 : xcb_poll_for_event(conn)}) {
            ++taken;
            session->handleEvent(event.get());
            const std::uint8_t type = event->response_type & 0x7F;
            if (damage != XCB_NONE && type == damageEvent) {
                dirty = true;
            } else if (type == cursorEvent && cursorEvent != 0) {
                dirty = dirty || options.showCursor;
            } else if (isWindow && type == XCB_DESTROY_NOTIFY) {
                if (reinterpret_cast<xcb_destroy_notify_event_t*>(event.get())->window == topLevel)
                    ending = GrabError(GrabError::Kind::WindowGone);
            } else if (isWindow && type == XCB_UNMAP_NOTIFY) {
                if (reinterpret_cast<xcb_unmap_notify_event_t*>(event.get())->window == topLevel)
                    mapped = false;
            } else if (isWindow && type == XCB_MAP_NOTIFY) {
                if (reinterpret_cast<xcb_map_notify_event_t*>(event.get())->window == topLevel) {
                    mapped = true;
                    dirty = true;
                }
            }
        }
        return taken;
    };

    while (running && !ending) {
        // Events first: they say what changed.
        takeEvents(false);
        if (c.hasFailed())
            ending = GrabError(GrabError::Kind::ReadFailed);
        if (ending || !running)
            break;

        const SteadyTime now = std::chrono::steady_clock::now();
        if (now >= nextFrame) {
            const SteadyTime slot = frameSlot(nextFrame, now, interval);
            if (pointerLookedAt != slot) {
                // The pointer's moves are no screen damage; look for them
                // once a slot.
                pointerLookedAt = slot;
                xcb::Reply<xcb_query_pointer_reply_t> where(
                    xcb_query_pointer_reply(conn, xcb_query_pointer(conn, c.root()), nullptr));
                if (where) {
                    const QPoint position(where->root_x, where->root_y);
                    if (pointer && *pointer != position)
                        dirty = true;
                    pointer = position;
                }
                // A draw reported while we waited for the answer counts in
                // this slot too.
                takeEvents(true);
            }
            // Nothing new yet: wait within this slot for a change.
            nextFrame = slot;
            if (dirty && mapped) {
                if (damage != XCB_NONE)
                    xcb_damage_subtract(conn, damage, XCB_NONE, XCB_NONE);
                Result<media::VideoFrame, GrabError> frame = GrabError(GrabError::Kind::ReadFailed);
                if (isWindow) {
                    frame = session->grabWindow(topLevel, size, options.showCursor);
                } else {
                    const std::vector<std::uint32_t> excluded = exclusions();
                    if (!excluded.empty() && !redirected) {
                        redirected = true;
                        if (session->redirectTopLevels()) {
                            session->settleRedirected(wake);
                            if (!running)
                                break;
                        }
                    }
                    frame = session->grabRoot(rect, excluded, options.showCursor);
                }
                if (frame.ok()) {
                    onFrame(frame.value());
                } else if (frame.error().kind() == GrabError::Kind::WindowGone) {
                    // Unmapped between the event and the read: wait for the
                    // map, unless it is gone for good.
                    xcb::Reply<xcb_get_window_attributes_reply_t> exists(xcb_get_window_attributes_reply(
                        conn, xcb_get_window_attributes(conn, topLevel), nullptr));
                    if (!exists) {
                        ending = frame.error();
                        break;
                    }
                    mapped = false;
                } else {
                    ending = frame.error();
                    break;
                }
                dirty = false;
                nextFrame = nextFrameTick(slot, std::chrono::steady_clock::now(), interval);
            }
        }

        // Events xcb read while waiting for a reply are no longer on the
        // socket, and poll() would sleep through them to the slot's end.
        if (takeEvents(true) > 0)
            continue;
        // Until the next slot opens, or this one closes while waiting in it.
        const SteadyTime until = nextFrame <= now ? nextFrame + interval : nextFrame;
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        pollfd fds[2] = {{xcb_get_file_descriptor(conn), POLLIN, 0}, {wake, POLLIN, 0}};
        poll(fds, 2, static_cast<int>(std::max<std::int64_t>(0, wait.count())) + 1);
    }
    if (damage != XCB_NONE && !c.hasFailed()) {
        xcb_damage_destroy(conn, damage);
        xcb_flush(conn);
    }
    if (ending && running)
        onEnd(*ending);
}

} // namespace nuvaro::platform::capture
