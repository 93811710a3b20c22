// The recording stage over the recordings model on the fake service.
#include "RecordingsModelSupport.h"

#include "library/LibrarySpinner.h"
#include "library/RecordingsPlayerView.h"
#include "library/RecordingsStage.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

using namespace std::chrono_literals;

namespace nuvaro::test {
namespace {

using library::RecordingsStage;
using Stage = library::RecordingsModel::Stage;

// Checks what the stage widget shows as the recordings model goes from nothing selected through
// loading to failed or ready. A test adds a recording to the fake drive, holds the selection,
// opens the model and then builds the stage, so the stage starts with nothing selected. From there
// select() and the retry button drive the model, and the cover follows the model's stage.
class RecordingsStageTest : public RecordingsModelFixture {
public:
    // Call it after the model is open. With reduceMotion left at true the cover goes away at once,
    // which lets a test check the end state without waiting for a fade.
    void makeStage(bool reduceMotion = true)
    {
        quietHardwareDecoderSearch();
        stage = std::make_unique<RecordingsStage>(*model);
        // Captured by value: the stage keeps this function after makeStage() has returned.
        stage->reduceMotion = [reduceMotion] { return reduceMotion; };
        stage->resize(640, 360);
        stage->show();
    }
    void TearDown() override
    {
        // The stage works on the fixture's model, so it is destroyed before the base class tears
        // down.
        stage.reset();
        RecordingsModelFixture::TearDown();
    }
    bool stageIs(Stage::Kind kind)
    {
        return waitUntil([&] { return model->stage().kind == kind; });
    }

    std::unique_ptr<RecordingsStage> stage;
};

TEST_F(RecordingsStageTest, TheCoverFollowsTheStage)
{
    // Added without movie bytes, so preparing the player ends in a failure further down.
    addRecording(QStringLiteral("broken.mp4"));
    model->setHoldSelection(true);
    open();
    makeStage();
    library::RecordingsStageCover* cover = stage->cover();

    // Nothing selected: black, no spinner, no failure box.
    EXPECT_TRUE(cover->isVisible());
    EXPECT_FALSE(cover->spinnerDisc()->isVisible());
    EXPECT_FALSE(cover->failureBox()->isVisible());
    EXPECT_FALSE(cover->poster());

    // Loading: the large spinner in its disc.
    service.injectRpcFault(QStringLiteral("files_get_signed_url"), Fault::delayed(300ms));
    // Selecting asks for the signed URL, whose answer is held back 300 ms. The checks up to the
    // wait for Failed run within that time, so they see the loading state.
    model->select(model->items().first().id);
    ASSERT_EQ(model->stage().kind, Stage::Kind::Loading);
    EXPECT_TRUE(cover->spinnerDisc()->isVisible());
    EXPECT_TRUE(cover->spinner()->isSpinning());
    EXPECT_EQ(cover->spinnerDisc()->accessibleName(), QStringLiteral("Loading the recording"));
    EXPECT_FALSE(cover->failureBox()->isVisible());

    // Failed: the model's message, wrapped within 320 and centred.
    ASSERT_TRUE(stageIs(Stage::Kind::Failed));
    EXPECT_TRUE(cover->isVisible());
    EXPECT_FALSE(cover->spinnerDisc()->isVisible());
    ASSERT_TRUE(cover->failureBox()->isVisible());
    EXPECT_EQ(cover->failureMessage()->text(), model->stage().text);
    const QRect box = cover->failureBox()->geometry();
    // A tolerance is needed because QRect::center() rounds down: a box from 160 to 479 has its
    // centre at 319, while 640 / 2 is 320.
    EXPECT_NEAR(box.center().x(), cover->width() / 2, 2);
    EXPECT_NEAR(box.center().y(), cover->height() / 2, 2);

    // "Try Again" prepares the player again.
    QTest::mouseClick(cover->retryButton(), Qt::LeftButton);
    EXPECT_EQ(model->stage().kind, Stage::Kind::Loading);
    EXPECT_TRUE(cover->spinnerDisc()->isVisible());
    ASSERT_TRUE(stageIs(Stage::Kind::Failed));

    // A long message wraps within 320 and stays centred.
    QLabel* message = cover->failureMessage();
    message->setText(QStringLiteral("The recording could not be played because the service answered with "
                                    "something that is not a movie at all, several times over."));
    // A changed text only posts a layout request; the new size and position exist once the events
    // have run.
    QCoreApplication::processEvents();
    EXPECT_LE(message->width(), library::RecordingsStageCover::kMessageWidth);
    EXPECT_GT(message->height(), 2 * message->fontMetrics().height());
    EXPECT_NEAR(cover->failureBox()->geometry().center().x(), cover->width() / 2, 2);
}

TEST_F(RecordingsStageTest, AReadyPlayerUncoversAtOnceWithReduceMotionAndThePosterShowsMeanwhile)
{
    addRecording(QStringLiteral("take.mp4"), movie());
    model->setHoldSelection(true);
    open();
    makeStage();
    const library::RecordingsItem item = model->items().first();
    model->requestThumbnail(item);
    // The thumbnail must be there before the selection, or the cover would have no poster to show
    // when loading starts.
    ASSERT_TRUE(waitUntil([&] { return model->thumbnails().contains(item.cacheKey()); }));
    EXPECT_FALSE(stage->cover()->poster()) << "no poster while nothing is selected";

    service.injectRpcFault(QStringLiteral("files_get_signed_url"), Fault::delayed(200ms));
    model->select(item.id);
    ASSERT_TRUE(stage->cover()->poster());
    EXPECT_EQ(stage->cover()->poster()->size(), model->thumbnails().value(item.cacheKey()).size());
    ASSERT_TRUE(waitUntil([&] { return model->player() != nullptr; }));
    EXPECT_TRUE(stage->playerView()->isVisible());
    EXPECT_EQ(stage->playerView()->player(), model->player());
    ASSERT_TRUE(stageIs(Stage::Kind::Ready));
    EXPECT_FALSE(stage->cover()->isVisible());
    EXPECT_FALSE(stage->coverShown());
    // The same player stays attached from loading to ready; a second attach would raise the count.
    EXPECT_EQ(stage->playerView()->attachCount(), 1);
    EXPECT_TRUE(stage->playerView()->playButton()->isEnabled());
}

TEST_F(RecordingsStageTest, TheCoverFadesOutWithMotion)
{
    addRecording(QStringLiteral("take.mp4"), movie());
    model->setHoldSelection(true);
    open();
    makeStage(false);
    model->select(model->items().first().id);
    ASSERT_TRUE(stageIs(Stage::Kind::Ready));
    // coverShown() turns false when the fade begins, isVisible() when it has ended.
    EXPECT_FALSE(stage->coverShown());
    EXPECT_TRUE(stage->cover()->isVisible()) << "still fading";
    EXPECT_TRUE(waitUntil([&] { return !stage->cover()->isVisible(); }, 1000));
}

} // namespace
} // namespace nuvaro::test
