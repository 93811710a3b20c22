/*
 * Checks a capture engine through its public calls: what it lists as targets, what it answers
 * about camera and microphone access, which devices it reports, and what its screenshots contain.
 * The early tests feed it hand-built data or a live window list, and the last two drive it with a
 * simulated pointer on a pair of monitors. Answers come back through callbacks, so each test
 * stores them in an optional and first checks that it was filled. Some callbacks must run before
 * the call returns and are checked at once; others need the event loop, and the test waits for
 * them with a time limit.
 */
#include "recording/CaptureEngine.h"

#include "platform/camera/CameraBroker.h"
#include "platform/capture/CaptureExclusion.h"
#include "platform/desktop/PermissionBroker.h"

#include "support/PrivateDisplay.h"
#include "support/PrivatePulse.h"
#include "support/display/ColouredWindow.h"
#include "support/display/XProbe.h"

#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <optional>

using nuvaro::platform::PermissionBroker;
using nuvaro::platform::Result;
using nuvaro::platform::capture::CaptureExclusion;
using nuvaro::platform::capture::ScreenInfo;
using nuvaro::platform::capture::ShareableContent;
using nuvaro::platform::capture::WindowInfo;
using nuvaro::recording::CaptureDevice;
using nuvaro::recording::CaptureEngine;
using nuvaro::recording::RecorderError;
using nuvaro::recording::Screenshot;
using nuvaro::test::XProbe;
using Shot = std::optional<Result<Screenshot, RecorderError>>;

namespace {

// The string must equal the suite name of the last two tests, which rely on this layout. The
// monitors stand side by side, so any x from 1280 up to 2303 lies on the second one, and their
// differing sizes let an image's size tell which was captured.
const nuvaro::test::DisplayForSuite kTwoMonitors(
    "CaptureEngineOnTwoMonitors", {.monitors = {QRect(0, 0, 1280, 800), QRect(1280, 0, 1024, 768)}});

// The default pid of 1 differs from the ownPid used below, so a window counts as another program's
// unless a test passes ownPid. The type is left at its default; a caller that needs a different
// one sets it afterwards.
WindowInfo window(std::uint32_t id, QRect frame, QString owner, QString title, std::int64_t pid = 1)
{
    WindowInfo w;
    w.id = id;
    w.frame = frame;
    w.owner = std::move(owner);
    w.title = std::move(title);
    w.pid = pid;
    w.viewable = true;
    return w;
}

// Keeps the order of the list, so comparing the result checks order as well as content. A target
// without a name gives an empty string instead of being skipped, which makes the comparison fail
// visibly.
QStringList names(const QVariantList& targets)
{
    QStringList result;
    for (const QVariant& target : targets)
        result << target.toMap().value(QStringLiteral("name")).toString();
    return result;
}

// Turns the callback form into a plain return value by running the event loop until the answer
// arrives. If none comes within five seconds the caller gets an error result, so its ok() check
// fails instead of an empty optional being read.
Result<QVariantList, RecorderError> listTargets()
{
    std::optional<Result<QVariantList, RecorderError>> answer;
    CaptureEngine::listTargets([&](const Result<QVariantList, RecorderError>& result) { answer = result; });
    EXPECT_FALSE(answer.has_value()); // never before the call returns
    EXPECT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, 5000));
    return answer.value_or(RecorderError(QStringLiteral("no answer")));
}

} // namespace

// Each window stands for one rule. Window 3 is 79 wide and is dropped while window 4 at 80 by 80
// stays, so 80 is the smallest accepted size. Window 5 has no title, window 6 is a dock, and
// window 7 is a panel of our own process; all three are left out.
TEST(CaptureEngine, TargetsNameDisplaysAndWindowsAndLeaveOutWhatCannotBeRecorded)
{
    ShareableContent content;
    ScreenInfo builtIn;
    builtIn.displayId = 11;
    builtIn.localizedName = QStringLiteral("Built-in Display");
    builtIn.frame = QRectF(0, 0, 1512, 982);
    // No localizedName is set, so the list must make one up. It is "Display 2", from the position
    // in the list and not from the id 22.
    ScreenInfo unnamed;
    unnamed.displayId = 22;
    // The half point in the height checks rounding: 1080.5 must be listed as 1080.
    unnamed.frame = QRectF(1512, 0, 1920, 1080.5);
    content.displays = {builtIn, unnamed};

    const std::int64_t ownPid = 4242;
    WindowInfo dock = window(6, QRect(0, 0, 1512, 30), QStringLiteral("Panel"), QStringLiteral("Panel"));
    dock.type = WindowInfo::Type::Dock;
    content.windows = {
        window(1, QRect(10, 10, 300, 200), QStringLiteral("Editor"), QStringLiteral("Editor")),
        window(2, QRect(10, 10, 400, 300), QStringLiteral("Sheets"), QStringLiteral("Budget")),
        window(3, QRect(10, 10, 79, 300), QStringLiteral("Narrow"), QStringLiteral("Narrow")),
        window(4, QRect(10, 10, 80, 80), QStringLiteral("Small"), QStringLiteral("Just big enough")),
        window(5, QRect(10, 10, 400, 300), QStringLiteral("Untitled"), QString()),
        dock,
        window(7, QRect(10, 10, 400, 300), QStringLiteral("nuvaro"), QStringLiteral("Control bar"), ownPid),
        window(8, QRect(10, 10, 900, 600), QStringLiteral("nuvaro"), QStringLiteral("Nuvaro"), ownPid),
        // Another program's window with the same number as nothing of ours.
        window(9, QRect(10, 10, 400, 300), QStringLiteral(""), QStringLiteral("Line\nbreak")),
    };
    // Says yes to 9 as well, although that window has pid 1. It must still be listed, which shows
    // that the panel check counts only for windows of our own process.
    const auto isPanel = [](std::uint32_t id) { return id == 7 || id == 9; };

    const QVariantList targets = CaptureEngine::targetsFrom(content, ownPid, isPanel);
    // Displays come first, then windows in their given order. Owner and title are joined by a
    // dash, but "Editor" appears once because both are equal, and window 9 shows its title alone
    // because its owner is empty. The line break in that title becomes a space.
    EXPECT_EQ(names(targets), (QStringList{QStringLiteral("Built-in Display"), QStringLiteral("Display 2"),
                                           QStringLiteral("Editor"), QStringLiteral("Sheets — Budget"),
                                           QStringLiteral("Small — Just big enough"),
                                           QStringLiteral("nuvaro — Nuvaro"), QStringLiteral("Line break")}));
    EXPECT_EQ(targets.at(1).toMap(), (QVariantMap{{QStringLiteral("type"), QStringLiteral("display")},
                                                  {QStringLiteral("id"), qint64(22)},
                                                  {QStringLiteral("name"), QStringLiteral("Display 2")},
                                                  {QStringLiteral("width"), qint64(1920)},
                                                  {QStringLiteral("height"), qint64(1080)}}));
    EXPECT_EQ(targets.at(2).toMap(), (QVariantMap{{QStringLiteral("type"), QStringLiteral("window")},
                                                  {QStringLiteral("id"), qint64(1)},
                                                  {QStringLiteral("name"), QStringLiteral("Editor")},
                                                  {QStringLiteral("width"), qint64(300)},
                                                  {QStringLiteral("height"), qint64(200)}}));

    // At twice the scale the list's pixels are half as many points: 161
    // pixels are 80.5 points, listed as 80, and 158 pixels go.
    content.windows = {window(1, QRect(0, 0, 161, 160), QStringLiteral("A"), QStringLiteral("a")),
                       window(2, QRect(0, 0, 158, 400), QStringLiteral("B"), QStringLiteral("b"))};
    // Without displays the result holds windows only, so its size shows directly that one of the
    // two was dropped.
    content.displays.clear();
    const QVariantList scaled = CaptureEngine::targetsFrom(content, ownPid, isPanel, 2.0);
    ASSERT_EQ(scaled.size(), 1);
    EXPECT_EQ(scaled.front().toMap().value(QStringLiteral("width")).toLongLong(), 80);
}

// Both windows belong to this process, so the pid alone cannot tell them apart. Only the panel is
// registered with the shared exclusion, and that has to happen before the list is requested.
TEST(CaptureEngine, TheLiveListHasOurMainWindowButNotOurPanels)
{
    QWidget main;
    main.setWindowTitle(QStringLiteral("Nuvaro Library"));
    main.setGeometry(100, 100, 500, 400);
    main.show();
    auto panel = nuvaro::test::colouredWindow(Qt::red, QRect(700, 100, 300, 200));
    panel->setWindowTitle(QStringLiteral("Capture overlay"));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
    CaptureExclusion::shared().add(static_cast<std::uint32_t>(panel->winId()));
    QTest::qWait(200);

    const Result<QVariantList, RecorderError> targets = listTargets();
    ASSERT_TRUE(targets.ok());
    bool mainListed = false;
    for (const QVariant& entry : targets.value()) {
        const QVariantMap target = entry.toMap();
        EXPECT_NE(target.value(QStringLiteral("id")).toLongLong(), qint64(panel->winId()));
        if (target.value(QStringLiteral("id")).toLongLong() == qint64(main.winId())) {
            mainListed = true;
            // Only the end is compared because the name may begin with the owner, as in the
            // hand-built list above.
            EXPECT_TRUE(target.value(QStringLiteral("name")).toString().endsWith(QStringLiteral("Nuvaro Library")));
        }
    }
    EXPECT_TRUE(mainListed);
    EXPECT_EQ(targets.value().front().toMap().value(QStringLiteral("type")).toString(), QStringLiteral("display"));

    // The frame in bottom-left space: the screen is 1080 points high.
    const std::optional<QRectF> frame = CaptureEngine::windowFrame(static_cast<std::uint32_t>(main.winId()));
    ASSERT_TRUE(frame.has_value());
    // The outer geometry includes any frame a window manager adds, and that is the rectangle
    // windowFrame is compared with. For an undecorated window at y 100 and 400 high, the bottom
    // edge would be at 1080 - 100 - 400 = 580.
    const QRect outer = main.frameGeometry();
    EXPECT_EQ(*frame, QRectF(outer.x(), 1080 - outer.y() - outer.height(), outer.width(), outer.height()));
    // An id that matches no window gives no value, not an empty rectangle.
    EXPECT_FALSE(CaptureEngine::windowFrame(0x7ffffff0).has_value());
}

TEST(CaptureEngine, AccessIsAnsweredBeforeTheCallReturnsFromWhatWorksNow)
{
    nuvaro::test::PrivatePulse pulse;
    ASSERT_FALSE(pulse.server().isEmpty());
    QTemporaryDir noCamera;
    QTemporaryDir withCamera;
    // An empty ordinary file is enough here: the broker's camera answer turns to granted once the
    // folder holds a readable video0.
    QFile node(withCamera.filePath(QStringLiteral("video0")));
    ASSERT_TRUE(node.open(QIODevice::WriteOnly));
    node.close();

    const auto cameraIn = [](const QString& folder) {
        PermissionBroker::Config config;
        config.deviceFolder = folder;
        return config;
    };
    const auto soundAt = [](const QByteArray& server) {
        PermissionBroker::Config config;
        config.pulseServer = server;
        return config;
    };
    // Each media type appears once granted and once refused. A config sets only the field its type
    // depends on and leaves the rest at their defaults.
    const struct {
        CaptureEngine::MediaType type;
        PermissionBroker::Config config;
        bool granted;
    } cases[] = {
        {CaptureEngine::MediaType::Video, cameraIn(noCamera.path()), false},
        {CaptureEngine::MediaType::Video, cameraIn(withCamera.path()), true},
        {CaptureEngine::MediaType::Audio, soundAt(pulse.server()), true},
        {CaptureEngine::MediaType::Audio, soundAt(pulse.deadServer()), false},
    };
    for (const auto& c : cases) {
        std::optional<bool> answer;
        CaptureEngine::requestAccess(c.type, [&answer](bool granted) { answer = granted; }, PermissionBroker(c.config));
        // There is no wait before this check on purpose: an answer that came later through the
        // event loop would fail here.
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(*answer, c.granted);
    }
    // This machine has no readable camera node.
    std::optional<bool> camera;
    // Uses the default broker. The result is compared with what a fresh broker reports, so the
    // check follows the machine it runs on.
    CaptureEngine::requestAccess(CaptureEngine::MediaType::Video, [&camera](bool granted) { camera = granted; });
    ASSERT_TRUE(camera.has_value());
    EXPECT_EQ(*camera, PermissionBroker().camera().granted);
}

TEST(CaptureEngine, DevicesAreTheBrokersCamerasAndTheSourcesThatAreNotMonitors)
{
    nuvaro::test::PrivatePulse pulse;
    ASSERT_TRUE(pulse.addMicrophone());
    // Exactly one entry is expected, so a monitor source showing up in the list would fail the
    // size check.
    const std::vector<CaptureDevice> microphones = CaptureEngine::microphones({pulse.server()});
    ASSERT_EQ(microphones.size(), 1u);
    EXPECT_EQ(microphones.front().uniqueId, QStringLiteral("mic_in"));
    // The dead server yields an empty list, so callers see no microphones and not an error.
    EXPECT_TRUE(CaptureEngine::microphones({pulse.deadServer(), std::chrono::milliseconds(300)}).empty());

    nuvaro::platform::camera::CameraBroker broker;
    // Checked before registering, so the single camera found afterwards can only be the synthetic
    // one.
    EXPECT_TRUE(CaptureEngine::cameras(broker).empty());
    broker.registerSyntheticDevice({QStringLiteral("synthetic:test"), QStringLiteral("Test Camera")},
                                   nuvaro::platform::camera::CameraBroker::testPattern());
    EXPECT_EQ(CaptureEngine::cameras(broker),
              (std::vector<CaptureDevice>{{QStringLiteral("synthetic:test"), QStringLiteral("Test Camera")}}));
}

TEST(CaptureEngineOnTwoMonitors, AScreenshotTakesTheMonitorUnderThePointerOrNothingWhileAnAreaIsChosen)
{
    CaptureEngine engine;
    const auto screens = engine.screens().screens();
    ASSERT_EQ(screens.size(), 2u);
    auto green = nuvaro::test::colouredWindow(Qt::green, QRect(1280, 0, 1024, 768), true);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(green.get()));
    XProbe probe;
    // x 1500 is past 1280, so the pointer is on the second monitor. The size of 1024 by 768
    // expected below belongs to that monitor alone.
    probe.movePointer(QPoint(1500, 300));
    QTest::qWait(200);

    // There are three layers: the outer optional tells whether the callback ran, the inner one
    // whether there is a picture at all, and the Result whether taking it worked. An empty shot
    // therefore still fills the outer optional.
    std::optional<Shot> whole;
    engine.takeScreenshot(false, [&](const Shot& shot) { whole = shot; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return whole.has_value(); }, 10000));
    ASSERT_TRUE(whole->has_value());
    ASSERT_TRUE((*whole)->ok()) << qPrintable((*whole)->error().message());
    const QImage image((*whole)->value().path, "PNG");
    EXPECT_EQ(image.size(), QSize(1024, 768));
    EXPECT_EQ(image.pixelColor(500, 400), QColor(Qt::green));

    // While an area is chosen: nothing, at once, and no second selector.
    std::optional<Shot> area;
    // This request stays open until the selector is cancelled further down, and it is what makes
    // the next one busy.
    engine.takeScreenshot(true, [&](const Shot& shot) { area = shot; });
    ASSERT_TRUE(engine.areaSelector().isActive());
    EXPECT_EQ(engine.areaSelector().views().size(), 2u);
    EXPECT_EQ(engine.areaSelector().views().front()->hint(), engine.labels().areaHint);
    std::optional<Shot> busy;
    engine.takeScreenshot(false, [&](const Shot& shot) { busy = shot; });
    // Checked without waiting, because the refusal must arrive during the call itself. The
    // callback ran, but the shot inside is empty.
    ASSERT_TRUE(busy.has_value());
    EXPECT_FALSE(busy->has_value());
    EXPECT_EQ(engine.areaSelector().views().size(), 2u);

    // A cancelled area is no result, not a failure.
    engine.areaSelector().cancel();
    // Cancelling may deliver its answer through the event loop, hence the wait.
    ASSERT_TRUE(QTest::qWaitFor([&] { return area.has_value(); }, 5000));
    EXPECT_FALSE(area->has_value());
}

TEST(CaptureEngineOnTwoMonitors, ADraggedAreaOfTheSecondMonitorIsCaptured)
{
    CaptureEngine engine;
    EXPECT_TRUE(engine.isIdle());
    EXPECT_FALSE(engine.isActive());
    ASSERT_EQ(engine.screens().screens().size(), 2u);
    auto green = nuvaro::test::colouredWindow(Qt::green, QRect(1280, 0, 1024, 768), true);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(green.get()));
    // Set before the selector opens. The new text must reach both the status item and the view on
    // the second monitor.
    engine.setLabels(nuvaro::overlays::CaptureLabels{.areaHint = QStringLiteral("Pick an area")});
    EXPECT_EQ(engine.statusItem().labels().areaHint, QStringLiteral("Pick an area"));

    std::optional<Shot> area;
    engine.takeScreenshot(true, [&](const Shot& shot) { area = shot; });
    // The overlays have to be on screen before the button goes down, or the press would land on
    // the green window beneath them.
    ASSERT_TRUE(QTest::qWaitFor([&] { return engine.areaSelector().overlays().isShown(); }, 15000));
    EXPECT_EQ(engine.areaSelector().views().at(1)->hint(), QStringLiteral("Pick an area"));
    QTest::qWait(100);
    XProbe probe;
    probe.movePointer(QPoint(1380, 100));
    QTest::qWait(50);
    probe.button(true);
    QTest::qWait(50);
    // A stop halfway gives the drag a real movement between press and release. The full drag runs
    // from (1380, 100) to (1580, 200), which makes the 200 by 100 image expected below.
    probe.movePointer(QPoint(1480, 150));
    QTest::qWait(50);
    probe.movePointer(QPoint(1580, 200));
    QTest::qWait(50);
    probe.button(false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return area.has_value(); }, 10000));
    ASSERT_TRUE(area->has_value());
    ASSERT_TRUE((*area)->ok()) << qPrintable((*area)->error().message());
    const QImage image((*area)->value().path, "PNG");
    EXPECT_EQ(image.size(), QSize(200, 100));
    // The overlays were gone before the picture was taken.
    EXPECT_EQ(image.pixelColor(100, 50), QColor(Qt::green));
}
