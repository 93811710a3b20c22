#include "platform/AppLog.h"
#include "platform/SystemLog.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

using nuvaro::platform::SystemLog;

TEST(SystemLog, PrivateValuesShowAsAStableShortHash)
{
    const QString a = SystemLog::privateHash(QStringLiteral("user-1"));
    EXPECT_EQ(a, SystemLog::privateHash(QStringLiteral("user-1")));
    EXPECT_NE(a, SystemLog::privateHash(QStringLiteral("user-2")));
    EXPECT_FALSE(a.contains(QStringLiteral("user-1")));
    EXPECT_TRUE(a.startsWith(QStringLiteral("<private:")));
}

TEST(SystemLog, SignedUrlsAndBearerTokensNeverReachTheLog)
{
    struct Case {
        const char* text;
        const char* logged;
    };
    const Case cases[] = {
        {"put https://store.example/b/k?X-Amz-Signature=abc&X-Amz-Expires=900 failed",
         "put https://store.example/b/k?<redacted> failed"},
        {"header Authorization: Bearer eyJ.a-b_c.d=", "header Authorization: Bearer <redacted>"},
        {"plain https://app.nuvaro.app/files stays", "plain https://app.nuvaro.app/files stays"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SystemLog::redactSecrets(QString::fromLatin1(c.text)), QString::fromLatin1(c.logged));

    nuvaro::test::LogCapture log;
    nuvaro::appLog(QStringLiteral("drive: GET https://s.example/o?sig=secret"));
    ASSERT_EQ(log.entries().size(), 1);
    const auto entry = log.entries().first();
    EXPECT_EQ(entry.subsystem, QStringLiteral("com.corby.works.nuvarodesktop"));
    EXPECT_EQ(entry.category, QStringLiteral("app"));
    EXPECT_EQ(entry.level, nuvaro::platform::LogLevel::Default);
    EXPECT_EQ(entry.message, QStringLiteral("drive: GET https://s.example/o?<redacted>"));
}
