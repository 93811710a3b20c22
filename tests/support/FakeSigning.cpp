/*
 * Serves signing views from a table the test fills. setView() files a view under the path
 * viewPath() builds, and the handler looks up the request's own path, so both meet on that string.
 * storePdf() leaves the table alone: the test puts its result into a view itself.
 */
#include "support/FakeSigning.h"

#include <QCryptographicHash>

namespace nuvaro::test {

void FakeSigning::install(FakeService& service)
{
    // The handler holds a plain pointer to this object, which must outlive its use by the service.
    // The token comes first: an unknown path without it gives 401, not 404.
    service.on("GET", QStringLiteral("/submissions/(?:templates/)?[^/]+/view"), [this](const FakeRequest& request) {
        if (request.bearer != m_token)
            return FakeReply::json(QJsonObject{{"error", "unauthorized"}}, 401);
        QMutexLocker lock(&m_mutex);
        const auto found = m_views.constFind(request.path);
        if (found == m_views.constEnd())
            return FakeReply::json(QJsonObject{{"error", "not_found"}}, 404);
        return FakeReply::json(*found);
    });
}

void FakeSigning::setView(const QString& source, const QString& id, const QJsonObject& view)
{
    QMutexLocker lock(&m_mutex);
    m_views.insert(viewPath(source, id), view);
}

QString FakeSigning::viewPath(const QString& source, const QString& id)
{
    return source == QLatin1String("template") ? QStringLiteral("/submissions/templates/%1/view").arg(id)
                                               : QStringLiteral("/submissions/%1/view").arg(id);
}

// The page count is taken as given, not read from the bytes.
QJsonObject FakeSigning::storePdf(FakeService& service, const QString& key, const QByteArray& bytes, int pageCount)
{
    service.putObject(key, bytes);
    return QJsonObject{
        {"url", service.presignGet(key).toString(QUrl::FullyEncoded)},
        {"bytes", bytes.size()},
        {"sha256", QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex())},
        {"page_count", pageCount},
    };
}

} // namespace nuvaro::test
