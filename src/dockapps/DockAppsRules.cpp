/*
 * Checks and reshapes what a web page supplies for a dock app, and translates between dock tiles
 * and the desktop's favourites entries. The request half runs cheap tests on the text before
 * parsing or decoding it, then tests the parsed result again. In the tile half, dockTile() and
 * tileOfFavourite() produce the same structure, tileMatches() compares it with a bundle, and
 * favouriteOf() writes an identifier back as an entry.
 */
#include "dockapps/DockAppsRules.h"

#include "dockapps/RunnerMode.h"
#include "platform/TextRules.h"
#include "shell/WebOrigins.h"

#include <QBuffer>
#include <QImageReader>

namespace nuvaro::dockapps::rules {
namespace {

constexpr int kMinIconSide = 256;
constexpr int kMaxIconSide = 2048;

// Format characters count as well, so invisible ones such as U+200B and direction overrides such
// as U+202E go. The joiner U+200D goes too, which splits joined emoji into separate characters.
bool isControl(char32_t scalar)
{
    const QChar::Category category = QChar::category(scalar);
    return category == QChar::Other_Control || category == QChar::Other_Format;
}

// Surrogate pairs are joined before the test because the category belongs to the whole scalar:
// DB40 DC01 is U+E0001, a format character, though neither half says so. A lone surrogate is in
// neither category and is kept.
QString withoutControls(const QString& text)
{
    QString kept;
    kept.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            const QChar low = text.at(++i);
            if (!isControl(QChar::surrogateToUcs4(c, low))) {
                kept.append(c);
                kept.append(low);
            }
        } else if (!isControl(c.unicode())) {
            kept.append(c);
        }
    }
    return kept;
}

// True when a segment of `url`'s path, decoded, is "." or "..": the browser
// would load another path than the one the dock app's scope is made of.
bool hasDotSegment(const QUrl& url)
{
    // Decoding comes before splitting, so "%2e%2e" is seen as ".." and an encoded slash also
    // separates segments.
    const QStringList segments = url.path(QUrl::FullyDecoded).split(QLatin1Char('/'));
    return segments.contains(QLatin1String(".")) || segments.contains(QLatin1String(".."));
}

bool isPrintableAscii(const QString& text)
{
    for (const QChar c : text) {
        if (c.unicode() < 0x21 || c.unicode() > 0x7e)
            return false;
    }
    return true;
}

} // namespace

// For example " ../My:App " becomes "..-My-App" after the replacements and the trim, then
// "-My-App" without its leading dots. A label of dots alone leaves nothing and gives the key.
QString fileStem(const QString& label, const QString& key)
{
    QString stem = withoutControls(label);
    stem.replace(QLatin1Char('/'), QLatin1Char('-'));
    stem.replace(QLatin1Char(':'), QLatin1Char('-'));
    stem = stem.trimmed();
    qsizetype leading = 0;
    while (leading < stem.size() && (stem.at(leading) == QLatin1Char('.') || stem.at(leading).isSpace()))
        ++leading;
    // Trimmed again because the cut can fall just after a blank.
    stem = platform::text::firstGraphemes(stem.mid(leading), kMaxLabelLength).trimmed();
    return stem.isEmpty() ? key : stem;
}

std::optional<QString> cleanLabel(const QString& label)
{
    const QString clean = withoutControls(label).trimmed();
    // A label that is too long is refused here, not shortened as fileStem() does.
    if (clean.isEmpty() || platform::text::graphemeCount(clean) > kMaxLabelLength)
        return std::nullopt;
    return clean;
}

std::optional<QUrl> startUrl(const QString& path)
{
    if (!path.startsWith(QLatin1Char('/')) || path.startsWith(QLatin1String("//")))
        return std::nullopt;
    // Browsers read a backslash in a web address as a slash, so the path loaded could differ from
    // the one checked.
    if (path.contains(QLatin1Char('\\')))
        return std::nullopt;
    // Printable ASCII first: each such character is one user-perceived
    // character, so the length is then the count of code units.
    if (!isPrintableAscii(path) || path.size() > kMaxStartPathLength)
        return std::nullopt;
    if (path.contains(QLatin1Char('#')))
        return std::nullopt;

    const QUrl origin = shell::origins::webApp();
    const QString originText = shell::origins::serialized(origin);
    if (originText.isEmpty())
        return std::nullopt;
    QUrl url(originText + path, QUrl::StrictMode);
    // The address was joined as text, so the parsed result must still have the web app's host.
    if (!url.isValid() || url.host() != origin.host() || url.hasFragment() || hasDotSegment(url))
        return std::nullopt;

    // The query's items as written (their encoding kept), less any
    // "standalone", whose name is compared decoded; then "standalone=1".
    QStringList items;
    // With "a=1&st%61ndalone=0&b=2" the middle item is dropped and the query becomes
    // "a=1&b=2&standalone=1". Empty items between ampersands vanish as well.
    const QString given = url.query(QUrl::FullyEncoded);
    for (const QString& item : given.split(QLatin1Char('&'), Qt::SkipEmptyParts)) {
        const QString name = item.section(QLatin1Char('='), 0, 0);
        if (QUrl::fromPercentEncoding(name.toUtf8()) != QLatin1String("standalone"))
            items.append(item);
    }
    items.append(QStringLiteral("standalone=1"));
    url.setQuery(items.join(QLatin1Char('&')), QUrl::StrictMode);
    if (!url.isValid() || !isStartUrl(url))
        return std::nullopt;
    return url;
}

std::optional<QImage> iconImage(const QString& base64)
{
    // UTF-8 never takes fewer bytes than UTF-16 code units.
    if (base64.size() > kMaxIconTextBytes)
        return std::nullopt;
    const QByteArray text = base64.toUtf8();
    // Padded base64 comes in groups of four. Empty text passes here and is refused later for
    // lacking the PNG signature.
    if (text.size() > kMaxIconTextBytes || text.size() % 4 != 0)
        return std::nullopt;
    const auto decoded =
        QByteArray::fromBase64Encoding(text, QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    const QByteArray& bytes = decoded.decoded;
    // The text limit alone is not exact: 2796204 characters without padding fit it but decode to
    // 2097153 bytes, one over the limit.
    if (bytes.size() > kMaxIconBytes || !bytes.startsWith("\x89PNG"))
        return std::nullopt;

    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        return std::nullopt;
    // The format is fixed and detection from content is off, so no other image decoder is tried.
    // size() then comes from the header, before the pixels are decoded.
    QImageReader reader(&buffer, "png");
    reader.setDecideFormatFromContent(false);
    const QSize size = reader.size();
    if (!size.isValid() || size.width() != size.height() || size.width() < kMinIconSide
        || size.width() > kMaxIconSide)
        return std::nullopt;
    QImage image;
    if (!reader.read(&image) || image.isNull())
        return std::nullopt;
    if (image.width() != image.height() || image.width() < kMinIconSide)
        return std::nullopt;
    return image;
}

DockTile dockTile(const QUrl& fileUrl, const QString& label, const QString& bundleId)
{
    // tileMatches() compares URL text exactly, so both must use this same fully encoded form.
    return DockTile{bundleId, fileUrl.toString(QUrl::FullyEncoded), label};
}

bool tileMatches(const DockTile& tile, const QString& bundleId, const QUrl& fileUrl)
{
    if (tile.isEmpty())
        return false;
    // The empty test keeps a file tile from matching an empty bundle identifier.
    if (!tile.bundleId.isEmpty() && tile.bundleId == bundleId)
        return true;
    return !tile.fileUrl.isEmpty() && tile.fileUrl == fileUrl.toString(QUrl::FullyEncoded);
}

DockTile tileOfFavourite(const QString& entry)
{
    static const QLatin1String kApplications("applications:");
    static const QLatin1String kDesktop(".desktop");
    if (entry.startsWith(QLatin1String("file://")))
        return DockTile{{}, entry, {}};
    QString id = entry.startsWith(kApplications) ? entry.mid(kApplications.size()) : entry;
    // "applications:a.b.desktop" gives "a.b". A bare ".desktop" has no identifier, and a slash or
    // colon means some other kind of launcher.
    if (!id.endsWith(kDesktop) || id.size() == kDesktop.size() || id.contains(QLatin1Char('/'))
        || id.contains(QLatin1Char(':')))
        return {};
    id.chop(kDesktop.size());
    return DockTile{id, {}, {}};
}

QString favouriteOf(const DockTile& tile, bool plasma)
{
    if (tile.bundleId.isEmpty())
        return {};
    const QString id = tile.bundleId + QLatin1String(".desktop");
    return plasma ? QLatin1String("applications:") + id : id;
}

} // namespace nuvaro::dockapps::rules
