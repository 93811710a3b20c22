/*
 * Checks how the endpoints of a deployment are chosen: an environment variable wins while it is
 * set, and a built-in value applies otherwise. The static lookups are expected to follow each
 * change of the environment made between two calls, so a value cached at first use would fail
 * here. Hosts are expected in lower case however the variable spells them.
 */
#include "platform/Deployment.h"

#include <QSet>
#include <QStringList>
#include <gtest/gtest.h>

using nuvaro::platform::Deployment;

TEST(Deployment, EnvironmentOverridesTheBuiltInEndpoints)
{
    qputenv("NUVARO_API_BASE", "http://127.0.0.1:4567");
    qputenv("NUVARO_WEB_APP_URL", "https://App.Example.test/");
    EXPECT_EQ(Deployment::rpcUrl(QStringLiteral("refresh_token")).toString(),
              QStringLiteral("http://127.0.0.1:4567/rpc/refresh_token"));
    EXPECT_EQ(Deployment::webAppHost(), QStringLiteral("app.example.test"));

    // A base with a path keeps it, so /v1 and rpc/x join to /v1/rpc/x. Resolving /rpc/x as an
    // absolute path would drop the /v1.
    qputenv("NUVARO_API_BASE", "http://127.0.0.1:4567/v1");
    EXPECT_EQ(Deployment::rpcUrl(QStringLiteral("x")).toString(), QStringLiteral("http://127.0.0.1:4567/v1/rpc/x"));

    qunsetenv("NUVARO_API_BASE");
    EXPECT_EQ(Deployment::apiBase().scheme(), QStringLiteral("https"));

    EXPECT_EQ(Deployment::realtimeUrl().scheme(), QStringLiteral("wss"));
    qputenv("NUVARO_REALTIME_URL", "ws://127.0.0.1:7880");
    EXPECT_EQ(Deployment::realtimeUrl().toString(), QStringLiteral("ws://127.0.0.1:7880"));
    qputenv("NUVARO_DRIVE_APP_URL", "https://Drive.Example.test/");
    EXPECT_EQ(Deployment::driveAppHost(), QStringLiteral("drive.example.test"));
    // The three embedded web apps and the web app itself are four hosts.
    qunsetenv("NUVARO_DRIVE_APP_URL");
    qunsetenv("NUVARO_WEB_APP_URL");
    const QStringList hosts{Deployment::webAppHost(), Deployment::signingAppHost(), Deployment::calendarAppHost(),
                            Deployment::driveAppHost()};
    EXPECT_EQ(QSet<QString>(hosts.begin(), hosts.end()).size(), 4);
}

TEST(Deployment, StorageBaseAndAvatarHost)
{
    qputenv("NUVARO_STORAGE_URL", "https://files.example.test/public");
    qputenv("NUVARO_AVATAR_HOST", "Avatars.Example.TEST");
    // The added slash matters because URL resolution replaces the last path segment: without it, a
    // name resolved against /public would take the place of "public".
    EXPECT_EQ(Deployment::storageBaseUrl().toString(), QStringLiteral("https://files.example.test/public/"));
    EXPECT_EQ(Deployment::avatarServiceHost(), QStringLiteral("avatars.example.test"));

    qunsetenv("NUVARO_STORAGE_URL");
    qunsetenv("NUVARO_AVATAR_HOST");
    EXPECT_EQ(Deployment::storageBaseUrl().scheme(), QStringLiteral("https"));
    EXPECT_TRUE(Deployment::storageBaseUrl().path().endsWith(QLatin1Char('/')));
    EXPECT_FALSE(Deployment::avatarServiceHost().isEmpty());
}
