/*
 * Turns system-wide key combinations into callbacks by grabbing keys on the X root window. Opening
 * the hub reads the keyboard once, mapping key names to keycodes and finding the Num Lock
 * modifier; add() then resolves a name, grabs four lock-key variants and records a registration.
 * The native event filter compares incoming key events with those registrations and queues the
 * callback in the owner's thread. Grabbing, ungrabbing and matching all depend on the same Num
 * Lock mask, so it must not change while registrations exist.
 */
#include "platform/desktop/HotkeyHub.h"

#include "platform/capture/XcbSupport.h"

#include "platform/AppLog.h"

#include <QCoreApplication>
#include <QGuiApplication>

#include <xcb/xcb.h>
// xkb.h names a structure member "explicit", a C++ keyword.
#define explicit xkb_explicit
#include <xcb/xkb.h>
#undef explicit

#include <array>
#include <cstdlib>
#include <memory>

namespace nuvaro::platform {
namespace {

// xcb allocates replies and errors with malloc() and leaves them to the caller, so they must go
// back through free(), not delete.
struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeDeleter>;

constexpr quint32 kNumLockKeysym = 0xff7f;
constexpr quint8 kBadAccess = 10;

QString xErrorName(int code)
{
    switch (code) {
    case 2:
        return QStringLiteral("BadValue");
    case 10:
        return QStringLiteral("BadAccess");
    default:
        return QStringLiteral("X error");
    }
}

} // namespace

QString HotkeyError::description(const QByteArray& keyName) const
{
    switch (kind) {
    case Kind::NoX11:
        return QStringLiteral("no X11 session");
    case Kind::UnknownKey:
        return QStringLiteral("no key %1 in the keyboard map").arg(QString::fromLatin1(keyName));
    case Kind::Refused:
        // Code 0 marks the hub's own duplicate check in add(), where no request went to the
        // server.
        if (xErrorCode == 0)
            return QStringLiteral("already registered");
        return QStringLiteral("%1 (X error %2)").arg(xErrorName(xErrorCode)).arg(xErrorCode);
    }
    return {};
}

// The application's X connection and what the hub read of its keyboard.
struct HotkeyHub::X11 {
    // Borrowed from the application; nothing here closes it.
    xcb_connection_t* connection = nullptr;
    xcb_window_t root = XCB_NONE;
    QHash<QByteArray, quint8> keycodes; // XKB key name -> keycode
    // Stays Mod2 when the mappings cannot be read or no modifier carries Num Lock.
    quint16 numLockMask = XCB_MOD_MASK_2;

    static std::unique_ptr<X11> open()
    {
        xcb_connection_t* connection = capture::xcb::applicationConnection();
        // Without a connection the hub keeps a null x11_: no event filter is installed and each
        // add() answers NoX11.
        if (!connection)
            return nullptr;
        auto x11 = std::make_unique<X11>();
        x11->connection = connection;
        const xcb_setup_t* setup = xcb_get_setup(x11->connection);
        // The iterator starts at the first screen, so grabs are made on that screen's root only.
        x11->root = xcb_setup_roots_iterator(setup).data->root;
        x11->readKeyNames();
        x11->readNumLock(setup);
        return x11;
    }

    void readKeyNames()
    {
        // XKB wants this request before its others. When this or the names request fails, the map
        // stays empty and each add() ends in UnknownKey.
        Reply<xcb_xkb_use_extension_reply_t> use(xcb_xkb_use_extension_reply(
            connection, xcb_xkb_use_extension(connection, XCB_XKB_MAJOR_VERSION, XCB_XKB_MINOR_VERSION), nullptr));
        if (!use || !use->supported)
            return;
        Reply<xcb_xkb_get_names_reply_t> names(xcb_xkb_get_names_reply(
            connection, xcb_xkb_get_names(connection, XCB_XKB_ID_USE_CORE_KBD, XCB_XKB_NAME_DETAIL_KEY_NAMES),
            nullptr));
        if (!names)
            return;
        xcb_xkb_get_names_value_list_t list{};
        xcb_xkb_get_names_value_list_unpack(xcb_xkb_get_names_value_list(names.get()), names->nTypes,
                                            names->indicators, names->virtualMods, names->groupNames, names->nKeys,
                                            names->nKeyAliases, names->nRadioGroups, names->which, &list);
        if (!list.keyNames)
            return;
        for (int i = 0; i < names->nKeys; ++i) {
            const char* name = list.keyNames[i].name;
            // XKB names fill four bytes and have no terminator when all four are used, as in
            // "AE01"; shorter ones are padded with zeros. The copy also outlives the reply that
            // `list` points into.
            const QByteArray key(name, int(qstrnlen(name, 4)));
            const int keycode = names->firstKey + i;
            // The first keycode with a given name wins; unnamed keys are skipped.
            if (!key.isEmpty() && keycode <= 255 && !keycodes.contains(key))
                keycodes.insert(key, quint8(keycode));
        }
    }

    // The modifier that Num Lock sets (Mod2 on nearly every map).
    void readNumLock(const xcb_setup_t* setup)
    {
        const int first = setup->min_keycode;
        const int count = setup->max_keycode - setup->min_keycode + 1;
        Reply<xcb_get_keyboard_mapping_reply_t> mapping(xcb_get_keyboard_mapping_reply(
            connection, xcb_get_keyboard_mapping(connection, setup->min_keycode, quint8(count)), nullptr));
        Reply<xcb_get_modifier_mapping_reply_t> modifiers(
            xcb_get_modifier_mapping_reply(connection, xcb_get_modifier_mapping(connection), nullptr));
        if (!mapping || !modifiers || mapping->keysyms_per_keycode == 0)
            return;
        const xcb_keysym_t* keysyms = xcb_get_keyboard_mapping_keysyms(mapping.get());
        const int symsLength = xcb_get_keyboard_mapping_keysyms_length(mapping.get());
        const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(modifiers.get());
        const int perModifier = modifiers->keycodes_per_modifier;
        // The modifier map is eight rows, Shift first, of `perModifier` keycodes each. Row 4 is
        // Mod2, so a Num Lock key found there gives 1 << 4 = 16, which is XCB_MOD_MASK_2.
        for (int modifier = 0; modifier < 8; ++modifier) {
            for (int k = 0; k < perModifier; ++k) {
                const int code = codes[modifier * perModifier + k];
                // Unused slots hold 0, which lies below the smallest keycode and would index
                // before the start of the keysym table.
                if (code < first || code >= first + count)
                    continue;
                // With first = 8 and 7 keysyms per keycode, keycode 77 starts at (77 - 8) * 7 =
                // 483.
                const int base = (code - first) * mapping->keysyms_per_keycode;
                for (int s = 0; s < mapping->keysyms_per_keycode && base + s < symsLength; ++s) {
                    if (keysyms[base + s] == kNumLockKeysym) {
                        numLockMask = quint16(1 << modifier);
                        return;
                    }
                }
            }
        }
    }

    // The variants of `mask` grabbed with it: with Caps Lock and Num Lock.
    std::array<quint16, 4> variants(quint16 mask) const
    {
        // X matches a grab's modifiers exactly, so each lock state needs its own grab. For Control
        // (4) with Num Lock on Mod2 (16) these are 4, 6, 20 and 22.
        return {mask, quint16(mask | XCB_MOD_MASK_LOCK), quint16(mask | numLockMask),
                quint16(mask | XCB_MOD_MASK_LOCK | numLockMask)};
    }
};

HotkeyHub& HotkeyHub::instance()
{
    // Not deleted anywhere, so the destructor does not run for this object at exit, when the X
    // connection may already be closed.
    static HotkeyHub* hub = new HotkeyHub;
    return *hub;
}

HotkeyHub::HotkeyHub() : x11_(X11::open())
{
    if (x11_)
        QCoreApplication::instance()->installNativeEventFilter(this);
}

HotkeyHub::~HotkeyHub()
{
    for (const Registration& registration : std::as_const(registrations_))
        ungrab(registration);
}

Result<HotkeyHub::Id, HotkeyError> HotkeyHub::add(const Hotkey& hotkey, QObject* owner, std::function<void()> onPress)
{
    if (!x11_) {
        if (!loggedNoX11_) {
            loggedNoX11_ = true;
            appLog(QStringLiteral("hotkey: global shortcuts need an X11 session; this one runs on \"%1\"")
                       .arg(QGuiApplication::platformName()));
        }
        return HotkeyError{HotkeyError::Kind::NoX11, 0};
    }
    const auto keycode = x11_->keycodes.constFind(hotkey.keyName);
    if (keycode == x11_->keycodes.constEnd())
        return HotkeyError{HotkeyError::Kind::UnknownKey, 0};
    quint16 mask = 0;
    if (hotkey.modifiers & Hotkey::Shift)
        mask |= XCB_MOD_MASK_SHIFT;
    if (hotkey.modifiers & Hotkey::Control)
        mask |= XCB_MOD_MASK_CONTROL;
    if (hotkey.modifiers & Hotkey::Alt)
        mask |= XCB_MOD_MASK_1;
    // The server lets a client replace its own grab without an error, so a duplicate within this
    // process has to be caught here.
    for (const Registration& other : std::as_const(registrations_))
        if (other.keycode == *keycode && other.modifierMask == mask)
            return HotkeyError{HotkeyError::Kind::Refused, 0};

    xcb_connection_t* c = x11_->connection;
    const auto variants = x11_->variants(mask);
    std::array<xcb_void_cookie_t, 4> cookies{};
    // All four requests go out before the first answer is awaited, which saves round trips.
    // owner_events is 0, so a press is reported on the root even when one of our windows has the
    // focus, and nativeEventFilter() relies on that. The async modes keep keyboard and pointer
    // events flowing during the grab.
    for (size_t i = 0; i < variants.size(); ++i)
        cookies[i] = xcb_grab_key_checked(c, 0, x11_->root, variants[i], *keycode, XCB_GRAB_MODE_ASYNC,
                                          XCB_GRAB_MODE_ASYNC);
    int errorCode = 0;
    // Each cookie is checked even after a failure, since an unclaimed error would stay in xcb's
    // queue; the first code is the one reported.
    for (const xcb_void_cookie_t& cookie : cookies) {
        Reply<xcb_generic_error_t> error(xcb_request_check(c, cookie));
        if (error && errorCode == 0)
            errorCode = error->error_code;
    }
    if (errorCode != 0) {
        // Let go of the variants that were granted: half a combination
        // would work only with Num Lock in one state.
        for (quint16 variant : variants)
            xcb_ungrab_key(c, *keycode, x11_->root, variant);
        xcb_flush(c);
        return HotkeyError{HotkeyError::Kind::Refused, errorCode};
    }

    // Ids start at 1 and are not reused, so a stale id cannot end another registration.
    const Id id = nextId_++;
    Registration registration{hotkey, *keycode, mask, owner, std::move(onPress), {}};
    // An owner that dies takes its grab along; otherwise the key would stay blocked for other
    // clients.
    if (owner)
        registration.ownerGone = connect(owner, &QObject::destroyed, this, [this, id] { remove(id); });
    registrations_.insert(id, std::move(registration));
    return id;
}

void HotkeyHub::remove(Id id)
{
    const auto it = registrations_.find(id);
    if (it == registrations_.end())
        return;
    // An owner that lives on would otherwise keep a connection for each registration that has
    // ended.
    disconnect(it->ownerGone);
    ungrab(*it);
    registrations_.erase(it);
}

void HotkeyHub::ungrab(const Registration& registration)
{
    if (!x11_)
        return;
    for (quint16 variant : x11_->variants(registration.modifierMask))
        xcb_ungrab_key(x11_->connection, registration.keycode, x11_->root, variant);
    // Ungrab requests have no reply to wait for, so without a flush they could sit in the output
    // buffer while the key stays taken.
    xcb_flush(x11_->connection);
}

bool HotkeyHub::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*)
{
    if (registrations_.isEmpty() || eventType != "xcb_generic_event_t")
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // A grabbed key arrives from the server itself; an event another client
    // sent (the high bit) must not start a recording.
    if (event->response_type & 0x80)
        return false;
    const quint8 type = event->response_type;
    if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE)
        return false;
    // Press and release events share one layout, so this cast serves both.
    const auto* key = reinterpret_cast<const xcb_key_press_event_t*>(event);
    // Only grabs report to the root: a press in one of our own windows is
    // that window's, even when its keys look alike.
    if (key->event != x11_->root)
        return false;
    constexpr quint16 kModifiers = XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_2 |
                                   XCB_MOD_MASK_3 | XCB_MOD_MASK_4 | XCB_MOD_MASK_5;
    // Drops Caps Lock, mouse buttons and Num Lock but keeps the other modifiers. Control with both
    // locks on is 4 | 2 | 16 = 22, which reduces to 4 and matches; with Mod4 (64) held as well, 68
    // remains and does not.
    const quint16 state = key->state & kModifiers & ~x11_->numLockMask;
    for (const Registration& registration : std::as_const(registrations_)) {
        if (registration.keycode != key->detail || registration.modifierMask != state)
            continue;
        // Queued, so the callback runs after this filter has returned and may add or remove
        // registrations without disturbing the loop over them.
        if (type == XCB_KEY_PRESS && registration.owner && registration.onPress)
            QMetaObject::invokeMethod(registration.owner.data(), registration.onPress, Qt::QueuedConnection);
        // A release with the same modifiers still held is consumed as well, though it calls
        // nothing; so is a press whose owner is gone.
        return true;
    }
    return false;
}

} // namespace nuvaro::platform
