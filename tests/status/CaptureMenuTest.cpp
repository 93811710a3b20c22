/*
 * Builds the capture menu in its idle and recording forms and checks its entries, shortcuts, sent
 * actions and live text. The menu takes its outside state from static hooks on `CaptureMenu`,
 * which the tests replace with lambdas before or after building, depending on whether they check
 * the build or a later update. Opening a menu makes it read the hooks again, and an open menu
 * keeps following them while events run. Sent actions arrive through the event loop, so a test
 * must process events before it looks at them.
 */
#include "status/CaptureMenu.h"

#include "platform/Defaults.h"
#include "platform/ManualClock.h"

#include <QAction>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace nuvaro;
using namespace std::chrono_literals;
using status::CaptureMenu;
using status::CaptureMenuAction;
using status::HandControlState;
using status::StorageStatus;

namespace {

// The hooks and the current clock are global to the process, so `SetUp` installs them and
// `TearDown` puts neutral ones back. Otherwise a later test would call lambdas that refer to a
// fixture that is gone.
struct MenuTest : ::testing::Test {
    void SetUp() override
    {
        platform::Clock::setCurrent(&clock);
        CaptureMenu::storageStatus = [this]() -> StorageStatus& { return storage; };
    }
    void TearDown() override
    {
        platform::Clock::setCurrent(nullptr);
        CaptureMenu::storageStatus = {};
        CaptureMenu::drivePaused = [] { return false; };
        CaptureMenu::recordingPaused = [] { return false; };
        CaptureMenu::recordingElapsed = {};
        CaptureMenu::handControlState = [] { return HandControlState::Off; };
        CaptureMenu::orbVisible = [] { return false; };
    }

    // `build` hands back a bare pointer that the caller owns. The actions the menu sends are
    // collected in `sent`, in order of arrival.
    std::unique_ptr<QMenu> build(bool recording, int elapsed, bool withStorage)
    {
        return std::unique_ptr<QMenu>(CaptureMenu::build(recording, elapsed, withStorage,
                                                         [this](CaptureMenuAction a) { sent.append(a); }));
    }
    // A separator with text is a section heading and is listed by that text; only one without text
    // becomes "---". An ordinary entry with no text yet shows as an empty string.
    static QStringList titles(const QMenu& menu)
    {
        QStringList result;
        for (const QAction* action : menu.actions())
            result.append(action->isSeparator() && action->text().isEmpty() ? QStringLiteral("---") : action->text());
        return result;
    }
    // Returns the first match, or null when no entry has the title. Titles that change with the
    // state, such as "Pause Sync" and "Resume Sync", must be looked up again after a change.
    static QAction* find(const QMenu& menu, const QString& title)
    {
        for (QAction* action : menu.actions())
            if (action->text() == title)
                return action;
        return nullptr;
    }
    // `popup` returns at once, unlike `exec`, so the test goes on while the menu is open. One
    // round of events lets queued work run.
    static void open(QMenu& menu)
    {
        menu.popup(QPoint(10, 10));
        QCoreApplication::processEvents();
    }

    // The order of these members counts: `defaults` needs the path from `dir`, and `storage` is
    // built on `defaults`. They are destroyed in reverse.
    platform::ManualClock clock;
    QTemporaryDir dir;
    platform::Defaults defaults{dir.filePath(QStringLiteral("defaults.json"))};
    StorageStatus storage{defaults};
    QList<CaptureMenuAction> sent;
};

// The 24 entries that the idle menu has with or without the storage part.
const QStringList kIdleRecordMenu = {
    "Nuvaro", "---", "Videos", "Record…", "Record Display", "Record Window", "Record Area", "---",
    "Screenshots", "Capture Display", "Capture Area", "---", "Library", "My Recordings and Screenshots",
    "Nuvaro Drive", "Open in File Manager", "Pause Sync", "Sync Status…", "AI Assistant", "Talk to Kova",
    "Kova Orb on Desktop", "Gestures", "Hand Control", "Hand Control Settings…",
};

} // namespace

TEST_F(MenuTest, IdleAndRecordingLayouts)
{
    EXPECT_EQ(titles(*build(false, 0, false)), kIdleRecordMenu);
    const QStringList status = titles(*build(false, 0, true));
    // 24 shared entries and 10 more. The size is checked first because `mid` would quietly return
    // a shorter list.
    ASSERT_EQ(status.size(), 34);
    EXPECT_EQ(status.mid(0, 24), kIdleRecordMenu);
    EXPECT_EQ(status.mid(24), (QStringList{"Storage", "Storage", "", "", "Get More Storage…", "---", "Settings…",
                                          "Check for Updates…", "Open Nuvaro Desktop", "Quit Nuvaro Desktop"}));

    CaptureMenu::recordingPaused = [] { return true; };
    // While recording, the storage part is left out even when it is asked for.
    for (bool withStorage : {false, true}) {
        const auto menu = build(true, 65, withStorage);
        EXPECT_EQ(titles(*menu), (QStringList{"Paused · 01:05", "---", "Stop Recording", "Resume Recording",
                                              "Restart Recording"}));
        EXPECT_FALSE(menu->actions()[0]->isEnabled());
    }
    CaptureMenu::recordingPaused = [] { return false; };
    // A negative elapsed time counts as zero.
    EXPECT_EQ(titles(*build(true, -30, false))[0], QStringLiteral("Recording · 00:00"));

    // Shortcuts and their spoken form.
    const auto menu = build(false, 0, true);
    EXPECT_EQ(find(*menu, "Record Area")->shortcut().toString(QKeySequence::PortableText), QStringLiteral("Alt+Shift+5"));
    EXPECT_EQ(find(*menu, "Record Area")->toolTip(), QStringLiteral("Alt Shift 5"));
    EXPECT_EQ(find(*menu, "Quit Nuvaro Desktop")->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
    EXPECT_EQ(find(*menu, "Settings…")->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Comma));
    EXPECT_TRUE(find(*menu, "Record…")->shortcut().isEmpty());
}

TEST_F(MenuTest, HeaderTitles)
{
    // Minutes are not carried into hours: 3725 s is 62 × 60 + 5, shown as 62:05, and 6000 s is
    // 100:00, with three digits.
    const struct {
        int seconds;
        bool paused;
        const char* title;
    } rows[] = {
        {65, false, "Recording · 01:05"}, {3725, true, "Paused · 62:05"}, {-1, false, "Recording · 00:00"},
        {0, true, "Paused · 00:00"},      {6000, false, "Recording · 100:00"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(CaptureMenu::headerTitle(row.seconds, row.paused), QString::fromUtf8(row.title));
}

TEST_F(MenuTest, ItemsSendTheirActionsOnALaterTurn)
{
    const auto menu = build(false, 0, true);
    for (QAction* action : menu->actions())
        if (action->isEnabled() && !action->isSeparator())
            action->trigger();
    // Triggering only queues the action; the callback runs once events are processed.
    EXPECT_TRUE(sent.isEmpty());
    QCoreApplication::processEvents();
    using A = CaptureMenuAction;
    // `GetMoreStorage` comes twice because two enabled entries of the storage part send it.
    EXPECT_EQ(sent, (QList<A>{A::RecordPanel, A::RecordDisplay, A::RecordWindow, A::RecordArea, A::CaptureDisplay,
                              A::CaptureArea, A::OpenLibrary, A::OpenDrive, A::ToggleDriveSync, A::DriveSettings,
                              A::OpenKova, A::ToggleKovaOrb, A::ToggleHandControl, A::HandControlSettings,
                              A::GetMoreStorage, A::GetMoreStorage, A::Settings, A::CheckForUpdates, A::OpenApp,
                              A::Quit}));

    // A refill right after the click does not lose the action.
    sent.clear();
    find(*menu, "Quit Nuvaro Desktop")->trigger();
    // The new callback does nothing, so `Quit` can only arrive through the one that was in place
    // at the click.
    CaptureMenu::fill(menu.get(), true, 0, true, [](CaptureMenuAction) {});
    QCoreApplication::processEvents();
    EXPECT_EQ(sent, QList<A>{A::Quit});
}

TEST_F(MenuTest, OpeningReadsTheToggledStates)
{
    const auto menu = build(false, 0, true);
    // These hooks change after the build, so the expected titles and check marks can only come
    // from opening the menu.
    CaptureMenu::drivePaused = [] { return true; };
    CaptureMenu::orbVisible = [] { return true; };
    CaptureMenu::handControlState = [] { return HandControlState::WaitingForPermission; };
    open(*menu);
    EXPECT_TRUE(find(*menu, "Resume Sync"));
    EXPECT_TRUE(find(*menu, "Kova Orb on Desktop")->isChecked());
    QAction* hand = find(*menu, "Hand Control (waiting for Accessibility…)");
    ASSERT_TRUE(hand);
    EXPECT_FALSE(hand->isChecked());

    CaptureMenu::handControlState = [] { return HandControlState::On; };
    // The menu is closed first, so that the next `open` is a real opening and reads the new state.
    menu->hide();
    open(*menu);
    EXPECT_TRUE(find(*menu, "Hand Control")->isChecked());
    menu->hide();
}

TEST_F(MenuTest, StorageLinesFollowStorageStatusWhileOpen)
{
    // Stored before the local `storage` is made, which hides the fixture's one and starts with
    // this quota in place. The sizes are in binary units: 512 << 20 bytes reads as 512 MB and 2 <<
    // 30 as 2 GB.
    defaults.setValue(QLatin1String(StorageStatus::kLastQuotaKey), StorageStatus::Quota{512LL << 20, 2LL << 30}.encoded());
    StorageStatus storage(defaults);
    CaptureMenu::storageStatus = [&]() -> StorageStatus& { return storage; };
    const auto menu = build(false, 0, true);
    // Entry 27 is the upload line and 25 the usage line, counted from the layout checked above.
    // The pointer is used again after opening, so updates must change this action in place, not
    // replace it.
    QAction* upload = menu->actions()[27];
    EXPECT_FALSE(upload->isVisible());
    EXPECT_EQ(menu->actions()[25]->text(), QStringLiteral("512 MB of 2 GB used"));

    CaptureMenu::drivePaused = [] { return true; };
    const QUuid id = storage.recorderUploadBegan(100);
    open(*menu);
    EXPECT_TRUE(upload->isVisible());
    EXPECT_EQ(upload->text(), QStringLiteral("1 file waiting · sync paused"));

    CaptureMenu::drivePaused = [] { return false; };
    // 50 of the 100 bytes announced above gives 50%. The text follows through the event loop,
    // hence the wait of up to 3 s instead of a direct check.
    storage.recorderUploadProgressed(id, 50);
    ASSERT_TRUE(QTest::qWaitFor([&] { return upload->text() == QStringLiteral("Uploading 1 file · 50%"); }, 3000));
    storage.recorderUploadEnded(id);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !upload->isVisible(); }, 3000));

    // With the variable set, a picture of the open menu is saved for viewing; nothing is compared
    // with it.
    if (const QByteArray out = qgetenv("NUVARO_RENDER_DIR"); !out.isEmpty())
        menu->grab().save(QString::fromLocal8Bit(out) + QStringLiteral("/status-menu.png"));
    menu->hide();
}

TEST_F(MenuTest, AnOpenRecordingMenuCountsUpByItself)
{
    const auto menu = build(true, 10, false);
    open(*menu);
    // The build passed 10 s and the manual clock moves on by 15 s, so the header must reach 00:25.
    // The wait runs in real time and does not move that clock.
    clock.advance(15s);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return menu->actions()[0]->text() == QStringLiteral("Recording · 00:25"); }, 3000));

    // Once this hook is set, its value replaces the count from the build: 3725 s shows as 62:05,
    // not as 25 s and a bit.
    CaptureMenu::recordingElapsed = [] { return 3725; };
    CaptureMenu::recordingPaused = [] { return true; };
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return menu->actions()[0]->text() == QStringLiteral("Paused · 62:05"); }, 3000));
    menu->hide();
}
