/*
 * Translates between the service's terms and the host's: rows into item versions, cursors into
 * pages and anchors and back, ids into identifiers, and service errors into errors the host can
 * act on. It also decides which names stay out of the sync and how a conflicted copy is called.
 * The functions work on their arguments alone and keep no state beyond constant tables. Versions
 * and cursors travel through the host as UTF-8 bytes, and whatever cannot be read back becomes
 * "none" instead of an error.
 */
#include "drive/SyncRules.h"

#include "drive/DriveRows.h"
#include "platform/fileprovider/ItemIdentifiers.h"

#include <QLocale>
#include <QRegularExpression>
#include <QStringDecoder>

#include <array>
#include <utility>

namespace nuvaro::drive {
namespace {

using platform::fp::CocoaErrorCode;
using platform::fp::Error;
using platform::fp::ErrorCode;
using platform::fp::ErrorDomain;
using platform::fp::ItemIdentifiers;
using platform::fp::UserInfoKey;

// Strict UTF-8; none when the bytes are not valid.
std::optional<QString> utf8(const QByteArray& bytes)
{
    // Stateless, because the bytes are complete: a character cut off at the end counts as an error
    // instead of waiting for more input.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// An empty component and the host's marker for "before the first sync" both mean that no service
// version is known. Bytes that are not valid UTF-8 give the same answer.
std::optional<QString> decodeVersion(const QByteArray& bytes)
{
    if (bytes.isEmpty() || bytes == platform::fp::ItemVersion::beforeFirstSyncComponent())
        return std::nullopt;
    return utf8(bytes);
}

const QString& rightQuote()
{
    static const QString quote(QChar(0x2019));
    return quote;
}

// "can’t" with the typographic apostrophe.
QString typographic(const char* text) { return QString::fromUtf8(text).replace(QLatin1Char('\''), rightQuote()); }

} // namespace

// One constant for all folders, so a folder's content version never changes; renames and moves
// show in the metadata version alone.
QByteArray SyncRules::folderContentVersion() { return QByteArrayLiteral("folder"); }

QString SyncRules::zeroByteReason()
{
    return typographic("Nuvaro Drive can't store empty (0-byte) files yet. Add some content and it will sync.");
}

// Comparisons are case-sensitive, and the exact names are matched whole: "Icon\r" includes its
// carriage return, so a file called plain "Icon" is not junk. The prefix "._" catches companions
// such as "._photo.jpg".
bool SyncRules::isJunk(const QString& name)
{
    static const QStringList exact{
        QStringLiteral(".DS_Store"),       QStringLiteral("Icon\r"),         QStringLiteral(".localized"),
        QStringLiteral(".TemporaryItems"), QStringLiteral(".Trashes"),       QStringLiteral(".fseventsd"),
        QStringLiteral(".Spotlight-V100"), QStringLiteral(".DocumentRevisions-V100"), QStringLiteral(".apdisk"),
    };
    if (name.startsWith(QLatin1String("._")) || exact.contains(name))
        return true;
    // The temporary files of Linux editors and desktops.
    if (name.startsWith(QLatin1String(".goutputstream-")))
        return true;
    // Both ends must match, as in ".~lock.report.odt#"; the prefix alone is not enough.
    if (name.startsWith(QLatin1String(".~lock.")) && name.endsWith(QLatin1Char('#')))
        return true;
    // The ending alone decides here, so "notes.txt~" and ".notes.txt.swp" are both junk.
    return name.endsWith(QLatin1String(".swp")) || name.endsWith(QLatin1Char('~'));
}

// For "report.pdf" on 5 March 2024 at 14:07:09 in `zone` the result is "report (conflicted copy
// 2024-03-05 140709).pdf". The C locale keeps the stamp the same whatever the user's language, and
// the time has no colons.
QString SyncRules::conflictedCopyName(const QString& name, const QDateTime& date, const QTimeZone& zone)
{
    const QString stamp = QLocale::c().toString(date.toTimeZone(zone), QStringLiteral("yyyy-MM-dd HHmmss"));
    const QString suffix = QStringLiteral(" (conflicted copy ") + stamp + QLatin1Char(')');
    const QString extension = DriveRows::pathExtension(name);
    // The extra 1 is the dot: "report.pdf" has 10 characters, less 3 and 1 leaves the 6 of
    // "report".
    const QString base = extension.isEmpty() ? name : name.left(name.size() - extension.size() - 1);
    // The suffix goes before the extension only if a real base remains and the extension has no
    // space. Otherwise, as when the text after a dot is part of a sentence, it goes at the end of
    // the whole name.
    if (!extension.isEmpty() && !base.isEmpty() && !extension.contains(QLatin1Char(' '))
        && !base.endsWith(QLatin1Char('/')))
        return base + suffix + QLatin1Char('.') + extension;
    return name + suffix;
}

platform::fp::ItemVersion SyncRules::itemVersion(const DriveItem& item)
{
    platform::fp::ItemVersion version;
    // A file row without a content version of its own uses the item's version, so both components
    // are then equal.
    version.contentVersion =
        item.isFolder ? folderContentVersion() : item.contentVersion.value_or(item.version).toUtf8();
    version.metadataVersion = item.version.toUtf8();
    return version;
}

// Reads the metadata component, which itemVersion() fills with the row's version;
// baseContentVersion() reads the other one.
std::optional<QString> SyncRules::ifVersion(const platform::fp::ItemVersion& version)
{
    return decodeVersion(version.metadataVersion);
}

std::optional<QString> SyncRules::baseContentVersion(const platform::fp::ItemVersion& version)
{
    return decodeVersion(version.contentVersion);
}

std::optional<QString> SyncRules::cursor(const platform::fp::SyncAnchor& anchor)
{
    if (anchor.bytes.isEmpty())
        return std::nullopt;
    return utf8(anchor.bytes);
}

std::optional<QString> SyncRules::cursor(const platform::fp::Page& page)
{
    // The host's initial pages hold no cursor of the service, so they mean "from the start", as an
    // empty page does.
    if (page.bytes.isEmpty() || page.isInitial())
        return std::nullopt;
    return utf8(page.bytes);
}

// The reverse of cursor(): an empty cursor makes an empty page, which is read back as none.
platform::fp::Page SyncRules::page(const QString& cursor) { return platform::fp::Page{cursor.toUtf8()}; }

platform::fp::SyncAnchor SyncRules::anchor(const QString& cursor)
{
    return platform::fp::SyncAnchor{cursor.toUtf8()};
}

// None stands for the drive's root, not for a bad identifier. Anything else is returned unchecked,
// so isServerId() has to be asked separately. parentIdentifier() is the way back.
std::optional<QString> SyncRules::serverId(const QString& identifier)
{
    if (identifier == QLatin1String(ItemIdentifiers::rootContainer))
        return std::nullopt;
    return identifier;
}

QString SyncRules::parentIdentifier(const std::optional<QString>& parentId)
{
    return parentId.value_or(QString::fromLatin1(ItemIdentifiers::rootContainer));
}

// Checks only the grouping of hex digits, 8-4-4-4-12 in either case; the UUID's version and
// variant digits are not looked at.
bool SyncRules::isServerId(const QString& text)
{
    static const QRegularExpression uuid(QStringLiteral(
        "^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$"));
    return uuid.match(text).hasMatch();
}

// Uses the Cocoa domain, which keeps these failures apart from the fileProvider codes that have a
// meaning of their own. The bare message is kept under debugDescription.
Error SyncRules::transient(const QString& message)
{
    return Error(QString::fromLatin1(ErrorDomain::cocoa), CocoaErrorCode::fileWriteUnknown,
                 QStringLiteral("transient: ") + message,
                 {{QString::fromLatin1(UserInfoKey::debugDescription), message}});
}

std::optional<QString> SyncRules::permanentReason(const QString& message)
{
    // The first key found in the message wins, so the order matters: "HTTP 422" comes last, and a
    // message that also holds "invalid_name" gets the more exact text. The size_invalid text
    // repeats zeroByteReason(); change both together.
    static const std::array<std::pair<const char*, const char*>, 8> reasons{{
        {"size_invalid", "Nuvaro Drive can't store empty (0-byte) files yet. Add some content and it will sync."},
        {"mime_denied", "Nuvaro Drive doesn't accept this type of file."},
        {"invalid_name", "This name isn't allowed in Nuvaro Drive. Rename the item to sync it."},
        {"system_folder", "Nuvaro system folders can't be renamed, moved or deleted."},
        {"depth_exceeded", "Folders in Nuvaro Drive can be nested at most 20 levels deep."},
        {"cycle", "A folder can't be moved into itself."},
        {"tos_violation", "This name was blocked by the Nuvaro content policy."},
        {"HTTP 422", "This name was blocked by the Nuvaro content policy."},
    }};
    for (const auto& [key, text] : reasons)
        if (message.contains(QLatin1String(key)))
            return typographic(text);
    return std::nullopt;
}

// The prefix appears only in the error's description; localizedDescription carries the bare
// reason.
Error SyncRules::cannotSynchronize(const QString& reason)
{
    return Error(QString::fromLatin1(ErrorDomain::fileProvider), ErrorCode::cannotSynchronize,
                 QStringLiteral("cannot synchronize: ") + reason,
                 {{QString::fromLatin1(UserInfoKey::localizedDescription), reason}});
}

Error SyncRules::excludedFromSync() { return Error::fileProvider(ErrorCode::excludedFromSync); }

// With `item` given, NotFound names the missing item; without it, only the general code is
// returned.
Error SyncRules::fileProviderError(const DriveError& error, const std::optional<QString>& item)
{
    using Kind = DriveError::Kind;
    switch (error.kind()) {
    case Kind::Cancelled:
        return Error::cancelled();
    case Kind::Conflict:
        return transient(QStringLiteral("version conflict"));
    case Kind::Server:
        // A server message with a known key, such as "mime_denied", becomes cannotSynchronize with
        // its text; one without, such as "HTTP 503", stays transient.
        if (const auto reason = permanentReason(error.message()))
            return cannotSynchronize(*reason);
        return transient(error.message());
    case Kind::Unauthorized:
        return Error::fileProvider(ErrorCode::notAuthenticated);
    case Kind::NotFound:
        return item ? Error::nonExistentItem(*item) : Error::fileProvider(ErrorCode::noSuchItem);
    case Kind::NameCollision:
        return Error::fileProvider(ErrorCode::filenameCollision);
    case Kind::QuotaExceeded:
        return Error::fileProvider(ErrorCode::insufficientQuota);
    case Kind::CursorExpired:
        return Error::fileProvider(ErrorCode::syncAnchorExpired);
    case Kind::Offline:
        return Error::fileProvider(ErrorCode::serverUnreachable);
    case Kind::Foreign: {
        // Errors already in one of the host's two domains pass unchanged. Others are reduced to
        // domain and code: code 7 of a domain "X" becomes "transient: X 7".
        const Error& foreign = error.foreignError();
        if (foreign.domain == QLatin1String(ErrorDomain::fileProvider)
            || foreign.domain == QLatin1String(ErrorDomain::cocoa))
            return foreign;
        return transient(foreign.domain + QLatin1Char(' ') + QString::number(foreign.code));
    }
    }
    // The switch has no default, so a compiler can warn when a new kind is not handled; such a
    // value would end here as transient.
    return transient(error.description());
}

} // namespace nuvaro::drive
