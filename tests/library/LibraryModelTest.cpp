// The library window's model: the two sides kept exclusive, the default
// screenshot, the film strip's count and opening on a file.
#include "LibraryModelSupport.h"

namespace nuvaro::test {
namespace {

using library::LibraryModel;
using library::RecordingsModel;
using PhaseKind = RecordingsModel::Phase::Kind;

// Leaves opening the window to each test, so that the film strip, the token and the recordings can
// be set up first.
class LibraryModelTest : public LibraryModelFixture {
public:
    bool listLoaded()
    {
        // Any phase other than Loading ends the wait, so it serves for an empty or signed-out list
        // as well as a filled one.
        return waitUntil([&] { return library->recordings().phase().kind != PhaseKind::Loading; });
    }
};

TEST_F(LibraryModelTest, ANewModelIsEmptyAndClosed)
{
    EXPECT_TRUE(library->isClosed());
    EXPECT_FALSE(library->screenshot());
    EXPECT_FALSE(library->screenshotLoading());
    // The count is an optional: before a scan it has no value, which differs from a count of 0.
    EXPECT_FALSE(library->screenshotCount());
    EXPECT_FALSE(library->linkProgress());
}

// Opens a new model for each row and checks which file the editor ends up with. The drive is
// shared by the rows, so recordings added in one would remain for those after it.
TEST_F(LibraryModelTest, TheNewestReadableScreenshotOpensOnlyWhenNothingElseIsShown)
{
    enum class Opens { Nothing, Newest, Chosen };
    struct Case {
        const char* name;
        int recordings;
        bool signedOut;
        bool choose;
        Opens expected;
    };
    // In this order: the recordings are added for the last case.
    const Case cases[] = {
        {"finished empty", 0, false, false, Opens::Newest},
        {"signed out", 0, true, false, Opens::Newest},
        {"a screenshot asked for (editor busy)", 0, false, true, Opens::Chosen},
        {"recordings listed", 2, false, false, Opens::Nothing},
    };
    const QString older = shot(QStringLiteral("Screenshot older.png"), Qt::red);
    const QString newest = shot(QStringLiteral("Screenshot newest.png"), Qt::blue);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The client asks for the token through a callback that reads this member, so changing it
        // is enough to sign out.
        token = c.signedOut ? std::nullopt : std::optional<QString>(bearer);
        for (int n = 0; n < c.recordings; ++n)
            addRecording(QStringLiteral("Rec %1.mp4").arg(n));
        makeLibrary();
        // Must follow makeLibrary(), which replaces the strip. The newest file comes first, as a
        // scan lists them.
        strip->scanned({newest, older});
        library->opened(c.choose ? std::optional<QString>(older) : std::nullopt);
        // While the first list is on its way nothing opens by itself.
        if (!c.choose) {
            EXPECT_FALSE(library->editor().isBusy());
        }
        ASSERT_TRUE(listLoaded());
        // Gives an unwanted opening time to happen; the row that expects nothing has no event to
        // wait for.
        settle(200);
        ASSERT_TRUE(waitUntil([&] { return !library->screenshotLoading(); }));
        const std::optional<QString> open = library->editor().currentFile();
        switch (c.expected) {
        case Opens::Nothing:
            EXPECT_FALSE(open);
            break;
        case Opens::Newest:
            EXPECT_EQ(open, newest);
            break;
        case Opens::Chosen:
            EXPECT_EQ(open, older);
            break;
        }
        // Closed before the next row replaces the model.
        library->closing();
    }
}

TEST_F(LibraryModelTest, ARecordingAndAScreenshotNeverStandTogether)
{
    const QString picture = shot(QStringLiteral("Screenshot 1.png"));
    addRecording(QStringLiteral("Demo.mp4"));
    strip->scanned({picture});
    library->opened();
    // Nothing was chosen here: the model selects a recording by itself once the list has arrived.
    ASSERT_TRUE(waitUntil([&] { return library->recordings().selectedID().has_value(); }));
    EXPECT_FALSE(library->editor().isBusy());

    // A screenshot chosen in the film strip clears the recording selection.
    strip->onSelect(picture);
    ASSERT_TRUE(waitUntil([&] { return library->screenshot().has_value(); }));
    EXPECT_FALSE(library->recordings().selectedID());
    EXPECT_TRUE(library->recordings().holdSelection());

    // Choosing a recording closes the screenshot.
    library->recordings().select(library->recordings().items().first().id);
    EXPECT_FALSE(library->editor().currentFile());
    EXPECT_FALSE(library->screenshot());
    EXPECT_EQ(library->recordings().selectedID(), library->recordings().items().first().id);
}

TEST_F(LibraryModelTest, TheScreenshotCountWaitsForTheFirstScan)
{
    library->opened();
    EXPECT_FALSE(library->screenshotCount());
    // An empty scan is still a scan: the count goes from no value to 0.
    strip->scanned({});
    EXPECT_EQ(library->screenshotCount(), 0);
    strip->scanned({shot(QStringLiteral("Screenshot a.png")), shot(QStringLiteral("Screenshot b.png"))});
    EXPECT_EQ(library->screenshotCount(), 2);
}

TEST_F(LibraryModelTest, OpeningOnAFileExpandsScreenshotsAndHoldsTheRecordingsSelection)
{
    // Stored before opening, so that the false found afterwards can only come from opened().
    defaults.setValue(LibraryModel::screenshotsCollapsedKey, true);
    addRecording(QStringLiteral("Demo.mp4"));
    const QString picture = shot(QStringLiteral("Screenshot 1.png"));
    strip->scanned({picture});
    library->opened(picture);
    EXPECT_EQ(defaults.boolean(LibraryModel::screenshotsCollapsedKey), false);
    ASSERT_TRUE(listLoaded());
    ASSERT_TRUE(waitUntil([&] { return library->screenshot().has_value(); }));
    // Leaves time for a recording to be selected wrongly. The list is then shown to hold one, so
    // the missing selection is not due to an empty list.
    settle(200);
    EXPECT_EQ(library->recordings().items().size(), 1);
    EXPECT_FALSE(library->recordings().selectedID());
    EXPECT_EQ(library->screenshot()->title, QStringLiteral("Screenshot 1"));

    // Editor failures reach the message bar.
    const QString broken = pictures + QStringLiteral("/Screenshot broken.png");
    ASSERT_TRUE(writeFile(broken, "not a picture"));
    // Opened directly, because present() waits for a screenshot to be shown and this file never
    // becomes one.
    library->editor().open(broken);
    ASSERT_TRUE(waitUntil([&] { return notice().has_value(); }));
    EXPECT_TRUE(notice()->isError);
    EXPECT_EQ(notice()->text, QStringLiteral("Couldn't open “Screenshot broken”."));

    // Closing stops the watching: a later phase change opens nothing.
    library->closing();
    EXPECT_TRUE(library->isClosed());
    EXPECT_TRUE(library->editor().isClosed());
}

} // namespace
} // namespace nuvaro::test
