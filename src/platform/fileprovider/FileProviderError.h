#pragma once

#include <QMap>
#include <QString>
#include <QtGlobal>

namespace nuvaro::platform::fp {

// The error domains of the file-provider model.
struct ErrorDomain {
    // The file-provider codes below (ErrorCode).
    static constexpr const char* fileProvider = "FileProviderErrorDomain";
    // General failures, with the codes of CocoaErrorCode.
    static constexpr const char* cocoa = "CocoaErrorDomain";
    // A system call's errno.
    static constexpr const char* posix = "POSIXErrorDomain";
};

// The file-provider error domain and the codes the system uses.
struct ErrorCode {
    static constexpr const char* domain = ErrorDomain::fileProvider;
    static constexpr qint64 notAuthenticated = -1000;
    static constexpr qint64 filenameCollision = -1001;
    static constexpr qint64 syncAnchorExpired = -1002;
    static constexpr qint64 insufficientQuota = -1003;
    static constexpr qint64 serverUnreachable = -1004;
    static constexpr qint64 noSuchItem = -1005;
    static constexpr qint64 deletionRejected = -1006;
    static constexpr qint64 directoryNotEmpty = -1007;
    static constexpr qint64 cannotSynchronize = -2005;
    static constexpr qint64 excludedFromSync = -2010;
    static constexpr qint64 domainDisabled = -2011;
};

// Codes of the general error domain (ErrorDomain::cocoa).
struct CocoaErrorCode {
    // A file could not be read (a folder asked for as a file's contents).
    static constexpr qint64 fileReadUnknown = 256;
    // A write failed for a passing reason: the work may be tried again.
    static constexpr qint64 fileWriteUnknown = 512;
    // The work was cancelled.
    static constexpr qint64 userCancelled = 3072;
    // Data (a JSON answer) could not be read.
    static constexpr qint64 readCorrupt = 3840;
};

// Keys of Error::userInfo.
struct UserInfoKey {
    // The text to show the user as the item's reason (cannot synchronize).
    static constexpr const char* localizedDescription = "localizedDescription";
    // A diagnostic text, never shown as the item's reason.
    static constexpr const char* debugDescription = "debugDescription";
    // The identifier that named no item (noSuchItem).
    static constexpr const char* nonExistentItemIdentifier = "nonExistentItemIdentifier";
    // The identifier of the item whose deletion was refused (deletionRejected).
    static constexpr const char* itemIdentifier = "itemIdentifier";
};

// An error of the file-provider model: its domain, code, a description fit
// for a log line, and the user-info texts the host acts on.
struct Error {
    using UserInfo = QMap<QString, QString>;

    QString domain;
    qint64 code = 0;
    QString description;
    UserInfo userInfo;

    Error() = default;
    Error(QString domain, qint64 code, QString description = {}, UserInfo userInfo = {});

    // A file-provider error with `code` and an empty user info.
    static Error fileProvider(qint64 code);
    // noSuchItem for `identifier`, which the user info names.
    static Error nonExistentItem(const QString& identifier);
    // deletionRejected for `identifier`: the host restores the item.
    static Error rejectedDeletion(const QString& identifier);
    // The general cancellation error (no user info).
    static Error cancelled();

    bool is(const char* errorDomain, qint64 errorCode) const;
    bool isFileProvider(qint64 errorCode) const { return is(ErrorDomain::fileProvider, errorCode); }
    bool isCancelled() const { return is(ErrorDomain::cocoa, CocoaErrorCode::userCancelled); }

    // The user info's text under `key`, or empty.
    QString info(const char* key) const { return userInfo.value(QString::fromLatin1(key)); }

    bool operator==(const Error&) const = default;
};

} // namespace nuvaro::platform::fp
