/*
 * Turns the feed's XML into a list of releases and picks the one to offer. parse() streams through
 * the document once and gathers each item's texts in a RawItem; when the whole document has proved
 * readable, validated() turns these into AppcastItems or drops them. versionParts() decides what
 * counts as a version, both for validation and for compareVersions(), so a version that passed
 * here can be compared later. bestUpdate() then searches the items for the highest version that
 * suits the system.
 */
#include "platform/update/Appcast.h"

#include <QRegularExpression>
#include <QXmlStreamReader>

namespace nuvaro::platform {
namespace {

// Gives "1.4.2" as {1, 4, 2}; "v1.4", "1..2" and "1.4-beta" give none.
std::optional<QList<quint64>> versionParts(const QString& version)
{
    if (version.isEmpty() || version.size() > 64)
        return std::nullopt;
    QList<quint64> parts;
    for (const QString& part : version.split(QLatin1Char('.'))) {
        // Nine digits keep a part below 1000000000, so its conversion cannot overflow. A leading,
        // trailing or doubled dot yields an empty part.
        if (part.isEmpty() || part.size() > 9)
            return std::nullopt;
        for (const QChar c : part) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return std::nullopt;
        }
        parts.append(part.toULongLong());
    }
    return parts;
}

bool isHttps(const QUrl& url) { return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty(); }

QUrl pageUrl(const QString& text)
{
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    return isHttps(url) ? url : QUrl();
}

// An item's texts as the feed gave them; url, length, signature and link wait here until
// validated() converts them.
struct RawItem {
    AppcastItem item;
    QString link;
    QString url;
    QString length;
    QString signature;
    bool hasEnclosure = false;
};

std::optional<AppcastItem> validated(RawItem raw, const QUrl& channelPage)
{
    AppcastItem item = std::move(raw.item);
    if (!versionParts(item.version))
        return std::nullopt;
    // The shown version reaches log lines and notifications: a short plain
    // token, else the compared version.
    static const QRegularExpression shown(QStringLiteral("^[0-9A-Za-z.+~() -]{1,32}$"));
    // A missing shortVersionString is an empty text, which the pattern refuses as well.
    if (!shown.match(item.displayVersion).hasMatch())
        item.displayVersion = item.version;
    // A malformed minimum drops the item; ignoring it would offer the package to systems it may
    // not install on.
    if (!item.minimumSystemVersion.isEmpty() && !versionParts(item.minimumSystemVersion))
        return std::nullopt;
    if (!raw.hasEnclosure)
        return std::nullopt;
    item.packageUrl = QUrl(raw.url.trimmed(), QUrl::StrictMode);
    if (!isHttps(item.packageUrl))
        return std::nullopt;
    bool ok = false;
    item.packageLength = raw.length.trimmed().toLongLong(&ok);
    if (!ok || item.packageLength <= 0 || item.packageLength > Appcast::kMaxPackageBytes)
        return std::nullopt;
    // Strict decoding, since the default skips invalid characters and could accept damaged text.
    // 64 bytes are 88 base64 characters with padding.
    const QByteArray signature = raw.signature.trimmed().toLatin1();
    auto decoded = QByteArray::fromBase64Encoding(signature, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != 64)
        return std::nullopt;
    item.signature = decoded.decoded;
    item.releasePage = raw.link.isEmpty() ? channelPage : pageUrl(raw.link);
    if (item.releasePage.isEmpty())
        item.releasePage = channelPage;
    return item;
}

} // namespace

// Compares numbers, not text: for "1.10" and "1.9" the first parts are equal, then 10 > 9 gives 1.
std::optional<int> compareVersions(const QString& a, const QString& b)
{
    const auto pa = versionParts(a);
    const auto pb = versionParts(b);
    if (!pa || !pb)
        return std::nullopt;
    for (qsizetype i = 0; i < std::max(pa->size(), pb->size()); ++i) {
        const quint64 x = i < pa->size() ? pa->at(i) : 0;
        const quint64 y = i < pb->size() ? pb->at(i) : 0;
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}

Result<Appcast, QString> Appcast::parse(const QByteArray& document)
{
    const QString ours = QString::fromLatin1(kNamespace);
    QXmlStreamReader xml(document);
    Appcast feed;
    bool sawRss = false;
    bool sawChannel = false;
    QList<RawItem> raws;
    // Where we are: 0 outside, 1 in rss, 2 in channel, 3 in item.
    int depth = 0;
    int skip = 0; // nesting inside elements we don't read
    while (!xml.atEnd()) {
        const auto token = xml.readNext();
        if (token == QXmlStreamReader::DTD)
            return Result<Appcast, QString>::failure(QStringLiteral("the feed declares a document type"));
        // An end tag closes a skipped element first, and leaves a level of `depth` when none is
        // open. readElementText() consumes its element's end tag itself, so those elements change
        // neither counter.
        if (token == QXmlStreamReader::EndElement) {
            if (skip > 0)
                --skip;
            else if (depth > 0)
                --depth;
            continue;
        }
        if (token != QXmlStreamReader::StartElement)
            continue;
        // Counts nested elements too, so that their end tags balance and an "item" inside an
        // unknown element isn't taken for a release.
        if (skip > 0) {
            ++skip;
            continue;
        }
        const QStringView name = xml.name();
        const bool plain = xml.namespaceUri().isEmpty();
        const bool own = xml.namespaceUri() == ours;
        if (depth == 0 && plain && name == u"rss") {
            sawRss = true;
            depth = 1;
        } else if (depth == 1 && plain && name == u"channel") {
            sawChannel = true;
            depth = 2;
        } else if (depth == 2 && plain && name == u"link") {
            feed.downloadPage = pageUrl(xml.readElementText(QXmlStreamReader::SkipChildElements));
        } else if (depth == 2 && plain && name == u"item") {
            // From here until the item's end tag, raws.last() is this item; depth 3 is reached no
            // other way, so the list isn't empty there.
            raws.append(RawItem{});
            depth = 3;
        } else if (depth == 3) {
            RawItem& raw = raws.last();
            if (plain && name == u"title") {
                raw.item.title = xml.readElementText(QXmlStreamReader::SkipChildElements).trimmed();
            } else if (plain && name == u"link") {
                raw.link = xml.readElementText(QXmlStreamReader::SkipChildElements);
            } else if (own && name == u"version") {
                raw.item.version = xml.readElementText(QXmlStreamReader::SkipChildElements).trimmed();
            } else if (own && name == u"shortVersionString") {
                raw.item.displayVersion = xml.readElementText(QXmlStreamReader::SkipChildElements).trimmed();
            } else if (own && name == u"minimumSystemVersion") {
                raw.item.minimumSystemVersion = xml.readElementText(QXmlStreamReader::SkipChildElements).trimmed();
            } else if (plain && name == u"enclosure" && !raw.hasEnclosure) {
                const QXmlStreamAttributes attributes = xml.attributes();
                raw.hasEnclosure = true;
                raw.url = attributes.value(QStringLiteral("url")).toString();
                raw.length = attributes.value(QStringLiteral("length")).toString();
                raw.signature = attributes.value(ours, QStringLiteral("edSignature")).toString();
                // The attributes are all we need; the skip pairs with the enclosure's end tag. A
                // second enclosure lands in the branch below, so the first one counts.
                ++skip;
            } else {
                ++skip;
            }
        } else {
            ++skip;
        }
    }
    // atEnd() is also true after an error, so a truncated feed leaves the loop like a complete
    // one. It fails here as a whole, even if some items were read.
    if (xml.hasError())
        return Result<Appcast, QString>::failure(QStringLiteral("the feed is not well-formed XML"));
    if (!sawRss || !sawChannel)
        return Result<Appcast, QString>::failure(QStringLiteral("the feed is not an RSS channel"));
    // Done after the loop because the channel's link, the fallback for an item's page, may stand
    // behind the items.
    for (RawItem& raw : raws) {
        if (auto item = validated(std::move(raw), feed.downloadPage))
            feed.items.append(*item);
    }
    return feed;
}

std::optional<AppcastItem> Appcast::bestUpdate(const QString& currentVersion, const QString& systemVersion) const
{
    std::optional<AppcastItem> best;
    for (const AppcastItem& item : items) {
        const auto newer = compareVersions(item.version, currentVersion);
        // Also skips everything when `currentVersion` is not a version.
        if (!newer || *newer <= 0)
            continue;
        if (!item.minimumSystemVersion.isEmpty()) {
            const auto met = compareVersions(systemVersion, item.minimumSystemVersion);
            if (!met || *met < 0)
                continue;
        }
        // Strictly greater, so of two items with the same version the earlier in the feed stays.
        if (!best || compareVersions(item.version, best->version).value_or(0) > 0)
            best = item;
    }
    return best;
}

} // namespace nuvaro::platform
