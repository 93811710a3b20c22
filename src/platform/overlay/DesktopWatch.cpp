#include "platform/overlay/DesktopWatch.h"

#include "platform/capture/XcbSupport.h"

#include <QGuiApplication>
#include <QSocketNotifier>

#include <algorithm>

namespace nuvaro::platform {

namespace xcb = capture::xcb;

struct DesktopWatch::X {
    xcb::Connection connection;
    xcb_atom_t currentDesktop = XCB_NONE;
    xcb_atom_t wmCheck = XCB_NONE;
    std::unique_ptr<QSocketNotifier> notifier;
};

DesktopWatch::DesktopWatch(QObject* parent) : QObject(parent)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    auto x = std::make_unique<X>();
    if (!x->connection.isValid())
        return;
    x->currentDesktop = x->connection.atom("_NET_CURRENT_DESKTOP");
    x->wmCheck = x->connection.atom("_NET_SUPPORTING_WM_CHECK");
    // Event masks are per client: ours leave Qt's and the window manager's
    // selections on the same windows alone.
    const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(x->connection.get(), x->connection.root(), XCB_CW_EVENT_MASK, &mask);
    xcb_flush(x->connection.get());
    x->notifier =
        std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(x->connection.get()), QSocketNotifier::Read);
    connect(x->notifier.get(), &QSocketNotifier::activated, this, &DesktopWatch::readEvents);
    m_x = std::move(x);
}

DesktopWatch::~DesktopWatch() = default;

bool DesktopWatch::isWatching() const
{
    return m_x != nullptr;
}

void DesktopWatch::setOwnWindows(std::vector<std::uint32_t> windows)
{
    if (m_x) {
        xcb_connection_t* c = m_x->connection.get();
        const std::uint32_t none = 0;
        const std::uint32_t focus = XCB_EVENT_MASK_FOCUS_CHANGE;
        for (std::uint32_t window : m_own) {
            if (std::find(windows.begin(), windows.end(), window) == windows.end())
                xcb_change_window_attributes(c, window, XCB_CW_EVENT_MASK, &none);
        }
        for (std::uint32_t window : windows)
            xcb_change_window_attributes(c, window, XCB_CW_EVENT_MASK, &focus);
        xcb_flush(c);
    }
    m_own = std::move(windows);
}

bool DesktopWatch::isOwn(std::uint32_t window) const
{
    return std::find(m_own.begin(), m_own.end(), window) != m_own.end();
}

void DesktopWatch::readEvents()
{
    if (!m_x)
        return;
    xcb_connection_t* c = m_x->connection.get();
    bool desktopChanged = false;
    bool focusLeft = false;
    while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
        switch (event->response_type & 0x7f) {
        case XCB_PROPERTY_NOTIFY: {
            const auto* property = reinterpret_cast<xcb_property_notify_event_t*>(event);
            if (property->window == m_x->connection.root() && property->atom == m_x->currentDesktop)
                desktopChanged = true;
            break;
        }
        case XCB_FOCUS_OUT: {
            const auto* focus = reinterpret_cast<xcb_focus_out_event_t*>(event);
            // Grab and ungrab moves are our own keyboard grab; pointer and
            // inferior details are moves inside our window.
            const bool byGrab = focus->mode == XCB_NOTIFY_MODE_GRAB || focus->mode == XCB_NOTIFY_MODE_UNGRAB;
            const bool inside =
                focus->detail == XCB_NOTIFY_DETAIL_INFERIOR || focus->detail == XCB_NOTIFY_DETAIL_POINTER;
            if (isOwn(focus->event) && !byGrab && !inside)
                focusLeft = true;
            break;
        }
        default:
            break;
        }
        std::free(event);
    }
    if (focusLeft) {
        // Where the focus went decides: to one of ours is a move between
        // overlays; to the root or to nothing, no client took it.
        xcb::Reply<xcb_get_input_focus_reply_t> now(
            xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        const xcb_window_t holder = now ? now->focus : XCB_NONE;
        // A window manager that switches workspaces parks the focus on its
        // own check window (openbox does): no client took it.
        xcb::Reply<xcb_get_property_reply_t> check(xcb_get_property_reply(
            c, xcb::requestProperty(m_x->connection, m_x->connection.root(), m_x->wmCheck, XCB_ATOM_WINDOW, 1),
            nullptr));
        const xcb_window_t wmWindow = check ? xcb::firstCardinal(check.get()).value_or(XCB_NONE) : XCB_NONE;
        if (holder != XCB_NONE && holder != XCB_INPUT_FOCUS_POINTER_ROOT && holder != m_x->connection.root() &&
            holder != wmWindow && !isOwn(holder))
            Q_EMIT focusTaken();
    }
    if (desktopChanged)
        Q_EMIT currentDesktopChanged();
}

} // namespace nuvaro::platform
