#pragma once

#include "platform/fileprovider/Domain.h"
#include "platform/fileprovider/DomainStatus.h"
#include "platform/fileprovider/FileProviderError.h"

#include <QList>
#include <QDBusMessage>
#include <QObject>
#include <QVariantMap>
#include <QString>

#include <functional>
#include <optional>

namespace nuvaro::platform::fp {

// What a request to the drive host came to.
struct ManagerReply {
    enum class Outcome {
        Done,     // the host did it
        Failed,   // the host answered with `error`
        NoManager // the host does not serve this domain (or is not running)
    };
    Outcome outcome = Outcome::Done;
    Error error;
};

// The drive host's domains, as the application reaches them over D-Bus
// (DriveBus). Requests return at once; the completion runs later on the
// thread that made the request (which needs an event loop).
class DomainManager {
public:
    using Completion = std::function<void(const ManagerReply&)>;
    template <typename T>
    using ValueCompletion = std::function<void(const ManagerReply&, const T&)>;

    // The manager for `domain`, or none when no drive host is on the session
    // bus.
    static std::optional<DomainManager> forDomain(const Domain& domain);

    // Adds `domain` to the host (nothing changes when it is there).
    static void add(const Domain& domain, Completion completion = {});
    // Removes `domain`: its unsynced files move to a recovery folder, whose
    // path comes with the reply (empty when there were none). The host takes
    // this only from our own application.
    static void remove(const Domain& domain, ValueCompletion<QString> completion = {});
    // Every domain the host serves.
    static void listDomains(ValueCompletion<QList<DomainStatus>> completion);

    const Domain& domain() const { return domain_; }

    // Asks the host to enumerate `containerIdentifier` again (the working set
    // after a session change or on a timer).
    void signalEnumerator(const QString& containerIdentifier, Completion completion = {}) const;

    // Tells the host that the error it parked work on is resolved, so that it
    // retries that work.
    void signalErrorResolved(const Error& error, Completion completion = {}) const;

    // Pauses the domain with the reason the user sees, until reconnect().
    void disconnect(const QString& reason, bool temporary, Completion completion = {}) const;
    void reconnect(Completion completion = {}) const;

    // Where the item (the root container by default) shows on this machine.
    void userVisiblePath(const QString& itemIdentifier, ValueCompletion<QString> completion) const;

    // Drops the item's local bytes (see fp::Manager::evictItem for refusals).
    void evictItem(const QString& itemIdentifier, Completion completion = {}) const;

    // The domain's upload progress.
    void progress(ValueCompletion<DomainProgress> completion) const;

private:
    explicit DomainManager(Domain domain) : domain_(std::move(domain)) {}
    Domain domain_;
};

// The drive host's signals on the session bus, as Qt signals. Lives on the
// thread that creates it.
class DriveHostEvents : public QObject {
    Q_OBJECT
public:
    explicit DriveHostEvents(QObject* parent = nullptr);

    // False when the session bus is not there (nothing will arrive).
    bool isListening() const { return listening_; }

Q_SIGNALS:
    void domainsChanged();
    void progressChanged(const QString& domain, const nuvaro::platform::fp::DomainProgress& progress);
    void pendingItemsChanged(const QString& domain, int count);
    void errorOccurred(const QString& domain, const QString& itemIdentifier, const nuvaro::platform::fp::Error& error);

private Q_SLOTS:
    void onProgressChanged(const QString& domain, const QVariantMap& progress);
    void onErrorOccurred(const QDBusMessage& message);

private:
    bool listening_ = false;
};

} // namespace nuvaro::platform::fp
