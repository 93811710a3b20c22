// The fake drive's capture functions: the capture folder of each kind,
// public share links, the user's quota status, and the user's notes (the
// teleprompter's scripts).
#include "support/FakeDrivePrivate.h"

#include <QRandomGenerator>

namespace nuvaro::test {

FakeReply FakeDrive::Impl::ensureCaptureFolder(Ctx& c)
{
    const QString kind = c.p.string(QStringLiteral("p_kind"));
    if (!c.p.ok())
        return badParams(c.p);
    QString name;
    if (kind == QLatin1String("recording"))
        name = QStringLiteral("Recordings");
    else if (kind == QLatin1String("screenshot"))
        name = QStringLiteral("Screenshots");
    else
        return refused(QStringLiteral("invalid_kind"));
    const QString key = c.user + QLatin1Char('/') + kind;
    const QString known = captureFolders.value(key);
    if (known.isEmpty() || !isLiveFolder(known, c.user)) {
        Item& folder = createItem(c.user, newId(), std::nullopt, name, true);
        folder.isSystem = true;
        captureFolders.insert(key, folder.id);
    }
    return FakeReply::json(QJsonObject{{QStringLiteral("folder_id"), captureFolders.value(key)}});
}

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
    const Item* file = live(id, c.user);
    if (!file || file->isFolder)
        return refused(QStringLiteral("file_not_found"));
    return FakeReply::json(QJsonObject{{QStringLiteral("file_id"), id}, {QStringLiteral("share_url"), ensureShareUrl(id)}});
}

QString FakeDrive::Impl::ensureShareUrl(const QString& fileId)
{
    if (!shareTokens.contains(fileId)) {
        const quint64 a = QRandomGenerator::global()->generate64();
        const quint64 b = QRandomGenerator::global()->generate64();
        shareTokens.insert(fileId,
                           QStringLiteral("%1%2").arg(a, 16, 16, QLatin1Char('0')).arg(b, 16, 16, QLatin1Char('0')));
    }
    return shareUrl(fileId);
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
    if (!all.isArray())
        return FakeReply::json(all);
    const QJsonArray rows = all.toArray();
    QJsonArray page;
    for (qint64 i = offset; i < rows.size() && i < offset + limit; ++i)
        page.append(rows.at(int(i)));
    return FakeReply::json(page);
}

void FakeDrive::setNotes(const QString& userId, const QJsonValue& value)
{
    std::lock_guard lock(d->mutex);
    d->notes.insert(userId, value);
}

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
