// The status item's menu clicked by another program on the session bus, as
// any peer can (that is how a StatusNotifierItem's menu reaches the panel):
// a capture it starts shows itself as one from the application's own menus
// does. "Record…" opens the recorder panel, and the recording begins only
// from there, with its countdown and its control bar; "Capture Area" opens
// the area selector, and nothing is captured before the user drags;
// "Capture Display" takes the screenshot with its shutter and thumbnail.
// The hub runs as the application launches it, on a private X display and
// the process's own session bus, with a panel's StatusNotifierWatcher.

#include "capture/CaptureTestSupport.h"
#include "capture/DesktopCapture.h"

#include "overlays/ControlBar.h"
#include "overlays/CountdownOverlay.h"
#include "platform/desktop/StatusBusTypes.h"
#include "platform/desktop/StatusNotifierItem.h"
#include "recorder/RecorderFloat.h"
#include "recorder/RecorderPanelController.h"
#include "recording/CaptureEngine.h"
#include "overlays/HUDPanel.h"
#include "status/PermissionsWindowController.h"
#include "status/ScriptedBroker.h"

#include "support/PrivateDisplay.h"
#include "support/PrivatePulse.h"
#include "support/display/XProbe.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QApplication>
#include <QGuiApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using nuvaro::capture::DesktopCapture;
using nuvaro::platform::StatusNotifierItem;
using nuvaro::platform::dbusmenu::LayoutItem;
using nuvaro::recorder::RecorderPanelController;
using nuvaro::status::PermissionsWindowController;

const nuvaro::test::DisplayForSuite kDisplay("StatusMenuPeer", {.privateSessionBus = true});

// Xvfb's key codes.
constexpr std::uint8_t kOne = 10;
constexpr std::uint8_t kReturn = 36;

} // namespace

// The panel's watcher: it keeps the one item that registers.
class PeerWatcher : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
public:
    QString item;

public Q_SLOTS:
    void RegisterStatusNotifierItem(const QString& service) { item = service; }
};

namespace {

class StatusMenuPeer : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(peer.isConnected());
        nuvaro::platform::dbusmenu::registerTypes();
        peer.registerObject(QStringLiteral("/StatusNotifierWatcher"), &watcher, QDBusConnection::ExportAllSlots);
        ASSERT_TRUE(peer.registerService(StatusNotifierItem::kWatcherService));

        ASSERT_FALSE(pulse.server().isEmpty());
        ASSERT_TRUE(pulse.addMicrophone());
        qputenv("PULSE_SERVER", pulse.server());
        qputenv("NUVARO_API_BASE", "http://127.0.0.1:9");
        broker->screen_ = true;
        broker->microphone_ = true;
        broker->camera_ = true;
        PermissionsWindowController::setBroker(broker);
        nuvaro::capture::DesktopCaptureLaunch launch;
        launch.token = [] { return nuvaro::test::yieldCaptureToken(std::nullopt); };
        launch.activate = [] {};
        hub = DesktopCapture::launch(std::move(launch));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !watcher.item.isEmpty(); }, 5000)) << "no item registered";
    }
    void TearDown() override
    {
        hub.reset();
        PermissionsWindowController::setBroker(nullptr);
        QDBusConnection::disconnectFromBus(kPeer);
        qunsetenv("PULSE_SERVER");
        qunsetenv("NUVARO_API_BASE");
    }

    // Clicks the entry labelled `label` of the item's menu, as a panel
    // does; false when the menu has none.
    bool click(const QString& label)
    {
        QDBusMessage get = QDBusMessage::createMethodCall(watcher.item, StatusNotifierItem::kMenuPath,
                                                          QStringLiteral("com.canonical.dbusmenu"),
                                                          QStringLiteral("GetLayout"));
        get << 0 << -1 << QStringList();
        const QDBusMessage layout = peer.call(get, QDBus::BlockWithGui);
        if (layout.type() != QDBusMessage::ReplyMessage || layout.arguments().size() != 2)
            return false;
        LayoutItem root;
        layout.arguments().at(1).value<QDBusArgument>() >> root;
        for (const LayoutItem& child : root.children) {
            if (child.properties.value(QStringLiteral("label")).toString() != label)
                continue;
            QDBusMessage event = QDBusMessage::createMethodCall(watcher.item, StatusNotifierItem::kMenuPath,
                                                                QStringLiteral("com.canonical.dbusmenu"),
                                                                QStringLiteral("Event"));
            event << child.id << QStringLiteral("clicked") << QVariant::fromValue(QDBusVariant(0)) << 0u;
            return peer.call(event, QDBus::BlockWithGui).type() == QDBusMessage::ReplyMessage;
        }
        return false;
    }

    const QString kPeer = QStringLiteral("status-menu-peer");
    // Another program on the process's own session bus.
    QDBusConnection peer = QDBusConnection::connectToBus(qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"), kPeer);
    PeerWatcher watcher;
    std::shared_ptr<nuvaro::test::ScriptedBroker> broker = std::make_shared<nuvaro::test::ScriptedBroker>();
    nuvaro::test::PrivatePulse pulse;
    nuvaro::test::XProbe x;
    std::unique_ptr<DesktopCapture> hub;
};

TEST_F(StatusMenuPeer, ACaptureItStartsShowsItselfAsAnyOther)
{
    nuvaro::recording::CaptureEngine* engine = hub->engine();
    ASSERT_EQ(engine->statusItem().host(), nuvaro::recording::CaptureStatusItem::Host::StatusNotifier);

    // "Record…": the panel, and nothing recorded until the user starts it.
    ASSERT_TRUE(click(QStringLiteral("Record…")));
    RecorderPanelController* panel = hub->panel();
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel->isVisible(); }, 5000)) << "the click opened no panel";
    QTest::qWait(500);
    EXPECT_TRUE(engine->isIdle());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel->tiles()->panel()));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return QGuiApplication::focusWindow() == panel->tiles()->panel()->windowHandle(); }, 5000));
    x.tapKey(kOne);
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel->stage() == RecorderPanelController::Stage::setup; }, 5000));
    const auto start = panel->cluster(QStringLiteral("start"))->panel();
    ASSERT_TRUE(QTest::qWaitFor([&] { return QGuiApplication::focusWindow() == start->windowHandle(); }, 5000));
    x.tapKey(kReturn);
    // Started by the user: the countdown and the control bar show.
    ASSERT_TRUE(QTest::qWaitFor([&] { return engine->isActive(); }, 10000));
    ASSERT_TRUE(engine->countdown());
    EXPECT_TRUE(QTest::qWaitFor([&] { return engine->countdown()->panel()->isVisible(); }, 5000));
    ASSERT_TRUE(engine->controlBar());
    EXPECT_TRUE(QTest::qWaitFor([&] { return engine->controlBar()->panel()->isVisible(); }, 5000));
    engine->cancel();
    ASSERT_TRUE(QTest::qWaitFor([&] { return engine->isIdle(); }, 10000));

    // "Capture Area": the selector, and no capture before the user drags.
    ASSERT_TRUE(click(QStringLiteral("Capture Area")));
    nuvaro::recording::AreaSelector& selector = engine->areaSelector();
    ASSERT_TRUE(QTest::qWaitFor([&] { return selector.isActive(); }, 5000)) << "the click opened no selector";
    QTest::qWait(300);
    EXPECT_TRUE(hub->shots().empty());
    selector.cancel();

    // "Capture Display": the screenshot, with its thumbnail shown.
    ASSERT_TRUE(click(QStringLiteral("Capture Display")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !hub->shots().empty(); }, 10000)) << "no screenshot was taken";
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            const QWidgetList shown = QApplication::topLevelWidgets();
            return std::any_of(shown.begin(), shown.end(), [](QWidget* w) {
                return w->isVisible() && w->inherits("nuvaro::screenshots::ThumbnailPanel");
            });
        },
        5000))
        << "no thumbnail showed";
}

} // namespace

#include "StatusMenuPeerTest.moc"
