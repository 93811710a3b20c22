#pragma once

#include "platform/Result.h"

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

namespace nuvaro::platform {

// A system-wide key combination, by physical key position: the key is
// named as the keyboard map names it (XKB key names: "AE01" is the key of
// "1" in the digit row, "AD04" the key of "R" on a US layout, "SPCE" the
// space bar), so a combination stays on the same key whatever layout is
// active.
struct Hotkey {
    enum Modifier {
        Shift = 1,
        Control = 2,
        Alt = 4, // Mod1
    };
    QByteArray keyName;
    int modifiers = 0;

    bool operator==(const Hotkey&) const = default;
};

// Why a combination could not be taken.
struct HotkeyError {
    enum class Kind {
        NoX11,      // not an X11 session (Wayland, or no display)
        UnknownKey, // the keyboard map has no key of that name
        Refused,    // the X server refused the grab: BadAccess when another
                    // client holds the combination
    };
    Kind kind = Kind::Refused;
    // The X error code of a refused grab (10 for BadAccess).
    int xErrorCode = 0;

    // "BadAccess (X error 10)", "no X11 session", "no key AE01".
    QString description(const QByteArray& keyName = {}) const;
};

// The process's global hot keys on X11: one native event filter on the
// application's X connection that grabs each combination on the root
// window (also with Caps Lock and Num Lock on, so that neither disables
// it), routes each grabbed press to the owner that registered it and
// passes every other event on. A press reaches its owner on a later
// event-loop turn, and only while the owner exists. In a session that is
// not X11 nothing is registered, and the first attempt logs why.
//
// Registration is a round trip to the X server (a refused grab is only
// known from its answer), like the system services it stands in for.
// Main thread only; needs a QGuiApplication.
class HotkeyHub : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT
public:
    using Id = quint64;

    // The hub on the application's X connection, created on first use.
    static HotkeyHub& instance();

    ~HotkeyHub() override;

    // Grabs `hotkey` for `owner`: each press calls `onPress` on a later
    // turn of the event loop, in `owner`'s thread, unless `owner` is gone by
    // then. The registration ends with remove() or with `owner`. A
    // combination this hub already routes is refused (Refused, no X error).
    Result<Id, HotkeyError> add(const Hotkey& hotkey, QObject* owner, std::function<void()> onPress);
    // Ungrabs the registration; unknown ids are ignored.
    void remove(Id id);
    // Registrations in force.
    int count() const { return int(registrations_.size()); }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    struct Registration {
        Hotkey hotkey;
        quint8 keycode = 0;
        quint16 modifierMask = 0;
        QPointer<QObject> owner;
        std::function<void()> onPress;
        QMetaObject::Connection ownerGone;
    };
    struct X11;

    HotkeyHub();
    void ungrab(const Registration& registration);

    std::unique_ptr<X11> x11_;
    QHash<Id, Registration> registrations_;
    Id nextId_ = 1;
    bool loggedNoX11_ = false;
};

} // namespace nuvaro::platform
