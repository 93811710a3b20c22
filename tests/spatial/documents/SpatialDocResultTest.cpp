/*
 * Checks what is sent back after an effect and how often effects are let through. A
 * SpatialDocResult is turned into JSON both through docEffectResult and directly through json(),
 * and the status names are converted both ways. The limiter is given its times by the caller, so
 * its test needs no real clock.
 */
#include "spatial/documents/KovaDocEffects.h"
#include "spatial/data/QtPrinters.h"

#include <QJsonArray>
#include <gtest/gtest.h>

using nuvaro::spatial::SpatialDocEffectLimiter;
using nuvaro::spatial::SpatialDocResult;
using Status = SpatialDocResult::Status;

// The key set must not depend on the values: missing optionals are written as null and empty lists
// as empty arrays, so a reader can count on the keys being there.
TEST(SpatialDocResult, EveryMessageHasTheNineKeys)
{
    SpatialDocResult bare{QStringLiteral("e"), std::nullopt, Status::NotVisible, {}, {}, false, std::nullopt};
    const QJsonObject empty = nuvaro::assistant::KovaProtocol::docEffectResult(bare);
    // Compares the whole object, so an extra key would fail as much as a missing one.
    EXPECT_EQ(empty,
              (QJsonObject{{"type", "doc_effect_result"}, {"v", 1}, {"effect_id", "e"}, {"doc", QJsonValue()},
                           {"status", "not_visible"}, {"found", QJsonArray{}}, {"missing", QJsonArray{}},
                           {"stale_rev", false}, {"loaded_rev", QJsonValue()}}));

    SpatialDocResult full = bare;
    full.doc = QStringLiteral("d");
    full.status = Status::Shown;
    full.found = {{0, QStringLiteral("exact")}, {2, QStringLiteral("near_page")}};
    full.missing = {{1, QStringLiteral("not_found"), std::nullopt}, {3, QStringLiteral("no_text"), QStringLiteral("page")}};
    full.staleRev = true;
    full.loadedRev = QStringLiteral("abc");
    const QJsonObject json = full.json();
    // The filled result differs from the bare one in values only, never in keys.
    EXPECT_EQ(json.keys(), empty.keys());
    EXPECT_EQ(json["doc"], QJsonValue("d"));
    EXPECT_EQ(json["found"], (QJsonArray{QJsonObject{{"i", 0}, {"tier", "exact"}}, QJsonObject{{"i", 2}, {"tier", "near_page"}}}));
    // Anchor 1 has no fallback, yet its entry keeps the key with null, under the same rule as the
    // top level.
    EXPECT_EQ(json["missing"],
              (QJsonArray{QJsonObject{{"i", 1}, {"reason", "not_found"}, {"fallback", QJsonValue()}},
                          QJsonObject{{"i", 3}, {"reason", "no_text"}, {"fallback", "page"}}}));
    EXPECT_EQ(json["stale_rev"], QJsonValue(true));
    EXPECT_EQ(json["loaded_rev"], QJsonValue("abc"));
}

TEST(SpatialDocResult, StatusWireValues)
{
    const struct {
        Status status;
        const char* wire;
    } rows[] = {
        {Status::Shown, "shown"},         {Status::NotVisible, "not_visible"}, {Status::NoAccess, "no_access"},
        {Status::LoadFailed, "load_failed"}, {Status::NoText, "no_text"},   {Status::Unsupported, "unsupported"},
        {Status::Busy, "busy"},
    };
    // Going both ways catches a name that is written in one form and read in another.
    for (const auto& row : rows) {
        EXPECT_EQ(SpatialDocResult::statusName(row.status), QLatin1String(row.wire));
        EXPECT_EQ(SpatialDocResult::statusNamed(QLatin1String(row.wire)), row.status);
    }
    // Reading is exact: neither the camel-case form nor a change of case is accepted.
    EXPECT_EQ(SpatialDocResult::statusNamed(QStringLiteral("notVisible")), std::nullopt);
    EXPECT_EQ(SpatialDocResult::statusNamed(QStringLiteral("Shown")), std::nullopt);
}

TEST(SpatialDocResult, LimiterLetsFourThroughInAnySecond)
{
    SpatialDocEffectLimiter limiter;
    // The calls share one limiter, so their order matters. At 1.0 the call at 0.0 is a full second
    // old and frees a place; the refused call at 0.5 took none, or 1.0 would be refused too. At
    // 1.05 the calls at 0.1, 0.2, 0.3 and 1.0 fill the second again.
    const struct {
        double now;
        bool allowed;
    } calls[] = {{0.0, true}, {0.1, true}, {0.2, true}, {0.3, true}, {0.5, false}, {1.0, true}, {1.05, false}};
    for (const auto& call : calls)
        EXPECT_EQ(limiter.allow(call.now), call.allowed) << call.now;
}
