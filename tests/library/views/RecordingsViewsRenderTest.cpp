// The recordings stage, header and strip together in one window over the
// recordings model on the fake service, drawn on a private X display. With
// NUVARO_RENDER_DIR set, the drawings are saved there as PNGs.
#include "../RecordingsModelSupport.h"

#include "library/RecordingsCell.h"
#include "library/RecordingsHeader.h"
#include "library/RecordingsPlayerView.h"
#include "library/RecordingsStage.h"
#include "library/RecordingsStrip.h"
#include "status/Brand.h"
#include "support/PrivatePulse.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

namespace nuvaro::test {
namespace {

using library::RecordingsModel;
using Stage = RecordingsModel::Stage;

bool near(const QColor& a, const QColor& b, int tolerance = 40)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
           && std::abs(a.blue() - b.blue()) <= tolerance;
}

class RecordingsViewsRender : public RecordingsModelFixture {
public:
    void SetUp() override
    {
        RecordingsModelFixture::SetUp();
        quietHardwareDecoderSearch();
        // Playing opens the sound output: a sound server of this test's own.
        ASSERT_FALSE(pulse.server().isEmpty());
        qputenv("PULSE_SERVER", pulse.server());
        // Every third recording is a movie with a poster; the others have
        // none and show the placeholder.
        for (int n = 1; n <= 20; ++n) {
            QByteArray bytes("not a movie");
            if (n % 3 == 1) {
                bytes = posterMovie(QColor::fromHsv((n * 47) % 360, 200, 230));
                ASSERT_FALSE(bytes.isEmpty());
            }
            const QString name = n == 7 ? QStringLiteral("A very long recording name that cannot fit on one line.mp4")
                                        : QStringLiteral("Screen recording %1.mp4").arg(n);
            const QString id = addRecording(name, bytes);
            if (n % 3 == 1)
                movies.insert(id);
        }
        model->setHoldSelection(true);
        open();
        ASSERT_EQ(model->items().size(), 20);
    }
    void TearDown() override
    {
        window.reset();
        RecordingsModelFixture::TearDown();
    }

    PrivatePulse pulse;
    std::unique_ptr<QWidget> window;
    QSet<QString> movies;
};

TEST_F(RecordingsViewsRender, StageHeaderAndStripOfTwentyRecordings)
{
    window = std::make_unique<QWidget>();
    window->setWindowTitle(QStringLiteral("My Recordings and Screenshots"));
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(16, 16, 16, 8);
    layout->setSpacing(12);
    auto* stage = new library::RecordingsStage(*model);
    stage->reduceMotion = [] { return true; };
    layout->addWidget(stage, 1);
    auto* header = new library::RecordingsHeader(*model, model->items().first());
    layout->addWidget(header);
    auto* strip = new library::RecordingsStrip(*model);
    strip->reduceMotion = [] { return true; };
    layout->addWidget(strip);
    window->resize(1000, 760);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));

    // The posters of the cells in view arrive (the placeholders stay for
    // the others).
    const auto postersInView = [&] {
        for (library::RecordingsCell* cell : strip->cells()) {
            if (movies.contains(cell->item().id) && !cell->poster())
                return false;
        }
        return true;
    };
    ASSERT_TRUE(waitUntil(postersInView, 30000));

    // Select a movie out of view: it plays on the stage, its cell is
    // centred and drawn selected.
    library::RecordingsItem chosen;
    for (int index = 9; index < model->items().size(); ++index) {
        if (movies.contains(model->items()[index].id)) {
            chosen = model->items()[index];
            break;
        }
    }
    ASSERT_FALSE(chosen.id.isEmpty());
    model->select(chosen.id);
    header->setItem(chosen);
    ASSERT_TRUE(waitUntil([&] { return model->stage().kind != Stage::Kind::Loading; }));
    ASSERT_EQ(model->stage().kind, Stage::Kind::Ready);
    ASSERT_TRUE(waitUntil(postersInView, 30000));
    library::RecordingsCell* cell = strip->cell(chosen.id);
    ASSERT_TRUE(cell);
    ASSERT_TRUE(cell->poster());
    EXPECT_EQ(cell->badgeText(), QStringLiteral("0:01"));
    EXPECT_FALSE(stage->cover()->isVisible());
    // A moment of playing puts a frame on the video surface.
    model->player()->play();
    QTest::qWait(500);
    model->player()->pause();
    QTest::qWait(200);

    // From the screen: the video surface may draw outside the widget tree.
    const QImage shot = window->screen()->grabWindow(window->winId()).toImage();
    saveRender(shot, QStringLiteral("recordings-window"));
    const QImage stripShot = strip->grab().toImage();
    saveRender(stripShot, QStringLiteral("recordings-strip"));
    saveRender(header->grab().toImage(), QStringLiteral("recordings-header"));

    // The selected cell's border is the accent colour.
    const QPoint cellAt = cell->mapTo(strip, QPoint(library::RecordingsCell::kWidth / 2, 1));
    EXPECT_TRUE(near(stripShot.pixelColor(cellAt), status::brandOrange(), 60)) << stripShot.pixelColor(cellAt).name().toStdString();
    // The strip centred it.
    EXPECT_NEAR(cell->mapTo(strip, QPoint(library::RecordingsCell::kWidth / 2, 0)).x(), strip->width() / 2, 2);

    // The stage's cover while loading and after a failure, with the poster
    // behind it.
    service.injectRpcFault(QStringLiteral("files_get_signed_url"), Fault::delayed(std::chrono::milliseconds(800)));
    const auto firstMovie = std::find_if(model->items().cbegin(), model->items().cend(),
                                         [&](const auto& item) { return movies.contains(item.id); });
    model->select(firstMovie->id);
    ASSERT_EQ(model->stage().kind, Stage::Kind::Loading);
    QTest::qWait(200);
    saveRender(stage->grab().toImage(), QStringLiteral("recordings-stage-loading"));
    EXPECT_TRUE(stage->cover()->isVisible());
    EXPECT_TRUE(stage->cover()->poster());

    const auto firstBroken = std::find_if(model->items().cbegin(), model->items().cend(),
                                          [&](const auto& item) { return !movies.contains(item.id); });
    model->select(firstBroken->id);
    ASSERT_TRUE(waitUntil([&] { return model->stage().kind == Stage::Kind::Failed; }));
    QCoreApplication::processEvents();
    const QImage failed = stage->grab().toImage();
    saveRender(failed, QStringLiteral("recordings-stage-failed"));
    EXPECT_TRUE(stage->cover()->failureBox()->isVisible());

    // The header while renaming, with a refused name.
    model->beginRename(firstBroken->id);
    header->setItem(*firstBroken);
    model->setRenameText(QStringLiteral("A/B"));
    model->commitRename();
    QCoreApplication::processEvents();
    saveRender(header->grab().toImage(), QStringLiteral("recordings-header-renaming"));
    EXPECT_TRUE(header->renameField()->isVisible());
}

} // namespace
} // namespace nuvaro::test
