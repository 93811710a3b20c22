/*
 * Tests the settings window with plain labels as panes, then its controller, and then the real
 * panes one by one over temporary settings. The pane tests go both ways: a control is clicked and
 * the stored value read, or the settings are changed and the control read. Capture settings are
 * written to the fixture's own defaults file, while the upload values are also read back through
 * UploadSettings and its defaults. With NUVARO_SCREENSHOTS set, some tests save pictures as well.
 * Two tests need no fixture: the threshold list and the look of a key cap.
 */
#include "status/SettingsWindow.h"

#include "common/UploadSettings.h"
#include "platform/desktop/ColorScheme.h"
#include "platform/Defaults.h"
#include "platform/desktop/LoginItem.h"
#include "status/CaptureSettings.h"
#include "platform/update/Updater.h"
#include "status/SettingsAboutView.h"
#include "status/SettingsForm.h"
#include "status/SettingsGeneralView.h"
#include "status/SettingsShortcutsView.h"
#include "status/SettingsUploadsView.h"

#include <QAccessible>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <cmath>

using namespace nuvaro::status;
using nuvaro::common::UploadSettings;
using nuvaro::platform::Defaults;
using nuvaro::platform::LoginItem;
using nuvaro::platform::Updater;

namespace {

// With NUVARO_SCREENSHOTS set, renders `pane` at the window's width and
// `height` into that folder as <name>.png.
void saveShot(QWidget& pane, int height, const char* name)
{
    const QByteArray out = qgetenv("NUVARO_SCREENSHOTS");
    if (out.isEmpty()) return;
    // The pane stands alone here, without the window that would give it a size, so it is sized
    // before it is drawn.
    pane.resize(SettingsWindow::kWidth, height);
    pane.grab().save(QString::fromLocal8Bit(out) + u'/' + QLatin1String(name) + QStringLiteral(".png"));
}

// The members are declared in the order they need each other: the defaults file lies in `dir`, and
// `settings` works on `defaults`. Reduced motion is on unless a test turns it off, so that height
// changes apply at once.
class SettingsWindowTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    // A window of three plain panes, 260, 400 and 520.2 high.
    std::unique_ptr<SettingsWindow> makeWindow()
    {
        QList<SettingsPane> panes;
        panes.append({QStringLiteral("Uploads"), {}, new QLabel(QStringLiteral("uploads")), 260});
        panes.append({QStringLiteral("About"), {}, new QLabel(QStringLiteral("about")), 400});
        panes.append({QStringLiteral("Same"), {}, new QLabel(QStringLiteral("same")), 520.2});
        // The window gets a function and not a value, and the function reads the fixture's
        // `reduce` when it is called. It holds `this`, so the window must not outlive the fixture.
        return std::make_unique<SettingsWindow>(settings, std::move(panes), [this] { return reduce; });
    }
    static void showAt(QWidget& window, int x, int y)
    {
        // The position is set before showing, and the events are then processed so that the
        // geometry read by the tests is up to date.
        window.move(x, y);
        window.show();
        QCoreApplication::processEvents();
    }

    QTemporaryDir dir;
    Defaults defaults{dir.filePath(QStringLiteral("standard.json"))};
    CaptureSettings settings{defaults, LoginItem(QStringLiteral("com.example.nuvaro"), QStringLiteral("/bin/true"))};
    bool reduce = true;
};

} // namespace

TEST_F(SettingsWindowTest, SwitchingPanesChangesOnlyTheHeightAndTheTitle)
{
    auto window = makeWindow();
    showAt(*window, 100, 80);
    EXPECT_EQ(window->width(), SettingsWindow::kWidth);
    // The first pane is selected from the start, but its own height of 260 is not applied: the
    // window opens at the initial height.
    EXPECT_DOUBLE_EQ(window->contentHeight(), SettingsWindow::kInitialContentHeight);
    EXPECT_EQ(window->windowTitle(), u"Uploads"_qs);
    const QRect before = window->geometry();

    ASSERT_TRUE(window->selectPane(QStringLiteral("About")));
    EXPECT_EQ(window->windowTitle(), u"About"_qs);
    EXPECT_DOUBLE_EQ(window->contentHeight(), 400);
    // The top left corner stays in place, so the change in height is taken up at the bottom edge.
    EXPECT_EQ(window->geometry().top(), before.top());
    EXPECT_EQ(window->geometry().left(), before.left());
    EXPECT_EQ(window->width(), SettingsWindow::kWidth);
    EXPECT_EQ(window->minimumSize(), window->maximumSize()) << "the user cannot resize the window";

    // Another letter case names no pane: the selection stays.
    EXPECT_FALSE(window->selectPane(QStringLiteral("uploads")));
    EXPECT_EQ(window->currentLabel(), u"About"_qs);
}

TEST_F(SettingsWindowTest, AHeightWithinHalfAPointLeavesTheFrameAlone)
{
    auto window = makeWindow();
    showAt(*window, 100, 80);
    const QRect before = window->geometry();
    // The pane asks for 520.2, which is less than half a point from the height the window opens
    // with. The frame must not move for that, yet the selection still changes.
    window->selectPane(QStringLiteral("Same"));
    EXPECT_EQ(window->geometry(), before);
    EXPECT_EQ(window->currentLabel(), u"Same"_qs);
}

TEST_F(SettingsWindowTest, WithoutReducedMotionTheHeightAnimatesToThePanes)
{
    // Set before the window is made, so that it applies from its first change of height.
    reduce = false;
    auto window = makeWindow();
    showAt(*window, 100, 80);
    const int top = window->geometry().top();
    // Uploads is already the selected pane, but choosing it still brings the window from its
    // initial height to the pane's 260.
    window->selectPane(QStringLiteral("Uploads"));
    QTest::qWait(60);
    // 60 ms is about a quarter of the 0.25 s, so the height should still be on its way down. The
    // wait below can compare exactly, because the animation has to end on the pane's height.
    EXPECT_GT(window->contentHeight(), 260) << "the change takes 0.25 s";
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->contentHeight() == 260; }, 3000));
    EXPECT_EQ(window->geometry().top(), top);
}

TEST_F(SettingsWindowTest, ClosingHidesAndActivatingRereadsTheSystem)
{
    auto window = makeWindow();
    showAt(*window, 100, 80);
    window->close();
    EXPECT_FALSE(window->isVisible());
    // The window belongs to a unique_ptr here; if closing deleted it, the pointer would be left
    // dangling.
    EXPECT_FALSE(window->testAttribute(Qt::WA_DeleteOnClose));

    // The autostart entry changed behind the model's back; the window's
    // activation copies it in.
    ASSERT_TRUE(LoginItem(QStringLiteral("com.example.nuvaro"), QStringLiteral("/bin/true")).registerItem());
    // The settings keep their own copy of the login state, so registering through another
    // LoginItem does not show yet.
    EXPECT_FALSE(settings.launchAtLogin());
    // The event is sent by hand and handled before sendEvent() returns, so the test does not
    // depend on a window manager giving the window focus.
    QEvent activate(QEvent::WindowActivate);
    QCoreApplication::sendEvent(window.get(), &activate);
    EXPECT_TRUE(settings.launchAtLogin());
}

TEST_F(SettingsWindowTest, ControllerKeepsOneWindowAndCentresOnlyAHiddenOne)
{
    bool made = false;
    // Installed before the first show(), because the panes are built then.
    SettingsWindowController::setHandControlPaneFactory([&made] {
        made = true;
        return new QLabel(QStringLiteral("hands"));
    });
    SettingsWindow* window = SettingsWindowController::show(nullptr);
    ASSERT_TRUE(window);
    EXPECT_TRUE(made);
    EXPECT_EQ(SettingsWindowController::show(nullptr), window);
    EXPECT_EQ(SettingsWindowController::current(), window);
    EXPECT_TRUE(window->labels().contains(u"Hand Control"_qs));

    // A corner position far from the centre, so that centring a visible window would be noticed.
    window->move(5, 7);
    SettingsWindowController::show(nullptr, QStringLiteral("Hand Control"));
    EXPECT_EQ(window->currentLabel(), u"Hand Control"_qs);
    EXPECT_EQ(window->pos(), QPoint(5, 7)) << "a visible window stays where it is";

    window->close();
    // Without a label, show() keeps the selection. The window was hidden, so this call also
    // centres it, as the last check confirms.
    SettingsWindowController::show(nullptr);
    EXPECT_EQ(window->currentLabel(), u"Hand Control"_qs) << "the last pane stays selected";
    if (const QByteArray out = qgetenv("NUVARO_SCREENSHOTS"); !out.isEmpty()) {
        window->selectPane(QStringLiteral("Uploads"));
        // Only for the picture: a pane that never settles is shot as it is.
        (void)QTest::qWaitFor([&] { return window->contentHeight() == 260; }, 3000);
        window->grab().save(QString::fromLocal8Bit(out) + QStringLiteral("/settings-window.png"));
    }
    const QRect available = window->screen()->availableGeometry();
    // One pixel of tolerance covers the rounding of a centre when a width is odd.
    EXPECT_LE(std::abs(window->frameGeometry().center().x() - available.center().x()), 1);
}

// The size choices: the standard thresholds, with a value set elsewhere
// sorted in.
TEST(SettingsUploads, ThresholdChoices)
{
    const QList<qint64> standard = UploadSettings::thresholds();
    // 100 MB is already one of the standard sizes, so it is not listed twice.
    EXPECT_EQ(uploadThresholdChoices(100'000'000), standard);
    EXPECT_EQ(uploadThresholdChoices(300'000'000),
              (QList<qint64>{50'000'000, 100'000'000, 250'000'000, 300'000'000, 500'000'000, 1'000'000'000}));
    // A value above the largest standard size goes to the end.
    EXPECT_EQ(uploadThresholdChoices(2'000'000'000).last(), 2'000'000'000);
}

TEST_F(SettingsWindowTest, UploadsPaneDrawsTheChoicesAndWritesAtOnce)
{
    // Set before the view is made. 300 MB is not a standard size, so the picker starts with six
    // entries instead of five.
    settings.setFreeUpThresholdBytes(300'000'000);
    SettingsUploadsView view(settings);
    QComboBox* picker = view.thresholdPicker();
    QStringList shown;
    for (int i = 0; i < picker->count(); ++i) shown.append(picker->itemText(i));
    EXPECT_EQ(shown, (QStringList{u"50 MB"_qs, u"100 MB"_qs, u"250 MB"_qs, u"300 MB"_qs, u"500 MB"_qs, u"1 GB"_qs}));
    EXPECT_EQ(picker->currentText(), u"300 MB"_qs);

    // Off: the picker is disabled and keeps showing the value.
    settings.setFreeUpSpaceAfterUpload(false);
    EXPECT_FALSE(picker->isEnabled());
    EXPECT_EQ(picker->currentText(), u"300 MB"_qs);
    // The switch was turned off through the settings, so this click turns it on again; the
    // threshold has to survive both changes.
    view.freeUpSwitch()->click();
    EXPECT_TRUE(settings.freeUpSpaceAfterUpload());
    EXPECT_TRUE(UploadSettings::freeUpSpace());
    EXPECT_TRUE(picker->isEnabled());
    EXPECT_EQ(settings.freeUpThresholdBytes(), 300'000'000);

    // Choosing 250 MB stores it in the app group's defaults; the next
    // drawing drops 300 MB.
    picker->activated(picker->findText(u"250 MB"_qs));
    EXPECT_EQ(settings.freeUpThresholdBytes(), 250'000'000);
    EXPECT_EQ(UploadSettings::thresholdBytes(), 250'000'000);
    // The drive process reads the same file on its own.
    ASSERT_TRUE(UploadSettings::defaults());
    // A new Defaults object on the same path reads what has reached the file, not what the first
    // object holds in memory.
    const Defaults drive(UploadSettings::defaults()->filePath());
    EXPECT_EQ(drive.value(QString::fromLatin1(UploadSettings::thresholdKey)).toLongLong(), 250'000'000);
    EXPECT_EQ(drive.boolean(QString::fromLatin1(UploadSettings::freeUpSpaceKey)), true);
    // 300 MB was listed just because it was the current value. With 250 MB chosen, the five
    // standard sizes remain.
    EXPECT_EQ(picker->count(), 5);
    EXPECT_EQ(picker->currentText(), u"250 MB"_qs);

    saveShot(view, 260, "settings-uploads");
}

TEST_F(SettingsWindowTest, GeneralPaneWritesEachControlsOwnSetting)
{
    SettingsGeneralView view(settings);
    EXPECT_TRUE(view.playSoundsSwitch()->isChecked());
    // The two switches must be told apart by name, as a screen reader user has no other hint to
    // which section each belongs.
    EXPECT_EQ(view.screenshotSoundsSwitch()->accessibleName(), u"Play screenshot sounds"_qs);
    EXPECT_EQ(view.playSoundsSwitch()->accessibleName(), u"Play sounds"_qs);

    // The two "Play sounds" switches store different keys.
    view.screenshotSoundsSwitch()->click();
    EXPECT_EQ(defaults.boolean(QString::fromLatin1(CaptureSettings::kPlayScreenshotSoundsKey)), false);
    // The other key is absent altogether: neither building the view nor clicking the neighbouring
    // switch may write it.
    EXPECT_FALSE(defaults.contains(QString::fromLatin1(CaptureSettings::kPlaySoundsKey)));
    EXPECT_TRUE(view.playSoundsSwitch()->isChecked());

    // "Copy & open" after a recording leaves the screenshot picker alone.
    QComboBox* recording = view.afterRecordingPicker();
    // Emits the signal that a user's choice sends. Setting the current index from code does not
    // emit `activated`, so the view would not store anything.
    recording->activated(recording->findText(u"Copy & open"_qs));
    // The stored value is a fixed name, not the text shown in the picker or its index.
    EXPECT_EQ(defaults.string(QString::fromLatin1(CaptureSettings::kAfterRecordingKey)), u"copyAndOpen"_qs);
    EXPECT_EQ(settings.afterScreenshot(), CaptureFollowUp::CopyLink);
    EXPECT_EQ(view.afterScreenshotPicker()->currentText(), u"Copy link"_qs);

    // A change made elsewhere shows at once.
    settings.setVoiceIsolation(false);
    // Checked without a wait: the view has to follow within the setter's call.
    EXPECT_FALSE(view.voiceIsolationSwitch()->isChecked());
    settings.setAfterScreenshot(CaptureFollowUp::OpenLink);
    EXPECT_EQ(view.afterScreenshotPicker()->currentText(), u"Open link"_qs);

    saveShot(view, 620, "settings-general");
}

TEST_F(SettingsWindowTest, AboutPaneShowsTheVersionAndStartsTheUsersCheck)
{
    // The version belongs to the whole process, so it is put back for the tests that follow.
    const QString saved = QCoreApplication::applicationVersion();
    for (const auto& [version, line] : {std::pair{QString(), u"Version 1.0"_qs},
                                        std::pair{u"2.4.1"_qs, u"Version 2.4.1"_qs}}) {
        QCoreApplication::setApplicationVersion(version);
        EXPECT_EQ(aboutVersionLine(), line);
    }
    QCoreApplication::setApplicationVersion(saved);

    Updater::Options options;
    options.defaults = &defaults;
    // The feed points at this machine, so no outside server is needed. The test does not look at
    // the result of the check, just that it comes to an end.
    options.feedUrl = QUrl(QStringLiteral("https://127.0.0.1:1/appcast.xml"));
    options.downloadDir = dir.filePath(QStringLiteral("updates"));
    Updater updater(options);
    SettingsAboutView view(&updater);
    QSignalSpy finished(&updater, &Updater::checkFinished);
    view.checkButton()->click();
    // The count covers a check that finishes inside click(), before wait() could see its signal.
    EXPECT_TRUE(finished.count() > 0 || finished.wait(20000));

    // The icon comes in once, on the first appearance.
    EXPECT_EQ(view.entrance(), 0.0);
    view.show();
    EXPECT_TRUE(QTest::qWaitFor([&] { return view.entrance() == 1.0; }, 3000));
    saveShot(view, 320, "settings-about");
}

TEST_F(SettingsWindowTest, ShortcutsPaneDimsItsRowsWhileShortcutsAreOff)
{
    SettingsShortcutsView view(settings);
    ASSERT_EQ(view.rows().size(), 6);
    for (ShortcutRow* row : view.rows()) {
        EXPECT_DOUBLE_EQ(row->opacity(), 1.0);
        // The ending is absent while shortcuts are on, so finding it further down proves that the
        // switch added it.
        EXPECT_FALSE(row->accessibleValue().endsWith(u", off"_qs));
    }

    view.enableSwitch()->click();
    EXPECT_FALSE(settings.shortcutsEnabled());
    EXPECT_EQ(defaults.boolean(QString::fromLatin1(CaptureSettings::kShortcutsEnabledKey)), false);
    for (ShortcutRow* row : view.rows()) {
        // The rows fade over time, so the final opacity is waited for, and compared with a small
        // tolerance because it is a floating point value.
        EXPECT_TRUE(QTest::qWaitFor([&] { return std::abs(row->opacity() - SettingsShortcutsView::kOffOpacity) < 1e-6; }, 3000))
            << row->opacity();
        // Reads the row as assistive technology does. It has to be one element with a name and a
        // value; childCount() of 0 means that the key caps are not offered separately.
        QAccessibleInterface* element = QAccessible::queryAccessibleInterface(row);
        ASSERT_TRUE(element);
        EXPECT_TRUE(element->text(QAccessible::Value).endsWith(u", off"_qs)) << row->accessibleValue().toStdString();
        EXPECT_EQ(element->text(QAccessible::Name), CaptureHotkeys::title(row->hotkey()));
        EXPECT_EQ(element->childCount(), 0);
    }

    // The stop row shows its own caps, in order.
    const QList<ShortcutRow*> rows = view.rows();
    // Both iterators must come from the same list, which is why the rows are kept in a local
    // variable.
    const auto stop = std::find_if(rows.begin(), rows.end(),
                                   [](ShortcutRow* row) { return row->hotkey() == CaptureHotkey::StopRecording; });
    ASSERT_NE(stop, rows.end());
    QStringList caps;
    for (Keycap* cap : (*stop)->caps()) caps.append(cap->text());
    // The list comparison depends on order, so the right caps in the wrong order would fail.
    EXPECT_EQ(caps, CaptureHotkeys::keycaps(CaptureHotkey::StopRecording));

    saveShot(view, 400, "settings-shortcuts");
}

TEST(Keycap, IsNeverSmallerThanItsFrameAndGreysByScheme)
{
    // The empty text is included on purpose: even with nothing to draw, the cap keeps its minimum
    // of 26 × 22.
    for (const QString& text : {u"1"_qs, u"R"_qs, u"Shift"_qs, u""_qs}) {
        const Keycap cap(text);
        EXPECT_GE(cap.sizeHint().width(), 26) << text.toStdString();
        EXPECT_GE(cap.sizeHint().height(), 22) << text.toStdString();
    }
    EXPECT_GT(Keycap(u"Shift"_qs).sizeHint().width(), Keycap(u"1"_qs).sizeHint().width());

    Keycap cap(u"1"_qs);
    // The override is shared by the whole process, so it is cleared again below. One cap gives
    // both colours, which shows that capColor() follows the scheme at the time of the call.
    nuvaro::platform::ColorScheme::shared().setOverride(nuvaro::platform::ColorScheme::Scheme::Dark);
    const QColor dark = cap.capColor();
    nuvaro::platform::ColorScheme::shared().setOverride(nuvaro::platform::ColorScheme::Scheme::Light);
    const QColor light = cap.capColor();
    nuvaro::platform::ColorScheme::shared().setOverride(std::nullopt);
    EXPECT_NEAR(dark.redF(), 0.32, 0.01);
    EXPECT_NEAR(light.redF(), 0.2, 0.01);
}
