/*
 * Turns raw key presses read on one X connection into queued calls of a handler, each with the
 * modifiers held at that press. start() builds the Impl and runs open(), which checks the
 * extensions, selects the events, takes the starting modifier state and finds the Escape keycodes;
 * if one of these fails, the caller gets null. From then on the socket notifier drives the work:
 * drain() empties the event queue, and handle() either updates the modifiers or posts the handler.
 * Both kinds of event must come over the same connection, because their order is what ties the
 * modifiers to the press.
 */
#include "platform/input/GlobalEscapeWatch.h"

#include "platform/capture/XcbSupport.h"

#include <QCoreApplication>
#include <QObject>
#include <QPointer>
#include <QSocketNotifier>

#include <xcb/xcb.h>
#include <xcb/xinput.h>
// xkb.h names a structure member "explicit", a C++ keyword.
#define explicit xkb_explicit
#include <xcb/xkb.h>
#undef explicit

#include <vector>

namespace nuvaro::platform::input {

namespace {

namespace xcb = capture::xcb;

constexpr std::uint32_t kEscapeKeysym = 0xff1b;

} // namespace

struct GlobalEscapeWatch::Impl {
    // Declared first, so that it closes after the notifier on it went.
    xcb::Connection x;
    // Generic events of every extension share one type code, so handle() needs this opcode to pick
    // out the XInput ones.
    std::uint8_t xinputOpcode = 0;
    // The server assigns this code at run time, so it can't be a constant.
    std::uint8_t xkbEvent = 0;
    // The effective XKB modifiers, as of the last event read.
    std::uint8_t mods = 0;
    std::vector<std::uint8_t> escapeKeycodes;
    std::unique_ptr<QSocketNotifier> notifier;
    // The target of the posted steps: gone with the watch, so a step posted
    // before it went never runs.
    std::unique_ptr<QObject> anchor = std::make_unique<QObject>();
    Handler onEscape;

    bool open()
    {
        if (!x.isValid())
            return false;
        xcb_connection_t* connection = x.get();
        const xcb_setup_t* setup = xcb_get_setup(connection);

        const xcb_query_extension_reply_t* xi = xcb_get_extension_data(connection, &xcb_input_id);
        const xcb_query_extension_reply_t* xkb = xcb_get_extension_data(connection, &xcb_xkb_id);
        if (!xi || !xi->present || !xkb || !xkb->present)
            return false;
        xinputOpcode = xi->major_opcode;
        xkbEvent = xkb->first_event;

        // Raw events on the root window need XInput 2.1.
        xcb::Reply<xcb_input_xi_query_version_reply_t> version(
            xcb_input_xi_query_version_reply(connection, xcb_input_xi_query_version(connection, 2, 1), nullptr));
        if (!version || version->major_version < 2 || (version->major_version == 2 && version->minor_version < 1))
            return false;
        xcb::Reply<xcb_xkb_use_extension_reply_t> use(xcb_xkb_use_extension_reply(
            connection, xcb_xkb_use_extension(connection, XCB_XKB_MAJOR_VERSION, XCB_XKB_MINOR_VERSION), nullptr));
        if (!use || !use->supported)
            return false;

        // The request reads the mask words straight after the header, so both sit in one struct;
        // the 1 is the number of 32-bit mask words that follow.
        struct {
            xcb_input_event_mask_t head;
            std::uint32_t mask;
        } selection{{XCB_INPUT_DEVICE_ALL_MASTER, 1}, XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS};
        xcb_input_xi_select_events(connection, x.root(), 1, &selection.head);
        // Selected before the state is asked for, so that a change between the two still arrives
        // as an event and no modifier is missed.
        xcb_xkb_select_events(connection, XCB_XKB_ID_USE_CORE_KBD, XCB_XKB_EVENT_TYPE_STATE_NOTIFY, 0,
                              XCB_XKB_EVENT_TYPE_STATE_NOTIFY, 0, 0, nullptr);
        // The state from now on: events after this reply correct it.
        xcb::Reply<xcb_xkb_get_state_reply_t> state(
            xcb_xkb_get_state_reply(connection, xcb_xkb_get_state(connection, XCB_XKB_ID_USE_CORE_KBD), nullptr));
        if (!state)
            return false;
        mods = state->mods;
        readEscapeKeycodes(setup);
        if (escapeKeycodes.empty())
            return false;
        xcb_flush(connection);

        notifier = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(connection), QSocketNotifier::Read);
        QObject::connect(notifier.get(), &QSocketNotifier::activated, anchor.get(), [this] { drain(); });
        return true;
    }

    // The keys that give Escape on their first level.
    void readEscapeKeycodes(const xcb_setup_t* setup)
    {
        const int first = setup->min_keycode;
        const int count = setup->max_keycode - first + 1;
        xcb::Reply<xcb_get_keyboard_mapping_reply_t> map(xcb_get_keyboard_mapping_reply(
            x.get(), xcb_get_keyboard_mapping(x.get(), xcb_keycode_t(first), std::uint8_t(count)), nullptr));
        if (!map || map->keysyms_per_keycode == 0)
            return;
        const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map.get());
        const int length = xcb_get_keyboard_mapping_keysyms_length(map.get());
        // Stops at the last key whose whole row lies in the reply: with 248 keys of 7 keysyms the
        // length is 1736, and the last index, 247, just fits as 248 * 7.
        for (int i = 0; i < count && (i + 1) * map->keysyms_per_keycode <= length; ++i) {
            if (syms[i * map->keysyms_per_keycode] == kEscapeKeysym)
                escapeKeycodes.push_back(std::uint8_t(first + i));
        }
    }

    void drain()
    {
        // One activation can stand for several events, as xcb reads whatever the socket holds into
        // its own queue. Polling until null leaves none there to wait for the next traffic.
        while (xcb::Reply<xcb_generic_event_t> event{xcb_poll_for_event(x.get())})
            handle(event.get());
        // The descriptor of a broken connection can stay readable, which would wake the event loop
        // over and over.
        if (x.hasFailed())
            notifier->setEnabled(false);
    }

    void handle(const xcb_generic_event_t* event)
    {
        // The top bit only marks events that a client sent with SendEvent; without it the type
        // compares cleanly.
        const std::uint8_t type = event->response_type & 0x7f;
        if (type == xkbEvent) {
            // Every XKB event arrives under the one code and has its subtype at the same place, so
            // the subtype is checked before the rest is read as a state change.
            const auto* any = reinterpret_cast<const xcb_xkb_state_notify_event_t*>(event);
            if (any->xkbType == XCB_XKB_STATE_NOTIFY)
                mods = any->mods;
            return;
        }
        if (type != XCB_GE_GENERIC)
            return;
        const auto* generic = reinterpret_cast<const xcb_ge_generic_event_t*>(event);
        if (generic->extension != xinputOpcode || generic->event_type != XCB_INPUT_RAW_KEY_PRESS)
            return;
        const auto* press = reinterpret_cast<const xcb_input_raw_key_press_event_t*>(event);
        bool escape = false;
        for (std::uint8_t code : escapeKeycodes)
            escape = escape || press->detail == code;
        if (!escape)
            return;
        // The state is a bit mask: 0x05 is Shift (1) plus Control (4). Mod1 counts as Alt and Mod4
        // as Super.
        const Modifiers held{.shift = (mods & XCB_MOD_MASK_SHIFT) != 0,
                             .control = (mods & XCB_MOD_MASK_CONTROL) != 0,
                             .alt = (mods & XCB_MOD_MASK_1) != 0,
                             .super = (mods & XCB_MOD_MASK_4) != 0};
        // Queued, so the handler runs after drain() has returned and may destroy the watch without
        // pulling the connection from under the loop. The step owns copies of the handler and the
        // modifiers, so later events don't alter what it reports.
        QMetaObject::invokeMethod(
            anchor.get(), [handler = onEscape, held] { if (handler) handler(held); }, Qt::QueuedConnection);
    }
};

GlobalEscapeWatch::GlobalEscapeWatch(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

// Defined here because destroying the unique_ptr needs the complete Impl.
GlobalEscapeWatch::~GlobalEscapeWatch() = default;

std::unique_ptr<GlobalEscapeWatch> GlobalEscapeWatch::start(Handler onEscape)
{
    auto impl = std::make_unique<Impl>();
    impl->onEscape = std::move(onEscape);
    if (!impl->open())
        return nullptr;
    // make_unique can't reach the private constructor.
    return std::unique_ptr<GlobalEscapeWatch>(new GlobalEscapeWatch(std::move(impl)));
}

} // namespace nuvaro::platform::input
