// The command bar's layout and the keys its field takes.

#include "spatial/overlay/SpatialCommandBar.h"

#include "spatial/items/SpatialPillButton.h"
#include "spatial/items/SpatialUI.h"

#include <QTest>
#include <gtest/gtest.h>

namespace {

using nuvaro::spatial::SpatialCommandBar;
using nuvaro::spatial::SpatialCommandBarLayout;

TEST(SpatialCommandBar, LayoutNumbers)
{
    const QSizeF bar(720, 64);
    // Without the pill or the microphone.
    auto plain = SpatialCommandBarLayout::of(bar, std::nullopt, true, false);
    EXPECT_EQ(plain.sparkle, QRectF(24, 20, 24, 24));
    EXPECT_EQ(plain.field, QRectF(62, 17, 720 - 62 - 28, 30));
    EXPECT_EQ(plain.mic, QPointF(666, 10));
    EXPECT_EQ(SpatialCommandBarLayout::of(bar, std::nullopt, true, true).field.width(), 720 - 62 - 66);

    struct Row {
        qreal labelWidth;
        bool clear;
        qreal label, pill, fieldX;
    };
    const Row rows[] = {
        {100, true, 104, 158, 226},
        {100, false, 104, 128, 196}, // the clear button hidden: 30 points narrower
        {1000, true, 240, 294, 362}, // the label never grows past 240
    };
    for (const Row& row : rows) {
        const auto layout = SpatialCommandBarLayout::of(bar, row.labelWidth, row.clear, true);
        EXPECT_EQ(layout.pill, QRectF(58, 16, row.pill, 32)) << row.labelWidth;
        EXPECT_EQ(layout.label, QRectF(14, 7, row.label, 18));
        EXPECT_EQ(layout.clear, QPointF(row.pill - 30, 3));
        EXPECT_EQ(layout.field.x(), row.fieldX);
    }
    // However long the label, the field keeps 40 points.
    EXPECT_EQ(SpatialCommandBarLayout::of({300, 64}, 1000, true, true).field.width(), 40);
}

struct Bar {
    Bar()
    {
        bar.show();
        bar.field()->setFocus();
        bar.onSubmit = [this](const QString& text) { submitted << text; };
        bar.onEscape = [this] { ++escapes; };
        bar.onTab = [this] { ++tabs; };
        bar.onUserEdit = [this] { ++edits; };
    }
    void key(int key) { QTest::keyClick(bar.field(), Qt::Key(key)); }

    SpatialCommandBar bar{QRect(0, 0, 720, 64)};
    QStringList submitted;
    int escapes = 0, tabs = 0, edits = 0;
};

TEST(SpatialCommandBar, EditorCommands)
{
    Bar b;
    QTest::keyClicks(b.bar.field(), QStringLiteral("invoice"));
    EXPECT_GT(b.edits, 0);
    b.key(Qt::Key_Return);
    EXPECT_EQ(b.submitted, QStringList{QStringLiteral("invoice")});

    // A live transcript: Return submits nothing, Escape leaves it and escapes.
    b.bar.field()->setText(QStringLiteral("spoken words"));
    b.bar.setShowingTranscript(true);
    b.key(Qt::Key_Return);
    EXPECT_EQ(b.submitted.size(), 1);
    b.key(Qt::Key_Escape);
    EXPECT_EQ(b.escapes, 1);
    EXPECT_EQ(b.bar.field()->text(), QStringLiteral("spoken words"));
    // The user's first keystroke ends the transcript state.
    QTest::keyClick(b.bar.field(), Qt::Key_S);
    EXPECT_FALSE(b.bar.showingTranscript());
    EXPECT_EQ(b.bar.field()->palette().color(QPalette::Text), nuvaro::spatial::SpatialUI::primary());

    // Escape first empties the field, then escapes.
    b.key(Qt::Key_Escape);
    EXPECT_TRUE(b.bar.field()->text().isEmpty());
    EXPECT_EQ(b.escapes, 1);
    b.key(Qt::Key_Escape);
    EXPECT_EQ(b.escapes, 2);

    // Tab is the bar's, not focus chaining's.
    b.key(Qt::Key_Tab);
    EXPECT_EQ(b.tabs, 1);
    EXPECT_EQ(b.bar.focusWidget(), b.bar.field());

    // Up with no history is consumed and leaves the field as it was.
    b.bar.field()->setText(QStringLiteral("draft"));
    b.bar.field()->setCursorPosition(2);
    b.bar.onHistory = [](int) { return std::optional<QString>(); };
    b.key(Qt::Key_Up);
    EXPECT_EQ(b.bar.field()->text(), QStringLiteral("draft"));
    EXPECT_EQ(b.bar.field()->cursorPosition(), 2);
    // With text to show, the field takes it and the caret goes to its end.
    b.bar.onHistory = [](int delta) { return std::optional<QString>(delta < 0 ? "older" : "newer"); };
    b.key(Qt::Key_Up);
    EXPECT_EQ(b.bar.field()->text(), QStringLiteral("older"));
    EXPECT_EQ(b.bar.field()->cursorPosition(), 5);
    b.key(Qt::Key_Down);
    EXPECT_EQ(b.bar.field()->text(), QStringLiteral("newer"));
}

} // namespace
