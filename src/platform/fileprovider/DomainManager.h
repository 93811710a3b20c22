#pragma once

#include "platform/fileprovider/Domain.h"
#include "platform/fileprovider/FileProviderError.h"

#include <QString>

#include <functional>
#include <optional>

namespace nuvaro::platform::fp {

// What a request to the drive host came to.
struct ManagerReply {
    enum class Outcome {
        Done,     // the host did it
        Failed,   // the host answered with `error`
        NoManager // the host does not serve this domain (or went away)
    };
    Outcome outcome = Outcome::Done;
    Error error;
};

// The manager of one domain, as the drive host serves it over D-Bus. Requests
// return at once; the completion runs later on the thread that made the
// request (which needs an event loop).
class DomainManager {
public:
    using Completion = std::function<void(const ManagerReply&)>;

    // The manager for `domain`, or none when no drive host is on the session
    // bus.
    static std::optional<DomainManager> forDomain(const Domain& domain);

    const Domain& domain() const { return domain_; }

    // Asks the host to enumerate `containerIdentifier` again (the working set
    // after a session change or on a timer).
    void signalEnumerator(const QString& containerIdentifier, Completion completion = {}) const;

    // Tells the host that the error it parked work on is resolved, so that it
    // retries that work.
    void signalErrorResolved(const Error& error, Completion completion = {}) const;

private:
    explicit DomainManager(Domain domain) : domain_(std::move(domain)) {}
    Domain domain_;
};

} // namespace nuvaro::platform::fp
