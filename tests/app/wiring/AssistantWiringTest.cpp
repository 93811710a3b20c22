// The voice assistant wired into the host: the delegate's token and main
// window, the capture hub's two actions, the status menu's check mark, the
// General pane's switch both ways, Hand Control's action and the
// notification bridge's question, and nothing heavy made before the user
// asks for the assistant.
#include "app/AssistantWiring.h"

#include "ScriptedAgent.h"
#include "WebTestSupport.h"
#include "assistant/coordinator/KovaAssistant.h"
#include "assistant/engine/KovaEngine.h"
#include "assistant/panels/KovaOrbPanel.h"
#include "capture/client/CaptureAPI.h"
#include "capture/DesktopCapture.h"
#include "hands/HandActionRunner.h"
#include "platform/Defaults.h"
#include "platform/desktop/LoginItem.h"
#include "shell/BrowserWindowController.h"
#include "status/AssistantOrbSetting.h"
#include "status/CaptureMenu.h"
#include "status/CaptureSettings.h"
#include "status/SettingsForm.h"
#include "status/SettingsGeneralView.h"
#include "support/LogCapture.h"
#include "support/MotionAlwaysOn.h"
#include "support/PrivatePulse.h"
#include "support/SpeechFixture.h"
#include "support/WaitUntil.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QMenu>
#include <QTemporaryDir>
#include <QWebEnginePage>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

using namespace nuvaro;
using assistant::KovaAssistant;
using status::AssistantOrbSetting;
using status::CaptureMenuAction;

namespace {

QCoro::Task<std::optional<QString>> noToken()
{
    co_return std::nullopt;
}

class AssistantWiringTest : public ::testing::Test {
protected:
    AssistantWiringTest()
    {
        defaults = std::make_unique<platform::Defaults>(dir.filePath(QStringLiteral("standard.json")));
        delegate = web.makeDelegate();
    }
    ~AssistantWiringTest() override
    {
        // The hooks are the process's; the next test starts unwired.
        status::CaptureMenu::orbVisible = [] { return false; };
        AssistantOrbSetting::shared().read = nullptr;
        AssistantOrbSetting::shared().write = nullptr;
        hands::HandActionRunner::openAssistant = nullptr;
    }
    // A coordinator over `agent`, installed into the delegate.
    void install(assistant::KovaAgentLink& agent)
    {
        kova = std::make_unique<KovaAssistant>(agent, noToken, defaults.get(), nullptr, &test::motionAlwaysOn());
        app::installAssistant(*delegate, *kova, engine);
    }
    void settle()
    {
        for (int i = 0; i < 8; ++i)
            QCoreApplication::processEvents();
    }
    bool menuOrbChecked()
    {
        std::unique_ptr<QMenu> menu(status::CaptureMenu::build(false, 0, false, [](CaptureMenuAction) {}));
        for (QAction* action : menu->actions()) {
            if (action->text() == QStringLiteral("Kova Orb on Desktop"))
                return action->isChecked();
        }
        ADD_FAILURE() << "no orb item";
        return false;
    }

    QTemporaryDir dir;
    test::FakeWebApp web;
    std::unique_ptr<platform::Defaults> defaults;
    std::unique_ptr<shell::AppDelegate> delegate;
    assistant::KovaEngine engine;
    test::ScriptedAgent agent;
    std::unique_ptr<KovaAssistant> kova;
};

} // namespace

TEST_F(AssistantWiringTest, TheEngineAsksTheDelegateForTheTokenAndLinksOpenInTheMainWindow)
{
    install(agent);
    ASSERT_TRUE(engine.accessToken);
    ASSERT_TRUE(test::seedSignIn(*delegate, QStringLiteral(R"({"accessToken":"token-of-sam"})")));
    EXPECT_EQ(QCoro::waitFor(engine.accessToken()), std::optional<QString>(QStringLiteral("token-of-sam")));

    // A link on the web app's host opens in the main window; another goes
    // to the desktop.
    const QUrl page = web.appUrl(QStringLiteral("/docs/42"));
    web.page(QStringLiteral("/docs/42"), QStringLiteral("<title>doc</title>"));
    std::vector<QUrl> external;
    kova->openExternal = [&external](const QUrl& url) {
        external.push_back(url);
        return true;
    };
    kova->openLink(page);
    ASSERT_TRUE(delegate->mainController());
    EXPECT_TRUE(test::waitFor([&] { return delegate->mainController()->page()->requestedUrl() == page; }))
        << delegate->mainController()->page()->requestedUrl().toString().toStdString();
    kova->openLink(QUrl(QStringLiteral("https://www.outside.test/")));
    EXPECT_EQ(external, (std::vector<QUrl>{QUrl(QStringLiteral("https://www.outside.test/"))}));

    // Once the delegate is gone: no token, and links for it go nowhere.
    delegate.reset();
    EXPECT_EQ(QCoro::waitFor(engine.accessToken()), std::nullopt);
    kova->openLink(page);
}

TEST_F(AssistantWiringTest, EveryCallerReachesTheAssistant)
{
    install(agent);
    capture::DesktopCaptureServices services;
    services.api = std::make_shared<capture::CaptureAPI>(noToken);
    capture::DesktopCapture hub(services);
    app::connectCaptureHub(hub, *kova);
    shell::NotificationBridge& bridge = *delegate->notifications();

    // "Talk to Kova": open and listening; the bridge then holds Kova's own
    // notifications back.
    EXPECT_FALSE(bridge.assistantIsOpen());
    hub.perform(CaptureMenuAction::OpenKova);
    settle();
    EXPECT_TRUE(kova->isOpen());
    EXPECT_TRUE(kova->isListening());
    EXPECT_TRUE(bridge.assistantIsOpen());
    kova->close();
    EXPECT_FALSE(bridge.assistantIsOpen());

    // Hand Control's assistant action does the same.
    ASSERT_TRUE(hands::HandActionRunner::openAssistant);
    hands::HandActionRunner::openAssistant();
    settle();
    EXPECT_TRUE(kova->isOpen());
    EXPECT_TRUE(kova->isListening());
    kova->close();

    // "Kova Orb on Desktop" flips the setting, and its check mark follows;
    // twice is where it started.
    EXPECT_FALSE(menuOrbChecked());
    hub.perform(CaptureMenuAction::ToggleKovaOrb);
    EXPECT_TRUE(kova->orbVisible());
    EXPECT_TRUE(kova->orb().isVisible());
    EXPECT_TRUE(menuOrbChecked());
    EXPECT_EQ(defaults->boolean(KovaAssistant::kVisibleKey), true);
    hub.perform(CaptureMenuAction::ToggleKovaOrb);
    EXPECT_FALSE(kova->orbVisible());
    EXPECT_FALSE(menuOrbChecked());

    // Once the assistant is gone every hook is inert.
    kova.reset();
    hub.perform(CaptureMenuAction::OpenKova);
    hands::HandActionRunner::openAssistant();
    EXPECT_FALSE(bridge.assistantIsOpen());
    EXPECT_FALSE(status::CaptureMenu::orbVisible());
}

TEST_F(AssistantWiringTest, TheGeneralPanesSwitchIsBoundToTheOrbBothWays)
{
    status::CaptureSettings settings{*defaults, platform::LoginItem(QStringLiteral("com.example.nuvaro"),
                                                                    QStringLiteral("/bin/true"))};
    // Before the assistant is wired the switch is off and cannot be turned on.
    status::SettingsGeneralView early(settings);
    EXPECT_FALSE(early.orbSwitch()->isEnabled());
    EXPECT_FALSE(early.orbSwitch()->isChecked());
    AssistantOrbSetting::shared().setVisible(true);
    EXPECT_FALSE(early.orbSwitch()->isChecked());

    defaults->setValue(KovaAssistant::kVisibleKey, true);
    install(agent);
    // The pane made earlier learns the assistant's value, as does a new one.
    EXPECT_TRUE(early.orbSwitch()->isEnabled());
    EXPECT_TRUE(early.orbSwitch()->isChecked());
    status::SettingsGeneralView view(settings);
    EXPECT_TRUE(view.orbSwitch()->isChecked());
    EXPECT_EQ(view.orbSwitch()->accessibleName(), QStringLiteral("Show the Kova orb on the desktop"));

    // The switch sets the assistant's value (stored, orb hidden) ...
    view.orbSwitch()->click();
    EXPECT_FALSE(kova->orbVisible());
    EXPECT_FALSE(kova->orb().isVisible());
    EXPECT_EQ(defaults->boolean(KovaAssistant::kVisibleKey), false);
    EXPECT_FALSE(early.orbSwitch()->isChecked());
    view.orbSwitch()->click();
    EXPECT_TRUE(kova->orbVisible());
    // ... and a change made elsewhere (the orb's "Hide Orb", the menu)
    // shows at once.
    ASSERT_TRUE(kova->orb().onHide);
    kova->orb().onHide();
    EXPECT_FALSE(view.orbSwitch()->isChecked());
    kova->setOrbVisible(true);
    EXPECT_TRUE(view.orbSwitch()->isChecked());

    if (const QByteArray out = qgetenv("NUVARO_SCREENSHOTS"); !out.isEmpty()) {
        view.resize(480, 620);
        view.grab().save(QString::fromLocal8Bit(out) + QStringLiteral("/settings-general-assistant.png"));
    }
}

TEST_F(AssistantWiringTest, LaunchShowsALeftOrbWithoutMakingTheEnginesPage)
{
    // The coordinator over the real engine, as in the application, with
    // the orb left showing.
    defaults->setValue(KovaAssistant::kVisibleKey, true);
    install(engine);
    settle();
    EXPECT_TRUE(kova->orb().isVisible());
    EXPECT_EQ(engine.page(), nullptr);
    EXPECT_FALSE(kova->isOpen());
}

TEST_F(AssistantWiringTest, AWakeGreetsWithTheDelegatesTokenThenListens)
{
    // The service on 127.0.0.1 (the second server trusts the same way),
    // with one clip of the user's own; the sound server is the test's own.
    test::PrivatePulse pulse;
    ASSERT_FALSE(pulse.server().isEmpty());
    qputenv("PULSE_SERVER", pulse.server());
    test::FakeService& service = web.otherPortService();
    qputenv("NUVARO_API_BASE", service.baseUrl().toString().toUtf8());
    const QByteArray clip = test::speechWav(QStringLiteral("Hi, I'm Kova."));
    ASSERT_FALSE(clip.isEmpty());
    service.on("GET", QStringLiteral("/greetings/hello.wav"),
               [clip](const test::FakeRequest&) { return test::FakeReply::raw(clip, "audio/wav"); });
    const QString url = service.baseUrl().resolved(QUrl(QStringLiteral("/greetings/hello.wav"))).toString();
    service.onRpc(QStringLiteral("my_greetings"),
                  test::FakeReply::json(QJsonObject{
                      {QStringLiteral("status"), QStringLiteral("ready")},
                      {QStringLiteral("clips"), QJsonArray{QJsonObject{{QStringLiteral("id"), QStringLiteral("hello")},
                                                                       {QStringLiteral("url"), url}}}}}));
    service.requireBearerFor(QStringLiteral("/rpc/my_greetings"), QStringLiteral("token-of-sam"));
    ASSERT_TRUE(test::seedSignIn(*delegate, QStringLiteral(R"({"accessToken":"token-of-sam"})")));

    // The coordinator asks the engine's token hook, as the application's does.
    assistant::KovaEngine* tokens = &engine;
    kova = std::make_unique<KovaAssistant>(
        agent, [tokens] { return tokens->accessToken(); }, defaults.get(), nullptr, &test::motionAlwaysOn());
    app::installAssistant(*delegate, *kova, engine);
    test::LogCapture log;
    kova->wake();
    EXPECT_TRUE(kova->greetingActive());
    EXPECT_TRUE(test::waitUntil([&] { return log.contains(QStringLiteral("app"), QStringLiteral("kova greeting: speaking hello")); },
                                std::chrono::seconds(10)));
    // The greeting over, the microphone opens.
    EXPECT_TRUE(test::waitUntil([&] { return !agent.mics.empty(); }, std::chrono::seconds(15)));
    EXPECT_EQ(agent.mics, (std::vector<bool>{true}));
    EXPECT_FALSE(kova->greetingActive());
}
