/*
 * Checks the text, transform, spring and symbol helpers of SpatialUI by calling them directly.
 * Text goes through attributed() and is then measured by width() and height(), mostly against a
 * second measurement, so the checks don't depend on exact font metrics. The spring test has to set
 * the desktop's motion settings before each call, because spring() chooses between a spring and a
 * plain ease from them. The symbol tests cover both an unknown name and the names the cards need.
 */
#include "spatial/items/SpatialUI.h"

#include "platform/desktop/Symbols.h"
#include "spatial/items/SpatialKind.h"

#include "SpatialKitSupport.h"

#include <QVector3D>
#include <gtest/gtest.h>

#include <cmath>

using namespace nuvaro::spatial;
using nuvaro::platform::TimingCurve;

namespace {

// One shared font, so that two measured texts differ only in the parameter under test.
QFont body() { return SpatialUI::font(17, QFont::DemiBold); }

} // namespace

TEST(SpatialUI, KernWidensTheTextAndZeroAddsNone)
{
    const auto plain = SpatialUI::attributed(QStringLiteral("Invoice"), body(), Qt::white);
    // The fourth argument is the line-height multiple and the fifth the kern, so a neutral 1 has
    // to be passed to reach the kern.
    const auto kerned = SpatialUI::attributed(QStringLiteral("Invoice"), body(), Qt::white, 1, 0.5);
    ASSERT_EQ(plain.runs.size(), 1);
    EXPECT_EQ(plain.runs.first().kern, 0);
    EXPECT_EQ(kerned.runs.first().kern, 0.5);
    // Seven characters, half a point each.
    const qreal wider = SpatialUI::width(kerned) - SpatialUI::width(plain);
    // Nominally 7 × 0.5 = 3.5; the bounds leave 1.5 on either side for rounding in the two
    // measured widths.
    EXPECT_GE(wider, 2);
    EXPECT_LE(wider, 5);
}

TEST(SpatialUI, WidthOfEmptyAndLongTexts)
{
    EXPECT_EQ(SpatialUI::width(SpatialUI::attributed(QString(), body(), Qt::white)), 0);
    const QString longText = QStringLiteral("A message that needs far more room than a narrow box gives it ").repeated(4);
    const auto text = SpatialUI::attributed(longText, body(), Qt::white);
    // The limit is fractional on purpose: a width rounded up to a whole number may reach 101. The
    // lower bound of 50 shows that the lines really use the box.
    EXPECT_LE(SpatialUI::width(text, 100.5), 101);
    EXPECT_GT(SpatialUI::width(text, 100.5), 50);
    // Wrapped in that box, it is several lines high, and the label measures the same.
    SpatialLabel* label = SpatialUI::label(text);
    const qreal oneLine = SpatialUI::height(SpatialUI::label(SpatialUI::attributed(QStringLiteral("A"), body(), Qt::white)), 100);
    // The single letter gives the height of one line in the installed font, so the bound needs no
    // fixed number.
    EXPECT_GT(SpatialUI::height(label, 100.5), 4 * oneLine);
    // A null label counts as no height instead of being an error.
    EXPECT_EQ(SpatialUI::height(nullptr, 100), 0);
    // A height equal to its own ceiling is a whole number, even though the box is 100.5 wide.
    EXPECT_EQ(SpatialUI::height(label, 100.5), std::ceil(SpatialUI::height(label, 100.5)));
    delete label;
}

TEST(SpatialUI, LineHeightMultipleGrowsEveryLine)
{
    // The newline makes two lines and 500 leaves room for both unwrapped, so only the multiple can
    // change the height.
    const auto single = SpatialUI::attributed(QStringLiteral("one\ntwo"), body(), Qt::white);
    const auto loose = SpatialUI::attributed(QStringLiteral("one\ntwo"), body(), Qt::white, 1.5);
    EXPECT_NEAR(loose.height(500), single.height(500) * 1.5, 2);
}

TEST(SpatialUI, CenteredActsAboutTheLayersCentre)
{
    // A layer of 200 × 100 anchored at its top-left corner: c = 100, d = 50.
    QMatrix4x4 scale;
    scale.scale(2, 2, 1);
    const QMatrix4x4 result = SpatialUI::centered(scale, QSizeF(200, 100), QPointF(0, 0));
    // Its centre, (100, 50) from the anchor, stays put; the anchor moves away from it.
    EXPECT_EQ(result.map(QVector3D(100, 50, 0)), QVector3D(100, 50, 0));
    // The anchor lies 100 left of and 50 above the centre. Doubling makes that 200 and 100, so it
    // lands at 100 − 200 = −100 and 50 − 100 = −50.
    EXPECT_EQ(result.map(QVector3D(0, 0, 0)), QVector3D(-100, -50, 0));
    // With the anchor at the centre the transform is unchanged.
    EXPECT_EQ(SpatialUI::centered(scale, QSizeF(200, 100), QPointF(0.5, 0.5)), scale);
    // A translation first and a rotation after: the order of the concatenation shows.
    QMatrix4x4 turn;
    turn.rotate(90, 0, 0, 1);
    const QMatrix4x4 turned = SpatialUI::centered(turn, QSizeF(200, 100), QPointF(1, 1));
    // c = −100, d = −50: the point (−100, −50) from the anchor is the centre.
    EXPECT_LT((turned.map(QVector3D(-100, -50, 0)) - QVector3D(-100, -50, 0)).length(), 1e-3);
    // This point is 100 to the right of the centre. A quarter turn takes (100, 0) to (0, 100), and
    // added to the centre that gives (−100, 50).
    EXPECT_LT((turned.map(QVector3D(0, -50, 0)) - QVector3D(-100, 50, 0)).length(), 1e-3);
}

TEST(SpatialUI, SpringYieldsToReduceMotion)
{
    ASSERT_TRUE(nuvaro::test::setDesktopAnimations(true));
    if (!nuvaro::test::setReduceMotion(false))
        GTEST_SKIP() << "the GNOME desktop schemas are not installed";
    const auto springy = SpatialUI::spring("position", QVariant(0.0), QVariant(1.0), 240, 18);
    ASSERT_TRUE(springy.spring.has_value());
    EXPECT_EQ(springy.spring->mass, 1);
    // The duration is the spring's own settling time, so the animation isn't cut off before it
    // comes to rest.
    EXPECT_EQ(springy.duration, springy.spring->settlingSeconds());

    ASSERT_TRUE(nuvaro::test::setReduceMotion(true));
    // A stiff and a loose spring must give the same short ease: under reduced motion stiffness and
    // damping no longer matter, while the start value is kept.
    for (const auto& [stiffness, damping] : {std::pair{240.0, 18.0}, std::pair{50.0, 2.0}}) {
        const auto calm = SpatialUI::spring("position", QVariant(0.0), QVariant(1.0), stiffness, damping);
        EXPECT_FALSE(calm.spring.has_value());
        EXPECT_EQ(calm.duration, 0.2);
        EXPECT_EQ(calm.curve, TimingCurve::easeOut());
        EXPECT_EQ(calm.from, QVariant(0.0));
    }
    // Turned off again so that the setting doesn't carry over into later tests.
    ASSERT_TRUE(nuvaro::test::setReduceMotion(false));
}

TEST(SpatialUI, UnknownSymbolKeepsItsFrame)
{
    SpatialSymbolView* missing = SpatialUI::symbol(QStringLiteral("no.such.symbol"), 17, QFont::DemiBold, Qt::white);
    missing->setGeometry(0, 0, 20, 20);
    EXPECT_FALSE(missing->hasImage());
    EXPECT_EQ(missing->size(), QSize(20, 20));
    QImage image(20, 20, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // DrawChildren alone leaves out the window background that render() paints by default, so a
    // pixel of 0 means the view itself drew nothing.
    missing->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    EXPECT_EQ(image.pixel(10, 10), 0u);
    delete missing;
}

TEST(SpatialUI, EveryCardKindsSymbolIsDrawn)
{
    using K = SpatialKind;
    // The kinds are listed by hand, so a new one is only checked once it is added here.
    for (const K kind : {K::contact, K::invoice, K::contract, K::messages, K::emailDraft, K::messageDraft, K::task,
                         K::event, K::note, K::confirmation, K::result, K::error, K::loading, K::generic, K::answer})
        EXPECT_TRUE(nuvaro::platform::hasSymbol(symbol(kind))) << symbol(kind).toStdString();
    for (const char* name : {"paperplane.fill", "checkmark", "xmark", "arrow.up.right", "arrow.up.forward.app",
                             "envelope", "phone", "pencil.and.outline", "doc.on.doc"})
        EXPECT_TRUE(nuvaro::platform::hasSymbol(QString::fromLatin1(name))) << name;
}
