// What the library window shows, derived from its models, and the window's
// content built offscreen over the real models.
#include "LibraryModelSupport.h"

#include "library/LibraryNoticeBar.h"
#include "library/LibrarySection.h"
#include "library/LibraryView.h"
#include "library/LibraryViewRules.h"
#include "library/LibraryScreenshotHeader.h"

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>

namespace nuvaro::test {
namespace {

namespace Rules = library::LibraryViewRules;
using Phase = library::RecordingsModel::Phase;
using PhaseKind = Phase::Kind;

// The four phases the rules are asked about. Only the failed one carries text, and the strip's
// message is expected to end with exactly that text.
const Phase loading{PhaseKind::Loading, {}};
const Phase ready{PhaseKind::Ready, {}};
const Phase signedOut{PhaseKind::SignedOut, {}};
const Phase failed{PhaseKind::Failed, QStringLiteral("Can't reach Nuvaro.")};

// Each row feeds one state to three separate rules: the count beside the section's title, whether
// the idle stage is busy, and whether it is empty.
TEST(LibraryViewRules, CountsBusyAndEmpty)
{
    // An unset screenshots value means the film strip has not been scanned, while 0 means it was
    // scanned and held nothing. An unset count means that no number is shown, which differs from
    // showing 0.
    struct Case {
        Phase phase;
        int items;
        bool screenshotLoading;
        std::optional<int> screenshots;
        std::optional<int> count;
        bool busy;
        bool empty;
    };
    // Any one of three things makes the stage busy: a screenshot being loaded, an unscanned strip,
    // or a first list still loading with no items. The row with ready, 0 items and 5 screenshots
    // is busy through its loading flag alone.
    const Case cases[] = {
        // The first list: placeholders, a spinner, no count.
        {loading, 0, false, 3, std::nullopt, true, false},
        // A reload while items are listed: no count, but not busy.
        {loading, 4, false, 3, std::nullopt, false, false},
        {ready, 4, false, 3, 4, false, false},
        {ready, 0, false, 0, 0, false, true},
        // The film strip not yet scanned keeps the spinner.
        {ready, 2, false, std::nullopt, 2, true, false},
        {ready, 0, false, std::nullopt, 0, true, false},
        {ready, 0, true, 5, 0, true, false},
        {failed, 0, false, 0, std::nullopt, false, true},
        {signedOut, 0, false, 2, std::nullopt, false, false},
    };
    for (const Case& c : cases) {
        // The rows have no names, so the phase's number and the item count tell which one failed.
        SCOPED_TRACE(testing::Message() << int(c.phase.kind) << " items " << c.items);
        EXPECT_EQ(Rules::recordingsCount(c.phase, c.items), c.count);
        EXPECT_EQ(Rules::idleBusy(c.screenshotLoading, c.screenshots, c.phase, c.items), c.busy);
        // This rule is not given the phase, so a failed list with 0 items and 0 screenshots counts
        // as empty. An unset screenshot count is not 0 and so never gives empty here.
        EXPECT_EQ(Rules::idleEmpty(c.items, c.screenshots), c.empty);
    }
    EXPECT_EQ(Rules::idleText(true).title, QStringLiteral("No recordings or screenshots yet"));
    EXPECT_EQ(Rules::idleText(false).title, QStringLiteral("Nothing selected"));
}

TEST(LibraryViewRules, TheStripPerPhaseAndTheHeaderPrecedence)
{
    using Kind = Rules::Strip::Kind;
    // Items win over the phase: while loading, 0 items give placeholders but 3 items stay listed.
    EXPECT_EQ(Rules::strip(loading, 0).kind, Kind::Placeholders);
    EXPECT_EQ(Rules::strip(loading, 3).kind, Kind::Recordings);
    EXPECT_EQ(Rules::strip(ready, 3).kind, Kind::Recordings);
    // The whole value is compared, so the symbol and the flag at the end are pinned along with the
    // sentence.
    EXPECT_EQ(Rules::strip(ready, 0),
              (Rules::Strip{Kind::Message, QStringLiteral("play.rectangle.on.rectangle"),
                            QStringLiteral("No recordings yet. Record your screen from the Nuvaro icon in the panel."),
                            false}));
    EXPECT_EQ(Rules::strip(signedOut, 0).text,
              QStringLiteral("You're signed out. Sign in to Nuvaro Desktop to see your recordings."));
    EXPECT_TRUE(Rules::strip(signedOut, 0).retry);
    // The failure's text follows the sentence directly, after its space.
    EXPECT_EQ(Rules::strip(failed, 0).text, QStringLiteral("Couldn't load your recordings. Can't reach Nuvaro."));
    EXPECT_TRUE(Rules::strip(failed, 0).retry);

    // With both a screenshot and a recording at hand the screenshot wins, and header and stage
    // must agree on that.
    EXPECT_EQ(Rules::header(true, true), Rules::Header::Screenshot);
    EXPECT_EQ(Rules::stage(true, true), Rules::Stage::Screenshot);
    EXPECT_EQ(Rules::header(false, true), Rules::Header::Recording);
    EXPECT_EQ(Rules::stage(false, false), Rules::Stage::Idle);
    EXPECT_EQ(Rules::header(false, false), Rules::Header::None);

    // True makes the help offer to show the section, false to hide it. The title is put in lower
    // case within the sentence.
    EXPECT_EQ(Rules::sectionHelp(QStringLiteral("Recordings"), true), QStringLiteral("Show recordings"));
    EXPECT_EQ(Rules::sectionHelp(QStringLiteral("Screenshots"), false), QStringLiteral("Hide screenshots"));
    EXPECT_EQ(Rules::sectionAccessibleName(QStringLiteral("Recordings"), 3), QStringLiteral("Recordings, 3"));
    // Without a count the name must not end in a stray comma.
    EXPECT_EQ(Rules::sectionAccessibleName(QStringLiteral("Recordings"), std::nullopt), QStringLiteral("Recordings"));
    EXPECT_EQ(Rules::copyLinkHelp(true), QStringLiteral("Working on the link…"));
}

class LibraryViewTest : public LibraryModelFixture {};

TEST_F(LibraryViewTest, AFailedListOffersTryAgainAndSectionsCollapse)
{
    // Queued before the library is opened, so that the first listing meets it. The retry further
    // down gets through, as the failure is spent by then.
    drive->failNext(QStringLiteral("drive_sync_list"), 200, QStringLiteral("boom"));
    // Reports a finished scan that found nothing. Without it the screenshot count would stay unset
    // and neither the 0 nor the empty title below could be expected.
    strip->scanned({});
    library::LibraryView view(*library, defaults);
    view.resize(1000, 780);
    // Qt calls a child visible only when its parents are shown too, so the isVisible() checks need
    // the view on show.
    view.show();
    library->opened();
    ASSERT_TRUE(waitUntil([&] { return library->recordings().phase().kind == PhaseKind::Failed; }));
    EXPECT_TRUE(view.stripMessage()->isVisible());
    EXPECT_TRUE(view.stripMessage()->text().startsWith(QStringLiteral("Couldn't load your recordings. ")));
    ASSERT_TRUE(view.tryAgainButton()->isVisible());
    // The count is an optional, so this checks that there is none at all; a count of 0 would fail
    // here. The screenshots next to it do have a known 0.
    EXPECT_FALSE(view.recordingsSection()->button()->count());
    EXPECT_EQ(view.screenshotsSection()->button()->count(), 0);

    // Taken before the click, so that a higher number afterwards proves the button really asked
    // the service again.
    const int before = listFetches();
    QTest::mouseClick(view.tryAgainButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return library->recordings().phase().kind == PhaseKind::Ready; }));
    EXPECT_GT(listFetches(), before);
    EXPECT_EQ(view.recordingsSection()->button()->count(), 0);
    EXPECT_EQ(view.stripMessage()->text(),
              QStringLiteral("No recordings yet. Record your screen from the Nuvaro icon in the panel."));
    EXPECT_FALSE(view.tryAgainButton()->isVisible());
    EXPECT_EQ(view.idleStage()->titleLabel()->text(), QStringLiteral("No recordings or screenshots yet"));

    // The header flips the stored flag; a write from elsewhere is followed.
    QTest::mouseClick(view.recordingsSection()->button(), Qt::LeftButton);
    EXPECT_EQ(defaults.boolean(library::LibraryModel::recordingsCollapsedKey), true);
    EXPECT_FALSE(view.recordingsSection()->content()->isVisible());
    defaults.setValue(library::LibraryModel::recordingsCollapsedKey, false);
    EXPECT_TRUE(view.recordingsSection()->content()->isVisible());

    // An error notice can be dismissed; a confirmation has no button.
    library->recordings().show(QStringLiteral("Something failed"), true);
    ASSERT_TRUE(view.noticeBar()->isVisible());
    ASSERT_TRUE(view.noticeBar()->dismissButton()->isVisible());
    QTest::mouseClick(view.noticeBar()->dismissButton(), Qt::LeftButton);
    // Dismissing has to clear the notice in the model; hiding the bar alone would leave it set.
    EXPECT_FALSE(library->recordings().notice());
    EXPECT_FALSE(view.noticeBar()->isVisible());
    library->recordings().show(QStringLiteral("Image copied"), false);
    EXPECT_FALSE(view.noticeBar()->dismissButton()->isVisible());
}

TEST_F(LibraryViewTest, AScreenshotTakesTheStageAndItsHeaderWhileALinkIsMade)
{
    // Put on the drive before the library opens, so that there is a recording to choose at the
    // end.
    addRecording(QStringLiteral("Demo.mp4"));
    const QString picture = shot(QStringLiteral("Screenshot 1.png"));
    strip->scanned({picture});
    library::LibraryView view(*library, defaults);
    view.resize(1000, 780);
    view.show();
    library->opened(picture);
    // A screenshot can be set while its picture is still loading, so both are waited for before
    // the header is read.
    ASSERT_TRUE(waitUntil([&] { return library->screenshot() && !library->screenshotLoading(); }));
    EXPECT_TRUE(view.toolColumn()->isVisible());
    EXPECT_TRUE(view.screenshotHeader()->isVisible());
    // The title is the file's name without its extension.
    EXPECT_EQ(view.screenshotHeader()->titleLabel()->text(), QStringLiteral("Screenshot 1"));

    // Holds the upload's folder call for 400 ms, so that the checks after the click see the link
    // still being made.
    service.injectRpcFault(QStringLiteral("files_ensure_capture_folder"), Fault::delayed(std::chrono::milliseconds(400)));
    QTest::mouseClick(view.screenshotHeader()->copyLinkButton(), Qt::LeftButton);
    EXPECT_FALSE(view.screenshotHeader()->copyLinkButton()->isEnabled());
    EXPECT_FALSE(view.screenshotHeader()->openButton()->isEnabled());
    // Copying the image needs no link, so only the two link buttons are held back.
    EXPECT_TRUE(view.screenshotHeader()->copyImageButton()->isEnabled());
    EXPECT_EQ(view.screenshotHeader()->copyLinkButton()->toolTip(), QStringLiteral("Working on the link…"));
    EXPECT_EQ(view.screenshotHeader()->detailLabel()->text(), QStringLiteral("Uploading to Nuvaro…"));
    ASSERT_TRUE(waitUntil([&] { return !library->linkProgress(); }));
    EXPECT_TRUE(view.screenshotHeader()->copyLinkButton()->isEnabled());
    EXPECT_EQ(view.screenshotHeader()->detailLabel()->text(),
              QStringLiteral("Saved to Screenshots · Uploaded to Nuvaro"));

    // A recording chosen takes the stage back.
    library->recordings().select(library->recordings().items().first().id);
    // Checked with no wait in between, so the view must follow the selection at once.
    EXPECT_FALSE(view.toolColumn()->isVisible());
    EXPECT_FALSE(view.screenshotHeader()->isVisible());
}

} // namespace
} // namespace nuvaro::test
