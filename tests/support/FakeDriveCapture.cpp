// The fake drive's capture functions: the capture folder of each kind,
// public share links and the page each opens, the user's quota status, and
// the user's notes (the teleprompter's scripts).
#include "support/FakeDrivePrivate.h"

#include <QRandomGenerator>
#include <QUrlQuery>

namespace nuvaro::test {

FakeReply FakeDrive::Impl::ensureCaptureFolder(Ctx& c)
{
    const QString kind = c.p.string(QStringLiteral("p_kind"));
    if (!c.p.ok())
        return badParams(c.p);
    QString name;
    if (kind == QLatin1String("recording"))
        name = QStringLiteral("Screen recordings");
    else if (kind == QLatin1String("screenshot"))
        name = QStringLiteral("Screenshots");
    else
        return refused(QStringLiteral("invalid_kind"));
    // The same "<user>/<kind>" form that captureFolder() looks up: user "u1" with "recording"
    // gives "u1/recording".
    const QString key = c.user + QLatin1Char('/') + kind;
    const QString known = captureFolders.value(key);
    // The remembered id may belong to a folder trashed since, so it is checked again; the insert
    // below then overwrites it with the new folder's id.
    if (known.isEmpty() || !isLiveFolder(known, c.user)) {
        Item& folder = createItem(c.user, newId(), std::nullopt, name, true);
        folder.isSystem = true;
        captureFolders.insert(key, folder.id);
    }
    return FakeReply::json(QJsonObject{{QStringLiteral("folder_id"), captureFolders.value(key)}});
}

// Only looks the token up, never makes one, and takes no lock itself: publicLink() holds the mutex
// around it.
QString FakeDrive::Impl::shareUrl(const QString& fileId) const
{
    const QString token = shareTokens.value(fileId);
    return token.isEmpty() ? QString() : service->baseUrl().resolved(QUrl(QStringLiteral("s/") + token)).toString();
}

FakeReply FakeDrive::Impl::createPublicLink(Ctx& c)
{
    const QString id = c.p.string(QStringLiteral("p_file_id"));
    if (!c.p.ok())
        return badParams(c.p);
    // The lookup is limited to the caller's own live items, so another user's file is refused like
    // an unknown one.
    const Item* file = live(id, c.user);
    if (!file || file->isFolder)
        return refused(QStringLiteral("file_not_found"));
    return FakeReply::json(QJsonObject{{QStringLiteral("file_id"), id}, {QStringLiteral("share_url"), ensureShareUrl(id)}});
}

// Draws a token only when the file has none, which keeps the link the same from call to call.
QString FakeDrive::Impl::ensureShareUrl(const QString& fileId)
{
    if (!shareTokens.contains(fileId)) {
        // Each half is padded to 16 hex digits (255 becomes 00000000000000ff), so a token always
        // has 32 characters.
        const quint64 a = QRandomGenerator::global()->generate64();
        const quint64 b = QRandomGenerator::global()->generate64();
        shareTokens.insert(fileId,
                           QStringLiteral("%1%2").arg(a, 16, 16, QLatin1Char('0')).arg(b, 16, 16, QLatin1Char('0')));
    }
    return shareUrl(fileId);
}

namespace {

// The title is escaped here but the body goes in as it is, so callers must escape whatever they
// put into it.
FakeReply htmlPage(int status, const QString& title, const QString& body)
{
    const QString html = QStringLiteral("<!doctype html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                                        "<title>%1</title>\n<style>\n"
                                        "body { font: 15px/1.5 system-ui, sans-serif; margin: 2em; color: #222; }\n"
                                        "main { max-width: 60em; margin: 0 auto; }\n"
                                        "video, img { display: block; max-width: 100%; max-height: 75vh; background: #000; }\n"
                                        ".note { color: #666; font-size: 13px; }\n"
                                        "</style>\n</head>\n<body>\n<main>\n<h1>%1</h1>\n%2"
                                        "<p class=\"note\">A shared link of the fake Nuvaro service on this machine.</p>\n"
                                        "</main>\n</body>\n</html>\n")
                             .arg(title.toHtmlEscaped(), body);
    return FakeReply::raw(html.toUtf8(), "text/html; charset=utf-8", status).withHeader("Cache-Control", "no-store");
}

} // namespace

// Locks the mutex itself, which is not recursive, so it must not be called with the mutex held.
FakeReply FakeDrive::Impl::sharePage(const QString& token)
{
    std::lock_guard lock(mutex);
    // A reverse lookup by value through the whole hash; an unknown token gives an empty id and so
    // the 404 page.
    const QString id = token.isEmpty() ? QString() : shareTokens.key(token);
    const auto it = items.constFind(id);
    // A trashed file keeps its token, so its state is checked on each request. No owner is
    // compared, as the page needs no sign-in.
    if (id.isEmpty() || it == items.cend() || it->trashed || it->isFolder)
        return htmlPage(404, QStringLiteral("Link not found"),
                        QStringLiteral("<p>This link leads to no file: it was never shared, or the file was "
                                       "deleted.</p>\n"));
    const Item& file = *it;
    // Storage answers the file's own type, as a browser needs to show it.
    QUrl media = service->presignGet(file.contentKey);
    // Starts from the presigned URL's own query, because setQuery() replaces the whole query and
    // would otherwise drop the parameters already there.
    QUrlQuery query(media);
    // ("+" stays a plus only encoded: a query reads it as a space.)
    query.addQueryItem(QStringLiteral("response-content-type"), QString(file.mimeType).replace(QLatin1Char('+'), QStringLiteral("%2B")));
    media.setQuery(query);
    // Escaped for use inside an attribute: the "&" between query parameters becomes "&amp;".
    const QString url = media.toString(QUrl::FullyEncoded).toHtmlEscaped();
    const QString name = file.name.toHtmlEscaped();
    // Stays empty for types other than video and image, which leaves just the download link.
    QString shown;
    if (file.mimeType.startsWith(QLatin1String("video/")))
        shown = QStringLiteral("<video id=\"movie\" controls preload=\"metadata\" src=\"%1\"></video>\n").arg(url);
    else if (file.mimeType.startsWith(QLatin1String("image/")))
        shown = QStringLiteral("<img id=\"picture\" alt=\"%1\" src=\"%2\">\n").arg(name, url);
    // All values go through a single arg() call, which does not rescan inserted text. With chained
    // calls, a "%2B" in the URL would be taken for the place marker %2.
    const QString download = QStringLiteral("<p><a id=\"download\" href=\"%1\" download=\"%2\">Download %2</a> (%3 bytes)</p>\n")
                                 .arg(url, name, QString::number(file.size));
    // Passes the raw name, since htmlPage() escapes the title; the escaped one would be escaped
    // twice.
    return htmlPage(200, file.name, shown + download);
}

FakeReply FakeDrive::Impl::quotaStatus(Ctx& c)
{
    return FakeReply::json(
        QJsonObject{{QStringLiteral("used_bytes"), used(c.user)}, {QStringLiteral("quota_bytes"), quotaOf(c.user)}});
}

FakeReply FakeDrive::Impl::userNotes(Ctx& c)
{
    const qint64 limit = c.p.integer(QStringLiteral("p_limit"));
    const qint64 offset = c.p.integer(QStringLiteral("p_offset"));
    if (!c.p.ok())
        return badParams(c.p);
    if (limit < 0 || offset < 0)
        return refused(QStringLiteral("invalid_range"));
    const QJsonValue all = notes.value(c.user, QJsonArray());
    // A value that is not an array ignores the limit and offset, though both must still be valid
    // to get here.
    if (!all.isArray())
        return FakeReply::json(all);
    const QJsonArray rows = all.toArray();
    QJsonArray page;
    // With 5 notes, offset 4 and limit 2 give just the last note; an offset of 5 or more gives an
    // empty array.
    for (qint64 i = offset; i < rows.size() && i < offset + limit; ++i)
        page.append(rows.at(int(i)));
    return FakeReply::json(page);
}

void FakeDrive::setNotes(const QString& userId, const QJsonValue& value)
{
    std::lock_guard lock(d->mutex);
    d->notes.insert(userId, value);
}

// Answers the remembered id without checking that the folder is still live, so a trashed one is
// reported until the next ensureCaptureFolder() replaces it.
QString FakeDrive::captureFolder(const QString& userId, const QString& kind) const
{
    std::lock_guard lock(d->mutex);
    return d->captureFolders.value(userId + QLatin1Char('/') + kind);
}

QString FakeDrive::publicLink(const QString& fileId) const
{
    std::lock_guard lock(d->mutex);
    return d->shareUrl(fileId);
}

} // namespace nuvaro::test
