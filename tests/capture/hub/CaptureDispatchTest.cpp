// Every capture action and hot key reaches its one collaborator; the
// recording ones only while idle with no picker open.

#include "ScriptedHub.h"
#include "support/LogCapture.h"
#include "support/UrlCatcher.h"

#include "status/CaptureMenu.h"

#include <QDesktopServices>
#include <QTest>

namespace {

using nuvaro::status::CaptureHotkey;
using nuvaro::status::CaptureMenu;
using nuvaro::status::CaptureMenuAction;
using A = CaptureMenuAction;

// Adds nothing to the scripted world it inherits; the type only gives these tests a suite name of
// their own.
class CaptureDispatch : public nuvaro::test::ScriptedHub {};

// One hub serves the whole table. Each take() drains the log, so a row sees only the calls its own
// action caused, and an action that also touched a second collaborator would show up as extra text
// in the same row.
TEST_F(CaptureDispatch, EachActionReachesItsCollaborator)
{
    // The order is part of the expectation: the panel closes and the sounds are set before access
    // is asked for, audio before video, and the recorder starts last, on display 11.
    const QString startDisplay =
        QStringLiteral("closePanel; countdownSounds 1; access audio; access video; start display 11");
    const struct {
        A action;
        // Calls logged by one action, joined with "; " in the order they happened. An empty string
        // means the action must log nothing.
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
        // On the open panel, through hand seams this world leaves unset
        // (HandSignsTest scripts them).
        {A::RecordByHand, QString()},
        {A::CaptureDisplay, QStringLiteral("screenshot 0")},
        {A::CaptureArea, QStringLiteral("screenshot 1")},
        {A::OpenLibrary, QStringLiteral("library -")},
        {A::OpenDrive, QStringLiteral("drive 12")},
        {A::ToggleDriveSync, QStringLiteral("drive 13")},
        {A::DriveSettings, QStringLiteral("drive 14")},
        {A::GetMoreStorage, QStringLiteral("storage")},
        {A::ToggleHandControl, QStringLiteral("toggleHandControl")},
        {A::HandControlSettings, QStringLiteral("activate; settings Hand Control")},
        {A::OpenKova, QStringLiteral("assistant 18")},
        {A::ToggleKovaOrb, QStringLiteral("assistant 19")},
        {A::Settings, QStringLiteral("activate; settings -")},
        {A::CheckForUpdates, QStringLiteral("activate; checkForUpdates")},
        {A::OpenApp, QStringLiteral("activate; openApp")},
        {A::Quit, QStringLiteral("quit")},
    };
    // The log holds the enumerator's integer value, so "drive 12" in the table pins OpenDrive to
    // 12 and "assistant 18" pins OpenKova to 18. Inserting an enumerator ahead of them shifts
    // these numbers and the rows have to follow.
    hub->onDriveAction = [this](A action) { log(QStringLiteral("drive %1").arg(static_cast<int>(action))); };
    hub->onOpenStorage = [this] { log(QStringLiteral("storage")); };
    hub->onAssistantAction = [this](A action) { log(QStringLiteral("assistant %1").arg(static_cast<int>(action))); };
    for (const auto& row : rows) {
        hub->perform(row.action);
        EXPECT_EQ(joined(take()), row.calls) << "action " << static_cast<int>(row.action);
    }
    // Just the StartRecording row may start the recorder. RecordDisplay, RecordWindow and
    // RecordArea open the panel on their page instead, so a count of 2 would mean one of them
    // skipped it.
    EXPECT_EQ(started.size(), 1u);

    // Without the owner's callbacks the drive, storage and assistant
    // actions do nothing (the assistant's say so in the log).
    hub->onDriveAction = nullptr;
    hub->onOpenStorage = nullptr;
    hub->onAssistantAction = nullptr;
    // Has to exist before the loop below runs, because the two log checks read what it caught
    // while the actions were performed.
    nuvaro::test::LogCapture logged;
    for (A action : {A::OpenDrive, A::ToggleDriveSync, A::DriveSettings, A::GetMoreStorage, A::OpenKova,
                     A::ToggleKovaOrb})
        hub->perform(action);
    // Covers all six actions at once: with the callbacks cleared, none may fall through to another
    // collaborator, nor call an empty std::function, which would throw.
    EXPECT_TRUE(take().isEmpty());
    EXPECT_TRUE(logged.contains(QStringLiteral("app"), QStringLiteral("capture: no assistant; ignored openKova")));
    EXPECT_TRUE(logged.contains(QStringLiteral("app"), QStringLiteral("capture: no assistant; ignored toggleKovaOrb")));
}

// Two halves for each blocked state: the actions that begin a recording must vanish without a
// trace, while those that steer a running one still get through.
TEST_F(CaptureDispatch, RecordingActionsWaitForIdleAndNoOpenPicker)
{
    // Each row leaves a single reason to refuse. The two picker rows keep idle true, so a guard
    // that looked at idle alone would let them through and fail here.
    const struct {
        const char* name;
        bool idle, picker, selector;
    } blocked[] = {{"recording", false, false, false},
                   {"picker open", true, true, false},
                   {"area selector open", true, false, true}};
    for (const auto& row : blocked) {
        // All three flags are written on every round, so nothing carries over from the row before.
        idle = row.idle;
        pickerBusy = row.picker;
        selectorBusy = row.selector;
        for (A action : {A::RecordPanel, A::RecordDisplay, A::RecordWindow, A::RecordArea, A::StartRecording,
                         A::RecordByHand})
            hub->perform(action);
        // The hot key takes its own entry point into the hub, so its guard is exercised separately
        // from that of perform().
        hub->hotkey(CaptureHotkey::RecordWindow);
        EXPECT_TRUE(take().isEmpty()) << row.name;
        // The engine's own actions pass unguarded.
        for (A action : {A::Stop, A::Restart, A::TogglePause})
            hub->perform(action);
        // Accounts for the second "stop" in the expected text; the first one comes from the Stop
        // action in the loop above.
        hub->hotkey(CaptureHotkey::StopRecording);
        EXPECT_EQ(joined(take()), QStringLiteral("stop; restart; togglePause; stop")) << row.name;
    }
}

// Runs the permission step through its outcomes in turn: granted, refused, and answered too late.
TEST_F(CaptureDispatch, MissingPermissionsAskFirst)
{
    // Access is missing from here to the end of the test; what changes is how the permissions
    // window answers. The first round is answered yes, so the panel opens after it.
    granted = false;
    hub->perform(A::RecordDisplay);
    EXPECT_EQ(joined(take()), QStringLiteral("activate; permissions; showPanel display"));

    // A refusal ends the action at the window. RecordDisplay logs "activate; permissions" with no
    // showPanel, and StartRecording closes the panel first, then asks, and never reaches "start".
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
    // Keeps the callback instead of answering it, which leaves the request open for as long as the
    // test wants.
    services.presentPermissions = [&late](std::function<void(bool)> done) { late = std::move(done); };
    // The hub is built again after the seam is swapped, so that it works with the window that
    // holds its answer back.
    hub = std::make_unique<nuvaro::capture::DesktopCapture>(services);
    hub->perform(A::RecordPanel);
    // Stops the test if the window was not asked for, since calling the empty function further
    // down would throw.
    ASSERT_TRUE(late);
    hub.reset();
    // Drops whatever was logged up to the hub's destruction, so the last check sees only what the
    // late answer causes.
    take();
    late(true);
    EXPECT_TRUE(take().isEmpty());
}

// Hot keys go straight to a picker, a recording or a screenshot; no showPanel may appear in any of
// the expected texts.
TEST_F(CaptureDispatch, HotKeysStartFromTheSavedChoiceWithoutThePanel)
{
    // Alt-Shift-2 when idle: the window picker, never the panel.
    hub->hotkey(CaptureHotkey::RecordWindow);
    // A pick is logged as its kind, the hint and the button label, separated by "|".
    EXPECT_EQ(joined(take()), QStringLiteral("closePanel; pick window|Hover a window and click to record it · Esc to "
                                             "cancel|Select this window"));
    // … and again while that picker is open: nothing.
    pickerBusy = true;
    hub->hotkey(CaptureHotkey::RecordWindow);
    EXPECT_TRUE(take().isEmpty());
    pickerBusy = false;

    hub->hotkey(CaptureHotkey::RecordDisplay);
    // The same sequence as the StartRecording action gives, with closePanel included although no
    // panel was opened here.
    EXPECT_EQ(joined(take()),
              QStringLiteral("closePanel; countdownSounds 1; access audio; access video; start display 11"));
    hub->hotkey(CaptureHotkey::CaptureDisplay);
    hub->hotkey(CaptureHotkey::CaptureArea);
    EXPECT_EQ(joined(take()), QStringLiteral("screenshot 0; screenshot 1"));
}

TEST_F(CaptureDispatch, DrivePausedIsFalseUntilSetThenSharedWithTheMenus)
{
    // The menus' callback is static and outlives each test, so it is put to a known answer before
    // the default is read.
    CaptureMenu::drivePaused = [] { return false; };
    EXPECT_FALSE(hub->drivePaused());
    bool paused = true;
    hub->setDrivePaused([&paused] { return paused; });
    EXPECT_TRUE(hub->drivePaused());
    EXPECT_TRUE(CaptureMenu::drivePaused());
    // The hub hands over the callback and not its result: flipping the local is seen by the menu
    // without a second setDrivePaused.
    paused = false;
    EXPECT_FALSE(CaptureMenu::drivePaused());
    // The callback set above refers to a local of this test, so it must be replaced before that
    // local goes out of scope.
    CaptureMenu::drivePaused = [] { return false; };
}

} // namespace

namespace {

using nuvaro::overlays::RecorderChoice;

TEST_F(CaptureDispatch, ThumbnailLinksOpenInTheAppElseInTheBrowser)
{
    nuvaro::test::UrlCatcher browser;
    // The file and nuvarodesktop schemes are caught too, so that a link opened by mistake lands in
    // the list below instead of starting a real program.
    for (const char* scheme : {"https", "http", "file", "nuvarodesktop"})
        QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &browser, "open");
    const QUrl link(QStringLiteral("https://app.nuvaro.test/s/abc"));

    QList<QUrl> inApp;
    hub->onOpenInApp = [&inApp](const QUrl& url) { inApp << url; };
    hub->openLink(link);
    // The app's handler takes precedence: with it set, the browser gets nothing.
    EXPECT_EQ(inApp, QList<QUrl>{link});
    EXPECT_TRUE(browser.opened.isEmpty());

    hub->onOpenInApp = nullptr;
    hub->openLink(link);
    hub->openLink(QUrl(QStringLiteral("http://app.nuvaro.test/s/def")));
    // Anything but a web link stays shut.
    hub->openLink(QUrl(QStringLiteral("file:///etc/passwd")));
    hub->openLink(QUrl(QStringLiteral("nuvarodesktop://x")));
    // Order and content both count: the https and http links arrive as given, and the two other
    // schemes are absent.
    EXPECT_EQ(browser.opened, (QList<QUrl>{link, QUrl(QStringLiteral("http://app.nuvaro.test/s/def"))}));
    // The handlers are registered for the whole application while the catcher lives only in this
    // test, so they come off before it is destroyed.
    for (const char* scheme : {"https", "http", "file", "nuvarodesktop"})
        QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
}

TEST_F(CaptureDispatch, ThePanelsPickerServices)
{
    // Every answer is appended as an optional, which keeps "answered with none" (one empty entry)
    // apart from "not answered" (no entry).
    std::vector<std::optional<std::uint32_t>> displays;
    std::vector<std::optional<RecorderChoice::PickedWindow>> windows;
    std::vector<std::optional<RecorderChoice::Area>> areas;

    hub->pickDisplayForPanel([&](auto id) { displays.push_back(id); });
    EXPECT_EQ(take().join(QLatin1Char(';')),
              QStringLiteral("pick display|Click the screen to record · Esc to go back|Record this screen"));
    // Plays the user's click. For a display only the id is passed on, so 22 arrives and the name
    // DP-2 is dropped; for a window both id and title are.
    pendingPick(Seams::Pick{QStringLiteral("display"), 22, QStringLiteral("DP-2")});
    hub->pickWindowForPanel([&](auto window) { windows.push_back(window); });
    EXPECT_EQ(take().join(QLatin1Char(';')),
              QStringLiteral("pick window|Hover a window and click to select it · Esc to cancel|Select this window"));
    pendingPick(Seams::Pick{QStringLiteral("window"), 0x400007, QStringLiteral("Editor")});
    // Emptied so that the cancel below can only answer the second window pick and not repeat the
    // first one's callback.
    pendingPick = nullptr;
    hub->pickWindowForPanel([&](auto window) { windows.push_back(window); });
    pendingPick(std::nullopt);
    EXPECT_EQ(displays, (std::vector<std::optional<std::uint32_t>>{22u}));
    EXPECT_EQ(windows, (std::vector<std::optional<RecorderChoice::PickedWindow>>{
                           RecorderChoice::PickedWindow{0x400007, QStringLiteral("Editor")}, std::nullopt}));

    const RecorderChoice::Area start{11, QRectF(0, 0, 100, 100)};
    hub->pickAreaForPanel(start, [&](auto area) { areas.push_back(area); });
    // The panel's current area has to reach the selector as its starting rectangle.
    EXPECT_EQ(areaInitial, start);
    pendingArea(RecorderChoice::Area{11, QRectF(5, 5, 50, 50)});
    EXPECT_EQ(areas.back(), (RecorderChoice::Area{11, QRectF(5, 5, 50, 50)}));

    // A busy picker answers none at once and opens nothing.
    take();
    pickerBusy = selectorBusy = true;
    hub->pickDisplayForPanel([&](auto id) { displays.push_back(id); });
    hub->pickWindowForPanel([&](auto window) { windows.push_back(window); });
    hub->pickAreaForPanel(start, [&](auto area) { areas.push_back(area); });
    EXPECT_TRUE(take().isEmpty());
    // The answers must already be there when the calls return. The last display so far was 22, so
    // an empty entry at the back can only come from the busy call.
    EXPECT_EQ(displays.back(), std::nullopt);
    EXPECT_EQ(windows.back(), std::nullopt);
    EXPECT_EQ(areas.back(), std::nullopt);
}

} // namespace
