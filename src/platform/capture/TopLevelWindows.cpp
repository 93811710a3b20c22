/*
 * Mirrors the root window's children, bottom to top, with their rectangles and visibility, along
 * with the root's wallpaper pixmap. refresh() has to come first: it subscribes to the root's
 * events and reads the tree. handleEvent() then patches the list in place, or marks it stale when
 * an event tells too little, and the next refresh() reads it again. topLevelOf() remembers its
 * answers until the tree changes.
 */
#include "platform/capture/TopLevelWindows.h"

#include <algorithm>

namespace nuvaro::platform::capture {

namespace {

constexpr std::size_t kNone = static_cast<std::size_t>(-1);
// Ids asked about between two changes of the tree; more than this and the
// list starts over.
constexpr std::size_t kMaxAncestry = 256;

} // namespace

TopLevelWindows::TopLevelWindows(xcb::Connection& connection) : m_c(connection) {}

// Returns false when the tree can't be read; the stale mark then stays set and the next call tries
// again.
bool TopLevelWindows::refresh()
{
    xcb_connection_t* c = m_c.get();
    const xcb_window_t root = m_c.root();
    if (!m_following) {
        m_wallpaperAtom = m_c.atom("_XROOTPMAP_ID");
        // Selected before the tree is read, so no change falls between the
        // two.
        const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE;
        // This replaces whatever event mask the same connection had selected on the root before.
        xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &mask);
        m_following = true;
    }
    // The usual case: events have kept the list current, so nothing is asked of the server.
    if (!m_stale && !m_wallpaperStale)
        return true;

    std::optional<xcb_get_property_cookie_t> wallpaperCookie;
    if (m_wallpaperStale)
        wallpaperCookie = xcb::requestProperty(m_c, root, m_wallpaperAtom, XCB_ATOM_PIXMAP, 1);
    if (m_stale) {
        xcb::Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr));
        if (!tree)
            return false;
        const xcb_window_t* children = xcb_query_tree_children(tree.get());
        const int count = xcb_query_tree_children_length(tree.get());
        // All questions go out before the first answer is awaited, which costs about one wait
        // instead of two per window.
        std::vector<std::pair<xcb_get_window_attributes_cookie_t, xcb_get_geometry_cookie_t>> cookies;
        cookies.reserve(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i)
            cookies.emplace_back(xcb_get_window_attributes(c, children[i]), xcb_get_geometry(c, children[i]));
        m_windows.clear();
        for (int i = 0; i < count; ++i) {
            xcb::Reply<xcb_get_window_attributes_reply_t> a(
                xcb_get_window_attributes_reply(c, cookies[i].first, nullptr));
            xcb::Reply<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(c, cookies[i].second, nullptr));
            // A window can vanish after the tree was read, which leaves its replies null.
            // Input-only windows have no pixels to show.
            if (!a || !g || a->_class != XCB_WINDOW_CLASS_INPUT_OUTPUT)
                continue;
            // X puts the position at the border's outer corner and leaves the border out of the
            // size: width 100 with a border of 2 covers 104.
            m_windows.push_back({children[i],
                                 QRect(g->x, g->y, g->width + 2 * g->border_width, g->height + 2 * g->border_width),
                                 a->visual, g->depth, a->map_state == XCB_MAP_STATE_VIEWABLE});
        }
        // Events queued before this reading can still arrive after it, so handleEvent() has to
        // cope with windows already listed or already gone.
        m_stale = false;
        forgetAncestry();
    }
    if (wallpaperCookie) {
        xcb::Reply<xcb_get_property_reply_t> wallpaper(xcb_get_property_reply(c, *wallpaperCookie, nullptr));
        m_wallpaper = xcb::firstCardinal(wallpaper.get()).value_or(XCB_NONE);
        m_wallpaperStale = false;
    }
    return true;
}

std::size_t TopLevelWindows::indexOf(xcb_window_t id) const
{
    for (std::size_t i = 0; i < m_windows.size(); ++i) {
        if (m_windows[i].id == id)
            return i;
    }
    return kNone;
}

// The index must be valid. The other windows keep their stacking order.
TopLevelWindows::Window TopLevelWindows::take(std::size_t index)
{
    const Window window = m_windows[index];
    m_windows.erase(m_windows.begin() + static_cast<std::ptrdiff_t>(index));
    return window;
}

// The pointer goes into the list, so it holds only until the next refresh() or handleEvent().
const TopLevelWindows::Window* TopLevelWindows::find(xcb_window_t id) const
{
    const std::size_t i = indexOf(id);
    return i == kNone ? nullptr : &m_windows[i];
}

void TopLevelWindows::handleEvent(const xcb_generic_event_t* event)
{
    if (!m_following || !event)
        return;
    const xcb_window_t root = m_c.root();
    // The top bit only marks events sent by another client, so it is masked off.
    switch (event->response_type & 0x7F) {
    case XCB_CREATE_NOTIFY: {
        const auto* e = reinterpret_cast<const xcb_create_notify_event_t*>(event);
        // Its visual and class take a question to the server: read the
        // tree again before the next frame.
        if (e->parent == root && indexOf(e->window) == kNone)
            m_stale = true;
        forgetAncestry();
        break;
    }
    case XCB_DESTROY_NOTIFY: {
        const auto* e = reinterpret_cast<const xcb_destroy_notify_event_t*>(event);
        // The same event can also be reported through the window itself; only the root's report
        // counts.
        if (e->event != root)
            break;
        if (const std::size_t i = indexOf(e->window); i != kNone)
            take(i);
        forgetAncestry();
        break;
    }
    case XCB_REPARENT_NOTIFY: {
        const auto* e = reinterpret_cast<const xcb_reparent_notify_event_t*>(event);
        if (e->event != root)
            break;
        const std::size_t i = indexOf(e->window);
        // A window manager that puts a client into a frame takes it off the root, so it leaves the
        // list. One that comes back needs its visual and depth read anew.
        if (e->parent != root && i != kNone)
            take(i);
        else if (e->parent == root && i == kNone)
            m_stale = true;
        forgetAncestry();
        break;
    }
    case XCB_MAP_NOTIFY: {
        const auto* e = reinterpret_cast<const xcb_map_notify_event_t*>(event);
        // A window this list does not know yet was created after it was
        // read, and its creation already asked for a new reading.
        if (const std::size_t i = indexOf(e->window); e->event == root && i != kNone)
            m_windows[i].viewable = true;
        break;
    }
    case XCB_UNMAP_NOTIFY: {
        const auto* e = reinterpret_cast<const xcb_unmap_notify_event_t*>(event);
        if (const std::size_t i = indexOf(e->window); e->event == root && i != kNone)
            m_windows[i].viewable = false;
        break;
    }
    case XCB_CONFIGURE_NOTIFY: {
        const auto* e = reinterpret_cast<const xcb_configure_notify_event_t*>(event);
        const std::size_t i = e->event == root ? indexOf(e->window) : kNone;
        if (i == kNone)
            break;
        // Taken out before the sibling is looked up, since removal shifts the indexes. With [A, B,
        // C] and C now above A, [A, B] is left, A is at 0, and inserting at 1 gives [A, C, B].
        Window window = take(i);
        window.rect = QRect(e->x, e->y, e->width + 2 * e->border_width, e->height + 2 * e->border_width);
        // The event names the sibling the window now lies just above.
        std::size_t at = 0;
        // No sibling means the window is now at the bottom, index 0. An unlisted sibling, such as
        // an input-only window, leaves the place unknown: the window goes on top until the tree is
        // read again.
        if (e->above_sibling != XCB_NONE) {
            const std::size_t below = indexOf(e->above_sibling);
            if (below == kNone)
                m_stale = true;
            at = below == kNone ? m_windows.size() : below + 1;
        }
        m_windows.insert(m_windows.begin() + static_cast<std::ptrdiff_t>(at), window);
        break;
    }
    case XCB_GRAVITY_NOTIFY: {
        const auto* e = reinterpret_cast<const xcb_gravity_notify_event_t*>(event);
        // Gravity moves a window without resizing it, so its size and stacking stay.
        if (const std::size_t i = indexOf(e->window); e->event == root && i != kNone)
            m_windows[i].rect.moveTo(e->x, e->y);
        break;
    }
    case XCB_CIRCULATE_NOTIFY: {
        const auto* e = reinterpret_cast<const xcb_circulate_notify_event_t*>(event);
        const std::size_t i = e->event == root ? indexOf(e->window) : kNone;
        if (i == kNone)
            break;
        const Window window = take(i);
        if (e->place == XCB_PLACE_ON_TOP)
            m_windows.push_back(window);
        else
            m_windows.insert(m_windows.begin(), window);
        break;
    }
    case XCB_PROPERTY_NOTIFY: {
        const auto* e = reinterpret_cast<const xcb_property_notify_event_t*>(event);
        if (e->window == root && e->atom == m_wallpaperAtom)
            m_wallpaperStale = true;
        break;
    }
    default:
        break;
    }
}

// Answers from the list first, then from remembered results, and only then asks the server.
// Remembered results would go wrong when a window changes parents, which is why the create,
// destroy and reparent events above drop them.
xcb_window_t TopLevelWindows::topLevelOf(std::uint32_t id)
{
    if (find(id))
        return id;
    for (const auto& [window, top] : m_ancestry) {
        if (window == id)
            return top;
    }
    const xcb_window_t top = xcb::topLevelOf(m_c, id);
    // Empties the whole cache at 256 entries, which bounds the linear search above.
    if (m_ancestry.size() >= kMaxAncestry)
        forgetAncestry();
    m_ancestry.emplace_back(id, top);
    return top;
}

} // namespace nuvaro::platform::capture
