/*
 * Runs a PermissionsModel against a ScriptedBroker whose answers the tests flip, and checks the
 * states, signals and stored request that follow. A model asks the broker by itself after
 * construction, and its answers arrive through the event loop, so the tests wait for a signal
 * before they read states. The usual path is to set broker flags, build a settled model with
 * makeModel, change a flag, refresh and settle again. The last two tests replace the program to
 * relaunch with a stub script and a missing file.
 */
#include "status/PermissionsModel.h"

#include "ScriptedBroker.h"
#include "platform/Defaults.h"
#include "support/LogCapture.h"

#include <QCoreApplication>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

using namespace nuvaro;
using status::PermissionKind;
using status::PermissionsModel;
using status::PermissionState;

namespace {

// The members build on each other in this order: the defaults file lies in `dir`, so it is
// declared after the folder and destroyed before it.
struct ModelTest : ::testing::Test {
    QTemporaryDir dir;
    platform::Defaults defaults{dir.filePath(QStringLiteral("defaults.json"))};
    std::shared_ptr<test::ScriptedBroker> broker = std::make_shared<test::ScriptedBroker>();

    std::unique_ptr<PermissionsModel> makeModel()
    {
        auto model = std::make_unique<PermissionsModel>(broker, defaults);
        settle(*model);
        return model;
    }
    // Waits for one whole refresh, notifications included.
    static void settle(PermissionsModel& model)
    {
        // The spy is made after the refresh has begun. That works because `refreshed` comes from
        // the event loop; a signal sent inside refresh() would be missed and the wait would run
        // out.
        QSignalSpy done(&model, &PermissionsModel::refreshed);
        ASSERT_TRUE(done.wait(5000));
    }
};

} // namespace

TEST_F(ModelTest, StatesComeFromTheProbesAndNotificationsLagOneAnswer)
{
    broker->microphone_ = true;
    broker->notifications_ = true;
    // Set before the model exists, so that its first notification question already stays pending
    // in the broker.
    broker->holdNotifications = true;
    PermissionsModel model(broker, defaults);
    // No event has been processed yet, so this reads the states from before the first answer.
    for (PermissionKind kind : status::allPermissionKinds)
        EXPECT_EQ(model.state(kind), PermissionState::CanPrompt);

    QSignalSpy changed(&model, &PermissionsModel::statesChanged);
    ASSERT_TRUE(changed.wait(5000));
    EXPECT_EQ(model.state(PermissionKind::Camera), PermissionState::NeedsSettings);
    EXPECT_EQ(model.state(PermissionKind::Microphone), PermissionState::Granted);
    EXPECT_EQ(model.state(PermissionKind::Screen), PermissionState::NeedsSettings);
    EXPECT_EQ(model.state(PermissionKind::Notifications), PermissionState::CanPrompt);
    EXPECT_EQ(model.help(PermissionKind::Camera), QStringLiteral("No camera was found."));
    EXPECT_TRUE(model.help(PermissionKind::Microphone).isEmpty());

    // Calls the waiting callback directly on this thread, so the new state can be read without
    // another wait. The count of 2 is one signal for the three probes and one for this late
    // answer.
    broker->releaseNotifications();
    EXPECT_EQ(model.state(PermissionKind::Notifications), PermissionState::Granted);
    EXPECT_EQ(changed.count(), 2);
}

TEST_F(ModelTest, OnlyRealChangesArePublished)
{
    auto model = makeModel();
    // Attached after the first refresh has settled, so the change from the initial states is not
    // counted.
    QSignalSpy changed(model.get(), &PermissionsModel::statesChanged);
    model->refresh();
    settle(*model);
    EXPECT_EQ(changed.count(), 0);

    broker->screen_ = true;
    model->refresh();
    settle(*model);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(model->state(PermissionKind::Screen), PermissionState::Granted);
}

TEST_F(ModelTest, RequiredMeansScreenAndMicrophoneOnly)
{
    struct Case {
        bool camera, microphone, screen, notifications, required;
    };
    // The first two rows each lack one required permission while everything else is granted; the
    // third has just the required pair and must pass.
    for (const Case c : {Case{true, false, true, true, false}, Case{true, true, false, true, false},
                         Case{false, true, true, false, true}, Case{true, true, true, true, true}}) {
        broker->camera_ = c.camera;
        broker->microphone_ = c.microphone;
        broker->screen_ = c.screen;
        broker->notifications_ = c.notifications;
        auto model = makeModel();
        EXPECT_EQ(model->requiredGranted(), c.required);
        EXPECT_EQ(status::requiredPermissionsGranted(*broker), c.required);
    }
}

TEST_F(ModelTest, ActDoesNothingWhenGrantedAndShowsHelpWhenMissing)
{
    broker->screen_ = true;
    auto model = makeModel();
    // The broker counts calls of screen(), so a refresh started by act() would raise this number
    // within the wait below.
    const int probes = broker->probes;
    QSignalSpy help(model.get(), &PermissionsModel::helpShownChanged);
    model->act(PermissionKind::Screen);
    QTest::qWait(50);
    EXPECT_EQ(broker->probes, probes);
    EXPECT_EQ(help.count(), 0);

    model->act(PermissionKind::Camera);
    EXPECT_TRUE(model->helpShown(PermissionKind::Camera));
    EXPECT_FALSE(model->helpShown(PermissionKind::Screen));
    EXPECT_EQ(help.count(), 1);
}

TEST_F(ModelTest, AScreenRequestIsRememberedAcrossModels)
{
    PermissionsModel first(broker, defaults);
    // Before its first answer the screen row can still be asked for.
    first.act(PermissionKind::Screen);
    EXPECT_TRUE(first.screenRequested());
    settle(first);
    EXPECT_TRUE(first.showRelaunchNote());

    // The two models share the broker and the defaults, not the request itself; the note goes away
    // once the screen is granted.
    auto second = makeModel();
    EXPECT_TRUE(second->screenRequested());
    EXPECT_TRUE(second->showRelaunchNote());
    broker->screen_ = true;
    second->refresh();
    settle(*second);
    EXPECT_FALSE(second->showRelaunchNote());
}

TEST_F(ModelTest, PollingRefreshesEverySecondUntilStopped)
{
    auto model = makeModel();
    model->startPolling();
    QSignalSpy changed(model.get(), &PermissionsModel::statesChanged);
    broker->microphone_ = true;
    ASSERT_TRUE(changed.wait(3000));
    model->stopPolling();
    EXPECT_FALSE(model->polling());
    const int probes = broker->probes;
    // Longer than the one-second period, so a timer still running would probe at least once.
    QTest::qWait(1500);
    EXPECT_EQ(broker->probes, probes);
}

TEST_F(ModelTest, AnswersAfterTheModelIsGoneAreDropped)
{
    broker->holdNotifications = true;
    {
        PermissionsModel model(broker, defaults);
        QSignalSpy changed(&model, &PermissionsModel::statesChanged);
        ASSERT_TRUE(changed.wait(5000));
    }
    // The broker holds the context in a QPointer and skips the callback when that object is gone.
    broker->releaseNotifications();
    // A refresh still on the worker when the model goes.
    { PermissionsModel model(broker, defaults); }
    QTest::qWait(100);
}

TEST_F(ModelTest, RelaunchStartsTheProgramWithReplaceAndQuits)
{
    const QString stub = dir.filePath(QStringLiteral("stub"));
    const QString args = dir.filePath(QStringLiteral("args"));
    QFile script(stub);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write(QStringLiteral("#!/bin/sh\necho \"$@\" > '%1'\n").arg(args).toUtf8());
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    auto model = makeModel();
    model->setRelaunchProgram(stub);
    // Queued so that it runs inside exec(): a quit before the event loop starts has no effect. The
    // 5 s timer exits with 7, which tells a relaunch that never quits from the expected 0.
    QTimer::singleShot(0, model.get(), [&] { model->relaunch(); });
    QTimer::singleShot(5000, [] { QCoreApplication::exit(7); });
    EXPECT_EQ(QCoreApplication::exec(), 0);
    // The stub is a process of its own and may write its arguments after exec() has returned.
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(args); }, 5000));
    QFile written(args);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll().trimmed(), "--replace");
}

TEST_F(ModelTest, AFailedRelaunchIsLoggedAndKeepsRunning)
{
    test::LogCapture log;
    auto model = makeModel();
    model->setRelaunchProgram(dir.filePath(QStringLiteral("missing")));
    bool quit = false;
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, [&] { quit = true; });
    model->relaunch();
    QTest::qWait(50);
    EXPECT_FALSE(quit);
    EXPECT_TRUE(log.contains(QStringLiteral("app"), QStringLiteral("relaunch failed: ")));
}
