/*
 * Checks what the system log is allowed to show: private values as a short hash, and signed URLs
 * and bearer tokens with the secret part replaced. The redaction is first called directly on a
 * table of messages. One message then goes through the application's log call and is read back
 * from a capture, which shows that callers get the redaction without asking for it.
 */
#include "platform/AppLog.h"
#include "platform/SystemLog.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

using nuvaro::platform::SystemLog;
using namespace Qt::StringLiterals;

TEST(SystemLog, PrivateValuesShowAsAStableShortHash)
{
    const QString a = SystemLog::privateHash(QStringLiteral("user-1"));
    // Equal values must give equal hashes so that log lines about the same user can be matched
    // without naming the user.
    EXPECT_EQ(a, SystemLog::privateHash(QStringLiteral("user-1")));
    EXPECT_NE(a, SystemLog::privateHash(QStringLiteral("user-2")));
    EXPECT_FALSE(a.contains(QStringLiteral("user-1")));
    EXPECT_TRUE(a.startsWith(QStringLiteral("<private:")));
}

TEST(SystemLog, SignedUrlsAndBearerTokensNeverReachTheLog)
{
    // One unpaired surrogate (what Qt's JSON parser makes of "\ud800") used
    // to make the matcher refuse the whole message.
    const QString lone = QString(QChar(0xD800));
    // An unpaired surrogate is expected to come out as this character, with the secrets before or
    // after it still removed.
    const QString replaced = QString(QChar(QChar::ReplacementCharacter));
    struct Case {
        QString text;
        QString logged;
    };
    const Case cases[] = {
        {u"put https://store.example/b/k?X-Amz-Signature=abc&X-Amz-Expires=900 failed"_s,
         u"put https://store.example/b/k?<redacted> failed"_s},
        {u"header Authorization: Bearer eyJ.a-b_c.d="_s, u"header Authorization: Bearer <redacted>"_s},
        {u"plain https://app.nuvaro.app/files stays"_s, u"plain https://app.nuvaro.app/files stays"_s},
        {lone + u" GET https://s.example/o?sig=secret Bearer abc123"_s,
         replaced + u" GET https://s.example/o?<redacted> Bearer <redacted>"_s},
        {u"GET https://s.example/o?sig=secret Bearer abc123 "_s + lone,
         u"GET https://s.example/o?<redacted> Bearer <redacted> "_s + replaced},
        // An apostrophe is a URL character.
        {u"https://h.example/p?q='x'&sig=secret done"_s, u"https://h.example/p?<redacted> done"_s},
        {u"Bearer Bearer abc123"_s, u"Bearer <redacted>"_s},
        {u"authorization: bearer 'abc123'"_s, u"authorization: bearer <redacted>'"_s},
        // A query that runs into the word must not take the word along.
        {u"https://h.example/p?next=Bearer abc123"_s, u"https://h.example/p?<redacted> <redacted>"_s},
        {u"https://h.example/p?sig=xBearer abc123"_s, u"https://h.example/p?<redacted> <redacted>"_s},
        {u"cb https://h.example/cb#access_token=abc"_s, u"cb https://h.example/cb#<redacted>"_s},
        {u"path https://h.example/d;jsessionid=abc"_s, u"path https://h.example/d<redacted>"_s},
        {uR"({"url":"https:\/\/s.example\/o?sig=secret"})"_s, uR"({"url":"https:\/\/s.example\/o?<redacted>"})"_s},
        {uR"({"url":"https:\/\/s.example\/o\u003fsig\u003dsecret"})"_s, uR"({"url":"https:\/\/s.example\/o<redacted>"})"_s},
        {u"token eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2ln here"_s, u"token <redacted> here"_s},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SystemLog::redactSecrets(c.text), c.logged) << c.text.toStdString();

    // The capture has to exist before the message is logged, or there would be no entry to read.
    nuvaro::test::LogCapture log;
    nuvaro::appLog(QStringLiteral("drive: GET https://s.example/o?sig=secret"));
    // Stops the test unless there is exactly one entry, because first() must not be called on an
    // empty list.
    ASSERT_EQ(log.entries().size(), 1);
    const auto entry = log.entries().first();
    EXPECT_EQ(entry.subsystem, QStringLiteral("com.corby.works.nuvarodesktop"));
    EXPECT_EQ(entry.category, QStringLiteral("app"));
    EXPECT_EQ(entry.level, nuvaro::platform::LogLevel::Default);
    EXPECT_EQ(entry.message, QStringLiteral("drive: GET https://s.example/o?<redacted>"));
}
