// Where the recorder set-up panel's windows go: the cluster stack and its
// overflow, a saved position, the tiles, the notes float, the preview
// beside the Start cluster and the outline of a saved area, all in
// bottom-left points.
#include "recorder/RecorderPanelLayout.h"

#include <gtest/gtest.h>

namespace nuvaro::test {
namespace {

using recorder::RecorderPanelLayout;
using Cluster = RecorderPanelLayout::Cluster;

std::vector<Cluster> stack(qreal width, qreal camera, qreal start, qreal audio, qreal options)
{
    return {{QStringLiteral("camera"), {width, camera}},
            {QStringLiteral("start"), {width, start}},
            {QStringLiteral("audio"), {width, audio}},
            {QStringLiteral("options"), {width, options}}};
}

TEST(RecorderPanelLayoutTest, StackCentresTheStartClusterOnTheVisibleFrame)
{
    const QRectF visible(0, 0, 1440, 875);
    const auto frames = RecorderPanelLayout::defaultFrames(stack(300, 80, 120, 100, 90), visible);
    ASSERT_EQ(frames.size(), 4u);
    // Top = 437.5 + 92 + 60 = 589.5; the camera cluster's 509.5 rounds up.
    EXPECT_EQ(frames.at(QStringLiteral("camera")), QRectF(570, 510, 300, 80));
    EXPECT_EQ(frames.at(QStringLiteral("start")), QRectF(570, 378, 300, 120));
    EXPECT_EQ(frames.at(QStringLiteral("audio")), QRectF(570, 266, 300, 100));
    EXPECT_EQ(frames.at(QStringLiteral("options")), QRectF(570, 164, 300, 90));
    EXPECT_DOUBLE_EQ(frames.at(QStringLiteral("start")).center().y() - 0.5, visible.center().y());

    EXPECT_TRUE(RecorderPanelLayout::defaultFrames({}, visible).empty());
}

TEST(RecorderPanelLayoutTest, StackKeepsItsBottomAboveTheVisibleBottom)
{
    // A visible frame at a non-zero origin, 200 high.
    const QRectF visible(100, 300, 800, 200);
    // A tall camera cluster: centring the Start cluster would put the top
    // at 512; it stops 8 under the visible top.
    auto frames = RecorderPanelLayout::defaultFrames(stack(200, 90, 20, 10, 10), visible);
    EXPECT_EQ(frames.at(QStringLiteral("camera")).bottom(), 492);
    // Too tall to fit: the bottom stays 8 above the visible bottom and the
    // top rises above the visible frame.
    frames = RecorderPanelLayout::defaultFrames(stack(200, 100, 60, 60, 40), visible);
    EXPECT_EQ(frames.at(QStringLiteral("options")).top(), 308);
    EXPECT_GT(frames.at(QStringLiteral("camera")).bottom(), visible.bottom());
    // The clamp pulls the overflowing cluster back inside.
    const QRectF camera = frames.at(QStringLiteral("camera"));
    const QRectF placed = RecorderPanelLayout::clusterFrame(camera.size(), camera, std::nullopt, visible);
    EXPECT_EQ(placed, QRectF(camera.x(), 400, 200, 100));

    // Without a "start" cluster the stack hangs from above everything.
    frames = RecorderPanelLayout::defaultFrames({{QStringLiteral("camera"), {100, 50}}}, QRectF(0, 0, 1000, 1000));
    EXPECT_EQ(frames.at(QStringLiteral("camera")), QRectF(450, 512, 100, 50));
}

TEST(RecorderPanelLayoutTest, ClusterOpensAtItsSavedCornerInsideTheVisibleFrame)
{
    const QRectF visible(1440, 40, 1920, 1040);
    const QSizeF size(300, 120.4);
    const QRectF fallback(2250, 500, 300, 120.4);
    // Top-left (2000, 900): the frame hangs from it, made integral.
    EXPECT_EQ(RecorderPanelLayout::clusterFrame(size, fallback, QPointF(2000, 900), visible),
              QRectF(2000, 779, 300, 121));
    // Past the right and the top: moved back inside, size kept.
    EXPECT_EQ(RecorderPanelLayout::clusterFrame(size, fallback, QPointF(3300, 1200), visible).topLeft(),
              QPointF(3060, 959));
    // No default frame: the size at the origin, clamped.
    EXPECT_EQ(RecorderPanelLayout::clusterFrame(size, std::nullopt, std::nullopt, visible).topLeft(),
              QPointF(1440, 40));
}

TEST(RecorderPanelLayoutTest, TilesSitAboveTheCentre)
{
    EXPECT_EQ(RecorderPanelLayout::tilesFrame({561, 240}, QRectF(0, 0, 1440, 875)),
              QRectF(440, 370, 561, 240)); // 439.5 and 370 (317.5 + 52.5)
}

TEST(RecorderPanelLayoutTest, NotesFloatBesideTheOptionsCluster)
{
    const QRectF visible(0, 0, 1440, 875);
    const QSizeF notes(330, 380);
    // Right of the options cluster, tops aligned.
    EXPECT_EQ(RecorderPanelLayout::notesFrame(notes, QRectF(570, 164, 300, 90), visible),
              QRectF(882, 0, 330, 380)); // 254 − 380 is below the frame: clamped up
    EXPECT_EQ(RecorderPanelLayout::notesFrame(notes, QRectF(570, 464, 300, 90), visible), QRectF(882, 174, 330, 380));
    // 1100 + 12 + 330 > 1432: on the left instead.
    EXPECT_EQ(RecorderPanelLayout::notesFrame(notes, QRectF(800, 464, 300, 90), visible), QRectF(458, 174, 330, 380));
    // Exactly 8 from the edge still fits on the right.
    EXPECT_EQ(RecorderPanelLayout::notesFrame(notes, QRectF(790, 464, 300, 90), visible).x(), 1102);
    // No options cluster: hung from the visible centre (437.5), and made
    // integral outwards.
    EXPECT_EQ(RecorderPanelLayout::notesFrame(notes, std::nullopt, visible), QRectF(732, 57, 330, 381));
}

TEST(RecorderPanelLayoutTest, PreviewGoesBesideTheStartClusterOrStays)
{
    const QRectF start(570, 378, 300, 120);
    const qreal minWidth = 360;
    struct Case {
        const char* name;
        QRectF preview;
        QRectF bounds;
        std::optional<QRectF> expected;
    };
    const Case cases[] = {
        {"a tie goes left", {500, 300, 480, 200}, {0, 0, 1440, 875}, QRectF(78, 300, 480, 200)},
        {"more room right", {500, 300, 480, 200}, {300, 0, 1440, 875}, QRectF(882, 300, 480, 200)},
        {"narrowed to the space", {500, 300, 700, 200}, {0, 0, 1440, 875}, QRectF(0, 300, 558, 200)},
        {"too narrow both sides", {500, 300, 480, 200}, {250, 0, 940, 875}, std::nullopt},
        {"not overlapping", {900, 300, 480, 200}, {0, 0, 1440, 875}, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RecorderPanelLayout::previewFrame(c.preview, start, c.bounds, minWidth), c.expected) << c.name;
}

TEST(RecorderPanelLayoutTest, AreaOutlineOnADisplayAwayFromTheOrigin)
{
    // A second display to the right and above the primary one.
    const QRectF display(1440, 200, 1920, 1080);
    EXPECT_EQ(RecorderPanelLayout::areaRect(display, QRectF(100, 50, 640, 360)), QRectF(1540, 870, 640, 360));
    EXPECT_EQ(RecorderPanelLayout::condenseTarget(QRectF(1440, 240, 1920, 1040)), QPointF(2400, 292));
}

} // namespace
} // namespace nuvaro::test
