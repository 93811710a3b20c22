#pragma once

// What another program sees of, and asks through, the root window: EWMH
// properties and a pager's requests to the window manager.

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace nuvaro::test {

inline xcb_atom_t internAtom(xcb_connection_t* c, const char* name)
{
    auto* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : XCB_NONE;
    std::free(reply);
    return atom;
}

// The root's CARDINAL property `name`; the largest value when unset.
inline std::uint32_t rootCardinal(xcb_connection_t* c, xcb_window_t root, const char* name)
{
    auto* reply = xcb_get_property_reply(c, xcb_get_property(c, 0, root, internAtom(c, name), XCB_ATOM_CARDINAL, 0, 1),
                                         nullptr);
    std::uint32_t value = std::numeric_limits<std::uint32_t>::max();
    if (reply && xcb_get_property_value_length(reply) >= 4)
        value = *static_cast<std::uint32_t*>(xcb_get_property_value(reply));
    std::free(reply);
    return value;
}

// Sends the root message `type` with `value` first, as a pager does
// (_NET_NUMBER_OF_DESKTOPS 2).
inline void askWindowManager(xcb_connection_t* c, xcb_window_t root, const char* type, std::uint32_t value)
{
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = root;
    event.type = internAtom(c, type);
    event.data.data32[0] = value;
    xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
    xcb_flush(c);
}

} // namespace nuvaro::test
