// Every capture action and hot key reaches its one collaborator; the
// recording ones only while idle with no picker open.

#include "ScriptedHub.h"

#include "status/CaptureMenu.h"

#include <QTest>

namespace {

using nuvaro::status::CaptureHotkey;
using nuvaro::status::CaptureMenu;
using nuvaro::status::CaptureMenuAction;
using A = CaptureMenuAction;

class CaptureDispatch : public nuvaro::test::ScriptedHub {};

QString joined(const QStringList& calls) { return calls.join(QStringLiteral("; ")); }

TEST_F(CaptureDispatch, EachActionReachesItsCollaborator)
{
    const QString startDisplay =
        QStringLiteral("closePanel; countdownSounds 1; access audio; access video; start display 11");
    const struct {
        A action;
        QString calls;
    } rows[] = {
        {A::RecordPanel, QStringLiteral("showPanel tiles")},
        {A::RecordDisplay, QStringLiteral("showPanel display")},
        {A::RecordWindow, QStringLiteral("showPanel window")},
        {A::RecordArea, QStringLiteral("showPanel area")},
        {A::StartRecording, startDisplay},
        {A::Stop, QStringLiteral("stop")},
        {A::Restart, QStringLiteral("restart")},
        {A::TogglePause, QStringLiteral("togglePause")},
        {A::RecordByHand, QStringLiteral("handFlow")},
        {A::CaptureDisplay, QStringLiteral("screenshot 0")},
        {A::CaptureArea, QStringLiteral("screenshot 1")},
        {A::OpenLibrary, QStringLiteral("library -")},
        {A::OpenDrive, QStringLiteral("drive 12")},
        {A::ToggleDriveSync, QStringLiteral("drive 13")},
        {A::DriveSettings, QStringLiteral("drive 14")},
        {A::GetMoreStorage, QStringLiteral("storage")},
        {A::ToggleHandControl, QStringLiteral("toggleHandControl")},
        {A::HandControlSettings, QStringLiteral("activate; settings Hand Control")},
        // The assistant is not built yet: a log line and nothing else.
        {A::OpenKova, QString()},
        {A::ToggleKovaOrb, QString()},
        {A::Settings, QStringLiteral("activate; settings -")},
        {A::CheckForUpdates, QStringLiteral("activate; checkForUpdates")},
        {A::OpenApp, QStringLiteral("activate; openApp")},
        {A::Quit, QStringLiteral("quit")},
    };
    hub->onDriveAction = [this](A action) { log(QStringLiteral("drive %1").arg(static_cast<int>(action))); };
    hub->onOpenStorage = [this] { log(QStringLiteral("storage")); };
    for (const auto& row : rows) {
        hub->perform(row.action);
        EXPECT_EQ(joined(take()), row.calls) << "action " << static_cast<int>(row.action);
    }
    EXPECT_EQ(started.size(), 1u);

    // Without the owner's callbacks the drive and storage actions do nothing.
    hub->onDriveAction = nullptr;
    hub->onOpenStorage = nullptr;
    for (A action : {A::OpenDrive, A::ToggleDriveSync, A::DriveSettings, A::GetMoreStorage})
        hub->perform(action);
    EXPECT_TRUE(take().isEmpty());
}

TEST_F(CaptureDispatch, RecordingActionsWaitForIdleAndNoOpenPicker)
{
    const struct {
        const char* name;
        bool idle, picker, selector;
    } blocked[] = {{"recording", false, false, false},
                   {"picker open", true, true, false},
                   {"area selector open", true, false, true}};
    for (const auto& row : blocked) {
        idle = row.idle;
        pickerBusy = row.picker;
        selectorBusy = row.selector;
        for (A action : {A::RecordPanel, A::RecordDisplay, A::RecordWindow, A::RecordArea, A::StartRecording,
                         A::RecordByHand})
            hub->perform(action);
        hub->hotkey(CaptureHotkey::RecordWindow);
        EXPECT_TRUE(take().isEmpty()) << row.name;
        // The engine's own actions pass unguarded.
        for (A action : {A::Stop, A::Restart, A::TogglePause})
            hub->perform(action);
        hub->hotkey(CaptureHotkey::StopRecording);
        EXPECT_EQ(joined(take()), QStringLiteral("stop; restart; togglePause; stop")) << row.name;
    }
}

TEST_F(CaptureDispatch, MissingPermissionsAskFirst)
{
    granted = false;
    hub->perform(A::RecordDisplay);
    EXPECT_EQ(joined(take()), QStringLiteral("activate; permissions; showPanel display"));

    permissionsAnswer = false;
    hub->perform(A::RecordDisplay);
    hub->perform(A::StartRecording);
    EXPECT_EQ(joined(take()), QStringLiteral("activate; permissions; closePanel; activate; permissions"));

    // The hand flow opens the panel instead, which asks for them.
    permissionsAnswer = true;
    hub->perform(A::RecordByHand);
    EXPECT_EQ(joined(take()), QStringLiteral("activate; permissions; showPanel tiles"));

    // A permissions window answering after the hub is gone does nothing.
    permissionsAnswer.reset();
    std::function<void(bool)> late;
    services.presentPermissions = [&late](std::function<void(bool)> done) { late = std::move(done); };
    hub = std::make_unique<nuvaro::capture::DesktopCapture>(services);
    hub->perform(A::RecordPanel);
    ASSERT_TRUE(late);
    hub.reset();
    take();
    late(true);
    EXPECT_TRUE(take().isEmpty());
}

TEST_F(CaptureDispatch, HotKeysStartFromTheSavedChoiceWithoutThePanel)
{
    // Alt-Shift-2 when idle: the window picker, never the panel.
    hub->hotkey(CaptureHotkey::RecordWindow);
    EXPECT_EQ(joined(take()), QStringLiteral("closePanel; pick window|Hover a window and click to record it · Esc to "
                                             "cancel|Select this window"));
    // … and again while that picker is open: nothing.
    pickerBusy = true;
    hub->hotkey(CaptureHotkey::RecordWindow);
    EXPECT_TRUE(take().isEmpty());
    pickerBusy = false;

    hub->hotkey(CaptureHotkey::RecordDisplay);
    EXPECT_EQ(joined(take()),
              QStringLiteral("closePanel; countdownSounds 1; access audio; access video; start display 11"));
    hub->hotkey(CaptureHotkey::CaptureDisplay);
    hub->hotkey(CaptureHotkey::CaptureArea);
    EXPECT_EQ(joined(take()), QStringLiteral("screenshot 0; screenshot 1"));
}

TEST_F(CaptureDispatch, DrivePausedIsFalseUntilSetThenSharedWithTheMenus)
{
    CaptureMenu::drivePaused = [] { return false; };
    EXPECT_FALSE(hub->drivePaused());
    bool paused = true;
    hub->setDrivePaused([&paused] { return paused; });
    EXPECT_TRUE(hub->drivePaused());
    EXPECT_TRUE(CaptureMenu::drivePaused());
    paused = false;
    EXPECT_FALSE(CaptureMenu::drivePaused());
    CaptureMenu::drivePaused = [] { return false; };
}

} // namespace
