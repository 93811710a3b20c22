#pragma once

#include <QDBusConnection>
#include <QString>

#include <chrono>

namespace nuvaro::platform::fp::host {

// Claims the drive host's bus name for this process, taking over from a host
// that holds it but no longer serves.
//
// A host killed while one of its threads waits in the kernel (a notice that
// waits for a folder's lock, held by an application's request that waits
// for that very host) never finishes dying: it keeps its bus name and its
// /dev/fuse, and every access to its mount hangs. A host that does not
// answer a ping within `answerTimeout` is such a host (or a stopped or hung
// one): when it runs our executable as our user, it is killed, the FUSE
// connections of the drive's mounts directly in `mountParent` are aborted
// where the system allows it, and else the requests its stuck threads wait
// for are failed through the devices they hold (see ConnectionKeeper), so
// they end; the name is claimed once the bus releases it. A host that
// answers is left alone.
class HostTakeover {
public:
    enum class Outcome {
        Claimed,     // this process owns the name
        OtherServes, // a host that answers owns it
        Failed,      // the bus refused, or the holder could not be ended
    };

    static Outcome claim(QDBusConnection bus, const QString& serviceName, const QString& mountParent,
                         std::chrono::milliseconds answerTimeout = std::chrono::seconds{5});
};

} // namespace nuvaro::platform::fp::host
