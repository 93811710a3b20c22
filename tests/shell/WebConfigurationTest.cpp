// The user agent, the share-token script and the token read script.
#include "QtPrinters.h"
#include "WebTestSupport.h"

#include "shell/AppDelegate.h"
#include "shell/AppGlobals.h"
#include "shell/WebProfile.h"

#include <QCoreApplication>
#include <QWebEngineProfile>
#include <gtest/gtest.h>

using namespace nuvaro;
using namespace nuvaro::shell;

TEST(WebConfiguration, UserAgentNamesTheApplicationAndTheDockApp)
{
    QCoreApplication::setApplicationVersion(QString());
    EXPECT_EQ(WebProfile::userAgentApplicationName(), QStringLiteral("Version/18.0 Safari/605.1.15 NuvaroDesktopMac/1.0"));
    QCoreApplication::setApplicationVersion(QStringLiteral("2.3"));
    setRunnerConfig(RunnerConfig{QStringLiteral("inv"), QStringLiteral("Invoices"),
                                 QUrl(QStringLiteral("https://app.nuvaro.test/invoices"))});
    EXPECT_EQ(WebProfile::userAgentApplicationName(),
              QStringLiteral("Version/18.0 Safari/605.1.15 NuvaroDesktopMac/2.3 NuvaroAppMac/inv"));
    setRunnerConfig(std::nullopt);

    test::FakeWebApp web;
    auto delegate = web.makeDelegate();
    EXPECT_TRUE(delegate->profile()->httpUserAgent().endsWith(QStringLiteral(" NuvaroDesktopMac/2.3")));
    EXPECT_FALSE(delegate->profile()->isOffTheRecord());
    EXPECT_TRUE(delegate->profile()->persistentStoragePath().endsWith(QStringLiteral("/nuvaro-desktop/web/main")));
}

TEST(WebConfiguration, ShareTokenScript)
{
    test::FakeWebApp web;
    qputenv("NUVARO_SHARE_URL", "https://share.nuvaro.test/");
    auto delegate = web.makeDelegate();
    auto expected = [](const QString& json) {
        return QStringLiteral("(function(){ if (location.hostname !== 'share.nuvaro.test') return;\n  var t = ") + json
               + QStringLiteral("[0];\n  try { if (t) localStorage.setItem('nuvaro_share_jwt', t);\n        else "
                                "localStorage.removeItem('nuvaro_share_jwt'); } catch (e) {} })();");
    };
    auto script = delegate->shareAuthScript();
    ASSERT_TRUE(script);
    EXPECT_EQ(script->sourceCode(), expected(QStringLiteral(R"([""])")));
    EXPECT_EQ(script->injectionPoint(), QWebEngineScript::DocumentCreation);
    EXPECT_FALSE(script->runsOnSubFrames());

    ASSERT_TRUE(delegate->sessionPersistence()->seed(QStringLiteral(R"({"accessToken":"t'</x>\"y"})")));
    EXPECT_EQ(delegate->shareAuthScript()->sourceCode(), expected(QStringLiteral(R"(["t'</x>\"y"])")));

    // The host installs it after the sign-in script; it follows sign-in changes.
    delegate->applicationWillFinishLaunching();
    auto scripts = delegate->sessionPersistence()->contentController()->userScripts();
    ASSERT_EQ(scripts.size(), 2);
    EXPECT_EQ(scripts[1].sourceCode(), expected(QStringLiteral(R"(["t'</x>\"y"])")));
    ASSERT_TRUE(delegate->sessionPersistence()->seed(QStringLiteral(R"({"accessToken":"next"})")));
    scripts = delegate->sessionPersistence()->contentController()->userScripts();
    EXPECT_EQ(scripts[1].sourceCode(), expected(QStringLiteral(R"(["next"])")));
}

TEST(WebConfiguration, TokenReadScriptIsTheServicesOwn)
{
    EXPECT_EQ(AppDelegate::tokenReadScript(),
              QStringLiteral("(function(){try{var s=JSON.parse(localStorage.getItem('nuvaro_auth_tokens')||'null');"
                             "return (s&&s.accessToken)||null}catch(e){return null}})()"));
    EXPECT_EQ(AppDelegate::tokenReadScript().size(), 142);
}
