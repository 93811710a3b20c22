// The sign-in store against the real keychain daemon, with messages handed to
// it directly (the web views' road is in SignInWebTest).
#include "QtPrinters.h"

#include "platform/desktop/Keychain.h"
#include "shell/ContentController.h"
#include "shell/SessionPersistence.h"
#include "support/BareSessionBus.h"
#include "support/LogCapture.h"
#include "support/TestEnvironment.h"

#include <QJsonObject>
#include <QProcess>
#include <QTest>
#include <gtest/gtest.h>

using namespace nuvaro;
using namespace nuvaro::shell;
using nuvaro::platform::Keychain;

namespace {

const QString kAccount = QStringLiteral("nuvaro_auth_tokens");

std::optional<QString> keychainValue(const QString& service)
{
    const auto read = Keychain::read(service, kAccount);
    return read.ok() ? std::optional(read.value()) : std::nullopt;
}

// A value of exactly `bytes` UTF-8 bytes that counts as a session.
QString sessionOfSize(qsizetype bytes)
{
    const QString head = QStringLiteral(R"({"accessToken":"t","pad":")");
    const QString tail = QStringLiteral(R"("})");
    return head + QString(bytes - head.size() - tail.size(), QLatin1Char('x')) + tail;
}

ScriptMessage message(const QJsonObject& body, const char* origin = "https://app.nuvaro.test",
                      bool mainFrame = true)
{
    return ScriptMessage{QStringLiteral("nuvaroAuth"), body, QUrl(QString::fromLatin1(origin)), mainFrame, nullptr};
}

QJsonObject set(const QString& value) { return {{QStringLiteral("op"), QStringLiteral("set")}, {QStringLiteral("value"), value}}; }
QJsonObject remove() { return {{QStringLiteral("op"), QStringLiteral("remove")}}; }

class SessionPersistenceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        qputenv("NUVARO_WEB_APP_URL", "https://app.nuvaro.test/");
        service = test::uniqueName(QStringLiteral("com.corby.works.nuvarodesktop.test"));
    }
    void TearDown() override { Keychain::remove(service, kAccount); }
    QString service;
};

} // namespace

TEST(SessionValue, CountsAsASession)
{
    const struct {
        QString value;
        bool session;
    } cases[] = {
        {QStringLiteral(R"({"accessToken":"a"})"), true},
        {QStringLiteral(R"({"accessToken":"a","refreshToken":"r","userData":{"id":1}})"), true},
        {QStringLiteral(R"({"accessToken":""})"), false},
        {QStringLiteral(R"({"accessToken":42})"), false},
        {QStringLiteral(R"({"refreshToken":"r"})"), false},
        {QStringLiteral(R"(["accessToken","a"])"), false},
        {QStringLiteral(R"("a")"), false},
        {QStringLiteral("not json"), false},
        {QString(), false},
        {sessionOfSize(262144), true},
        {sessionOfSize(262145), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SessionPersistence::isSession(c.value), c.session) << c.value.left(60).toStdString();
    // The limit is in UTF-8 bytes, not characters.
    QString wide = sessionOfSize(262144 - 2);
    wide.replace(wide.indexOf(QLatin1Char('x')), 1, QStringLiteral("\u00e9\u00e9")); // +2 chars, +4 bytes
    EXPECT_EQ(wide.toUtf8().size(), 262145);
    EXPECT_FALSE(SessionPersistence::isSession(wide));
}

TEST_F(SessionPersistenceTest, MirrorsAcceptedMessagesIntoTheKeychain)
{
    SessionPersistence store(service);
    EXPECT_EQ(store.currentValue(), std::nullopt);
    QList<std::optional<QString>> changes;
    store.setOnSessionChange([&](const std::optional<QString>& value) {
        // The keychain is written before the callback runs.
        EXPECT_EQ(keychainValue(service), value);
        changes.append(value);
    });

    const QString first = QStringLiteral(R"({"accessToken":"one"})");
    const QString large = sessionOfSize(262144);
    // Refused: sub-frame, plain http, another port, another host, malformed
    // bodies and values.
    store.handleMessage(message(set(first), "https://app.nuvaro.test", false));
    store.handleMessage(message(set(first), "http://app.nuvaro.test"));
    store.handleMessage(message(set(first), "https://app.nuvaro.test:8443"));
    store.handleMessage(message(set(first), "https://share.nuvaro.test"));
    store.handleMessage(message(set(QStringLiteral(R"({"accessToken":""})"))));
    store.handleMessage(message(set(sessionOfSize(262145))));
    store.handleMessage(message(QJsonObject{{QStringLiteral("op"), 1}}));
    store.handleMessage(message(QJsonObject{{QStringLiteral("op"), QStringLiteral("clear")}}));
    store.handleMessage(message(remove())); // nothing to remove
    EXPECT_TRUE(changes.isEmpty());
    EXPECT_EQ(keychainValue(service), std::nullopt);

    // Accepted: the web app's main frame, its port written or not, host in
    // any case; the same value twice counts once.
    store.handleMessage(message(set(first), "https://APP.nuvaro.test:443"));
    store.handleMessage(message(set(first)));
    // Written in the background: it counts once the keychain has it.
    EXPECT_EQ(store.currentValue(), std::nullopt);
    ASSERT_TRUE(QTest::qWaitFor([&] { return changes.size() == 1; }, 10000));
    store.handleMessage(message(set(large)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return changes.size() == 2; }, 10000));
    EXPECT_EQ(changes, (QList<std::optional<QString>>{first, large}));
    EXPECT_EQ(store.storedAccessToken(), QStringLiteral("t"));
    // The item as the desktop's keyring shows it.
    QProcess search;
    search.start(QStringLiteral("secret-tool"), {QStringLiteral("search"), QStringLiteral("--all"),
                                                 QStringLiteral("service"), service, QStringLiteral("account"), kAccount});
    ASSERT_TRUE(search.waitForFinished(10000));
    const QString listing = QString::fromUtf8(search.readAllStandardOutput() + search.readAllStandardError());
    EXPECT_TRUE(listing.contains(QStringLiteral("label = Nuvaro Desktop sign-in"))) << listing.left(300).toStdString();
    EXPECT_EQ(listing.count(QStringLiteral("label = ")), 1);

    // A new store starts from the keychain, silently.
    {
        SessionPersistence again(service);
        EXPECT_EQ(again.currentValue(), large);
    }

    store.handleMessage(message(remove()));
    store.handleMessage(message(remove()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return changes.size() == 3; }, 10000));
    EXPECT_EQ(changes, (QList<std::optional<QString>>{first, large, std::nullopt}));
    EXPECT_EQ(keychainValue(service), std::nullopt);
    EXPECT_EQ(store.storedAccessToken(), std::nullopt);
}

TEST_F(SessionPersistenceTest, SeedAndTheScriptsItBuilds)
{
    SessionPersistence store(service);
    int calls = 0;
    store.setOnSessionChange([&](const std::optional<QString>&) { ++calls; });
    int rebuilds = 0;
    QWebEngineScript extra;
    extra.setSourceCode(QStringLiteral("/* extra */"));
    store.setAdditionalScripts([&] {
        ++rebuilds;
        return QList<ContentController::UserScript>{{extra, QUrl()}};
    });

    EXPECT_FALSE(store.seed(QStringLiteral("{}")));
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(rebuilds, 0);

    // A value with characters that need escaping in a script.
    const QString value = QStringLiteral("{\"accessToken\":\"a'b\\\"c</script>\u2028\"}");
    ASSERT_TRUE(SessionPersistence::isSession(value));
    EXPECT_TRUE(store.seed(value));
    ASSERT_TRUE(QTest::qWaitFor([&] { return calls == 1; }, 10000));
    EXPECT_EQ(rebuilds, 1);
    EXPECT_EQ(keychainValue(service), value);
    EXPECT_TRUE(store.seed(value)); // unchanged: only a rebuild
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(rebuilds, 2);

    const QList<ContentController::UserScript> scripts = store.contentController()->userScripts();
    ASSERT_EQ(scripts.size(), 2);
    EXPECT_EQ(scripts[0].script.injectionPoint(), QWebEngineScript::DocumentCreation);
    EXPECT_FALSE(scripts[0].script.runsOnSubFrames());
    EXPECT_EQ(scripts[0].script.worldId(), quint32(QWebEngineScript::MainWorld));
    // The sign-in script is for the web app's documents only.
    EXPECT_EQ(scripts[0].origin, QUrl(QStringLiteral("https://app.nuvaro.test")));
    EXPECT_EQ(scripts[1].script.sourceCode(), QStringLiteral("/* extra */"));
    EXPECT_TRUE(scripts[1].origin.isEmpty());
    const QString source = scripts[0].script.sourceCode();
    EXPECT_TRUE(source.contains(QStringLiteral("var ORIGIN = \"https://app.nuvaro.test\";")));
    EXPECT_TRUE(source.contains(QStringLiteral("var KEY = \"nuvaro_auth_tokens\";")));
    EXPECT_TRUE(source.contains(QStringLiteral("var HANDLER = \"nuvaroAuth\";")));
    EXPECT_TRUE(source.contains(QStringLiteral(R"(var seed = "{\"accessToken\":\"a'b\\\"c</script>)")));
    EXPECT_EQ(store.contentController()->handlerNames(), QStringList{QStringLiteral("nuvaroAuth")});

    // Signed out, the seed is null.
    store.handleMessage(message(remove()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return calls == 2; }, 10000));
    EXPECT_TRUE(
        store.contentController()->userScripts()[0].script.sourceCode().contains(QStringLiteral("var seed = null;")));
}

TEST_F(SessionPersistenceTest, AKeychainValueThatIsNoSessionIsNoSignIn)
{
    // Bytes that are not UTF-8 would decode to a session with a replacement
    // character in its token.
    for (const QByteArray& stored : {QByteArray(R"({"accessToken":""})"), QByteArray("{\"accessToken\":\"a\xff\"}")}) {
        QProcess tool;
        tool.start(QStringLiteral("secret-tool"),
                   {QStringLiteral("store"), QStringLiteral("--label=Nuvaro Desktop sign-in"), QStringLiteral("xdg:schema"),
                    QLatin1String(Keychain::kSchemaName), QStringLiteral("service"), service,
                    QStringLiteral("account"), kAccount});
        tool.write(stored);
        tool.closeWriteChannel();
        ASSERT_TRUE(tool.waitForFinished(10000) && tool.exitCode() == 0);

        SessionPersistence store(service);
        EXPECT_EQ(store.currentValue(), std::nullopt) << stored.toStdString();
        EXPECT_EQ(store.storedAccessToken(), std::nullopt);
    }
}

// Without a keychain nothing is kept: a change that cannot be written is
// logged, the value stays the previous one, and the callback is not called.
TEST_F(SessionPersistenceTest, AChangeTheKeychainRefusesChangesNothing)
{
    test::BareSessionBus bus;
    // Before anything opens the session bus: GLib keeps the first one.
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus.unreachableAddress().toUtf8());
    test::LogCapture log;
    SessionPersistence store(service);
    int calls = 0;
    store.setOnSessionChange([&](const std::optional<QString>&) { ++calls; });

    const QString value = QStringLiteral(R"({"accessToken":"one"})");
    store.handleMessage(message(set(value)));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            for (const auto& entry : log.entries())
                if (entry.message.startsWith(QStringLiteral("keychain write failed")))
                    return true;
            return false;
        },
        30000));
    QTest::qWait(100);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(store.currentValue(), std::nullopt);
    EXPECT_EQ(store.storedAccessToken(), std::nullopt);
    EXPECT_TRUE(store.contentController()->userScripts()[0].script.sourceCode().contains(
        QStringLiteral("var seed = null;")));
    // The same change is tried again when asked for again.
    store.handleMessage(message(set(value)));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            int failures = 0;
            for (const auto& entry : log.entries())
                failures += entry.message.startsWith(QStringLiteral("keychain write failed"));
            return failures == 2;
        },
        30000));
}
