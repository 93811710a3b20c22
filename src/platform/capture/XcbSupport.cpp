/*
 * Wraps the raw xcb calls that the X11 code builds on. A Connection owns its link to the server
 * and a cache of atoms, filled by internAll() in a batch or by atom() one at a time.
 * requestProperty() only sends; the caller fetches the reply and hands it to cardinals(),
 * firstCardinal() or bytes(), which accept a null reply and return nothing for it. That lets
 * callers pass on failed requests without checking them first.
 */
#include "platform/capture/XcbSupport.h"

#include <QCoreApplication>
#include <QGuiApplication>

#include <cstring>

namespace nuvaro::platform::capture::xcb {

// The connection belongs to Qt and must not be disconnected by the caller. A plain
// QCoreApplication fails the cast and gives null, as does a platform other than X11.
xcb_connection_t* applicationConnection()
{
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    auto* native = app ? app->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return native ? native->connection() : nullptr;
}

Connection::Connection(const QByteArray& displayName)
{
    int screenNumber = 0;
    xcb_connection_t* connection = xcb_connect(displayName.isEmpty() ? nullptr : displayName.constData(), &screenNumber);
    // xcb_connect() returns an object even when it fails, and that object still has to be released
    // with xcb_disconnect().
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return;
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection));
    // Screens can only be reached by stepping: for display ":0.1" the number is 1 and the loop
    // advances once.
    for (int i = 0; i < screenNumber && it.rem; ++i)
        xcb_screen_next(&it);
    if (!it.rem) {
        xcb_disconnect(connection);
        return;
    }
    // Set only when both steps succeeded, so a valid connection also has a screen.
    m_connection = connection;
    m_screen = it.data;
}

Connection::~Connection()
{
    if (m_connection)
        xcb_disconnect(m_connection);
}

bool Connection::hasFailed() const
{
    return !m_connection || xcb_connection_has_error(m_connection) != 0;
}

// Sends a request for every name not cached yet, then reads the replies. A failed one is stored as
// XCB_NONE, so it is not asked for again on this connection.
void Connection::internAll(const std::vector<std::string_view>& names)
{
    if (!m_connection)
        return;
    std::vector<std::pair<std::string_view, xcb_intern_atom_cookie_t>> cookies;
    for (std::string_view name : names) {
        bool known = false;
        for (const auto& [n, a] : m_atoms)
            known = known || n == name;
        if (!known)
            cookies.emplace_back(name, xcb_intern_atom(m_connection, 0, static_cast<std::uint16_t>(name.size()), name.data()));
    }
    for (auto& [name, cookie] : cookies) {
        Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(m_connection, cookie, nullptr));
        m_atoms.emplace_back(std::string(name), reply ? reply->atom : XCB_NONE);
    }
}

xcb_atom_t Connection::atom(std::string_view name)
{
    for (const auto& [n, a] : m_atoms) {
        if (n == name)
            return a;
    }
    // The name was not in the cache, so internAll() has just appended it and the last entry is the
    // one wanted. Only an invalid connection can leave the cache empty here.
    internAll({name});
    return m_atoms.empty() ? XCB_NONE : m_atoms.back().second;
}

std::vector<std::uint32_t> cardinals(const xcb_get_property_reply_t* reply)
{
    if (!reply || reply->format != 32)
        return {};
    const auto* values = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
    // The length is in bytes: 12 bytes make 3 values.
    const int count = xcb_get_property_value_length(reply) / 4;
    return std::vector<std::uint32_t>(values, values + count);
}

std::optional<std::uint32_t> firstCardinal(const xcb_get_property_reply_t* reply)
{
    const std::vector<std::uint32_t> values = cardinals(reply);
    if (values.empty())
        return std::nullopt;
    return values.front();
}

QByteArray bytes(const xcb_get_property_reply_t* reply)
{
    if (!reply || reply->format != 8)
        return {};
    return QByteArray(static_cast<const char*>(xcb_get_property_value(reply)), xcb_get_property_value_length(reply));
}

xcb_get_property_cookie_t requestProperty(Connection& c, xcb_window_t window, xcb_atom_t property, xcb_atom_t type,
                                          std::uint32_t longLength)
{
    return xcb_get_property(c.get(), 0, window, property, type, 0, longLength);
}

// Climbs from parent to parent, with one round trip per level. For a client inside a frame, the
// first query returns the frame and the second finds the root as its parent, so the frame is the
// result. The root itself has no such child and gives XCB_NONE.
xcb_window_t topLevelOf(Connection& c, xcb_window_t window)
{
    const xcb_window_t root = c.root();
    if (window == XCB_NONE || window == root)
        return XCB_NONE;
    // Window trees are shallow (client, frame, root); the bound only guards
    // against a tree changing under us.
    for (int depth = 0; depth < 64; ++depth) {
        Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c.get(), xcb_query_tree(c.get(), window), nullptr));
        if (!tree)
            return XCB_NONE;
        if (tree->parent == root)
            return window;
        if (tree->parent == XCB_NONE)
            return XCB_NONE;
        window = tree->parent;
    }
    return XCB_NONE;
}

} // namespace nuvaro::platform::capture::xcb
