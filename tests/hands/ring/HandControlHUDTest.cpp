/*
 * Checks the ring drawn around the pointer and the text pill beside it: where their panel lands,
 * which side the pill takes, when a flash fades and how long text is cut. The tests call show,
 * flash and hide on one HUD, then read back its layout, its panel and grabbed pixels. A manual
 * scheduler is made the current one, so the fade moves on only when a test advances the clock.
 */
#include "hands/control/HandControlHUD.h"

#include "overlays/HUDPanel.h"
#include "platform/ManualScheduler.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using nuvaro::hands::HandControlHUD;
using nuvaro::platform::ManualScheduler;
using nuvaro::platform::Scheduler;

class HandControlHUDTest : public ::testing::Test {
protected:
    // The members are built before this body runs, so the scheduler exists when it becomes
    // current.
    HandControlHUDTest() { Scheduler::setCurrent(&scheduler); }
    // Runs before the members are destroyed, so the current scheduler never points to a dead
    // object.
    ~HandControlHUDTest() override { Scheduler::setCurrent(nullptr); }

    QRect screen() const { return QGuiApplication::primaryScreen()->geometry(); }

    // Keeps a picture of the ring for a person to look at.
    void render(const QString& name)
    {
        const QString folder = qEnvironmentVariable("NUVARO_RING_PNG");
        if (folder.isEmpty())
            return;
        hud.panel()->grab().save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
    }

    // Declared before the HUD, so it outlives it.
    ManualScheduler scheduler;
    HandControlHUD hud;
};

TEST_F(HandControlHUDTest, CentresTheRingOnThePointerAndFlipsNearTheRightEdge)
{
    // The panel is made on first use, and until then the window number is -1.
    EXPECT_EQ(hud.windowNumber(), -1);
    const QRect s = screen();
    hud.show(QPointF(200, 300), false);
    ASSERT_NE(hud.panel(), nullptr);
    EXPECT_NE(hud.windowNumber(), -1);
    EXPECT_TRUE(hud.panel()->isOrderedFront());
    EXPECT_EQ(hud.panel()->level(), 1000);
    EXPECT_TRUE(hud.panel()->ignoresMouseEvents());
    EXPECT_TRUE(hud.panel()->isExcludedFromCapture());
    // The ring is 34 wide, so its corner lies 17 up and left of the pointer: 200 - 17 = 183 and
    // 300 - 17 = 283. The width of 270 is the ring, a gap of 6 and the widest pill, 230.
    EXPECT_EQ(hud.panel()->geometry(), QRect(183, 283, 270, 34));
    EXPECT_FALSE(hud.isFlipped());
    hud.flash(QStringLiteral("Click"), QStringLiteral("cursorarrow.click"));
    render(QStringLiteral("ring-normal"));

    // 270 points from the edge still fits; 269 doesn't.
    const double edge = s.x() + s.width();
    hud.show(QPointF(edge - 270, 300), false);
    EXPECT_FALSE(hud.isFlipped());
    hud.show(QPointF(edge - 269, 300), true);
    EXPECT_TRUE(hud.isFlipped());
    // Flipped, the panel ends 17 to the right of the pointer, so its left side is the pointer plus
    // 17 minus 270. The ring keeps its place on screen and moves to the panel's right end, at 270
    // - 34 = 236.
    EXPECT_EQ(hud.panel()->geometry().topLeft(), QPoint(int(edge - 269 - 270 + 17), 283));
    const HandControlHUD::Layout l = hud.currentLayout();
    EXPECT_EQ(l.ring, QRectF(236, 0, 34, 34));
    EXPECT_DOUBLE_EQ(l.pill.right(), 230);
    // The pill stays the dark material beside a filled (pinched) ring.
    const QImage picture = hud.panel()->grab().toImage();
    // A dark grey has nearly equal red and blue, while the filled ring has far more red. The
    // sample is taken 5 inside the pill's left end, away from the text's middle.
    const QColor pill = picture.pixelColor(QPointF(l.pill.left() + 5, l.pill.center().y()).toPoint());
    EXPECT_LT(std::abs(pill.red() - pill.blue()), 24) << pill.name().toStdString();
    const QColor ring = picture.pixelColor(l.ring.center().toPoint());
    EXPECT_GT(ring.red() - ring.blue(), 60) << ring.name().toStdString();
    render(QStringLiteral("ring-flipped-pinched"));

    // The side is chosen anew at each show, so moving away from the edge puts the pill back on the
    // right.
    hud.show(QPointF(400, 300), false);
    EXPECT_FALSE(hud.isFlipped());
    EXPECT_EQ(hud.currentLayout().ring, QRectF(0, 0, 34, 34));
    EXPECT_DOUBLE_EQ(hud.currentLayout().pill.left(), 40);

    hud.hide();
    EXPECT_FALSE(hud.panel()->isOrderedFront());
    hud.show(QPointF(400, 300), false);
    EXPECT_TRUE(hud.panel()->isOrderedFront());
}

TEST_F(HandControlHUDTest, OnlyTheLatestFlashFades)
{
    // Before any show the panel appears where the ring last was: the origin.
    hud.flash(QStringLiteral("Move"), QStringLiteral("arrow.up.and.down.and.arrow.left.and.right"));
    ASSERT_NE(hud.panel(), nullptr);
    // A ring centred on 0, 0 has its corner at -17, -17.
    EXPECT_EQ(hud.panel()->geometry().topLeft(), QPoint(-17, -17));
    scheduler.advance(200ms);
    EXPECT_DOUBLE_EQ(hud.pillAlpha(), 1.0);
    scheduler.advance(400ms);
    hud.flash(QStringLiteral("Resize"), QStringLiteral("arrow.up.left.and.arrow.down.right"));
    EXPECT_EQ(hud.text(), QStringLiteral("Resize"));
    // The first one's time passes: the second still shows.
    scheduler.advance(500ms);
    // The second flash came at 600 ms and it is now 1100 ms. A fade left over from the first would
    // have dimmed the pill by now.
    EXPECT_DOUBLE_EQ(hud.pillAlpha(), 1.0);
    // The second's time passes: it fades out.
    scheduler.advance(500ms);
    // The second flash is now 1000 ms old, and the extra 600 ms lets the fade run to its end.
    scheduler.advance(600ms);
    EXPECT_DOUBLE_EQ(hud.pillAlpha(), 0.0);
}

TEST_F(HandControlHUDTest, TheTextIsCappedAndAnUnknownSymbolLeavesTheIconEmpty)
{
    hud.show(QPointF(300, 300), false);
    hud.flash(QStringLiteral("Click"), QStringLiteral("cursorarrow.click"));
    EXPECT_FALSE(hud.icon().isNull());
    const double shortPill = hud.currentLayout().pill.width();
    // A short text gets a pill of its own width, well under the limit.
    EXPECT_GT(shortPill, 34);
    EXPECT_LT(shortPill, 100);

    const QString longText = QStringLiteral("Thumbs up · Keyboard shortcut Ctrl+Alt+Shift+Super+K and then some more");
    hud.flash(longText, QStringLiteral("no.such.symbol"));
    EXPECT_TRUE(hud.icon().isNull());
    const HandControlHUD::Layout l = hud.currentLayout();
    // The pill stops at 230, which leaves the text 200 and the rest for the icon and margins. The
    // text is cut to fit and ends in an ellipsis, U+2026.
    EXPECT_DOUBLE_EQ(l.pill.width(), 230);
    EXPECT_DOUBLE_EQ(l.text.width(), 200);
    EXPECT_NE(hud.shownText(), longText);
    EXPECT_TRUE(hud.shownText().endsWith(QChar(0x2026)));
    render(QStringLiteral("ring-long-text"));
}

} // namespace
