#include "platform/Deployment.h"

#include <gtest/gtest.h>

using nuvaro::platform::Deployment;

TEST(Deployment, EnvironmentOverridesTheBuiltInEndpoints)
{
    qputenv("NUVARO_API_BASE", "http://127.0.0.1:4567");
    qputenv("NUVARO_WEB_APP_URL", "https://App.Example.test/");
    EXPECT_EQ(Deployment::rpcUrl(QStringLiteral("refresh_token")).toString(),
              QStringLiteral("http://127.0.0.1:4567/rpc/refresh_token"));
    EXPECT_EQ(Deployment::webAppHost(), QStringLiteral("app.example.test"));

    qputenv("NUVARO_API_BASE", "http://127.0.0.1:4567/v1");
    EXPECT_EQ(Deployment::rpcUrl(QStringLiteral("x")).toString(), QStringLiteral("http://127.0.0.1:4567/v1/rpc/x"));

    qunsetenv("NUVARO_API_BASE");
    EXPECT_EQ(Deployment::apiBase().scheme(), QStringLiteral("https"));
}
