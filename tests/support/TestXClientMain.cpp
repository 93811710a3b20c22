// nuvaro-test-xclient: another application's window, for the desktop
// control tests. Maps one window as asked and reports on standard output,
// one line each, what it receives, until it is killed or standard input
// closes.
//
//   nuvaro-test-xclient [--geometry X,Y,W,H] [--type normal|dock|menu|notification|utility]
//                       [--opacity F] [--fixed] [--pid N|none] [--title TEXT]
//
// Lines: "window ID" once mapped (the client window's id, decimal), then
// "configure X Y W H" (the client area, root coordinates), "delete-window",
// "key-press KEYCODE STATE", "key-release KEYCODE STATE", after a key press
// that types a character "typed U+XXXX" (read from the keyboard map as it is
// when the press is handled, as a client does),
// "button-press BUTTON X Y", "button-release BUTTON X Y".
#include <xcb/xcb.h>

#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Blocks for a round trip to the server. The 0 argument has the server create the atom when no
// client has used the name yet; XCB_NONE comes back when the request fails.
xcb_atom_t atom(xcb_connection_t* c, const char* name)
{
    auto* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr);
    const xcb_atom_t result = reply ? reply->atom : XCB_NONE;
    std::free(reply);
    return result;
}

void say(const std::string& line)
{
    std::printf("%s\n", line.c_str());
    // Standard output to a pipe is block buffered, so without the flush a reader waiting for this
    // line would not see it in time.
    std::fflush(stdout);
}

// The character a key press types: the keysym of its first column, or
// of its second with Shift; 0 for none.
std::uint32_t typedCharacter(xcb_connection_t* c, const xcb_key_press_event_t* e)
{
    // Asks the server for one keycode at every press instead of keeping a table, so a map changed
    // between presses is picked up.
    auto* reply = xcb_get_keyboard_mapping_reply(c, xcb_get_keyboard_mapping(c, e->detail, 1), nullptr);
    std::uint32_t sym = 0;
    if (reply && reply->keysyms_per_keycode > 0) {
        const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply);
        // Shift counts only when a second column exists and is filled; otherwise the key falls
        // back to its first column.
        const bool shift = (e->state & XCB_MOD_MASK_SHIFT) && reply->keysyms_per_keycode > 1 && syms[1] != 0;
        sym = syms[shift ? 1 : 0];
    }
    std::free(reply);
    // Keysyms in these two ranges equal their Latin-1 code points, so 0x61 is 'a' as it stands.
    if ((sym >= 0x20 && sym <= 0x7e) || (sym >= 0xa0 && sym <= 0xff))
        return sym;
    // Unicode keysyms carry the code point plus 0x01000000: 0x010020ac gives 0x20ac, the euro
    // sign.
    if (sym >= 0x01000100 && sym <= 0x0110ffff)
        return sym - 0x01000000;
    // Return and Tab have keysyms outside both ranges but still type a character.
    if (sym == 0xff0d)
        return '\n';
    if (sym == 0xff09)
        return '\t';
    return 0;
}

} // namespace

// Sets the window up completely, maps it, then alternates between draining X events and sleeping
// in poll. Exit codes tell the failures apart: 2 for arguments, 3 for no connection, 4 for a lost
// connection and 5 for a failed poll; 0 means standard input closed.
int main(int argc, char** argv)
{
    int x = 100, y = 100, w = 400, h = 300;
    std::string type = "normal", title = "Test client";
    double opacity = -1;
    bool fixed = false;
    long pid = getpid();
    // Options other than --fixed read the following argument, so the loop goes on only while one
    // exists; --fixed alone may come last. A geometry without four integers falls through the
    // chain to the exit with 2.
    for (int i = 1; i + 1 < argc || (i < argc && std::strcmp(argv[i], "--fixed") == 0); ++i) {
        const std::string arg = argv[i];
        if (arg == "--fixed")
            fixed = true;
        else if (arg == "--geometry" && std::sscanf(argv[++i], "%d,%d,%d,%d", &x, &y, &w, &h) == 4)
            continue;
        else if (arg == "--type")
            type = argv[++i];
        else if (arg == "--opacity")
            opacity = std::atof(argv[++i]);
        else if (arg == "--pid")
            pid = std::strcmp(argv[++i], "none") == 0 ? -1 : std::atol(argv[i]);
        else if (arg == "--title")
            title = argv[++i];
        else
            return 2;
    }

    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    // xcb_connect returns a connection object even on failure, so the error has to be asked for.
    if (xcb_connection_has_error(c))
        return 3;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t window = xcb_generate_id(c);
    // Values must follow the order of their bits in the value mask: back pixel first, then event
    // mask. Structure notify brings the map and configure events.
    const std::uint32_t values[] = {screen->white_pixel,
                                    XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_KEY_PRESS |
                                        XCB_EVENT_MASK_KEY_RELEASE | XCB_EVENT_MASK_BUTTON_PRESS |
                                        XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_EXPOSURE};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, x, y, w, h, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, title.size(),
                        title.data());
    // WM_CLASS holds two strings, instance then class, each ended by a null; sizeof counts both
    // the inner null and the final one.
    const char wmClass[] = "testclient\0TestClient";
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, sizeof wmClass,
                        wmClass);
    // Kept for the event loop, which compares it with the first data word of client messages.
    const xcb_atom_t deleteWindow = atom(c, "WM_DELETE_WINDOW");
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom(c, "WM_PROTOCOLS"), XCB_ATOM_ATOM, 32, 1,
                        &deleteWindow);
    // "--pid none" was stored as -1, which leaves the property off the window altogether.
    if (pid >= 0) {
        const std::uint32_t value = static_cast<std::uint32_t>(pid);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom(c, "_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1,
                            &value);
    }
    // Upper-cases the option to form the atom name: "dock" gives _NET_WM_WINDOW_TYPE_DOCK.
    const std::string typeName = "_NET_WM_WINDOW_TYPE_" + [&] {
        std::string upper;
        for (char ch : type)
            upper += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        return upper;
    }();
    const xcb_atom_t typeAtom = atom(c, typeName.c_str());
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom(c, "_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 32, 1,
                        &typeAtom);
    // The starting value of -1 means no opacity was asked for, so the property is left unset.
    // Otherwise the fraction is scaled to the full 32-bit range: 0.5 becomes 2147483647.
    if (opacity >= 0) {
        const auto value = static_cast<std::uint32_t>(opacity * 0xFFFFFFFFu);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom(c, "_NET_WM_WINDOW_OPACITY"), XCB_ATOM_CARDINAL,
                            32, 1, &value);
    }
    // WM_NORMAL_HINTS: flags, 4 obsolete, min w/h, max w/h, ... (18 words).
    std::uint32_t hints[18] = {};
    hints[0] = 1 | 2; // USPosition | USSize
    // Equal minimum and maximum sizes tell the window manager that the window cannot be resized.
    // The flags then total 51, and words 5 to 8 hold the two width and height pairs.
    if (fixed) {
        hints[0] |= 16 | 32; // PMinSize | PMaxSize
        hints[5] = hints[7] = static_cast<std::uint32_t>(w);
        hints[6] = hints[8] = static_cast<std::uint32_t>(h);
    }
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32, 18,
                        hints);
    // Mapped only after the properties are set, since a window manager reads them when it takes on
    // the window. The flush sends the requests xcb has buffered; without it poll could sleep
    // before the server saw them.
    xcb_map_window(c, window);
    xcb_flush(c);

    // Keeps the window line to the first map; later unmapping and mapping again adds no second
    // one.
    bool announced = false;
    pollfd fds[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    while (true) {
        // The queue must be empty before poll. Waiting for a reply, as typedCharacter does, can
        // read events off the socket into xcb's queue, and poll would not wake for those.
        while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
            char line[128];
            // The top bit marks events sent by another client, such as a window manager's
            // synthetic configure event; masking it handles both kinds alike.
            switch (event->response_type & 0x7f) {
            case XCB_MAP_NOTIFY:
                if (!announced) {
                    announced = true;
                    say("window " + std::to_string(window));
                }
                break;
            case XCB_CONFIGURE_NOTIFY: {
                auto* e = reinterpret_cast<xcb_configure_notify_event_t*>(event);
                std::snprintf(line, sizeof line, "configure %d %d %d %d", e->x, e->y, e->width, e->height);
                say(line);
                break;
            }
            case XCB_CLIENT_MESSAGE: {
                auto* e = reinterpret_cast<xcb_client_message_event_t*>(event);
                if (e->format == 32 && e->data.data32[0] == deleteWindow)
                    say("delete-window");
                break;
            }
            // Press and release events share one layout, so one cast serves both.
            case XCB_KEY_PRESS:
            case XCB_KEY_RELEASE: {
                auto* e = reinterpret_cast<xcb_key_press_event_t*>(event);
                std::snprintf(line, sizeof line, "%s %d %d",
                              (event->response_type & 0x7f) == XCB_KEY_PRESS ? "key-press" : "key-release", e->detail,
                              e->state);
                say(line);
                // Only presses type; the typed line follows its key-press line, and a key without
                // a character, such as Shift, adds none.
                if ((event->response_type & 0x7f) == XCB_KEY_PRESS) {
                    if (const std::uint32_t ch = typedCharacter(c, e)) {
                        std::snprintf(line, sizeof line, "typed U+%04X", ch);
                        say(line);
                    }
                }
                break;
            }
            case XCB_BUTTON_PRESS:
            case XCB_BUTTON_RELEASE: {
                auto* e = reinterpret_cast<xcb_button_press_event_t*>(event);
                std::snprintf(line, sizeof line, "%s %d %d %d",
                              (event->response_type & 0x7f) == XCB_BUTTON_PRESS ? "button-press" : "button-release",
                              e->detail, e->root_x, e->root_y);
                say(line);
                break;
            }
            default:
                break;
            }
            // xcb hands over each event as allocated memory that the caller frees.
            std::free(event);
        }
        // An empty queue can also mean the connection broke, so this is checked before sleeping
        // without a time limit.
        if (xcb_connection_has_error(c))
            return 4;
        if (::poll(fds, 2, -1) < 0)
            return 5;
        // A closed pipe may show up as a hang-up without readable data, so both flags lead to the
        // read. Input that does arrive is discarded; end of file or an error ends the client.
        if (fds[1].revents & (POLLIN | POLLHUP)) {
            char buffer[64];
            if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0)
                return 0;
        }
    }
}
