/*
 * Checks what PermissionBroker answers for screen, input control, microphone, camera and
 * notifications: a granted flag, with a reason when it is refused. A Config points the broker at a
 * display, sound server or device folder chosen by the test, so refusals can be brought about at
 * will. Most answers are returned directly, but notifications() answers later through a callback
 * bound to a context object, which needs a running event loop. Environment variables changed here
 * stay changed for the rest of the process.
 */
#include "platform/desktop/PermissionBroker.h"

#include "support/BareSessionBus.h"
#include "support/PrivatePulse.h"

#include <QFile>
#include <QObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <optional>

using nuvaro::platform::PermissionBroker;
using nuvaro::platform::ProbeAnswer;

namespace {

// Starts from the default Config and lets edit change only the field under test, so the rest
// behaves as in a broker built without one.
PermissionBroker brokerWith(auto&& edit)
{
    PermissionBroker::Config config;
    edit(config);
    return PermissionBroker(config);
}

// Turns the callback into a return value by running the event loop for up to 5 s; an empty
// optional means no answer came. The context ends with this function, so a later answer is dropped
// and does not reach the local variable.
std::optional<ProbeAnswer> askNotifications(const PermissionBroker& broker)
{
    QObject context;
    std::optional<ProbeAnswer> answer;
    broker.notifications(&context, [&](ProbeAnswer a) { answer = a; });
    (void)QTest::qWaitFor([&] { return answer.has_value(); }, 5000);
    return answer;
}

} // namespace

TEST(PermissionBroker, ScreenAndInputControlNeedAnXDisplay)
{
    PermissionBroker here;
    EXPECT_TRUE(here.screen().granted) << here.screen().reason.toStdString();
    EXPECT_TRUE(here.inputControl().granted) << here.inputControl().reason.toStdString();

    const auto nowhere = brokerWith([](auto& c) { c.display = ":987"; });
    EXPECT_FALSE(nowhere.screen().granted);
    EXPECT_FALSE(nowhere.screen().reason.isEmpty());
    EXPECT_FALSE(nowhere.inputControl().granted);

    // The same broker granted both a moment ago, so it has to look at this variable on each
    // question and not remember it from its construction.
    qputenv("WAYLAND_DISPLAY", "wayland-0");
    EXPECT_TRUE(here.screen().reason.contains(QLatin1String("Wayland")));
    EXPECT_FALSE(here.inputControl().granted);
}

TEST(PermissionBroker, MicrophoneAsksTheSoundServerWithoutStartingOne)
{
    nuvaro::test::PrivatePulse pulse;
    ASSERT_FALSE(pulse.server().isEmpty());
    EXPECT_TRUE(brokerWith([&](auto& c) { c.pulseServer = pulse.server(); }).microphone().granted);

    const auto dead = brokerWith([&](auto& c) { c.pulseServer = pulse.deadServer(); }).microphone();
    EXPECT_FALSE(dead.granted);
    EXPECT_FALSE(dead.reason.isEmpty());

    // With no server named and none running, libpulse must not autospawn one.
    QTemporaryDir runtime;
    // Both runtime variables lead to an empty folder and PULSE_SERVER is removed, so libpulse
    // finds no running server by its default lookup.
    qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
    qputenv("PULSE_RUNTIME_PATH", runtime.path().toUtf8());
    qunsetenv("PULSE_SERVER");
    EXPECT_FALSE(PermissionBroker().microphone().granted);
    // A PulseAudio daemon writes its "pid" file into the runtime folder, so a missing file shows
    // that none was started.
    EXPECT_FALSE(QFile::exists(runtime.filePath(QStringLiteral("pid"))));
}

TEST(PermissionBroker, CameraNeedsANodeThisUserMayRead)
{
    struct Case {
        const char* what;
        // File names to create, with their octal permission bits: 0200 lets only the owner write,
        // 0444 lets everybody read.
        QList<std::pair<QString, mode_t>> nodes;
        bool granted;
        const char* reasonPart;
    };
    const Case cases[] = {
        {"no nodes", {}, false, "No camera was found."},
        {"other names only", {{"video", 0644}, {"videoX", 0644}, {"media0", 0644}}, false, "No camera was found."},
        {"readable node", {{"video0", 0644}}, true, ""},
        // Tests run as root, where open() ignores the bits: the probe must not.
        {"node without read bits", {{"video0", 0200}}, false, "video"},
        {"one of two readable", {{"video0", 0}, {"video1", 0444}}, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new folder for each row, so files of one row cannot grant the next.
        QTemporaryDir dev;
        for (const auto& [name, mode] : c.nodes) {
            QFile file(dev.filePath(name));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.close();
            // The mode is set after the file is closed, which makes it exact whatever the umask
            // is.
            ASSERT_EQ(chmod(QFile::encodeName(file.fileName()).constData(), mode), 0);
        }
        const auto answer = brokerWith([&](auto& cfg) { cfg.deviceFolder = dev.path(); }).camera();
        EXPECT_EQ(answer.granted, c.granted);
        EXPECT_TRUE(answer.reason.contains(QLatin1String(c.reasonPart))) << answer.reason.toStdString();
    }
}

TEST(PermissionBroker, NotificationsAskWhetherAServerOwnsTheName)
{
    const auto onSession = askNotifications(PermissionBroker());
    ASSERT_TRUE(onSession);
    EXPECT_TRUE(onSession->granted);

    nuvaro::test::BareSessionBus bare;
    ASSERT_FALSE(bare.address().isEmpty());
    const auto bus = QDBusConnection::connectToBus(bare.address(), QStringLiteral("bare"));
    const auto alone = askNotifications(PermissionBroker(PermissionBroker::Config{}, bus));
    ASSERT_TRUE(alone);
    EXPECT_FALSE(alone->granted);
    EXPECT_FALSE(alone->reason.isEmpty());

    // A context gone before the answer takes the answer with it.
    bool called = false;
    {
        QObject context;
        PermissionBroker().notifications(&context, [&](ProbeAnswer) { called = true; });
    }
    // Runs the event loop long enough for a reply still under way to arrive and show itself.
    QTest::qWait(200);
    EXPECT_FALSE(called);
}
