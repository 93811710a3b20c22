/*
 * Asks the X server which windows the window manager keeps and describes each one as a WindowInfo.
 * Every public call opens a Connection of its own and interns the atoms first. read() and window()
 * then work in two steps: request() sends everything for a window and leaves the cookies in a
 * Pending, and collect() later turns those into a WindowInfo. read() finishes sending for all
 * windows before it collects the first, so they share the waiting. fillMissingPids() comes last,
 * because it has to know which windows came back without a pid.
 */
#include "platform/capture/WindowList.h"

#include "platform/capture/XcbSupport.h"

#include <QList>

#include <xcb/res.h>

#include <algorithm>

namespace nuvaro::platform::capture {

namespace {

// The atom names used below, interned together so that later atom() calls find them in the
// connection's cache. A name left out would still resolve, but atom() would stop for a round trip
// of its own, for request() in the middle of the batch.
const std::vector<std::string_view> kAtoms = {
    "_NET_CLIENT_LIST_STACKING", "_NET_CURRENT_DESKTOP", "_NET_WM_NAME", "UTF8_STRING", "_NET_WM_PID",
    "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_WINDOW_OPACITY", "_NET_FRAME_EXTENTS", "_NET_WM_DESKTOP",
    "_NET_WM_STATE_HIDDEN", "_NET_WM_STATE_STICKY", "_NET_SUPPORTING_WM_CHECK",
    "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_WINDOW_TYPE_DIALOG", "_NET_WM_WINDOW_TYPE_UTILITY",
    "_NET_WM_WINDOW_TYPE_TOOLBAR", "_NET_WM_WINDOW_TYPE_MENU", "_NET_WM_WINDOW_TYPE_SPLASH",
    "_NET_WM_WINDOW_TYPE_DOCK", "_NET_WM_WINDOW_TYPE_DESKTOP", "_NET_WM_WINDOW_TYPE_NOTIFICATION",
    "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU", "_NET_WM_WINDOW_TYPE_POPUP_MENU", "_NET_WM_WINDOW_TYPE_TOOLTIP",
    "_NET_WM_WINDOW_TYPE_COMBO", "_NET_WM_WINDOW_TYPE_DND"};

// The requests for one window, sent before any reply is read.
struct Pending {
    xcb_window_t window;
    // A cookie only stands for a reply still to come; collect() redeems each one once.
    xcb_get_geometry_cookie_t geometry;
    xcb_translate_coordinates_cookie_t origin;
    xcb_get_window_attributes_cookie_t attributes;
    xcb_get_property_cookie_t netName, name, wmClass, pid, type, state, opacity, extents, desktop;
};

// Sends twelve requests without waiting for an answer. The initialisers fill Pending by position,
// so their order has to match its fields: the property cookies share one type, and swapping two
// would compile and mix up their values. Property lengths count 32-bit units, so 1024 allows a
// title of up to 4096 bytes.
Pending request(xcb::Connection& c, xcb_window_t w)
{
    xcb_connection_t* conn = c.get();
    return Pending{w,
                   xcb_get_geometry(conn, w),
                   xcb_translate_coordinates(conn, w, c.root(), 0, 0),
                   xcb_get_window_attributes(conn, w),
                   xcb::requestProperty(c, w, c.atom("_NET_WM_NAME"), c.atom("UTF8_STRING"), 1024),
                   xcb::requestProperty(c, w, XCB_ATOM_WM_NAME, XCB_ATOM_ANY, 1024),
                   xcb::requestProperty(c, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 256),
                   xcb::requestProperty(c, w, c.atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 1),
                   xcb::requestProperty(c, w, c.atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 32),
                   xcb::requestProperty(c, w, c.atom("_NET_WM_STATE"), XCB_ATOM_ATOM, 64),
                   xcb::requestProperty(c, w, c.atom("_NET_WM_WINDOW_OPACITY"), XCB_ATOM_CARDINAL, 1),
                   xcb::requestProperty(c, w, c.atom("_NET_FRAME_EXTENTS"), XCB_ATOM_CARDINAL, 4),
                   xcb::requestProperty(c, w, c.atom("_NET_WM_DESKTOP"), XCB_ATOM_CARDINAL, 1)};
}

// Maps the atoms of _NET_WM_WINDOW_TYPE to our enum. With an unknown atom followed by
// _NET_WM_WINDOW_TYPE_DIALOG, the first matches nothing and the result is Dialog. With
// _NET_WM_WINDOW_TYPE_TOOLTIP alone, which the table does not have, it is Other.
WindowInfo::Type typeOf(xcb::Connection& c, const std::vector<std::uint32_t>& types)
{
    using Type = WindowInfo::Type;
    const std::pair<std::string_view, Type> known[] = {
        {"_NET_WM_WINDOW_TYPE_NORMAL", Type::Normal},   {"_NET_WM_WINDOW_TYPE_DIALOG", Type::Dialog},
        {"_NET_WM_WINDOW_TYPE_UTILITY", Type::Utility}, {"_NET_WM_WINDOW_TYPE_TOOLBAR", Type::Toolbar},
        {"_NET_WM_WINDOW_TYPE_MENU", Type::Menu},       {"_NET_WM_WINDOW_TYPE_DROPDOWN_MENU", Type::Menu},
        {"_NET_WM_WINDOW_TYPE_POPUP_MENU", Type::Menu}, {"_NET_WM_WINDOW_TYPE_SPLASH", Type::Splash},
        {"_NET_WM_WINDOW_TYPE_DOCK", Type::Dock},       {"_NET_WM_WINDOW_TYPE_DESKTOP", Type::Desktop},
        {"_NET_WM_WINDOW_TYPE_NOTIFICATION", Type::Notification}};
    // The first type the window lists that we know wins (EWMH: in order of
    // preference). No type at all means a normal window.
    for (std::uint32_t atom : types) {
        for (const auto& [name, type] : known) {
            if (atom == c.atom(name))
                return type;
        }
    }
    return types.empty() ? Type::Normal : Type::Other;
}

// Blocks until the replies for one window are in. Geometry, origin and attributes are required; a
// property that is absent or has another format leaves its field empty or at its default.
std::optional<WindowInfo> collect(xcb::Connection& c, const Pending& p, std::optional<std::uint32_t> currentDesktop)
{
    xcb_connection_t* conn = c.get();
    const auto prop = [conn](xcb_get_property_cookie_t cookie) {
        return xcb::Reply<xcb_get_property_reply_t>(xcb_get_property_reply(conn, cookie, nullptr));
    };
    xcb::Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(conn, p.geometry, nullptr));
    xcb::Reply<xcb_translate_coordinates_reply_t> origin(xcb_translate_coordinates_reply(conn, p.origin, nullptr));
    xcb::Reply<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(conn, p.attributes, nullptr));
    // Taken before the early return below, so that a window that has vanished leaves no unread
    // replies queued on the connection.
    const auto netName = prop(p.netName), name = prop(p.name), wmClass = prop(p.wmClass), pid = prop(p.pid),
               type = prop(p.type), state = prop(p.state), opacity = prop(p.opacity), extents = prop(p.extents),
               desktop = prop(p.desktop);
    if (!geometry || !origin || !attributes)
        return std::nullopt; // gone between the list and the batch

    WindowInfo info;
    info.id = p.window;
    const std::vector<std::uint32_t> frame = xcb::cardinals(extents.get());
    // The property holds left, right, top, bottom in that order. Any other number of values counts
    // as no decorations.
    const int left = frame.size() == 4 ? static_cast<int>(frame[0]) : 0;
    const int right = frame.size() == 4 ? static_cast<int>(frame[1]) : 0;
    const int top = frame.size() == 4 ? static_cast<int>(frame[2]) : 0;
    const int bottom = frame.size() == 4 ? static_cast<int>(frame[3]) : 0;
    // The origin is the client's corner translated to the root, so it holds even when the client
    // sits inside a frame window. A client of 800x600 at (105,130) with extents 5, 5, 30, 5 gives
    // a frame at (100,100) of 810x635.
    info.frame = QRect(origin->dst_x - left, origin->dst_y - top, geometry->width + left + right,
                       geometry->height + top + bottom);
    const QByteArray utf8 = xcb::bytes(netName.get());
    info.title = utf8.isEmpty() ? QString::fromLatin1(xcb::bytes(name.get())) : QString::fromUtf8(utf8);
    // WM_CLASS is "instance\0class\0".
    const QList<QByteArray> classParts = xcb::bytes(wmClass.get()).split('\0');
    // "xterm\0XTerm\0" splits into "xterm", "XTerm" and an empty part, so the owner is "XTerm". A
    // value with no separator has one part and gives no owner.
    info.owner = classParts.size() >= 2 ? QString::fromLatin1(classParts[1]) : QString();
    info.pid = xcb::firstCardinal(pid.get()).value_or(0);
    info.type = typeOf(c, xcb::cardinals(type.get()));
    for (std::uint32_t atom : xcb::cardinals(state.get())) {
        info.hidden = info.hidden || atom == c.atom("_NET_WM_STATE_HIDDEN");
        info.sticky = info.sticky || atom == c.atom("_NET_WM_STATE_STICKY");
    }
    // A window without _NET_WM_DESKTOP keeps the default and counts as being on the current
    // desktop.
    if (const auto onDesktop = xcb::firstCardinal(desktop.get())) {
        // 0xFFFFFFFF is how EWMH says "on all desktops".
        info.sticky = info.sticky || *onDesktop == 0xFFFFFFFFu;
        // When the current desktop is unknown, every window passes. With current desktop 1, a
        // window on 0 does not, while one on 1 or 0xFFFFFFFF does.
        info.onCurrentDesktop = !currentDesktop || *onDesktop == *currentDesktop || *onDesktop == 0xFFFFFFFFu;
    }
    info.viewable = attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    // The property spans the full 32-bit range: 0xFFFFFFFF gives 1.0 and 0x80000000 about 0.5.
    if (const auto value = xcb::firstCardinal(opacity.get()))
        info.opacity = static_cast<double>(*value) / 0xFFFFFFFFu;
    return info;
}

// Fills in the pid of windows that name none, from the X server's own record
// of which local client created them (X-Resource 1.2). Clients on another
// host, or a server without the extension, leave it at 0.
void fillMissingPids(xcb::Connection& c, std::vector<WindowInfo>& windows)
{
    // Holds pointers into `windows`, so that vector must not grow or shrink until the second loop
    // is done. Sending all the queries first lets them share one wait.
    std::vector<std::pair<WindowInfo*, xcb_res_query_client_ids_cookie_t>> asked;
    for (WindowInfo& w : windows) {
        if (w.pid != 0)
            continue;
        xcb_res_client_id_spec_t spec{w.id, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
        asked.emplace_back(&w, xcb_res_query_client_ids(c.get(), 1, &spec));
    }
    for (auto& [window, cookie] : asked) {
        xcb::Reply<xcb_res_query_client_ids_reply_t> reply(
            xcb_res_query_client_ids_reply(c.get(), cookie, nullptr));
        if (!reply)
            continue;
        for (auto it = xcb_res_query_client_ids_ids_iterator(reply.get()); it.rem; xcb_res_client_id_value_next(&it)) {
            // Skips answers of another kind and values too short to hold a 32-bit pid; the first
            // usable one wins.
            if (!(it.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) || it.data->length < 4)
                continue;
            window->pid = *xcb_res_client_id_value_value(it.data);
            break;
        }
    }
}

} // namespace

// Two batches: the root's properties have to be read first, because they name the windows that the
// second batch asks about.
std::vector<WindowInfo> WindowList::read()
{
    xcb::Connection c;
    if (!c.isValid())
        return {};
    c.internAll(kAtoms);
    xcb_connection_t* conn = c.get();
    // Room for 65536 window ids; the server would cut off a longer list there.
    const auto stackingCookie =
        xcb::requestProperty(c, c.root(), c.atom("_NET_CLIENT_LIST_STACKING"), XCB_ATOM_WINDOW, 1u << 16);
    const auto desktopCookie = xcb::requestProperty(c, c.root(), c.atom("_NET_CURRENT_DESKTOP"), XCB_ATOM_CARDINAL, 1);
    xcb::Reply<xcb_get_property_reply_t> stacking(xcb_get_property_reply(conn, stackingCookie, nullptr));
    xcb::Reply<xcb_get_property_reply_t> desktop(xcb_get_property_reply(conn, desktopCookie, nullptr));
    const std::optional<std::uint32_t> currentDesktop = xcb::firstCardinal(desktop.get());

    std::vector<std::uint32_t> windows = xcb::cardinals(stacking.get());
    std::reverse(windows.begin(), windows.end()); // EWMH lists bottom to top
    std::vector<Pending> pending;
    pending.reserve(windows.size());
    // No reply may be read inside this loop, or each window would cost its own round trip.
    for (std::uint32_t w : windows)
        pending.push_back(request(c, w));
    std::vector<WindowInfo> result;
    for (const Pending& p : pending) {
        // A window closed since the list was read yields nothing and is left out, so the result
        // can be shorter than the list.
        if (auto info = collect(c, p, currentDesktop))
            result.push_back(std::move(*info));
    }
    fillMissingPids(c, result);
    return result;
}

// The same steps as read() for a single id, without consulting the stacking list. An id of 0 is
// turned down before any request is sent.
std::optional<WindowInfo> WindowList::window(std::uint32_t id)
{
    xcb::Connection c;
    if (!c.isValid() || id == 0)
        return std::nullopt;
    c.internAll(kAtoms);
    const auto desktopCookie =
        xcb::requestProperty(c, c.root(), c.atom("_NET_CURRENT_DESKTOP"), XCB_ATOM_CARDINAL, 1);
    const Pending p = request(c, id);
    xcb::Reply<xcb_get_property_reply_t> desktop(xcb_get_property_reply(c.get(), desktopCookie, nullptr));
    std::optional<WindowInfo> info = collect(c, p, xcb::firstCardinal(desktop.get()));
    if (info) {
        // fillMissingPids() works on a vector, so the window goes through a list of one and is
        // copied back.
        std::vector<WindowInfo> one{*info};
        fillMissingPids(c, one);
        info = one.front();
    }
    return info;
}

// Follows EWMH in two steps: the root's _NET_SUPPORTING_WM_CHECK names a window, and that window's
// _NET_WM_NAME is the answer. The second request depends on the first reply, so the two cannot be
// batched.
QString WindowList::windowManagerName()
{
    xcb::Connection c;
    if (!c.isValid())
        return {};
    c.internAll(kAtoms);
    xcb::Reply<xcb_get_property_reply_t> check(xcb_get_property_reply(
        c.get(), xcb::requestProperty(c, c.root(), c.atom("_NET_SUPPORTING_WM_CHECK"), XCB_ATOM_WINDOW, 1), nullptr));
    const auto wm = xcb::firstCardinal(check.get());
    if (!wm)
        return {};
    xcb::Reply<xcb_get_property_reply_t> name(xcb_get_property_reply(
        c.get(), xcb::requestProperty(c, *wm, c.atom("_NET_WM_NAME"), c.atom("UTF8_STRING"), 256), nullptr));
    // If the name property is missing, bytes() returns an empty array and the result is an empty
    // string.
    return QString::fromUtf8(xcb::bytes(name.get()));
}

} // namespace nuvaro::platform::capture
