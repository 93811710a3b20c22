/*
 * Builds the errors the drive code reports and compares them by domain and code. The two item
 * errors start from fileProvider() and add the identifier under the key their reader looks for.
 */
#include "platform/fileprovider/FileProviderError.h"

namespace nuvaro::platform::fp {
namespace {

QString defaultDescription(const QString& domain, qint64 code)
{
    // Gives, for example, "FileProviderErrorDomain -1005" for noSuchItem.
    return domain + QLatin1Char(' ') + QString::number(code);
}

} // namespace

Error::Error(QString domain, qint64 code, QString description, UserInfo userInfo)
    : domain(std::move(domain)), code(code), description(std::move(description)), userInfo(std::move(userInfo))
{
}

Error Error::fileProvider(qint64 code)
{
    const QString domain = QString::fromLatin1(ErrorDomain::fileProvider);
    return Error(domain, code, defaultDescription(domain, code));
}

Error Error::nonExistentItem(const QString& identifier)
{
    Error error = fileProvider(ErrorCode::noSuchItem);
    error.userInfo.insert(QString::fromLatin1(UserInfoKey::nonExistentItemIdentifier), identifier);
    return error;
}

Error Error::rejectedDeletion(const QString& identifier)
{
    Error error = fileProvider(ErrorCode::deletionRejected);
    error.userInfo.insert(QString::fromLatin1(UserInfoKey::itemIdentifier), identifier);
    return error;
}

Error Error::cancelled()
{
    const QString domain = QString::fromLatin1(ErrorDomain::cocoa);
    return Error(domain, CocoaErrorCode::userCancelled, QStringLiteral("cancelled"));
}

bool Error::is(const char* errorDomain, qint64 errorCode) const
{
    // Both must match, since a code has meaning only within its domain; description and user info
    // play no part, unlike in operator==.
    return code == errorCode && domain == QLatin1String(errorDomain);
}

} // namespace nuvaro::platform::fp
