#pragma once

#include "platform/Result.h"
#include "platform/fileprovider/Domain.h"
#include "platform/fileprovider/FileProviderError.h"

#include <QString>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace nuvaro::platform::fp {

// The manager of one domain, as the extension reaches it inside the drive
// process: the host's services for that domain. There is one for each domain
// the host serves in this process, and none for any other (forDomain()).
//
// Threading: call from the thread that owns the manager (the drive process's
// main thread, where the extension runs too). Completions run later on that
// thread, never inside the call that takes them.
class Manager {
public:
    using Completion = std::function<void(const std::optional<Error>&)>;

    virtual ~Manager() = default;

    virtual Domain domain() const = 0;

    // A private folder (mode 0700) for the extension's temporary files, on
    // the replica's file system (a finished download is renamed into the
    // replica, not copied) and never inside the mount. Fails when it cannot
    // be made.
    virtual Result<QString, Error> temporaryDirectory() = 0;

    // Drops the local bytes of the file `identifier`; it stays listed and is
    // downloaded again when opened. Refused (with a POSIX EBUSY error whose
    // description says why) for an item that is open, has changes the service
    // has not seen, or was never uploaded; a folder is refused with EISDIR
    // and an unknown item with noSuchItem. An item without local bytes is
    // already evicted: success.
    virtual void evictItem(const QString& identifier, Completion completion) = 0;

    // Asks the host to enumerate `containerIdentifier` again (the working set
    // after a session change). Fails with domainDisabled while the domain is
    // disconnected.
    virtual void signalEnumerator(const QString& containerIdentifier, Completion completion) = 0;

    // The error the host parked work on is resolved: the work is retried (see
    // the host's error policy).
    virtual void signalErrorResolved(const Error& error, Completion completion) = 0;

    // -- The managers of this process --------------------------------------

    // The manager of `domainIdentifier`, or none when no host of this process
    // serves that domain.
    static std::shared_ptr<Manager> forDomain(const QString& domainIdentifier);

    // Makes `manager` the one forDomain() returns for its domain, replacing
    // any earlier one. The host installs its managers; tests of the extension
    // may install a manager of their own.
    static void install(const std::shared_ptr<Manager>& manager);
    // Removes `manager` (only if it is still the installed one).
    static void uninstall(const Manager* manager);
};

// The manager's requests as awaitables (on the manager's thread): none on
// success, else the error.
QCoro::Task<std::optional<Error>> evictItem(std::shared_ptr<Manager> manager, QString identifier);
QCoro::Task<std::optional<Error>> signalEnumerator(std::shared_ptr<Manager> manager, QString containerIdentifier);
QCoro::Task<std::optional<Error>> signalErrorResolved(std::shared_ptr<Manager> manager, Error error);

} // namespace nuvaro::platform::fp
