// The user agent, the share-token script and the token read script.
#include "QtPrinters.h"
#include "WebTestSupport.h"

#include "shell/AppDelegate.h"
#include "platform/AppPaths.h"
#include "shell/AppGlobals.h"
#include "shell/WebProfile.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QWebEngineView>
#include <QWebEngineProfile>
#include <gtest/gtest.h>

using namespace nuvaro;
using namespace nuvaro::shell;

// The application version and the runner config are process-wide settings, so each expectation
// depends on the ones set before it. The name carries the version, and a configured dock app adds
// a last part with its identifier, here "inv".
TEST(WebConfiguration, UserAgentNamesTheApplicationAndTheDockApp)
{
    // With an empty version the name falls back to 1.0.
    QCoreApplication::setApplicationVersion(QString());
    EXPECT_EQ(WebProfile::userAgentApplicationName(), QStringLiteral("Version/18.0 Safari/605.1.15 NuvaroDesktopMac/1.0"));
    QCoreApplication::setApplicationVersion(QStringLiteral("2.3"));
    setRunnerConfig(RunnerConfig{QStringLiteral("inv"), QStringLiteral("Invoices"),
                                 QUrl(QStringLiteral("https://app.nuvaro.test/invoices"))});
    EXPECT_EQ(WebProfile::userAgentApplicationName(),
              QStringLiteral("Version/18.0 Safari/605.1.15 NuvaroDesktopMac/2.3 NuvaroAppMac/inv"));
    // Cleared before the delegate is built: the profile's user agent is expected to end at
    // NuvaroDesktopMac/2.3, and a config left in place would add NuvaroAppMac/inv after it.
    setRunnerConfig(std::nullopt);

    test::FakeWebApp web;
    auto delegate = web.makeDelegate();
    EXPECT_TRUE(delegate->profile()->httpUserAgent().endsWith(QStringLiteral(" NuvaroDesktopMac/2.3")));
    EXPECT_FALSE(delegate->profile()->isOffTheRecord());
    // The last folder is the default profile name of makeDelegate(), "main".
    EXPECT_TRUE(delegate->profile()->persistentStoragePath().endsWith(QStringLiteral("/nuvaro-desktop/web/main")));
}

TEST(WebConfiguration, AProfileNameMustBeOneFolderName)
{
    // Declared before the profile, so the folder is deleted only after the profile that stores
    // into it is gone.
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath(QStringLiteral("data"))));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(home.filePath(QStringLiteral("cache"))));
    // The refused names are the empty one, the two relative folder names, two with separators, and
    // one of 256 characters, one more than the 255 that common file systems allow for a single
    // name.
    for (const QString& name : {QString(), QStringLiteral("."), QStringLiteral(".."), QStringLiteral("../../escaped"),
                                QStringLiteral("a/b"), QString(256, QLatin1Char('n'))})
        EXPECT_EQ(WebProfile::create(name, nullptr), nullptr) << name.left(20).toStdString();
    EXPECT_FALSE(QFileInfo::exists(home.filePath(QStringLiteral("escaped"))));
    // A refused name must leave nothing behind: taken as a path, "a/b" would have needed a folder
    // "a" here.
    EXPECT_FALSE(QFileInfo::exists(home.filePath(QStringLiteral("data/nuvaro-desktop/web/a"))));
    const QString id = QStringLiteral("com.example.dock-app");
    // Created without a parent, so the unique_ptr is the sole owner.
    std::unique_ptr<QWebEngineProfile> fine(WebProfile::create(id, nullptr));
    ASSERT_NE(fine, nullptr);
    // Where a dock app's removal looks for them.
    EXPECT_EQ(fine->persistentStoragePath(), platform::AppPaths::forBundle(id)->webStorage);
    EXPECT_EQ(fine->cachePath(), platform::AppPaths::forBundle(id)->webCache);
}

// Starts signed out, then signs in twice with different tokens and reloads the share page after
// each, reading back what the page's local storage holds.
TEST(WebConfiguration, ShareTokenScriptFollowsTheSignIn)
{
    test::FakeWebApp web;
    web.page(QStringLiteral("/"), QStringLiteral("<!doctype html><title>share</title>"));
    const QUrl share = web.url(QStringLiteral("share.nuvaro.test"));
    auto delegate = web.makeDelegate();
    delegate->applicationWillFinishLaunching();
    QWebEnginePage* page = delegate->showMainWindow(share)->webView()->page();
    ASSERT_TRUE(test::waitForDocument(page, share));
    // Runs in script world 1, apart from the page's own scripts in world 0; local storage belongs
    // to the origin, so both worlds see the same entries. A missing key gives a JavaScript null,
    // which arrives as a null QVariant.
    auto shareToken = [&] {
        return test::runScript(page, QStringLiteral("localStorage.getItem('nuvaro_share_jwt')"), 1);
    };
    // Signed out: no token. A token of any characters arrives whole, and each
    // sign-in change reaches the pages loaded afterwards.
    EXPECT_TRUE(shareToken().isNull());
    // Each of these characters can end or break a script into which a token is pasted unescaped:
    // both quotes, a closing script tag, the line separator U+2028 and a trailing backslash.
    const QString odd = QStringLiteral("t'</script>\"y\u2028\\");
    for (const QString& token : {odd, QStringLiteral("next")}) {
        QJsonObject session{{QStringLiteral("accessToken"), token}};
        // The sign-in has to be stored before the reload, since only pages loaded afterwards get
        // the new token.
        ASSERT_TRUE(test::seedSignIn(*delegate, QString::fromUtf8(QJsonDocument(session).toJson(QJsonDocument::Compact))));
        ASSERT_TRUE(test::loadAndWait(page, share));
        EXPECT_EQ(shareToken().toString(), token);
    }
}

TEST(WebConfiguration, TokenReadScriptReadsTheStoredAccessToken)
{
    test::FakeWebApp web;
    web.page(QStringLiteral("/"), QStringLiteral("<!doctype html><title>app</title>"));
    auto delegate = web.makeDelegate();
    QWebEnginePage* page = delegate->showMainWindow(web.appUrl())->webView()->page();
    ASSERT_TRUE(test::waitForDocument(page, web.appUrl()));
    // `stored` is a JavaScript expression, not the stored text itself: "'not json'" stores the
    // words not json, and "null" stands for no entry at all.
    const struct {
        const char* stored;
        const char* token; // null: the script answers null
    } cases[] = {
        {"JSON.stringify({accessToken: 'a1', refreshToken: 'r'})", "a1"},
        {"JSON.stringify({accessToken: ''})", nullptr},
        {"JSON.stringify({other: 1})", nullptr},
        {"'not json'", nullptr},
        {"null", nullptr},
    };
    // Every pass overwrites or removes the entry, so no case sees the one before it: after "a1",
    // the empty token must still read as null.
    for (const auto& c : cases) {
        test::runScript(page,
                        QStringLiteral("(function (v) { if (v === null) localStorage.removeItem('nuvaro_auth_tokens');"
                                       " else localStorage.setItem('nuvaro_auth_tokens', v); })(%1)")
                            .arg(QLatin1String(c.stored)),
                        1);
        // The script under test only reads, so its result is the value of its last expression.
        const QVariant token = test::runScript(page, AppDelegate::tokenReadScript(), 1);
        if (c.token)
            EXPECT_EQ(token.toString(), QLatin1String(c.token)) << c.stored;
        else
            EXPECT_TRUE(token.isNull()) << c.stored;
    }
}
