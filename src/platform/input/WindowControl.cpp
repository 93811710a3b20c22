/*
 * Asks the window manager to move, resize, raise, minimize, close or full-screen other clients'
 * windows, and reads back what became of it. A change checks the allowed actions, then goes out
 * through X::send() as a client message to the root window. Since such a message has no reply,
 * setFrame(), minimize() and setFullScreen() select the window's events first, send, and then let
 * waitUntil() re-read the window's state whenever events arrive. The events merely wake that loop:
 * their contents are discarded, and the result comes from fresh property and geometry reads.
 */
#include "platform/input/WindowControl.h"

#include "platform/capture/XcbSupport.h"

#include <poll.h>

#include <algorithm>
#include <cstring>
#include <functional>

namespace nuvaro::platform::input {

namespace xcb = capture::xcb;

namespace {

const std::vector<std::string_view> kAtoms = {
    "_NET_WM_ALLOWED_ACTIONS", "_NET_WM_ACTION_MOVE", "_NET_WM_ACTION_RESIZE", "_NET_WM_ACTION_MINIMIZE",
    "_NET_WM_ACTION_CLOSE", "_NET_WM_ACTION_FULLSCREEN", "_NET_FRAME_EXTENTS", "_NET_MOVERESIZE_WINDOW",
    "_NET_ACTIVE_WINDOW", "_NET_RESTACK_WINDOW", "WM_CHANGE_STATE", "WM_STATE", "_NET_CLOSE_WINDOW",
    "_NET_WM_STATE", "_NET_WM_STATE_FULLSCREEN", "_NET_WM_STATE_HIDDEN"};

// Requests from a pager carry source 2: the window manager treats them as
// the user's own wish (focus stealing prevention does not apply).
constexpr std::uint32_t kSourcePager = 2;
// Serves both directions in minimize(): sent as the wish in WM_CHANGE_STATE, then looked for as
// the result in WM_STATE.
constexpr std::uint32_t kIconicState = 3;
// With this gravity the x and y of a move/resize request place the frame's top-left corner, while
// width and height still mean the client area.
constexpr std::uint32_t kGravityNorthWest = 1;

} // namespace

struct WindowControl::X {
    xcb::Connection connection;

    xcb_connection_t* c() const { return connection.get(); }

    std::vector<std::uint32_t> atoms(xcb_window_t window, std::string_view property)
    {
        xcb::Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
            c(), xcb::requestProperty(connection, window, connection.atom(property), XCB_ATOM_ATOM, 256), nullptr));
        return xcb::cardinals(reply.get());
    }

    bool has(const std::vector<std::uint32_t>& list, std::string_view name)
    {
        return std::find(list.begin(), list.end(), connection.atom(name)) != list.end();
    }

    // A window manager that lists no allowed actions allows them all.
    bool allows(xcb_window_t window, std::string_view action)
    {
        xcb::Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
            c(), xcb::requestProperty(connection, window, connection.atom("_NET_WM_ALLOWED_ACTIONS"), XCB_ATOM_ATOM, 256),
            nullptr));
        // A property that doesn't exist is answered with type XCB_NONE. One that exists but is
        // empty has a type, so it goes on to the search and allows nothing. A failed read counts
        // as no list.
        if (!reply || reply->type == XCB_NONE)
            return true;
        return has(xcb::cardinals(reply.get()), action);
    }

    // Left, right, top, bottom.
    std::array<int, 4> extents(xcb_window_t window)
    {
        xcb::Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
            c(), xcb::requestProperty(connection, window, connection.atom("_NET_FRAME_EXTENTS"), XCB_ATOM_CARDINAL, 4),
            nullptr));
        const std::vector<std::uint32_t> values = xcb::cardinals(reply.get());
        // Without a complete set of four the window counts as undecorated, and its frame is then
        // the client area itself.
        if (values.size() != 4)
            return {0, 0, 0, 0};
        return {static_cast<int>(values[0]), static_cast<int>(values[1]), static_cast<int>(values[2]),
                static_cast<int>(values[3])};
    }

    std::optional<QRect> frame(xcb_window_t window)
    {
        // Both requests go out before either reply is awaited, which saves a round trip. The
        // origin needs its own request because the geometry's x and y are relative to the parent,
        // which may be a decoration window instead of the root.
        const auto geometryCookie = xcb_get_geometry(c(), window);
        const auto originCookie = xcb_translate_coordinates(c(), window, connection.root(), 0, 0);
        xcb::Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c(), geometryCookie, nullptr));
        xcb::Reply<xcb_translate_coordinates_reply_t> origin(xcb_translate_coordinates_reply(c(), originCookie, nullptr));
        if (!geometry || !origin)
            return std::nullopt;
        // A client area of 800x600 at (105, 130) with extents 5, 5, 30, 5 gives a frame of 810x635
        // at (100, 100).
        const auto [left, right, top, bottom] = extents(window);
        return QRect(origin->dst_x - left, origin->dst_y - top, geometry->width + left + right,
                     geometry->height + top + bottom);
    }

    void watch(xcb_window_t window)
    {
        // An event mask belongs to one client and window: this replaces what this connection
        // selected there before and leaves other clients' selections alone.
        const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_change_window_attributes(c(), window, XCB_CW_EVENT_MASK, &mask);
    }

    void send(xcb_window_t window, std::string_view type, std::array<std::uint32_t, 5> data)
    {
        xcb_client_message_event_t event;
        std::memset(&event, 0, sizeof event);
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = connection.atom(type);
        std::copy(data.begin(), data.end(), event.data.data32);
        // The event goes to the root with the substructure masks, because that is where a window
        // manager listens; event.window still names the window that is meant.
        xcb_send_event(c(), 0, connection.root(),
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&event));
        xcb_flush(c());
    }

    // Checks `done` now and after each event from the server, until it
    // holds or the time-out passes; answers its last value.
    bool waitUntil(const std::function<bool()>& done)
    {
        const auto deadline = std::chrono::steady_clock::now() + kAnswerTimeout;
        while (true) {
            if (done())
                return true;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || connection.hasFailed())
                return done();
            bool drained = false;
            // Reading replies in done() can also pull events off the socket into xcb's queue.
            // poll() sees only the socket, so the queue has to be emptied first, or the loop could
            // sleep on a change that has already arrived.
            while (xcb_generic_event_t* event = xcb_poll_for_event(c())) {
                std::free(event);
                drained = true;
            }
            // The state may have changed after done() read it, so it is checked again before
            // sleeping.
            if (drained)
                continue;
            pollfd fd{xcb_get_file_descriptor(c()), POLLIN, 0};
            ::poll(&fd, 1, static_cast<int>(left.count()));
        }
    }

    // Clears events left over from windows watched earlier, which would otherwise cause needless
    // checks in the next waitUntil().
    void drainEvents()
    {
        while (xcb_generic_event_t* event = xcb_poll_for_event(c()))
            std::free(event);
    }
};

WindowControl::WindowControl() : m_x(std::make_unique<X>())
{
    if (m_x->connection.isValid())
        m_x->connection.internAll(kAtoms);
}

WindowControl::~WindowControl() = default;

bool WindowControl::isAvailable() const
{
    return m_x->connection.isValid() && !m_x->connection.hasFailed();
}

std::optional<std::uint32_t> WindowControl::activeWindow()
{
    if (!isAvailable())
        return std::nullopt;
    xcb::Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        m_x->c(),
        xcb::requestProperty(m_x->connection, m_x->connection.root(), m_x->connection.atom("_NET_ACTIVE_WINDOW"),
                             XCB_ATOM_WINDOW, 1),
        nullptr));
    const auto window = xcb::firstCardinal(reply.get());
    if (!window || *window == XCB_NONE)
        return std::nullopt;
    return *window;
}

std::optional<QRect> WindowControl::frame(std::uint32_t window)
{
    if (!isAvailable() || window == 0)
        return std::nullopt;
    return m_x->frame(window);
}

std::optional<QRect> WindowControl::setFrame(std::uint32_t window, const QRect& target)
{
    const std::optional<QRect> now = frame(window);
    if (!now || target.isEmpty())
        return std::nullopt;
    // If just the position differs and the window may only be resized, the request is refused. If
    // position and size both differ, it goes ahead with the resize alone. A target equal to the
    // present frame isn't refused, and the wait ends at its first check.
    const bool move = target.topLeft() != now->topLeft();
    const bool resize = target.size() != now->size();
    const bool mayMove = m_x->allows(window, "_NET_WM_ACTION_MOVE");
    const bool mayResize = m_x->allows(window, "_NET_WM_ACTION_RESIZE");
    // Refused when none of what is asked may be done; otherwise the allowed
    // part is asked for, and the answer shows what took.
    if ((move || resize) && !(move && mayMove) && !(resize && mayResize))
        return std::nullopt;
    const auto [left, right, top, bottom] = m_x->extents(window);
    // The reverse of the sum in X::frame(): a target of 810x635 with extents 5, 5, 30, 5 asks for
    // a client area of 800x600. The lower bound of 1 is there because X has no windows of zero
    // width or height.
    const QSize client(std::max(1, target.width() - left - right), std::max(1, target.height() - top - bottom));
    // The low byte is the gravity, bits 8 to 11 say which of x, y, width and height count, and the
    // source starts at bit 12. With moving and resizing both allowed the value is 0x2f01.
    std::uint32_t flags = kGravityNorthWest | (kSourcePager << 12);
    if (mayMove)
        flags |= (1u << 8) | (1u << 9);
    if (mayResize)
        flags |= (1u << 10) | (1u << 11);
    m_x->drainEvents();
    // Selected before the request is sent, so that the window manager's answer can't come before
    // we listen for it.
    m_x->watch(window);
    m_x->send(window, "_NET_MOVERESIZE_WINDOW",
              {flags, static_cast<std::uint32_t>(target.x()), static_cast<std::uint32_t>(target.y()),
               static_cast<std::uint32_t>(client.width()), static_cast<std::uint32_t>(client.height())});
    std::optional<QRect> result;
    m_x->waitUntil([&] {
        // Each check overwrites the result, so after a time-out the caller gets the last frame
        // read, even if it differs from the target. A window that disappears empties it and ends
        // the wait.
        result = m_x->frame(window);
        if (!result)
            return true;
        return (!mayMove || result->topLeft() == target.topLeft()) &&
               (!mayResize || result->size() == target.size());
    });
    return result;
}

bool WindowControl::setPosition(std::uint32_t window, const QPoint& topLeft)
{
    if (!isAvailable() || window == 0 || !m_x->allows(window, "_NET_WM_ACTION_MOVE"))
        return false;
    // Bits 10 and 11 stay clear, so the zero width and height in the message are ignored and the
    // size is kept.
    const std::uint32_t flags = kGravityNorthWest | (1u << 8) | (1u << 9) | (kSourcePager << 12);
    m_x->send(window, "_NET_MOVERESIZE_WINDOW",
              {flags, static_cast<std::uint32_t>(topLeft.x()), static_cast<std::uint32_t>(topLeft.y()), 0, 0});
    return true;
}

bool WindowControl::activate(std::uint32_t window)
{
    if (!frame(window))
        return false;
    m_x->send(window, "_NET_ACTIVE_WINDOW", {kSourcePager, XCB_CURRENT_TIME, 0, 0, 0});
    // No sibling with "above" means the top of the whole stack. True tells that both requests were
    // sent, not that the window manager followed them.
    m_x->send(window, "_NET_RESTACK_WINDOW", {kSourcePager, XCB_NONE, XCB_STACK_MODE_ABOVE, 0, 0});
    return true;
}

bool WindowControl::minimize(std::uint32_t window)
{
    if (!frame(window) || !m_x->allows(window, "_NET_WM_ACTION_MINIMIZE"))
        return false;
    m_x->drainEvents();
    m_x->watch(window);
    m_x->send(window, "WM_CHANGE_STATE", {kIconicState, 0, 0, 0, 0});
    return m_x->waitUntil([&] {
        // The property's type is the WM_STATE atom too; asking for another type would return no
        // value. Its first element is the state.
        xcb::Reply<xcb_get_property_reply_t> state(xcb_get_property_reply(
            m_x->c(),
            xcb::requestProperty(m_x->connection, window, m_x->connection.atom("WM_STATE"), m_x->connection.atom("WM_STATE"), 2),
            nullptr));
        // Either sign is enough: the iconic state in WM_STATE or the hidden flag in _NET_WM_STATE.
        return xcb::firstCardinal(state.get()) == kIconicState ||
               m_x->has(m_x->atoms(window, "_NET_WM_STATE"), "_NET_WM_STATE_HIDDEN");
    });
}

bool WindowControl::close(std::uint32_t window)
{
    if (!frame(window) || !m_x->allows(window, "_NET_WM_ACTION_CLOSE"))
        return false;
    // This message takes the timestamp first and the source second, the other way round from
    // _NET_ACTIVE_WINDOW.
    m_x->send(window, "_NET_CLOSE_WINDOW", {XCB_CURRENT_TIME, kSourcePager, 0, 0, 0});
    return true;
}

bool WindowControl::isFullScreen(std::uint32_t window)
{
    if (!isAvailable() || window == 0)
        return false;
    return m_x->has(m_x->atoms(window, "_NET_WM_STATE"), "_NET_WM_STATE_FULLSCREEN");
}

bool WindowControl::setFullScreen(std::uint32_t window, bool on)
{
    if (!frame(window) || !m_x->allows(window, "_NET_WM_ACTION_FULLSCREEN"))
        return false;
    m_x->drainEvents();
    m_x->watch(window);
    // The first value is the action, 1 to add and 0 to remove; the zero after the atom means that
    // no second state changes with it.
    m_x->send(window, "_NET_WM_STATE",
              {on ? 1u : 0u, m_x->connection.atom("_NET_WM_STATE_FULLSCREEN"), 0, kSourcePager, 0});
    return m_x->waitUntil([&] { return isFullScreen(window) == on; });
}

} // namespace nuvaro::platform::input
