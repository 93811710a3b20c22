// The "nuvaroApps" bridge's checks, and the two operations it answers
// without a build: "capabilities" and the guards of "unpin".
#include "ManagerWorld.h"

#include "dockapps/DockAppsBridge.h"
#include "dockapps/DockAppsPaths.h"
#include "support/LogCapture.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QJsonArray>
#include <QSemaphore>
#include <QApplication>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

using namespace nuvaro;
using namespace nuvaro::dockapps;
using nuvaro::test::ManagerWorld;

namespace {

// Answers are compared as whole objects, so an extra member in a reply fails a test just as a
// wrong one does.
const QJsonObject kForbidden{{"ok", false}, {"error", "forbidden"}};
const QJsonObject kInvalid{{"ok", false}, {"error", "invalid"}};
const QJsonObject kBusy{{"ok", false}, {"error", "busy"}};
const QJsonObject kOk{{"ok", true}};

DockAppEntry entry(const QString& key, const QString& fileName)
{
    DockAppEntry e;
    e.key = key;
    e.label = key;
    e.fileName = fileName;
    e.startUrl = QStringLiteral("https://app.nuvaro.test/") + key + QStringLiteral("?standalone=1");
    e.hostVersion = QStringLiteral("1.4.0");
    return e;
}

// Fits only operations that answer before receive returns: the callback writes to a local variable
// through a reference, which a later call would find gone. An empty result means that no answer
// came.
std::optional<QJsonObject> deliver(const DockAppsBridge& bridge, const QUrl& origin, bool mainFrame,
                                   const QJsonValue& body)
{
    shell::ScriptMessage message;
    message.name = QString::fromLatin1(DockAppsBridge::kHandlerName);
    message.body = body;
    message.origin = origin;
    message.isMainFrame = mainFrame;
    std::optional<QJsonObject> answer;
    bridge.receive(message, [&answer](const QJsonValue& result, const QString& error) {
        EXPECT_TRUE(error.isEmpty());
        answer = result.toObject();
    });
    return answer;
}

// A builder that holds every build until it is let go.
struct HeldBuilds {
    // Shared with the builder's lambda, which keeps its own reference, so a build still waiting on
    // another thread does not lose the semaphore when this struct goes away.
    std::shared_ptr<QSemaphore> gate = std::make_shared<QSemaphore>();
    DockApps::Builder builder() const
    {
        return [gate = gate](const ShimBuilder::Spec&, const QString&, const QString&) -> std::optional<ShimError> {
            // Blocks the thread that builds until the test releases the gate; one release lets one
            // build finish, and it then reports success.
            gate->acquire();
            return std::nullopt;
        };
    }
};

} // namespace

TEST(DockAppsBridge, OnlyTheWebAppsMainFrameIsAnswered)
{
    ManagerWorld world;
    test::LogCapture log;
    const QUrl app(QStringLiteral("https://app.nuvaro.test"));
    const QJsonObject capabilities{{"v", 1}, {"op", "capabilities"}};
    // The refusals fall into two groups, where the message comes from and how it is shaped. An
    // operation that is well formed but unknown is "invalid", not "forbidden". Naming port 443 is
    // accepted here, because it is the same origin as leaving it out.
    const struct {
        const char* name;
        QUrl origin;
        bool mainFrame;
        QJsonValue body;
        QJsonObject expected;
    } cases[] = {
        {"sub-frame", app, false, capabilities, kForbidden},
        {"another host", QUrl(QStringLiteral("https://docs.nuvaro.test")), true, capabilities, kForbidden},
        {"http", QUrl(QStringLiteral("http://app.nuvaro.test")), true, capabilities, kForbidden},
        {"another port", QUrl(QStringLiteral("https://app.nuvaro.test:8443")), true, capabilities, kForbidden},
        {"https's own port named", QUrl(QStringLiteral("https://app.nuvaro.test:443")), true, capabilities,
         QJsonObject{{"v", 1}, {"pin", true}, {"pinned", QJsonArray()}}},
        {"v 2", app, true, QJsonObject{{"v", 2}, {"op", "capabilities"}}, kForbidden},
        {"v 1.5", app, true, QJsonObject{{"v", 1.5}, {"op", "capabilities"}}, kForbidden},
        {"v \"1\"", app, true, QJsonObject{{"v", "1"}, {"op", "capabilities"}}, kForbidden},
        {"no op", app, true, QJsonObject{{"v", 1}}, kForbidden},
        {"op not text", app, true, QJsonObject{{"v", 1}, {"op", 3}}, kForbidden},
        {"not an object", app, true, QJsonArray{1, "capabilities"}, kForbidden},
        {"unknown op", app, true, QJsonObject{{"v", 1}, {"op", "list"}}, kInvalid},
        {"capabilities", app, true, capabilities, QJsonObject{{"v", 1}, {"pin", true}, {"pinned", QJsonArray()}}},
    };
    int refused = 0;
    for (const auto& c : cases) {
        EXPECT_EQ(deliver(world.apps().bridge(), c.origin, c.mainFrame, c.body), c.expected) << c.name;
        // Counts just the "forbidden" rows, 10 of the 13. "unknown op" gets an error too but must
        // not add a refusal to the log.
        refused += c.expected == kForbidden ? 1 : 0;
    }
    EXPECT_EQ(log.messages(QStringLiteral("app")).count(QStringLiteral("dockapps: bridge message refused")), refused);

    // Once the manager is gone, its bridge refuses everything.
    const DockAppsBridge orphan = world.apps().bridge();
    // Replaces the manager while `orphan`, a copy of its bridge, lives on. The log was counted
    // before this, as the refusal below is not part of `refused`.
    world.remake(world.environment());
    EXPECT_EQ(deliver(orphan, app, true, capabilities), kForbidden);
}

TEST(DockAppsBridge, CapabilitiesListTheKeysWhoseBundlesExist)
{
    ManagerWorld world;
    DockAppRegistry& registry = world.apps().registry();
    // Registered as mail, then crm, but expected as crm, then mail: the answer is sorted by key.
    registry.setEntry(QStringLiteral("mail"), entry(QStringLiteral("mail"), QStringLiteral("Mail.app")));
    registry.setEntry(QStringLiteral("crm"), entry(QStringLiteral("crm"), QStringLiteral("CRM.app")));
    registry.setEntry(QStringLiteral("gone"), entry(QStringLiteral("gone"), QStringLiteral("Gone.app")));
    // An empty folder is enough, since the listing asks whether the bundle exists and not whether
    // it is intact.
    ASSERT_TRUE(QDir().mkpath(world.bundlePath(QStringLiteral("Mail.app"))));
    ASSERT_TRUE(QDir().mkpath(world.bundlePath(QStringLiteral("CRM.app"))));

    EXPECT_EQ(world.ask(QStringLiteral("capabilities")),
              (QJsonObject{{"v", 1}, {"pin", true}, {"pinned", QJsonArray{"crm", "mail"}}}));
    // A bundle deleted by hand is not offered, but stays registered.
    EXPECT_TRUE(registry.entry(QStringLiteral("gone")).has_value());
}

TEST(DockAppsBridge, UnpinGuards)
{
    ManagerWorld world;
    HeldBuilds held;
    DockApps::Environment environment = world.environment();
    environment.build = held.builder();
    world.remake(environment);
    // A malformed key is an error, but a well-formed one that is not registered is answered with
    // ok, so asking twice to remove an app does no harm.
    const struct {
        const char* name;
        QJsonObject body;
        QJsonObject expected;
    } cases[] = {
        {"capital", {{"key", "Mail"}}, kInvalid},
        {"underscore", {{"key", "my_app"}}, kInvalid},
        {"no key", {}, kInvalid},
        {"key not text", {{"key", 7}}, kInvalid},
        {"not registered", {{"key", "mail"}}, kOk},
    };
    for (const auto& c : cases)
        EXPECT_EQ(world.ask(QStringLiteral("unpin"), c.body), c.expected) << c.name;
    // Nothing was written for the unregistered key.
    EXPECT_FALSE(world.defaults().contains(QLatin1String(DockAppRegistry::kDefaultsKey)));

    // While the confirmation is up, a removal goes ahead.
    std::optional<QJsonObject> pinned;
    // The answer arrives much later, after the user's choice and the build, so `pinned` has to
    // outlive the steps below.
    world.send(QStringLiteral("pin"), ManagerWorld::pinBody(QStringLiteral("crm"), QStringLiteral("CRM")), &pinned);
    ASSERT_NE(world.sheet(), nullptr);
    EXPECT_EQ(world.ask(QStringLiteral("unpin"), {{"key", "mail"}}), kOk);

    // While a build runs, it is refused.
    ASSERT_TRUE(world.choose(QStringLiteral("Open as App")));
    EXPECT_TRUE(world.apps().busy());
    // The running build is for "crm" and the request for "mail": one build blocks removals of
    // other keys too.
    EXPECT_EQ(world.ask(QStringLiteral("unpin"), {{"key", "mail"}}), kBusy);
    held.gate->release();
    // Waiting this way keeps the event loop running, so the finished build can be reported back.
    // The 20 seconds are only an upper limit.
    EXPECT_TRUE(QTest::qWaitFor([&] { return pinned.has_value(); }, 20000));
    EXPECT_EQ(pinned, (QJsonObject{{"ok", true}, {"status", "created"}}));
    EXPECT_FALSE(world.apps().busy());
}

TEST(DockAppsBridge, AlertsAreSheetsOnAVisibleMainWindowElseModal)
{
    ManagerWorld world;
    // Clears the replacement for showing alerts, so that alert() opens a real message box.
    world.apps().presentAlert = nullptr;
    world.apps().alert(QStringLiteral("Couldn't pin <b>Mail</b>"), QStringLiteral("Try again."));
    QMessageBox* sheet = world.sheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    // Titles can contain text from a web app's label. As plain text, the tags show up literally
    // instead of turning Mail bold.
    EXPECT_EQ(sheet->textFormat(), Qt::PlainText);
    EXPECT_EQ(sheet->text(), QStringLiteral("Couldn't pin <b>Mail</b>"));
    EXPECT_EQ(sheet->informativeText(), QStringLiteral("Try again."));
    sheet->accept();

    // With the window hidden the alert waits for the user.
    world.window().hide();
    QString shown;
    // Has to be started before the alert: with no window to attach to, alert() does not return
    // until its box is closed, and this timer fires inside that wait to read and close it.
    QTimer::singleShot(100, [&shown] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            shown = box->text();
            box->accept();
        }
    });
    world.apps().alert(QStringLiteral("Alone"), QStringLiteral("No window."));
    // `shown` is already filled in when alert() returns, which proves that the call waited for the
    // box.
    EXPECT_EQ(shown, QStringLiteral("Alone"));
}
