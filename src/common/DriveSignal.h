#pragma once

#include "platform/fileprovider/DomainManager.h"

namespace nuvaro::common {

// Nudges the drive host: re-enumerate the drive's working set, optionally
// after telling it that a sign-in problem is resolved. Every call returns at
// once; the host's answer is only logged.
class DriveSignal {
public:
    static constexpr const char* domainIdentifier = "nuvaro-drive";
    static constexpr const char* displayName = "Nuvaro Drive";

    // A new domain value with the identifier and display name above.
    static platform::fp::Domain domain();

    // Asks the host to enumerate the working set again. Nothing happens, and
    // nothing is logged, when no host serves the domain; a disabled domain's
    // answer is not logged either; any other error is.
    static void signalWorkingSet(const platform::fp::Domain& domain = DriveSignal::domain());

    // Tells the host that "not authenticated" is resolved, then signals the
    // working set.
    static void sessionChanged(const platform::fp::Domain& domain = DriveSignal::domain());
};

} // namespace nuvaro::common
