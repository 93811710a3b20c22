#pragma once

#include <QString>
#include <QtGlobal>

namespace nuvaro::platform::fp {

// An error of the file-provider model: its domain, code and a description
// fit for a log line.
struct Error {
    QString domain;
    qint64 code = 0;
    QString description;
};

// The file-provider error domain and the codes the system uses.
struct ErrorCode {
    static constexpr const char* domain = "FileProviderErrorDomain";
    static constexpr qint64 notAuthenticated = -1000;
    static constexpr qint64 filenameCollision = -1001;
    static constexpr qint64 syncAnchorExpired = -1002;
    static constexpr qint64 insufficientQuota = -1003;
    static constexpr qint64 serverUnreachable = -1004;
    static constexpr qint64 noSuchItem = -1005;
    static constexpr qint64 deletionRejected = -1006;
    static constexpr qint64 directoryNotEmpty = -1007;
    static constexpr qint64 cannotSynchronize = -2005;
    static constexpr qint64 domainDisabled = -2011;
};

} // namespace nuvaro::platform::fp
