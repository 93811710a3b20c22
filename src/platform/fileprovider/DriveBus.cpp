/*
 * Translates between the drive's C++ values and what D-Bus carries, and names and pings the
 * service. Status and progress travel as maps keyed by name, an error as four arguments in a fixed
 * order. Writers and readers come in pairs: errorReply() and errorFrom() wrap errorArguments() and
 * errorFromArguments(), and the two map pairs share their key strings. A key or an argument
 * position therefore has to change in both halves of a pair, and in both processes, together.
 */
#include "platform/fileprovider/DriveBus.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>

namespace nuvaro::platform::fp {
namespace {

// Widens the texts to variants, because the interface declares userInfo as a{sv}, which is how Qt
// D-Bus marshals a QVariantMap.
QVariantMap userInfoToMap(const Error::UserInfo& info)
{
    QVariantMap map;
    for (auto it = info.begin(); it != info.end(); ++it)
        map.insert(it.key(), it.value());
    return map;
}

// An a{sv} argument arrives as a QDBusArgument unless its type was known to
// the receiving side's signature.
QVariantMap mapFrom(const QVariant& value)
{
    // Such an argument still holds marshalled data, from which toMap() would give an empty map.
    if (value.canConvert<QDBusArgument>())
        return qdbus_cast<QVariantMap>(value.value<QDBusArgument>());
    return value.toMap();
}

} // namespace

QDBusMessage DriveBus::peerPing(const QString& service)
{
    return QDBusMessage::createMethodCall(service, QStringLiteral("/"), QStringLiteral("org.freedesktop.DBus.Peer"),
                                          QStringLiteral("Ping"));
}

QString DriveBus::serviceName()
{
    // Read anew at each call. The host and the application need the same value, or they look for
    // each other under different names; an empty value counts as unset.
    const QByteArray name = qgetenv("NUVARO_DRIVE_BUS_NAME");
    return name.isEmpty() ? QStringLiteral("com.corby.works.nuvarodesktop.Drive") : QString::fromUtf8(name);
}

void DriveBus::registerTypes()
{
    // The static's initializer runs once, even with several threads calling, so repeated calls
    // cost nothing. The list type is the aa{sv} that ListDomains returns.
    static const bool registered = [] {
        qDBusRegisterMetaType<QList<QVariantMap>>();
        return true;
    }();
    Q_UNUSED(registered)
}

QVariantList DriveBus::errorArguments(const Error& error)
{
    return {error.domain, error.code, error.description, userInfoToMap(error.userInfo)};
}

std::optional<Error> DriveBus::errorFromArguments(const QVariantList& arguments, int offset)
{
    // Four values must follow the offset: with offset 1, as for a reply, five arguments are the
    // least that pass.
    if (arguments.size() < offset + 4)
        return std::nullopt;
    Error error;
    error.domain = arguments.at(offset).toString();
    bool ok = false;
    error.code = arguments.at(offset + 1).toLongLong(&ok);
    // Domain and code are what callers compare, so an error lacking either is refused; an empty
    // description or user info is accepted.
    if (!ok || error.domain.isEmpty())
        return std::nullopt;
    error.description = arguments.at(offset + 2).toString();
    const QVariantMap info = mapFrom(arguments.at(offset + 3));
    for (auto it = info.begin(); it != info.end(); ++it)
        error.userInfo.insert(it.key(), it.value().toString());
    return error;
}

QDBusMessage DriveBus::errorReply(const QDBusMessage& call, const Error& error)
{
    // The first argument is the usual text of a D-Bus error, for tools that
    // show only that; Qt puts it before the arguments set here.
    const QString summary = error.domain + QLatin1Char(' ') + QString::number(error.code) + QStringLiteral(": ") + error.description;
    QDBusMessage reply = call.createErrorReply(QLatin1String(fileProviderError), summary);
    reply.setArguments(errorArguments(error));
    return reply;
}

std::optional<Error> DriveBus::errorFrom(const QDBusMessage& reply)
{
    if (reply.type() != QDBusMessage::ErrorMessage || reply.errorName() != QLatin1String(fileProviderError))
        return std::nullopt;
    // Index 0 holds the summary, so the domain sits at 1, the code at 2, the description at 3 and
    // the user info at 4.
    return errorFromArguments(reply.arguments(), 1);
}

QVariantMap DriveBus::statusToMap(const DomainStatus& status)
{
    return {
        {QStringLiteral("identifier"), status.domain.identifier},
        {QStringLiteral("displayName"), status.domain.displayName},
        {QStringLiteral("userEnabled"), status.userEnabled},
        {QStringLiteral("connected"), status.connected},
        {QStringLiteral("disconnectReason"), status.disconnectReason},
        {QStringLiteral("disconnectTemporary"), status.disconnectTemporary},
        {QStringLiteral("notAuthenticated"), status.notAuthenticated},
        {QStringLiteral("uploadsPaused"), status.uploadsPaused},
        {QStringLiteral("mountPath"), status.mountPath},
        {QStringLiteral("pendingItems"), status.pendingItems},
    };
}

DomainStatus DriveBus::statusFromMap(const QVariantMap& map)
{
    DomainStatus status;
    status.domain = {map.value(QStringLiteral("identifier")).toString(), map.value(QStringLiteral("displayName")).toString()};
    // A missing key reads as true here and for `connected`, matching the defaults of DomainStatus;
    // the other fields fall back to empty, false or 0.
    status.userEnabled = map.value(QStringLiteral("userEnabled"), true).toBool();
    status.connected = map.value(QStringLiteral("connected"), true).toBool();
    status.disconnectReason = map.value(QStringLiteral("disconnectReason")).toString();
    status.disconnectTemporary = map.value(QStringLiteral("disconnectTemporary")).toBool();
    status.notAuthenticated = map.value(QStringLiteral("notAuthenticated")).toBool();
    status.uploadsPaused = map.value(QStringLiteral("uploadsPaused")).toBool();
    status.mountPath = map.value(QStringLiteral("mountPath")).toString();
    status.pendingItems = map.value(QStringLiteral("pendingItems")).toInt();
    return status;
}

QVariantMap DriveBus::progressToMap(const DomainProgress& progress)
{
    return {
        {QStringLiteral("fileTotalCount"), progress.fileTotalCount},
        {QStringLiteral("fileCompletedCount"), progress.fileCompletedCount},
        {QStringLiteral("totalUnitCount"), progress.totalUnitCount},
        {QStringLiteral("completedUnitCount"), progress.completedUnitCount},
    };
}

DomainProgress DriveBus::progressFromMap(const QVariantMap& map)
{
    // Filled by position, in the order DomainProgress declares its fields. All four have the same
    // type, so reordering them there would swap counts without a compile error. Missing keys give
    // 0.
    return {map.value(QStringLiteral("fileTotalCount")).toLongLong(), map.value(QStringLiteral("fileCompletedCount")).toLongLong(),
            map.value(QStringLiteral("totalUnitCount")).toLongLong(), map.value(QStringLiteral("completedUnitCount")).toLongLong()};
}

} // namespace nuvaro::platform::fp
