#pragma once

// The small xcb toolkit shared by the platform's X11 code (the capture
// backend, synthetic input, window and workspace control): a connection of
// our own, interned atoms, replies owned by unique_ptr and property readers.
// Private to src/platform/.

#include <QByteArray>
#include <QString>

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace nuvaro::platform::capture::xcb {

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeDeleter>;

// The X connection of the running Qt application (requests on it are
// ordered with Qt's own, so a grab or focus change takes effect for the
// events Qt reads next); null without a GUI application on X11.
xcb_connection_t* applicationConnection();

// One connection to the display named by $DISPLAY (or `displayName`), with
// its default screen. Each thread that talks to X on its own (a grabber's
// thread) opens its own.
class Connection {
public:
    explicit Connection(const QByteArray& displayName = {});
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // False when the display could not be reached; nothing else works then.
    bool isValid() const { return m_connection != nullptr; }
    xcb_connection_t* get() const { return m_connection; }
    xcb_screen_t* screen() const { return m_screen; }
    xcb_window_t root() const { return m_screen ? m_screen->root : XCB_NONE; }
    // True once the server closed the connection or a protocol error broke it.
    bool hasFailed() const;

    // The atom of `name`, interned once per connection (XCB_NONE on failure).
    xcb_atom_t atom(std::string_view name);
    // Interns all `names` in one round trip.
    void internAll(const std::vector<std::string_view>& names);

private:
    xcb_connection_t* m_connection = nullptr;
    xcb_screen_t* m_screen = nullptr;
    std::vector<std::pair<std::string, xcb_atom_t>> m_atoms;
};

// Readers of one property reply (the caller sent the get_property request).
std::vector<std::uint32_t> cardinals(const xcb_get_property_reply_t* reply);
std::optional<std::uint32_t> firstCardinal(const xcb_get_property_reply_t* reply);
QByteArray bytes(const xcb_get_property_reply_t* reply);

// A get_property request for up to `longLength` 32-bit units.
xcb_get_property_cookie_t requestProperty(Connection& c, xcb_window_t window, xcb_atom_t property,
                                          xcb_atom_t type = XCB_ATOM_ANY, std::uint32_t longLength = 4096);

// The child of the root that holds `window` (itself when it is one): the
// window the X server composites, a managed window's frame. XCB_NONE when
// the window does not exist.
xcb_window_t topLevelOf(Connection& c, xcb_window_t window);

} // namespace nuvaro::platform::capture::xcb
