/*
 * Feeds mouse and key events to an AreaSelectView of fixed size and checks the selection, the
 * cursor, the confirm button, the hint chip and the painted pixels. Screen wraps one view and
 * collects what its callbacks report, so a test acts through the wrapper and then reads the view's
 * state and those counts. Selections, frames and mouse positions are measured from the bottom left
 * with y upwards, but the rendered picture has y downwards, so pixel checks turn a height y into
 * the row 900 - y. Haptics go to a RecordingHaptics that a test creates for just the stretch it
 * wants to observe.
 */
#include "overlays/AreaSelectView.h"

#include "../OverlayTestSupport.h"
#include "support/RecordingHaptics.h"

#include <QAbstractButton>
#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <vector>

using nuvaro::overlays::AreaHandHint;
using nuvaro::overlays::AreaSelectView;
using nuvaro::test::RecordingHaptics;
using Pattern = nuvaro::platform::HapticFeedback::Pattern;

namespace {

// One monitor's view, 1440 × 900, with its callbacks counted, driven by
// mouse events given in view space (origin bottom left, y upwards).
struct Screen {
    AreaSelectView view{QSize(1440, 900)};
    std::vector<QRectF> confirmed;
    int cancels = 0;
    int begins = 0;

    // The callbacks hold this, so a Screen has to stay where it was built. The widget inside it
    // cannot be copied either.
    Screen()
    {
        view.onConfirm = [this](const QRectF& r) { confirmed.push_back(r); };
        view.onCancel = [this] { ++cancels; };
        view.onBeginSelection = [this] { ++begins; };
        view.show();
    }
    void send(QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons buttons)
    {
        nuvaro::test::sendMouseBottomLeft(&view, type, at, button, buttons);
    }
    void press(QPointF at, Qt::MouseButton button = Qt::LeftButton) { send(QEvent::MouseButtonPress, at, button, button); }
    // Qt reports a move with no button as its cause and lists the held ones separately. That list
    // is all that tells a drag from a hover.
    void moveHeld(QPointF at) { send(QEvent::MouseMove, at, Qt::NoButton, Qt::LeftButton); }
    void hover(QPointF at) { send(QEvent::MouseMove, at, Qt::NoButton, Qt::NoButton); }
    void release(QPointF at, Qt::MouseButton button = Qt::LeftButton)
    {
        send(QEvent::MouseButtonRelease, at, button, Qt::NoButton);
    }
    void drag(QPointF from, QPointF to)
    {
        press(from);
        moveHeld((from + to) / 2);
        moveHeld(to);
        release(to);
    }
    // The order in which Qt delivers a double click: the second press comes as MouseButtonDblClick
    // in place of a normal press. The view therefore sees a full single click first.
    void doubleClick(QPointF at)
    {
        press(at);
        release(at);
        send(QEvent::MouseButtonDblClick, at, Qt::LeftButton, Qt::LeftButton);
        release(at);
    }
    // Drawn onto a transparent image with DrawChildren alone, which leaves out the window
    // background, so the alpha of a pixel is just what the view painted there.
    QImage picture()
    {
        QImage image(view.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        view.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        return image;
    }
};

// Takes a range rather than one colour, since smoothed edges blend with what is around them: green
// may run from 78 to 136.
bool isBrandOrange(QColor c)
{
    return c.alpha() > 200 && c.red() > 230 && std::abs(c.green() - 107) < 30 && c.blue() < 80;
}

} // namespace

TEST(AreaSelectView, ADrawnSelectionIsDroppedWhenTinyAndGrownWhenSmall)
{
    struct Row {
        const char* what;
        QPointF from, to;
        std::optional<QRectF> kept;
        std::vector<Pattern> haptics;
    };
    // The third row spans 500 to 510 and 490 to 500, with its centre at 505, 495; taking 32 off
    // each gives 473, 463. In the fourth the centre is 1433, 893, and 64 about it would reach 1465
    // and 925, so the square is pushed back to 1440 - 64 = 1376 and 900 - 64 = 836. In the last
    // row 240 by 200 is what remains up to the edges.
    const std::vector<Row> rows{
        {"3 x 50 is a slip", {500, 500}, {503, 550}, std::nullopt, {}},
        {"a click without a drag", {500, 500}, {500, 500}, std::nullopt, {}},
        {"10 x 10 grows to 64 x 64 about its centre", {500, 500}, {510, 490}, QRectF(473, 463, 64, 64),
         {Pattern::Alignment}},
        {"10 x 10 in the corner grows inside the screen", {1438, 898}, {1428, 888}, QRectF(1376, 836, 64, 64),
         {Pattern::Alignment}},
        {"dragged past the edges: stops at them", {1200, 700}, {5000, 5000}, QRectF(1200, 700, 240, 200),
         {Pattern::Alignment}},
    };
    for (const Row& row : rows) {
        RecordingHaptics haptics;
        Screen s;
        s.press(row.from);
        s.moveHeld(row.to);
        EXPECT_FALSE(s.view.isConfirmShown()) << row.what << ": no button while drawing";
        s.release(row.to);
        EXPECT_EQ(s.view.selection(), row.kept) << row.what;
        EXPECT_EQ(s.view.isConfirmShown(), row.kept.has_value()) << row.what;
        EXPECT_EQ(haptics.performed, row.haptics) << row.what;
        // Beginning is reported for each drawing, also when the result is too small and is
        // dropped.
        EXPECT_EQ(s.begins, 1) << row.what;
        EXPECT_TRUE(s.confirmed.empty()) << row.what;
    }
}

TEST(AreaSelectView, ReturnEnterADoubleClickAndTheButtonConfirmButOnlyTheButtonPlaysAHaptic)
{
    struct Row {
        const char* what;
        std::function<void(Screen&)> act;
        std::vector<Pattern> haptics;
    };
    const std::vector<Row> rows{
        {"Return", [](Screen& s) { QTest::keyClick(&s.view, Qt::Key_Return); }, {}},
        {"keypad Enter", [](Screen& s) { QTest::keyClick(&s.view, Qt::Key_Enter, Qt::KeypadModifier); }, {}},
        {"a double click inside", [](Screen& s) { s.doubleClick({300, 300}); }, {}},
        {"the button", [](Screen& s) { s.view.confirmButton()->click(); }, {Pattern::LevelChange}},
    };
    for (const Row& row : rows) {
        Screen s;
        s.view.setSelection(QRectF(200, 200, 400, 300));
        // Created after the selection is set, so it records only what the action itself causes.
        RecordingHaptics haptics;
        row.act(s);
        ASSERT_EQ(s.confirmed.size(), 1u) << row.what;
        EXPECT_EQ(s.confirmed.front(), QRectF(200, 200, 400, 300)) << row.what;
        EXPECT_EQ(haptics.performed, row.haptics) << row.what;
        EXPECT_EQ(s.cancels, 0) << row.what;
    }

    // Without a selection, or while one is still being drawn, Return does
    // nothing; a double click outside the selection starts a new one
    // instead of confirming.
    Screen s;
    QTest::keyClick(&s.view, Qt::Key_Return);
    s.press({100, 100});
    s.moveHeld({102, 103});
    QTest::keyClick(&s.view, Qt::Key_Return);
    EXPECT_TRUE(s.confirmed.empty()) << "a 2 x 3 rectangle mid-drag is no area";
    s.release({102, 103});
    s.view.setSelection(QRectF(200, 200, 400, 300));
    // The first press of the double click starts a new selection outside the old one. With no
    // movement it is too small to keep, so the old one is gone and there is nothing to confirm.
    s.doubleClick({900, 700});
    EXPECT_TRUE(s.confirmed.empty());
    EXPECT_EQ(s.view.selection(), std::nullopt);
    // Esc and a right click cancel; other keys do nothing.
    QTest::keyClick(&s.view, Qt::Key_A);
    EXPECT_EQ(s.cancels, 0);
    QTest::keyClick(&s.view, Qt::Key_Escape);
    // The press alone cancels, without a release. With the Esc before it that makes two.
    s.press({10, 10}, Qt::RightButton);
    EXPECT_EQ(s.cancels, 2);
}

TEST(AreaSelectView, TheSelectionMovesAndResizesWithinTheScreenUnderTheRightCursor)
{
    Screen s;
    s.view.setSelection(QRectF(200, 200, 400, 300));
    struct Hover {
        QPointF at;
        Qt::CursorShape cursor;
    };
    // The selection runs from 200 to 600 across and 200 to 500 up. With y upwards, 207, 195 is by
    // the bottom left corner and 600, 500 is the top right one, so both get the same diagonal. The
    // handles reach past the edge to either side: 509 is 9 above the top and 591 is 9 inside the
    // right. The last point, 40 below the selection, lies on the confirm button.
    for (const Hover& h : std::vector<Hover>{{{100, 100}, Qt::CrossCursor},
                                              {{400, 350}, Qt::OpenHandCursor},
                                              {{207, 195}, Qt::SizeBDiagCursor},
                                              {{600, 500}, Qt::SizeBDiagCursor},
                                              {{200, 500}, Qt::SizeFDiagCursor},
                                              {{400, 509}, Qt::SizeVerCursor},
                                              {{591, 350}, Qt::SizeHorCursor},
                                              {{400, 160}, Qt::PointingHandCursor}}) {
        s.hover(h.at);
        EXPECT_EQ(s.view.cursor().shape(), h.cursor) << h.at.x() << "," << h.at.y();
    }

    // Moved far to the right: stops at the edge, size kept.
    s.press({400, 350});
    EXPECT_EQ(s.view.cursor().shape(), Qt::ClosedHandCursor);
    s.moveHeld({3000, 350});
    // The furthest left edge that keeps the width of 400 is 1440 - 400 = 1040.
    EXPECT_EQ(s.view.selection(), QRectF(1040, 200, 400, 300));
    EXPECT_TRUE(s.view.isConfirmShown()) << "the button follows while moving";
    s.release({3000, 350});
    // The right handle dragged far to the left: exactly 64 wide.
    s.press({1440, 350});
    s.moveHeld({0, 350});
    s.release({0, 350});
    // The left edge stays at 1040 while the right one is pulled past it: the width stops at 64 and
    // the selection does not flip over.
    EXPECT_EQ(s.view.selection(), QRectF(1040, 200, 64, 300));
    // Moving and resizing an existing selection do not count as beginning one.
    EXPECT_EQ(s.begins, 0);
    EXPECT_TRUE(s.confirmed.empty());
}

TEST(AreaSelectView, TheButtonSitsBelowAboveOrInsideTheSelection)
{
    Screen s;
    s.view.setSelection(QRectF(400, 400, 300, 200));
    // The button's width depends on its text and font, so it is measured and the rows are worked
    // out from it.
    const qreal w = s.view.confirmFrame().width();
    struct Row {
        const char* what;
        QRectF selection;
        std::optional<QPointF> origin; // none: hidden
    };
    // The origin is the button's lower left corner. It is 36 high with a gap of 14, so below a
    // selection at 400 it sits at 350. From 20 that would be -30, off the screen, so it goes above
    // at 20 + 200 + 14 = 234. With the whole screen selected neither side has room, and it moves
    // inside.
    const std::vector<Row> rows{
        {"below, centred", QRectF(400, 400, 300, 200), QPointF(std::round(550 - w / 2), 400 - 50)},
        {"near the bottom edge: above", QRectF(400, 20, 300, 200), QPointF(std::round(550 - w / 2), 234)},
        {"the whole screen: inside, 14 above its bottom", QRectF(0, 0, 1440, 900), QPointF(std::round(720 - w / 2), 14)},
        {"at the left edge: 8 in", QRectF(0, 400, 40, 200), QPointF(8, 350)},
        {"at the right edge: 8 in", QRectF(1420, 400, 20, 200), QPointF(1440 - 8 - w, 350)},
        {"under 4 points high: hidden", QRectF(400, 400, 300, 3), std::nullopt},
    };
    for (const Row& row : rows) {
        s.view.setSelection(row.selection);
        ASSERT_EQ(s.view.isConfirmShown(), row.origin.has_value()) << row.what;
        if (row.origin) {
            EXPECT_EQ(s.view.confirmFrame().topLeft(), *row.origin) << row.what;
            EXPECT_EQ(s.view.confirmFrame().height(), 36) << row.what;
        }
    }
    EXPECT_EQ(s.view.confirmButton()->accessibleName(), QStringLiteral("Use this area"));
    EXPECT_EQ(s.view.confirmButton()->focusPolicy(), Qt::NoFocus) << "keys stay with the view";

    // The size label: above the selection, inside it near the screen's top.
    s.view.setSelection(QRectF(100, 100, 640.7, 360.2));
    // Fractions are cut off, not rounded: 640.7 reads 640.
    EXPECT_EQ(s.view.sizeText(), QStringLiteral("640 \u00D7 360"));
    // 8 above the selection's top edge, which is at 100 + 360.2.
    EXPECT_EQ(s.view.sizeLabelFrame()->y(), 468.2);
    s.view.setSelection(QRectF(100, 100, 640, 790));
    const QRectF label = *s.view.sizeLabelFrame();
    // The top edge is at 890 and only 10 are left above it, too little for the label, so it hangs
    // 8 below the edge inside the selection.
    EXPECT_EQ(label.y(), 890 - label.height() - 8);
}

TEST(AreaSelectView, TheHandHintChipCountsDownThenAsksForAThumbsUpWithAnOrangeRing)
{
    Screen s;
    s.view.setHandHint(AreaHandHint{0, 0});
    EXPECT_EQ(s.view.handHintChipFrame(), std::nullopt) << "no selection, no button: no chip";
    s.view.setSelection(QRectF(300, 300, 500, 300));
    ASSERT_TRUE(s.view.handHintChipFrame());

    struct Row {
        AreaHandHint hint;
        QString text;
    };
    // The first number drives the count, which goes 3, 2, 1 in equal thirds: at 0.5 one and a half
    // thirds remain, which reads as 2. At 0.9999 it still reads 1, and the thumbs-up text appears
    // only at 1. A negative value counts as 0. The second number does not change the text.
    for (const Row& row : std::vector<Row>{{{0, 0}, QStringLiteral("Get ready\u2026 3")},
                                           {{0.5, 0}, QStringLiteral("Get ready\u2026 2")},
                                           {{0.9, 0.7}, QStringLiteral("Get ready\u2026 1")},
                                           {{0.9999, 0}, QStringLiteral("Get ready\u2026 1")},
                                           {{-5, 0}, QStringLiteral("Get ready\u2026 3")},
                                           {{1, 0.5}, QStringLiteral("Hold \U0001F44D to use this area")}})
        EXPECT_EQ(AreaSelectView::handHintText(row.hint), row.text) << row.hint.settle;

    // The view still holds the hint set at the top of the test, so the same one again returns
    // false.
    EXPECT_FALSE(s.view.setHandHint(AreaHandHint{0, 0})) << "an equal hint changes nothing";
    EXPECT_TRUE(s.view.setHandHint(AreaHandHint{1, 0.5}));
    const QRectF chip = *s.view.handHintChipFrame();
    const QRectF button = s.view.confirmFrame();
    EXPECT_EQ(chip.x(), button.x() + button.width() + 10);
    EXPECT_EQ(chip.y(), button.y());
    EXPECT_EQ(chip.height(), 36);

    // The ring runs clockwise from the top: half of it is the right half.
    const QImage picture = s.picture();
    // The ring's centre is 21 in from the chip's left end, with its height turned into a picture
    // row. The two probes lie 9 to either side of it, so at a hold of 0.5 only the right one is on
    // the filled part.
    const QPointF centre(chip.x() + 21, 900 - chip.center().y());
    EXPECT_TRUE(isBrandOrange(picture.pixelColor((centre + QPointF(9, 0)).toPoint())));
    EXPECT_FALSE(isBrandOrange(picture.pixelColor((centre + QPointF(-9, 0)).toPoint())));
    nuvaro::test::renderOverlay(&s.view, QStringLiteral("area-select-hold"));

    s.view.setHandHint(AreaHandHint{0.5, 0});
    nuvaro::test::renderOverlay(&s.view, QStringLiteral("area-select-get-ready"));
    // Near the right edge the chip goes left of the button.
    s.view.setSelection(QRectF(1240, 300, 200, 300));
    // The selection reaches the right edge, so the chip changes sides and keeps the same gap of 10
    // to the button.
    const QRectF left = *s.view.handHintChipFrame();
    EXPECT_EQ(left.x() + left.width() + 10, s.view.confirmFrame().x());
    s.view.setHandHint(std::nullopt);
    EXPECT_EQ(s.view.handHintChipFrame(), std::nullopt);
}

TEST(AreaSelectView, DimsAroundTheSelectionAndShowsTheInstructionWithoutOne)
{
    Screen s;
    QImage picture = s.picture();
    EXPECT_NEAR(picture.pixelColor(20, 20).alphaF(), 0.42, 0.01);
    nuvaro::test::renderOverlay(&s.view, QStringLiteral("area-select-instruction"));

    s.view.setSelection(QRectF(300, 300, 500, 300));
    picture = s.picture();
    // The middle of the selection: 550 across and 450 up.
    EXPECT_EQ(picture.pixelColor(550, 900 - 450).alpha(), 0) << "the selection is clear";
    EXPECT_NEAR(picture.pixelColor(20, 20).alphaF(), 0.42, 0.01);
    // Column 299 is just outside the left edge at 300. Row 400 is 500 up, away from the handle
    // halfway along that edge at row 450, which would cover the border.
    EXPECT_TRUE(isBrandOrange(picture.pixelColor(299, 400))) << "the border, 1 outside the selection";
    EXPECT_EQ(picture.pixelColor(300, 450), QColor(Qt::white)) << "the left handle";
    nuvaro::test::renderOverlay(&s.view, QStringLiteral("area-select-selection"));
}
