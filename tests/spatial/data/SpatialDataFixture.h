#pragma once

// What the data source's tests over real HTTP share: access tokens, waiting
// for a result, rows written as JSON.

#include "spatial/data/SpatialData.h"

#include "support/FakeService.h"
#include "support/FakeSpatial.h"

#include <QCoroTask>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace nuvaro::test {
inline namespace spatial_data {

using spatial::SpatialData;
using spatial::SpatialDataError;
using spatial::SpatialItem;
using Pairs = FakeSpatial::QueryPairs;

inline const QString kUser = QStringLiteral("6b1f0e2a-ab12-4cde-8f00-0000000000af");

inline QString q(const char* text) { return QString::fromUtf8(text); }

// An access token whose payload names the user, as the service's do.
inline QString tokenFor(const QString& user)
{
    const QByteArray payload = QJsonDocument(QJsonObject{{"user_id", user}}).toJson(QJsonDocument::Compact);
    return QStringLiteral("eyJhbGciOiJIUzI1NiJ9.") +
           QString::fromLatin1(payload.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)) +
           QStringLiteral(".c2ln");
}

inline QCoro::Task<std::optional<QString>> yieldToken(std::optional<QString> token) { co_return token; }

template <typename T>
spatial::SpatialResult<T> run(QCoro::Task<spatial::SpatialResult<T>> task)
{
    return QCoro::waitFor(std::move(task));
}

// A card result as a list: waitFor() needs a result it can default-construct.
inline QCoro::Task<spatial::SpatialResult<QList<SpatialItem>>> asList(QCoro::Task<spatial::SpatialResult<SpatialItem>> card)
{
    spatial::SpatialResult<SpatialItem> result = co_await std::move(card);
    if (!result.ok())
        co_return result.error();
    co_return QList<SpatialItem>{result.value()};
}

inline QJsonArray rows(const char* json) { return QJsonDocument::fromJson(QByteArray(json)).array(); }
inline FakeReply items(const QJsonArray& rows) { return FakeReply::json(QJsonObject{{"items", rows}}); }

inline QStringList titles(const QList<SpatialItem>& cards)
{
    QStringList out;
    for (const SpatialItem& card : cards)
        out.append(card.title);
    return out;
}

// The fake service with Spatial Mode's routes, demanding the user's token,
// and a data source that uses it.
class SpatialServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(service.isRunning());
        service.addModule(spatial);
        service.requireBearer(token);
    }

    SpatialData source(std::optional<QString> bearer, SpatialData::Outside outside = {}) const
    {
        return SpatialData([bearer] { return yieldToken(bearer); }, service.baseUrl(), std::move(outside));
    }

    QList<QJsonObject> rpcParams(const QString& name) const
    {
        QList<QJsonObject> out;
        for (const FakeRequest& request : service.requestsTo(QStringLiteral("/rpc/") + name))
            out.append(request.json.toObject());
        return out;
    }

    // What perform() gives, as a list (none: empty).
    static spatial::SpatialResult<QList<SpatialItem>> perform(const SpatialData& data, spatial::SpatialAction action,
                                                               std::optional<SpatialItem> from = {})
    {
        return run([](SpatialData own, spatial::SpatialAction action,
                      std::optional<SpatialItem> from) -> QCoro::Task<spatial::SpatialResult<QList<SpatialItem>>> {
            auto card = co_await own.perform(std::move(action), std::move(from));
            if (!card.ok())
                co_return card.error();
            co_return card.value() ? QList<SpatialItem>{*card.value()} : QList<SpatialItem>();
        }(data, std::move(action), std::move(from)));
    }
    spatial::SpatialResult<QList<SpatialItem>> perform(spatial::SpatialAction action,
                                                       std::optional<SpatialItem> from = {}) const
    {
        return perform(data, std::move(action), std::move(from));
    }

    // The user text of a failure, for comparing.
    static QString error(const spatial::SpatialResult<QList<SpatialItem>>& result)
    {
        return result.ok() ? QStringLiteral("(no error)") : result.error().userText();
    }

    const QString token = tokenFor(kUser);
    FakeService service;
    std::shared_ptr<FakeSpatial> spatial = std::make_shared<FakeSpatial>();
    SpatialData data = source(token);
};

} // namespace spatial_data
} // namespace nuvaro::test
