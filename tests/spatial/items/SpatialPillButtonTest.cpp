/*
 * Exercises the pill-shaped button without a user: sizes are compared with text measured here in
 * the same font, and presses are sent as synthetic mouse events or through the accessibility
 * interface. Each route ends in the onPress callback, which the tests count. Two opacities are
 * kept apart, one for the content during a press and one for the whole button when disabled.
 * Sizing happens in the constructor, while narrowing needs a shown widget.
 */
#include "spatial/items/SpatialPillButton.h"

#include "SpatialKitSupport.h"

#include <QAccessible>
#include <QApplication>
#include <QMouseEvent>
#include <gtest/gtest.h>

#include <cmath>

using namespace nuvaro::spatial;

namespace {

// The default of 17 has to match the pill's own title size, or the widths worked out from it would
// be off.
QFont titleFont(qreal size = 17) { return SpatialUI::font(size, QFont::DemiBold); }

// Rounds up to whole pixels, since a width rounded down could cut the last letter.
qreal measured(const QString& title, qreal size = 17)
{
    return std::ceil(SpatialUI::width(SpatialUI::attributed(title, titleFont(size), Qt::white)));
}

} // namespace

TEST(SpatialPillButton, SizesItselfByItsTitleAndSymbol)
{
    const QString longTitle = QStringLiteral("Send the message now");
    struct Row {
        QString title;
        std::optional<QString> symbol;
        int width;
    };
    // Width is the measured title plus 48, or plus 76 with a symbol, but at least 88. With a
    // symbol the minimum therefore holds for titles up to 12 pixels wide, and a title of 100 gives
    // 176. An empty title drops that minimum and leaves a circle of 44.
    const Row rows[] = {
        {QString(), QStringLiteral("xmark"), 44},
        {QStringLiteral("i"), QStringLiteral("checkmark"), 88},
        {QStringLiteral("OK"), QStringLiteral("checkmark"), std::max(88, int(measured(QStringLiteral("OK")) + 76))},
        {QStringLiteral("OK"), std::nullopt, 88},
        {longTitle, QStringLiteral("paperplane.fill"), int(std::ceil(measured(longTitle) + 76))},
        {longTitle, std::nullopt, int(std::ceil(measured(longTitle) + 48))},
    };
    for (const Row& row : rows) {
        SpatialPillButton pill(row.title, row.symbol, SpatialPillButton::Style::glass());
        EXPECT_EQ(pill.size(), QSize(row.width, 44)) << row.title.toStdString();
        EXPECT_EQ(pill.titleView() != nullptr, !row.title.isEmpty());
        EXPECT_EQ(pill.symbolView() != nullptr, row.symbol.has_value());
    }
    // A circle: the symbol centred, nothing else.
    SpatialPillButton circle(QString(), QStringLiteral("xmark"), SpatialPillButton::Style::filled(Qt::red));
    // Centred means (44 − 20) / 2 = 12 on both axes.
    EXPECT_EQ(circle.symbolView()->geometry(), QRect(12, 12, 20, 20));
}

TEST(SpatialPillButton, NarrowedTitleTruncatesWithinItsShare)
{
    const QString title = QStringLiteral("Open the invoice in Nuvaro");
    SpatialPillButton pill(title, QStringLiteral("arrow.up.right"), SpatialPillButton::Style::glass());
    EXPECT_EQ(pill.titleView()->width(), int(measured(title) + 4));
    // A hidden widget hears of its resizes when shown.
    pill.show();    for (const int width : {160, 90, 50}) {
        pill.resize(width, 44);
        // The title gets at most what is left after 36 for the ends and 20 for the symbol: 104 at
        // width 160, 34 at 90. At 50 the sum is −6, so the limit is clamped to zero.
        EXPECT_LE(pill.titleView()->width(), std::max(width - 36 - 20, 0)) << width;
        EXPECT_GE(pill.symbolView()->x(), 0);
    }
    SpatialPillButton plain(title, std::nullopt, SpatialPillButton::Style::glass());
    plain.show();
    plain.resize(120, 44);
    // Without a symbol just the 18 at each end is taken off, leaving 84. The title has to be wider
    // than that for the exact match to hold.
    EXPECT_EQ(plain.titleView()->width(), 120 - 36);
    EXPECT_EQ(plain.titleView()->x(), 18);
}

TEST(SpatialPillButton, PressTracksThePointer)
{
    SpatialPillButton pill(QStringLiteral("Send"), std::nullopt, SpatialPillButton::Style::glass());
    int presses = 0;
    pill.onPress = [&] { ++presses; };
    nuvaro::test::sendMouse(&pill, QEvent::MouseButtonPress, {20, 20});
    EXPECT_EQ(pill.contentAlpha(), 0.72);
    // Leaving the pill lifts the dimming but does not end the press, so coming back dims it again.
    // Where the pointer is at release decides whether the callback runs.
    nuvaro::test::sendMouse(&pill, QEvent::MouseMove, {300, 20});
    EXPECT_EQ(pill.contentAlpha(), 1);
    nuvaro::test::sendMouse(&pill, QEvent::MouseMove, {30, 20});
    EXPECT_EQ(pill.contentAlpha(), 0.72);
    nuvaro::test::sendMouse(&pill, QEvent::MouseMove, {-5, 20});
    nuvaro::test::sendMouse(&pill, QEvent::MouseButtonRelease, {-5, 20});
    EXPECT_EQ(presses, 0);
    EXPECT_EQ(pill.contentAlpha(), 1);
    EXPECT_FALSE(pill.isPressed());

    nuvaro::test::sendMouse(&pill, QEvent::MouseButtonPress, {20, 20});
    nuvaro::test::sendMouse(&pill, QEvent::MouseButtonRelease, {21, 20});
    EXPECT_EQ(presses, 1);

    // Disabled during a press: the press ends without running.
    nuvaro::test::sendMouse(&pill, QEvent::MouseButtonPress, {20, 20});
    // Enabling is changed between press and release, so the release has to find the press already
    // cancelled and not just look at where it lands.
    pill.setPressEnabled(false);
    nuvaro::test::sendMouse(&pill, QEvent::MouseButtonRelease, {20, 20});
    EXPECT_EQ(presses, 1);
}

TEST(SpatialPillButton, DisabledIgnoresPressesAndTheAccessiblePress)
{
    SpatialPillButton pill(QStringLiteral("Send"), std::nullopt, SpatialPillButton::Style::glass());
    int presses = 0;
    pill.onPress = [&] { ++presses; };
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&pill);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), QAccessible::Button);
    // Title and symbol are not exposed as children, so a screen reader meets one button.
    EXPECT_EQ(accessible->childCount(), 0);
    EXPECT_TRUE(pill.accessibilityPress());
    accessible->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    // One press came from the direct call and one from the accessible action; both run the same
    // callback.
    EXPECT_EQ(presses, 2);

    pill.setPressEnabled(false);
    // Disabling dims the whole button, while the content opacity stays at 1 because no press
    // begins.
    EXPECT_EQ(pill.buttonAlpha(), 0.45);
    EXPECT_TRUE(accessible->state().disabled);
    nuvaro::test::sendMouse(&pill, QEvent::MouseButtonPress, {20, 20});
    EXPECT_FALSE(pill.isPressed());
    EXPECT_EQ(pill.contentAlpha(), 1);
    nuvaro::test::sendMouse(&pill, QEvent::MouseButtonRelease, {20, 20});
    // The return value tells the caller that nothing was run.
    EXPECT_FALSE(pill.accessibilityPress());
    EXPECT_EQ(presses, 2);
}

TEST(SpatialPillButton, SetTitleOnAPillWithoutTitleRenamesOnly)
{
    // With no title to read out, the last argument supplies the accessible name.
    SpatialPillButton circle(QString(), QStringLiteral("xmark"), SpatialPillButton::Style::glass(), 44, 17,
                             QStringLiteral("Close card"));
    EXPECT_EQ(QAccessible::queryAccessibleInterface(&circle)->text(QAccessible::Name), QStringLiteral("Close card"));
    const QRect before = circle.symbolView()->geometry();
    circle.setTitle(QStringLiteral("Dismiss"));
    EXPECT_EQ(circle.title(), QStringLiteral("Dismiss"));
    // The new title changes the stored text and the accessible name, but no title view is created,
    // so the circle keeps its size and its symbol stays put.
    EXPECT_EQ(circle.titleView(), nullptr);
    EXPECT_EQ(circle.size(), QSize(44, 44));
    EXPECT_EQ(circle.symbolView()->geometry(), before);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(&circle)->text(QAccessible::Name), QStringLiteral("Dismiss"));
}
