#pragma once

#include "support/FakeService.h"

#include <QHash>
#include <QJsonObject>
#include <QMutex>

namespace nuvaro::test {

// The document-signing interface for the fake service:
//   GET /submissions/<id>/view and GET /submissions/templates/<id>/view
// answer the view set for that source and id (200), 404 {"error":
// "not_found"} for any other, and 401 {"error": "unauthorized"} without
// "Authorization: Bearer <token>". Every other status comes from a fault on
// viewPath() (Fault::withStatus). A document's PDF lives in the fake's
// presigned storage (storePdf).
class FakeSigning : public FakeModule {
public:
    explicit FakeSigning(QString token) : m_token(std::move(token)) {}

    void install(FakeService& service) override;

    // The view answered for `source` ("submission" or "template") and `id`.
    void setView(const QString& source, const QString& id, const QJsonObject& view);

    // "/submissions/<id>/view" or "/submissions/templates/<id>/view".
    static QString viewPath(const QString& source, const QString& id);

    // Stores `bytes` under `key` and gives the view's "pdf" object for them:
    // a presigned GET "url", "bytes", "sha256" and "page_count".
    static QJsonObject storePdf(FakeService& service, const QString& key, const QByteArray& bytes, int pageCount = 1);

private:
    const QString m_token;
    mutable QMutex m_mutex;
    QHash<QString, QJsonObject> m_views; // by viewPath()
};

} // namespace nuvaro::test
