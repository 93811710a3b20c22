/*
 * Turns the service's loosely typed JSON into checked values and holds the small file helpers that
 * uploads need. A list is first checked for its shape, then each row passes through item(), which
 * insists on a few fields and lets the optional ones fall back to none or a default. Failures
 * travel as DriveResult errors or empty optionals. The only state kept between calls is the table
 * of MIME types, which has its own lock.
 */
#include "drive/DriveRows.h"

#include "platform/Files.h"
#include "platform/StrictText.h"
#include "platform/fileprovider/ItemIdentifiers.h"

#include <QHash>
#include <QJsonArray>
#include <QMimeDatabase>
#include <QMutex>
#include <QRegularExpression>
#include <QFile>
#include <QVariant>

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <limits>

namespace nuvaro::drive {
namespace {

using platform::fp::ItemIdentifiers;

// A present but empty string is still a value; only a missing key or another JSON type gives none.
std::optional<QString> optionalString(const QJsonObject& row, const char* key)
{
    const QJsonValue v = row.value(QLatin1String(key));
    if (!v.isString())
        return std::nullopt;
    return v.toString();
}

// Only a JSON true counts: the number 1 and the string "true" both read as false.
bool flag(const QJsonObject& row, const char* key)
{
    const QJsonValue v = row.value(QLatin1String(key));
    return v.isBool() && v.toBool();
}

bool isPlainId(const QString& id) { return platform::Files::isSafeComponent(id) && !ItemIdentifiers::isSpecial(id); }

// Floor division, so that times before 1970 round down as well.
qint64 floorDiv(qint64 a, qint64 b)
{
    // C++ division rounds toward zero, so -1500 / 1000 gives -1 with a remainder. The signs
    // differ, and the result is lowered to -2; 1500 / 1000 stays 1.
    const qint64 q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

DriveError malformed() { return DriveError::server(QStringLiteral("malformed item")); }

} // namespace

std::optional<qint64> DriveRows::strictDecimal(const QString& text)
{
    return platform::StrictText::decimal(text);
}

std::optional<qint64> DriveRows::int64(const QJsonValue& value)
{
    if (value.isString())
        return strictDecimal(value.toString());
    if (!value.isDouble())
        return std::nullopt;
    // Integers parsed from JSON stay exact as 64-bit values.
    const QVariant variant = value.toVariant();
    // Taking the integer directly keeps digits a double would lose: 9007199254740993 would turn
    // into 9007199254740992.
    if (variant.typeId() == QMetaType::LongLong)
        return variant.toLongLong();
    // Fractions are cut toward zero, so 2.9 gives 2 and -2.9 gives -2.
    const double d = std::trunc(value.toDouble());
    // 2^63 is the first double outside the range.
    if (!std::isfinite(d) || d >= 9223372036854775808.0 || d < -9223372036854775808.0)
        return std::nullopt;
    // The range check above has to come first, because converting a double that does not fit is
    // undefined behaviour.
    return static_cast<qint64>(d);
}

std::optional<QDateTime> DriveRows::parseTimestamp(const QString& input)
{
    return platform::StrictText::timestamp(input);
}

DriveResult<DriveItem> DriveRows::item(const QJsonValue& value)
{
    if (!value.isObject())
        return malformed();
    const QJsonObject row = value.toObject();
    const QJsonValue id = row.value(QLatin1String("id"));
    const QJsonValue kind = row.value(QLatin1String("kind"));
    const QJsonValue version = row.value(QLatin1String("version"));
    if (!id.isString() || !kind.isString() || !version.isString())
        return malformed();
    // The number serves only to validate the version and to derive `modified`; the text itself is
    // what the item keeps.
    const std::optional<qint64> micros = strictDecimal(version.toString());
    if (!micros)
        return malformed();

    DriveItem item;
    item.id = id.toString();
    if (!isPlainId(item.id))
        return malformed();
    item.isFolder = kind.toString() == QLatin1String("folder");
    item.parentId = optionalString(row, "parent_id");
    // An absent parent is fine and means the root, but one that is present must pass the same test
    // as the id.
    if (item.parentId && !isPlainId(*item.parentId))
        return malformed();
    item.name = optionalString(row, "name").value_or(QString());
    item.size = int64(row.value(QLatin1String("size_bytes")));
    item.mimeType = optionalString(row, "mime_type");
    item.version = version.toString();
    // Microseconds become milliseconds, rounded down: 1714558830123456 gives 1714558830123.
    item.modified = QDateTime::fromMSecsSinceEpoch(floorDiv(*micros, 1000), Qt::UTC);
    // An unreadable creation time leaves the field empty and does not reject the row.
    if (const auto created = optionalString(row, "created_at"))
        item.created = parseTimestamp(*created);
    item.contentVersion = optionalString(row, "content_version");
    item.isDeleted = flag(row, "deleted");
    item.isSystem = flag(row, "is_system");
    return item;
}

DriveResult<QList<DriveItem>> DriveRows::items(const QJsonValue& value)
{
    const DriveError noItems = DriveError::server(QStringLiteral("no items"));
    if (!value.isArray())
        return noItems;
    const QJsonArray rows = value.toArray();
    // A pass of its own, so a list with a non-object anywhere fails with "no items" even when an
    // earlier row is malformed. An empty array passes and gives an empty list.
    for (const QJsonValue& row : rows)
        if (!row.isObject())
            return noItems;
    QList<DriveItem> list;
    list.reserve(rows.size());
    for (const QJsonValue& row : rows) {
        DriveResult<DriveItem> parsed = item(row);
        if (!parsed.ok())
            return std::move(parsed).error();
        list.append(std::move(parsed).value());
    }
    return list;
}

std::optional<QUrl> DriveRows::presignedUrl(const QJsonValue& value)
{
    if (!value.isString() || value.toString().isEmpty())
        return std::nullopt;
    const QUrl url(value.toString(), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return std::nullopt;
    if (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http"))
        return std::nullopt;
    return url;
}

QJsonValue DriveRows::orNull(const std::optional<QString>& value)
{
    // An explicit null keeps its key in the request body, whereas an undefined value put into a
    // QJsonObject would drop the key.
    return value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null);
}

DriveResult<qint64> DriveRows::fileSize(const QString& path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) {
        // Saved at once, since the calls that build the error could overwrite errno.
        const int code = errno;
        return DriveError::foreign(platform::fp::Error(QString::fromLatin1(platform::fp::ErrorDomain::posix), code,
                                                       QStringLiteral("cannot read the file's size")));
    }
    return static_cast<qint64>(info.st_size);
}

QString DriveRows::pathExtension(const QString& name)
{
    // Without a slash the index is -1, so mid(0) takes the whole name. "a.b/c" has no extension,
    // "x.tar.gz" gives "gz", and a name ending in a dot gives an empty one.
    const qsizetype slash = name.lastIndexOf(QLatin1Char('/'));
    const QString last = name.mid(slash + 1);
    const qsizetype dot = last.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : last.mid(dot + 1);
}

QMimeType DriveRows::typeOfExtension(const QString& extension)
{
    // Remembered: the database matches some of its patterns by building a
    // regular expression each time, and every file sent asks.
    static constexpr qsizetype kRemembered = 512;
    static QMutex lock;
    static QHash<QString, QMimeType> known;
    // Held through the lookup as well, so two threads asking for the same new extension do not
    // both search the database.
    QMutexLocker locked(&lock);
    if (const auto found = known.constFind(extension); found != known.cend())
        return *found;
    // Extensions come from file names and have no natural limit, so a full table is emptied and
    // fills again as needed.
    if (known.size() >= kRemembered)
        known.clear();
    // The invented name "x." plus the extension keeps the real name out of the match, and
    // MatchExtension means that no file is opened. Unknown extensions are remembered too, with the
    // database's default type.
    const QMimeType type =
        QMimeDatabase().mimeTypeForFile(QStringLiteral("x.") + extension, QMimeDatabase::MatchExtension);
    known.insert(extension, type);
    return type;
}

QString DriveRows::mimeType(const QString& name)
{
    const QString extension = pathExtension(name);
    if (!extension.isEmpty()) {
        // Only the extension counts: a whole-name pattern ("Makefile") is not
        // a type of the name's extension.
        const QMimeType type = typeOfExtension(extension);
        // The default type and the inode/ types, which describe things such as folders, say
        // nothing useful about contents, so they end in the generic type below.
        if (type.isValid() && !type.isDefault() && !type.name().startsWith(QLatin1String("inode/")))
            return type.name();
    }
    return QStringLiteral("application/octet-stream");
}

} // namespace nuvaro::drive
