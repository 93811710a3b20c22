/*
 * Drives the mark-up canvas with mouse and key events and checks what they leave behind: the
 * document, the undo and redo stacks, the selection and the number of callbacks. The fixture's
 * mouse helpers take picture points and map them to the view, so expected shapes can be written in
 * the picture's own coordinates. Several tests load a document through setHistory, which reports
 * nothing, and then check how far a gesture raises the change counter. Two tests also save
 * pictures when NUVARO_RENDER_DIR is set, and no check depends on those.
 */
#include "screenshots/MarkupCanvasView.h"

#include "screenshots/MarkupToolButton.h"
#include "screenshots/WindowPicture.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace nuvaro::screenshots;

namespace {

// A new QImage holds undefined pixels, so it is filled before use.
QImage white(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::white);
    return image;
}

// A 400 × 300 picture at 1 px per point in a 448 × 348 view: scale 1, and
// picture point p shows at view point p + (24, 24).
struct CanvasTest : ::testing::Test {
    std::shared_ptr<MarkupRenderer> renderer = std::make_shared<MarkupRenderer>(white(400, 300), 1);
    MarkupCanvasView canvas{renderer};
    int changes = 0;
    int beeps = 0;
    QList<MarkupTool> toolChanges;

    void SetUp() override
    {
        // 24 + 400 + 24 by 24 + 300 + 24: the picture fits exactly between its margins.
        canvas.resize(448, 348);
        canvas.setOnChange([this](const MarkupDocument&) { ++changes; });
        canvas.setOnToolChange([this](MarkupTool tool) { toolChanges.append(tool); });
        canvas.setBeep([this] { ++beeps; });
        canvas.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&canvas));
        // Typing and the focus check need an active window, so exposure alone is not enough.
        canvas.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&canvas));
        ASSERT_EQ(canvas.scale(), 1);
    }

    // Sends one event straight to the canvas. As in Qt's own events, a move names no button, and
    // held lists the buttons still down after the event, so it is empty for a release.
    void mouse(QEvent::Type type, QPointF picture, Qt::MouseButtons held, Qt::KeyboardModifiers modifiers = {})
    {
        const QPointF at = canvas.toView(picture);
        const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent event(type, at, canvas.mapToGlobal(at), button, held, modifiers);
        QApplication::sendEvent(&canvas, &event);
    }
    // The release comes at the last point of through, or at from when through is empty, which
    // makes a plain click. Points may lie outside the picture.
    void drag(QPointF from, const QList<QPointF>& through, Qt::KeyboardModifiers modifiers = {})
    {
        mouse(QEvent::MouseButtonPress, from, Qt::LeftButton, modifiers);
        QPointF last = from;
        for (QPointF p : through) {
            mouse(QEvent::MouseMove, p, Qt::LeftButton, modifiers);
            last = p;
        }
        mouse(QEvent::MouseButtonRelease, last, Qt::NoButton, modifiers);
    }
    void click(QPointF at) { drag(at, {}); }
    // Press, release, double click, release: the order in which Qt delivers a double click, so the
    // canvas sees an ordinary click first.
    void doubleClick(QPointF at)
    {
        click(at);
        mouse(QEvent::MouseButtonDblClick, at, Qt::LeftButton);
        mouse(QEvent::MouseButtonRelease, at, Qt::NoButton);
    }
    QLineEdit* field() const { return canvas.findChild<QLineEdit*>(); }
    // Goes by visibility, not existence, so a field kept hidden as a child counts as closed. Null
    // when no label is being typed.
    QLineEdit* openField() const
    {
        for (QLineEdit* f : canvas.findChildren<QLineEdit*>()) {
            if (f->isVisible())
                return f;
        }
        return nullptr;
    }
    // Starts with empty undo and redo stacks and no selection. The changes counter runs on, since
    // setHistory does not report.
    void useDocument(const QList<MarkupItem>& items)
    {
        canvas.setHistory({MarkupDocument{items, std::nullopt}, {}, {}});
    }
};

// A fill makes the inside of a rectangle take clicks. With the default style just the outline
// does, so tests that press in the middle of a box use this one.
MarkupStyle filledStyle()
{
    MarkupStyle style = MarkupStyle::defaultStyle();
    style.fill = MarkupPalette::hex(0xFFCC00);
    return style;
}

} // namespace

TEST_F(CanvasTest, GesturesMakeMarksOrNothing)
{
    // A line of length 100 at 45 degrees reaches about 70.71 along each axis.
    const double snap = 100 / std::numbers::sqrt2;
    struct Case {
        const char* what;
        MarkupTool tool;
        QPointF press;
        QList<QPointF> through;
        Qt::KeyboardModifiers modifiers;
        std::optional<MarkupShape> made;
    };
    // 100 long at -30 degrees; y grows downwards, so a negative angle points up.
    const QPointF tilted = QPointF(100, 100) + 100 * QPointF(std::cos(-std::numbers::pi / 6), std::sin(-std::numbers::pi / 6));
    // Shift makes a square of the longer side: from (200, 150) to (170, 145) the sides are 30 and
    // 5, so it is 30 × 30, up and to the left. The pen measures from the last kept point: (51, 50)
    // is 1 away and skipped, (52, 50) is 2 from (50, 50) and kept. Shift turns an arrow to the
    // nearest 45 degrees and keeps its length: (60, -80) is 100 long at about -53 degrees and
    // turns to -45, while (-60, 10) stays about 60.83 long.
    const Case cases[] = {
        {"rectangle dragged up-left", MarkupTool::Rectangle, {200, 150}, {{180, 120}, {150, 100}}, {},
         MarkupRectangle{{150, 100, 50, 50}}},
        {"rectangle with Shift: a square towards the pointer", MarkupTool::Rectangle, {200, 150}, {{170, 145}},
         Qt::ShiftModifier, MarkupRectangle{{170, 120, 30, 30}}},
        {"rectangle with Shift, straight down: zero counts as positive", MarkupTool::Rectangle, {200, 150},
         {{200, 170}}, Qt::ShiftModifier, MarkupRectangle{{200, 150, 20, 20}}},
        {"rectangle under 3 points wide dropped", MarkupTool::Rectangle, {100, 100}, {{102.9, 160}}, {}, std::nullopt},
        {"blur ignores Shift", MarkupTool::Blur, {10, 10}, {{60, 30}}, Qt::ShiftModifier, MarkupBlur{{10, 10, 50, 20}}},
        {"blur under 3 points high dropped", MarkupTool::Blur, {10, 10}, {{60, 12}}, {}, std::nullopt},
        {"pen click is a dot", MarkupTool::Pen, {50, 50}, {}, {}, MarkupPen{{{50, 50}}}},
        {"pen skips motion under 1.5 points", MarkupTool::Pen, {50, 50}, {{51, 50}, {52, 50}, {52, 53}}, {},
         MarkupPen{{{50, 50}, {52, 50}, {52, 53}}}},
        {"arrow under 6 points dropped", MarkupTool::Arrow, {100, 100}, {{105.9, 100}}, {}, std::nullopt},
        {"arrow of 6 points kept", MarkupTool::Arrow, {100, 100}, {{106, 100}}, {}, MarkupArrow{{100, 100}, {106, 100}}},
        {"arrow snapped to -45 degrees", MarkupTool::Arrow, {100, 100}, {{160, 20}}, Qt::ShiftModifier,
         MarkupArrow{{100, 100}, {100 + snap, 100 - snap}}},
        {"arrow at -30 degrees rounds to -45, not towards 0", MarkupTool::Arrow, {100, 100}, {tilted}, Qt::ShiftModifier,
         MarkupArrow{{100, 100}, {100 + snap, 100 - snap}}},
        {"arrow snapped to 180 degrees", MarkupTool::Arrow, {100, 100}, {{40, 110}}, Qt::ShiftModifier,
         MarkupArrow{{100, 100}, {100 - std::hypot(60.0, 10.0), 100}}},
        {"press outside the picture draws nothing", MarkupTool::Rectangle, {-10, 50}, {{40, 90}}, {}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh document for each case, so one mark and one undo step are the full result of a
        // gesture.
        useDocument({});
        canvas.setTool(c.tool);
        const int before = changes;
        drag(c.press, c.through, c.modifiers);
        // A dropped gesture leaves no trace: no mark, no report and no undo step.
        if (!c.made) {
            EXPECT_TRUE(canvas.document().items.isEmpty());
            EXPECT_EQ(changes, before);
            EXPECT_TRUE(canvas.history().undo.isEmpty());
            continue;
        }
        ASSERT_EQ(canvas.document().items.size(), 1);
        const MarkupItem& item = canvas.document().items.front();
        // A snapped end is a rounded floating-point result, so it is compared within 1e-9. The
        // start is the pressed point itself and must match exactly.
        if (const auto* arrow = std::get_if<MarkupArrow>(&item.shape)) {
            const auto& expected = std::get<MarkupArrow>(*c.made);
            EXPECT_NEAR(arrow->to.x(), expected.to.x(), 1e-9);
            EXPECT_NEAR(arrow->to.y(), expected.to.y(), 1e-9);
            EXPECT_EQ(arrow->from, expected.from);
        } else {
            EXPECT_EQ(item.shape, *c.made);
        }
        EXPECT_EQ(item.style, MarkupStyle::defaultStyle());
        EXPECT_EQ(canvas.selection(), item.id);
        EXPECT_EQ(changes, before + 1);
        EXPECT_EQ(canvas.history().undo.size(), 1);
    }
}

TEST_F(CanvasTest, MovingAMarkIsOneStepAndAClickNone)
{
    const MarkupItem box(MarkupRectangle{{100, 100, 50, 50}}, filledStyle());
    useDocument({box});
    // The outer optional tells whether the callback ran; the inner one is the style it passed,
    // which may be empty.
    std::optional<std::optional<MarkupStyle>> selected;
    canvas.setOnSelect([&](const std::optional<MarkupStyle>& style) { selected = style; });

    click({120, 120});
    EXPECT_EQ(canvas.selection(), box.id);
    ASSERT_TRUE(selected);
    EXPECT_EQ(*selected, filledStyle());
    EXPECT_EQ(changes, 0);
    EXPECT_TRUE(canvas.history().undo.isEmpty());

    // About 0.42 points of travel still counts as a click.
    drag({120, 120}, {{120.3, 120.3}});
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(canvas.document().items.front().shape, box.shape);

    // The box follows the offset from the press: (130, 115) less (120, 120) is (10, -5), so (100,
    // 100) becomes (110, 95). Both moves together are one change.
    drag({120, 120}, {{125, 125}, {130, 115}});
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(canvas.document().items.front().shape, MarkupShape(MarkupRectangle{{110, 95, 50, 50}}));
    canvas.undo();
    EXPECT_EQ(canvas.document().items.front().shape, box.shape);
    EXPECT_EQ(canvas.selection(), box.id); // the mark still exists

    // Undo in the middle of a move ends the move: the release adds no step.
    canvas.redo();
    // The redone box spans 110 to 160 across and 95 to 145 down, so this press grabs it.
    mouse(QEvent::MouseButtonPress, {115, 100}, Qt::LeftButton);
    mouse(QEvent::MouseMove, {140, 100}, Qt::LeftButton);
    canvas.undo();
    mouse(QEvent::MouseMove, {160, 100}, Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, {160, 100}, Qt::NoButton);
    // The undo drops the unfinished move and takes back the redone one, so the box is at its first
    // place and that one step is left to redo.
    EXPECT_EQ(canvas.document().items.front().shape, box.shape);
    EXPECT_EQ(canvas.history().redo.size(), 1);
}

TEST_F(CanvasTest, APressInsideAnOutlinedRectangleReachesTheMarkBelow)
{
    const MarkupItem below(MarkupRectangle{{120, 120, 20, 20}}, filledStyle());
    const MarkupItem outlined(MarkupRectangle{{100, 100, 100, 100}}, MarkupStyle::defaultStyle());
    useDocument({below, outlined});
    // Within outlined but away from its border, so the press falls through to the filled box,
    // which spans 120 to 140. The next click, at x = 100, is on the border itself.
    click({130, 130});
    EXPECT_EQ(canvas.selection(), below.id);
    click({100, 150});
    EXPECT_EQ(canvas.selection(), outlined.id);
    // Inside outlined and outside below: nothing is hit, and the selection is cleared.
    click({170, 170});
    EXPECT_EQ(canvas.selection(), std::nullopt);
}

TEST_F(CanvasTest, LabelsAreTypedInPlace)
{
    canvas.setTool(MarkupTool::Text);
    click({50, 60});
    ASSERT_TRUE(openField());
    QTest::keyClicks(openField(), "Hello");
    // Return commits the text, closes the field and gives the focus back to the canvas, where the
    // tool keys are handled.
    QTest::keyClick(openField(), Qt::Key_Return);
    ASSERT_EQ(canvas.document().items.size(), 1);
    const MarkupItem label = canvas.document().items.front();
    EXPECT_EQ(label.shape, MarkupShape(MarkupText{"Hello", {50, 60}}));
    EXPECT_EQ(canvas.selection(), label.id);
    EXPECT_EQ(changes, 1);
    EXPECT_FALSE(openField());
    EXPECT_TRUE(canvas.hasFocus());

    // Escape on a new label, or only spaces: nothing.
    click({200, 200});
    QTest::keyClicks(openField(), "Gone");
    QTest::keyClick(openField(), Qt::Key_Escape);
    click({200, 220});
    QTest::keyClicks(openField(), "   ");
    QTest::keyClick(openField(), Qt::Key_Return);
    EXPECT_EQ(canvas.document().items.size(), 1);
    EXPECT_EQ(changes, 1);

    // Escape while editing an existing label keeps its text.
    const QPointF onLabel = canvas.renderer().bounds(label).center();
    doubleClick(onLabel);
    ASSERT_TRUE(openField());
    EXPECT_EQ(openField()->text(), "Hello");
    QTest::keyClicks(openField(), " world");
    QTest::keyClick(openField(), Qt::Key_Escape);
    EXPECT_EQ(canvas.document().items.front().shape, label.shape);
    EXPECT_EQ(changes, 1);

    // Reading the history commits what is being typed.
    doubleClick(onLabel);
    QTest::keyClicks(openField(), "!");
    // history() itself ends the editing. Its two undo steps are the new label and the change to
    // Hello!, with the typed character added behind the old text.
    const MarkupCanvasView::History history = canvas.history();
    EXPECT_EQ(history.doc.items.front().shape, MarkupShape(MarkupText{"Hello!", {50, 60}}));
    EXPECT_EQ(history.undo.size(), 2);
    EXPECT_FALSE(openField());

    // An emptied label is removed.
    doubleClick(onLabel);
    openField()->clear();
    QTest::keyClick(openField(), Qt::Key_Return);
    EXPECT_TRUE(canvas.document().items.isEmpty());
    EXPECT_EQ(canvas.selection(), std::nullopt);
    // One change for the new label, one for Hello! and one for the removal; the cancelled edits
    // count nothing.
    EXPECT_EQ(changes, 3);
}

TEST_F(CanvasTest, AClickElsewhereCommitsTheLabelBeingTyped)
{
    canvas.setTool(MarkupTool::Text);
    click({50, 60});
    QTest::keyClicks(openField(), "First");
    // Choosing another tool commits the open field, so the text survives without Return.
    canvas.setTool(MarkupTool::Rectangle);
    ASSERT_EQ(canvas.document().items.size(), 1);
    EXPECT_EQ(std::get<MarkupText>(canvas.document().items.front().shape).text, "First");
    EXPECT_FALSE(openField());
}

TEST_F(CanvasTest, UndoKeepsTwoHundredSteps)
{
    const MarkupItem box(MarkupRectangle{{100, 100, 50, 50}}, filledStyle());
    useDocument({box});
    // applyStyle works on the selected mark, so the box has to be selected first.
    click({120, 120});
    // Each call stores the width before it: 4, then 1, 2 and so on to 200. That is one more than
    // the stack keeps, so the 4 is pushed out and 1 to 200 remain.
    for (int i = 1; i <= 201; ++i)
        canvas.applyStyle([i](MarkupStyle& style) { style.width = i; });
    EXPECT_EQ(changes, 201);
    EXPECT_EQ(canvas.history().undo.size(), 200);
    for (int i = 0; i < 200; ++i)
        canvas.undo();
    // The oldest step (back to width 4) was dropped: width 1 is as far as it goes.
    EXPECT_EQ(canvas.document().items.front().style.width, 1);
    EXPECT_EQ(beeps, 0);
    // An undo with nothing left beeps and reports no change, so 201 styles and 200 undos make 401.
    canvas.undo();
    EXPECT_EQ(beeps, 1);
    EXPECT_EQ(canvas.document().items.front().style.width, 1);
    EXPECT_EQ(changes, 401);
    canvas.redo();
    EXPECT_EQ(canvas.document().items.front().style.width, 2);
    // A new change empties the redo stack.
    canvas.applyStyle([](MarkupStyle& style) { style.width = 8; });
    canvas.redo();
    EXPECT_EQ(beeps, 2);
    // Writing the history reports nothing and clears the selection.
    const int before = changes;
    canvas.setHistory({});
    EXPECT_EQ(changes, before);
    EXPECT_EQ(canvas.selection(), std::nullopt);
}

TEST_F(CanvasTest, Cropping)
{
    canvas.setTool(MarkupTool::Crop);
    // The edges are rounded outwards to whole points: 10.2 and 10.7 go down to 10, 100.5 and 80.1
    // go up to 101 and 81, which gives 91 × 71.
    drag({10.2, 10.7}, {{100.5, 80.1}});
    EXPECT_EQ(canvas.document().crop, QRectF(10, 10, 91, 71));
    EXPECT_EQ(changes, 1);
    drag({200, 200}, {{205, 260}}); // too narrow: the old crop stays
    drag({-50, -50}, {{7, 7}});     // clamped to the picture, then 7 × 7
    EXPECT_EQ(canvas.document().crop, QRectF(10, 10, 91, 71));
    EXPECT_EQ(changes, 1);

    // The first click of the pair is a crop of no size, which is dropped, so the double click
    // still finds the old crop to remove.
    doubleClick({50, 50});
    EXPECT_EQ(canvas.document().crop, std::nullopt);
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(canvas.history().undo.size(), 2);
    // Without a crop a double click only starts a (too small) crop.
    doubleClick({50, 50});
    EXPECT_EQ(changes, 2);
    canvas.undo();
    EXPECT_EQ(canvas.document().crop, QRectF(10, 10, 91, 71));

    // Outside crop mode only the crop is shown, fitted to the view.
    canvas.setTool(MarkupTool::Arrow);
    EXPECT_EQ(canvas.region(), QRectF(10, 10, 91, 71));
    EXPECT_EQ(canvas.scale(), 1);
    // The crop is centred on the view's middle, (224, 174), so its corner lies half of 91 to the
    // left and half of 71 above. It is not enlarged to fill the view.
    EXPECT_EQ(canvas.toView({10, 10}), QPointF(224 - 45.5, 174 - 35.5));
    const std::optional<QImage> flat = canvas.flattened();
    ASSERT_TRUE(flat);
    EXPECT_EQ(flat->size(), QSize(91, 71));
}

TEST_F(CanvasTest, Keys)
{
    // Shift does not stop a tool key, while Ctrl and Alt do, so P and B change nothing below.
    QTest::keyClick(&canvas, Qt::Key_R, Qt::ShiftModifier);
    EXPECT_EQ(canvas.tool(), MarkupTool::Rectangle);
    QTest::keyClick(&canvas, Qt::Key_P, Qt::ControlModifier);
    QTest::keyClick(&canvas, Qt::Key_B, Qt::AltModifier);
    EXPECT_EQ(canvas.tool(), MarkupTool::Rectangle);
    // Return does nothing with the rectangle tool. In crop mode, below, Enter goes to the arrow,
    // not back to the rectangle used before.
    QTest::keyClick(&canvas, Qt::Key_Return);
    EXPECT_EQ(canvas.tool(), MarkupTool::Rectangle);
    QTest::keyClick(&canvas, Qt::Key_C);
    QTest::keyClick(&canvas, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(canvas.tool(), MarkupTool::Arrow);
    QTest::keyClick(&canvas, Qt::Key_A); // the current tool: reported all the same
    EXPECT_EQ(toolChanges, (QList<MarkupTool>{MarkupTool::Rectangle, MarkupTool::Crop, MarkupTool::Arrow,
                                              MarkupTool::Arrow}));

    // Two level arrows 40 points apart, so a click on one does not hit the other.
    const MarkupItem a(MarkupArrow{{10, 10}, {100, 10}}, MarkupStyle::defaultStyle());
    const MarkupItem b(MarkupArrow{{10, 50}, {100, 50}}, MarkupStyle::defaultStyle());
    useDocument({a, b});
    click({50, 50});
    QTest::keyClick(&canvas, Qt::Key_Escape);
    EXPECT_EQ(canvas.selection(), std::nullopt);
    click({50, 50});
    QTest::keyClick(&canvas, Qt::Key_Backspace);
    EXPECT_EQ(canvas.document().items, QList<MarkupItem>{a});
    click({50, 10});
    QTest::keyClick(&canvas, Qt::Key_Delete);
    EXPECT_TRUE(canvas.document().items.isEmpty());
    QTest::keyClick(&canvas, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(canvas.document().items, QList<MarkupItem>{a});
    QTest::keyClick(&canvas, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(canvas.document().items.isEmpty());
    // Backspace, Delete, undo and redo count one change each; selecting and Escape count none.
    EXPECT_EQ(changes, 4);

    // Emptied first so that an older image cannot pass the check. Ctrl+C copies the picture and is
    // not taken for C, the crop key, so the tool stays.
    QApplication::clipboard()->clear();
    QTest::keyClick(&canvas, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->image().size(), QSize(400, 300));
    EXPECT_EQ(canvas.tool(), MarkupTool::Arrow);
}

TEST_F(CanvasTest, NeverShownLargerThanItsNaturalSize)
{
    // At 2 pixels per point, 400 × 300 pixels are naturally 200 × 150 points, so the scale stops
    // at 0.5 however large the view is.
    MarkupCanvasView retina(std::make_shared<MarkupRenderer>(white(400, 300), 2));
    retina.resize(2000, 2000);
    EXPECT_EQ(retina.scale(), 0.5);
    // The width decides: (148 - 48) / 400 is 0.25, while the height would allow 1. The picture is
    // then 75 high and starts 37.5 above the middle, 174.
    retina.resize(148, 348);
    EXPECT_EQ(retina.scale(), 0.25);
    EXPECT_EQ(retina.toView({0, 0}), QPointF(24, 174 - 37.5));
    // 40 less two margins of 24 is negative, so no scale can fit and 1 is used instead.
    retina.resize(40, 40);
    EXPECT_EQ(retina.scale(), 1); // nothing left to fit into

    // A crop that is no number shows the whole picture.
    retina.resize(2000, 2000);
    // NaN or infinity in the region would spread to the scale and to mapped points, so region()
    // falls back to the full picture. The grab below makes the canvas paint in that state.
    retina.setHistory({MarkupDocument{{}, QRectF(qQNaN(), 0, qInf(), 10)}, {}, {}});
    EXPECT_EQ(retina.region(), QRectF(0, 0, 400, 300));
    EXPECT_FALSE(retina.grab().isNull());
}

TEST_F(CanvasTest, DrawsEveryKindOfMarkOverAScreenshot)
{
    auto shot = std::make_shared<MarkupRenderer>(nuvaro::test::windowScreenshot({1600, 1000}, 2), 2);
    MarkupCanvasView view(shot);
    view.resize(900, 600);
    // The values are colour, fill and width; on a label the fill is the plate behind the text.
    MarkupStyle red{MarkupPalette::hex(0xFF3B30), std::nullopt, 4};
    MarkupStyle thick{MarkupPalette::hex(0x2D71EC), std::nullopt, 8};
    MarkupStyle plate{MarkupPalette::hex(0xFFFFFF), MarkupPalette::hex(0xAF52DE), 4};
    MarkupStyle yellow{MarkupPalette::hex(0x111111), MarkupPalette::hex(0xFFCC00), 2};
    const MarkupItem label(MarkupText{"Plated label", {900, 120}}, plate);
    MarkupPen wave;
    // 60 points, 10 apart, from x = 200 to 790, swinging up to 40 either side of y = 800.
    for (int i = 0; i < 60; ++i)
        wave.points.append({200 + i * 10.0, 800 + 40 * std::sin(i / 5.0)});
    view.setHistory({MarkupDocument{{
                                        MarkupItem(MarkupBlur{{700, 300, 600, 120}}, red),
                                        MarkupItem(MarkupRectangle{{80, 60, 500, 300}}, red),
                                        MarkupItem(MarkupRectangle{{1100, 700, 300, 160}}, yellow),
                                        MarkupItem(MarkupArrow{{600, 600}, {350, 450}}, thick),
                                        MarkupItem(MarkupArrow{{1300, 600}, {1000, 500}}, red),
                                        MarkupItem(MarkupPen{wave}, thick),
                                        label,
                                        MarkupItem(MarkupText{"Bare label", {900, 220}}, red),
                                    },
                                    std::nullopt},
                     {},
                     {}});
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    // Select the plated label for its outline.
    const QPointF at = view.toView(shot->bounds(label).center());
    QTest::mouseClick(&view, Qt::LeftButton, {}, at.toPoint());
    ASSERT_TRUE(view.selection());
    const QImage drawn = view.grab().toImage();
    // The selection outline is the accent colour, 4 points outside the plate.
    const QRectF plateInView(view.toView(shot->bounds(label).topLeft()), shot->bounds(label).size() * view.scale());
    const QColor accent = view.palette().color(QPalette::Highlight);
    int dashes = 0;
    // Walks along one pixel row and counts exact matches of the accent colour; a plate 140 wide
    // should give about 80. View points serve as pixel positions here, which needs a device pixel
    // ratio of 1.
    for (int x = int(plateInView.left()); x < int(plateInView.right()); ++x)
        dashes += drawn.pixelColor(x, int(std::floor(plateInView.top() - 4))) == accent;
    // Dashes of 4 on, 3 off.
    EXPECT_NEAR(dashes, plateInView.width() * 4 / 7, 6);

    view.setTool(MarkupTool::Crop);
    QTest::mousePress(&view, Qt::LeftButton, {}, view.toView({100, 100}).toPoint());
    QTest::mouseMove(&view, view.toView({1400, 900}).toPoint());
    QTest::mouseRelease(&view, Qt::LeftButton, {}, view.toView({1400, 900}).toPoint());
    // Crop mode shows the whole picture, so a picture point lies at the same place in both grabs
    // and their pixels can be compared.
    const QImage cropping = view.grab().toImage();
    EXPECT_EQ(view.document().crop, QRectF(100, 100, 1300, 800));
    // Outside the crop is darkened; the corner marks are white.
    EXPECT_LT(cropping.pixelColor(view.toView({50, 50}).toPoint()).lightness(),
              drawn.pixelColor(view.toView({50, 50}).toPoint()).lightness());
    // 2 points up and left of the crop's corner, because the corner mark reaches outside the crop.
    EXPECT_EQ(cropping.pixelColor((view.toView({100, 100}) - QPointF(2, 2)).toPoint()), QColor(Qt::white));

    // Pictures to look at, saved when the variable names a folder; nothing is checked in this
    // block.
    if (const QByteArray out = qgetenv("NUVARO_RENDER_DIR"); !out.isEmpty()) {
        drawn.save(QString::fromLocal8Bit(out) + QStringLiteral("/markup-canvas.png"));
        cropping.save(QString::fromLocal8Bit(out) + QStringLiteral("/markup-canvas-crop.png"));
        view.setTool(MarkupTool::Arrow);
        view.grab().save(QString::fromLocal8Bit(out) + QStringLiteral("/markup-canvas-cropped.png"));
        shot->exportImage(view.document())->save(QString::fromLocal8Bit(out) + QStringLiteral("/markup-export.png"));
        // The label being typed shows in the field, where it will be drawn.
        const MarkupItem& bare = view.document().items.at(7);
        // Item 7 is the bare label, counted from 0 in the list above. It lies inside the crop, so
        // it is still in view to be double-clicked.
        QTest::mouseDClick(&view, Qt::LeftButton, {}, view.toView(shot->bounds(bare).center()).toPoint());
        QTest::keyClicks(view.findChild<QLineEdit*>(), " typed");
        view.grab().save(QString::fromLocal8Bit(out) + QStringLiteral("/markup-canvas-typing.png"));
    }
}

TEST_F(CanvasTest, ToolButtonLooks)
{
    MarkupToolButton text;
    text.setText("Aa");
    text.setActive(true);
    text.updateLook();
    EXPECT_EQ(text.font().pixelSize(), 19);
    EXPECT_EQ(text.tint(), QColor::fromRgbF(0.12f, 0.12f, 0.12f));
    MarkupToolButton symbol;
    QPixmap square(16, 16);
    square.fill(Qt::red);
    symbol.setSymbol(QIcon(square));
    symbol.setIconSize({16, 16});
    symbol.updateLook();
    // The red square must come out grey: equal red and green mean that the tint has replaced the
    // icon's own colour. In 8 bits 0.85 becomes 217 of 255, about 0.851, hence the tolerance.
    const QImage tinted = symbol.icon().pixmap(16, 16).toImage();
    EXPECT_EQ(tinted.pixelColor(8, 8).red(), tinted.pixelColor(8, 8).green());
    EXPECT_NEAR(tinted.pixelColor(8, 8).redF(), 0.85, 0.01);

    if (const QByteArray out = qgetenv("NUVARO_RENDER_DIR"); !out.isEmpty()) {
        QWidget bar;
        bar.setStyleSheet("background: #3a3a3c;");
        auto* layout = new QHBoxLayout(&bar);
        for (MarkupTool tool : allMarkupTools) {
            auto* button = new MarkupToolButton;
            button->setFixedSize(40, 32);
            button->setIconSize({20, 20});
            // A tool without a symbol name gets a text button instead of an icon.
            if (const std::optional<QString> name = markupToolSymbol(tool))
                button->setSymbol(QIcon(QStringLiteral(NUVARO_SOURCE_DIR "/resources/icons/%1.svg").arg(*name)));
            else
                button->setText("Aa");
            button->setActive(tool == MarkupTool::Rectangle || tool == MarkupTool::Text);
            button->updateLook();
            // Adding the button to the layout makes bar its parent, so bar deletes it.
            layout->addWidget(button);
        }
        bar.grab().save(QString::fromLocal8Bit(out) + QStringLiteral("/markup-tool-buttons.png"));
    }
}
