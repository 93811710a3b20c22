/*
 * Opens the permissions window through its controller, works it with clicks and keys, and records
 * what each caller is told. The controller is reached through static functions, so the fixture
 * installs a scripted broker before each test and afterwards closes the window and takes the
 * broker out. present() either opens the window or joins the one already open, and its completion
 * lands in `outcomes` when the window closes. Two tests install a real PermissionBroker instead,
 * with an empty device folder so that no camera is found.
 */
#include "status/PermissionsWindowController.h"

#include "ScriptedBroker.h"
#include "platform/desktop/PermissionBroker.h"
#include "status/PermissionsModel.h"
#include "status/PermissionsWindow.h"
#include "support/PrivatePulse.h"
#include "support/TestEnvironment.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace nuvaro;
using status::PermissionKind;
using status::PermissionsWindowController;
using status::PermissionState;

namespace {

struct WindowTest : ::testing::Test {
    std::shared_ptr<test::ScriptedBroker> broker = std::make_shared<test::ScriptedBroker>();
    // One entry per completion call, in call order: the caller's number and whether the user
    // continued.
    QList<std::pair<int, bool>> outcomes;

    void SetUp() override
    {
        // The desktop asks for less motion: every change shows at once.
        ASSERT_TRUE(test::setDesktopAnimations(false));
        PermissionsWindowController::setBroker(broker);
    }
    void TearDown() override
    {
        // Some tests end with the window still open. It is closed while the fixture is alive,
        // because its completions write to `outcomes`; left open, it would be joined by the next
        // test's present().
        if (auto* open = PermissionsWindowController::current())
            open->window()->reject();
        QTest::qWait(10);
        PermissionsWindowController::setBroker(nullptr);
    }
    PermissionsWindowController::Completion record(int caller)
    {
        return [this, caller](bool continued) { outcomes.append({caller, continued}); };
    }
    // Opens the window and waits until every row has its first answer.
    PermissionsWindowController& open(int caller = 1)
    {
        // The first answers come through the event loop, so a spy made after present() still
        // catches them. EXPECT is used here because gtest's ASSERT macros return without a value,
        // which a function returning a reference cannot do.
        PermissionsWindowController::present(record(caller));
        auto* controller = PermissionsWindowController::current();
        EXPECT_TRUE(controller);
        QSignalSpy done(&controller->model(), &status::PermissionsModel::refreshed);
        EXPECT_TRUE(done.wait(5000));
        return *controller;
    }
    static QPoint screenCentre() { return QGuiApplication::primaryScreen()->availableGeometry().center(); }
};

} // namespace

TEST_F(WindowTest, TwoCallersShareOneWindowAndOneOutcome)
{
    broker->screen_ = broker->microphone_ = true;
    auto& controller = open(1);
    status::PermissionsWindow* window = controller.window();
    // The Manhattan length adds both offsets: 30 across and 10 down make 40 and still pass.
    EXPECT_LE((window->geometry().center() - screenCentre()).manhattanLength(), 40);
    // A shift of 30 + 20 = 50 is beyond the tolerance above, so centring the window again would
    // show in its position.
    window->move(window->pos() + QPoint(30, 20));
    const QPoint moved = window->pos();

    PermissionsWindowController::present(record(2));
    EXPECT_EQ(PermissionsWindowController::current(), &controller);
    EXPECT_EQ(window->pos(), moved);
    EXPECT_TRUE(outcomes.isEmpty());

    QTest::mouseClick(window->continueButton(), Qt::LeftButton);
    // One click answers both callers, in the order in which they asked.
    EXPECT_EQ(outcomes, (QList<std::pair<int, bool>>{{1, true}, {2, true}}));
    EXPECT_EQ(PermissionsWindowController::current(), nullptr);
}

// The desktop's Reduce Motion is the one switch: with it on and nothing in
// the application's own settings, the window appears and changes without
// any animation.
TEST_F(WindowTest, TheDesktopsReduceMotionStopsEveryAnimation)
{
    auto& controller = open();
    status::PermissionsWindow* window = controller.window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    broker->screen_ = broker->microphone_ = true;
    // The spy is in place before the refresh. Since wait() sees just the signals that come after
    // it starts, the count is looked at first.
    QSignalSpy done(&controller.model(), &status::PermissionsModel::refreshed);
    controller.model().refresh();
    ASSERT_TRUE(done.count() > 0 || done.wait(5000));
    EXPECT_TRUE(window->continueButton()->isEnabled());
    // The search goes through all descendants, so an animation owned by a row or button would be
    // found too.
    EXPECT_TRUE(window->findChildren<QPropertyAnimation*>().isEmpty());
}

TEST_F(WindowTest, EveryWayOfClosingGivesItsOutcome)
{
    // Both required permissions are granted, or Continue and Return would leave the window open.
    broker->screen_ = broker->microphone_ = true;
    struct Case {
        const char* how;
        std::function<void(status::PermissionsWindow*)> close;
        bool continued;
    };
    const Case cases[] = {
        {"close button", [](auto* w) { w->close(); }, false},
        {"Escape", [](auto* w) { QTest::keyClick(w, Qt::Key_Escape); }, false},
        {"Not now", [](auto* w) { QTest::mouseClick(w->notNowButton(), Qt::LeftButton); }, false},
        {"Continue", [](auto* w) { QTest::mouseClick(w->continueButton(), Qt::LeftButton); }, true},
        {"Return", [](auto* w) { QTest::keyClick(w, Qt::Key_Return); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        // Each round opens a new window as caller 1. With the list emptied, the comparison below
        // also fails if one way of closing reports twice.
        outcomes.clear();
        auto& controller = open();
        c.close(controller.window());
        EXPECT_EQ(outcomes, (QList<std::pair<int, bool>>{{1, c.continued}}));
        EXPECT_EQ(PermissionsWindowController::current(), nullptr);
    }
}

TEST_F(WindowTest, ContinueWaitsForScreenAndMicrophoneOnly)
{
    broker->screen_ = true;
    auto& controller = open();
    auto* window = controller.window();
    EXPECT_FALSE(window->continueButton()->isEnabled());
    EXPECT_FALSE(window->continueButton()->accessibleDescription().isEmpty());
    // Return must not get round the disabled button: the window stays and no completion runs.
    QTest::keyClick(window, Qt::Key_Return);
    EXPECT_EQ(PermissionsWindowController::current(), &controller);
    EXPECT_TRUE(outcomes.isEmpty());

    // Camera and notifications stay missing.
    broker->microphone_ = true;
    // The test does not call refresh() here; the change has to be picked up by the open window's
    // own polling.
    QSignalSpy changed(&controller.model(), &status::PermissionsModel::statesChanged);
    ASSERT_TRUE(changed.wait(3000)); // the poll
    EXPECT_TRUE(window->continueButton()->isEnabled());
    EXPECT_EQ(window->row(PermissionKind::Microphone)->state(), PermissionState::Granted);
    // isVisibleTo() asks whether the label would show inside the window, whatever the state of the
    // window itself.
    EXPECT_TRUE(window->row(PermissionKind::Microphone)->enabledLabel()->isVisibleTo(window));
    EXPECT_FALSE(window->row(PermissionKind::Camera)->enabledLabel()->isVisibleTo(window));
    QTest::keyClick(window, Qt::Key_Return);
    EXPECT_EQ(outcomes, (QList<std::pair<int, bool>>{{1, true}}));
}

TEST_F(WindowTest, AWindowAfterTheLastClosedIsNewCentredAndReadAnew)
{
    auto& first = open();
    EXPECT_EQ(first.model().state(PermissionKind::Screen), PermissionState::NeedsSettings);
    // Moved by 50 + 50 = 100, well past the tolerance of 40, so a second window that took over
    // this position would fail the last check.
    first.window()->move(first.window()->pos() + QPoint(50, 50));
    first.window()->reject();
    QTest::qWait(10);

    // Changed while no window is open, so the second window's first answer must already carry it.
    broker->screen_ = true;
    auto& second = open();
    EXPECT_EQ(second.model().state(PermissionKind::Screen), PermissionState::Granted);
    EXPECT_LE((second.window()->geometry().center() - screenCentre()).manhattanLength(), 40);
}

TEST_F(WindowTest, OnThisSessionOnlyTheCameraIsMissing)
{
    // The session's own backings: Xvfb, a sound server, dunst; no camera.
    test::PrivatePulse pulse;
    ASSERT_FALSE(pulse.server().isEmpty());
    QTemporaryDir noDevices;
    platform::PermissionBroker::Config config;
    config.pulseServer = pulse.server();
    config.deviceFolder = noDevices.path();
    // Replaces the fixture's scripted broker, and does so before open(), so that the window's
    // model asks the real one. requiredGranted() then answers without any window.
    PermissionsWindowController::setBroker(std::make_shared<platform::PermissionBroker>(config));
    EXPECT_TRUE(PermissionsWindowController::requiredGranted());

    auto& controller = open();
    auto* window = controller.window();
    for (PermissionKind kind : {PermissionKind::Screen, PermissionKind::Microphone, PermissionKind::Notifications})
        EXPECT_EQ(window->row(kind)->state(), PermissionState::Granted) << int(kind);
    auto* camera = window->row(PermissionKind::Camera);
    EXPECT_EQ(camera->state(), PermissionState::NeedsSettings);
    EXPECT_EQ(camera->button()->text(), QStringLiteral("Open Settings"));
    // A missing permission that cannot be prompted for shows its reason in the row, and Continue
    // stays enabled because the camera is not required.
    QTest::mouseClick(camera->button(), Qt::LeftButton);
    EXPECT_TRUE(camera->helpLabel()->isVisibleTo(window));
    EXPECT_EQ(camera->helpLabel()->text(), QStringLiteral("No camera was found."));
    EXPECT_TRUE(window->continueButton()->isEnabled());

    if (const QByteArray path = qgetenv("NUVARO_PERMISSIONS_PNG"); !path.isEmpty())
        window->grab().save(QString::fromLocal8Bit(path));
}

TEST_F(WindowTest, OpensWithOneKindsHelpShown)
{
    QTemporaryDir noDevices;
    platform::PermissionBroker::Config config;
    config.deviceFolder = noDevices.path();
    PermissionsWindowController::setBroker(std::make_shared<platform::PermissionBroker>(config));
    // Called directly because open() passes no kind and waits for the answers, while the help flag
    // has to be set before the first one.
    PermissionsWindowController::present(record(1), PermissionKind::Camera);
    auto* controller = PermissionsWindowController::current();
    ASSERT_TRUE(controller);
    EXPECT_TRUE(controller->model().helpShown(PermissionKind::Camera));
    EXPECT_FALSE(controller->model().helpShown(PermissionKind::Microphone));
    // The help reads as the probe answers.
    auto* camera = controller->window()->row(PermissionKind::Camera);
    // The label's text depends on the probe's reason, which arrives later than the flag checked
    // above.
    EXPECT_TRUE(QTest::qWaitFor([&] { return camera->helpLabel()->text() == QStringLiteral("No camera was found."); }));
    EXPECT_TRUE(camera->helpLabel()->isVisibleTo(controller->window()));

    // Asked again while open: the open window shows that kind's help too.
    PermissionsWindowController::present(record(2), PermissionKind::Microphone);
    // The second request joins the same controller instead of building another window.
    EXPECT_EQ(PermissionsWindowController::current(), controller);
    EXPECT_TRUE(controller->model().helpShown(PermissionKind::Microphone));
}
