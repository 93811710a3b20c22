/*
 * Checks how the recorder's colours, button styles and small glass controls look and react, from
 * plain functions up to widgets shown in real windows. The first tests settle the choice between
 * dark and light; the style tests then hand a scheme and a set of hover, press and enabled flags
 * to a style and compare the look it returns. The widget tests show a window, send pointer or
 * click input and ask the widget what it shows, so no pixels are compared. The application palette
 * and the override on the shared ColorScheme are process-wide, so a test that changes one puts it
 * back at its end.
 */
#include "platform/desktop/ColorScheme.h"
#include "recorder/RecorderControlStyles.h"
#include "recorder/RecorderGlassControls.h"
#include "recorder/RecorderPalette.h"

#include "support/RecordingHaptics.h"
#include "support/display/XProbe.h"

#include <QAccessible>
#include <QApplication>
#include <QHBoxLayout>
#include <QPalette>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using namespace nuvaro::recorder;
using nuvaro::platform::ColorScheme;
using nuvaro::platform::HapticFeedback;
using Scheme = ColorScheme::Scheme;

// QColor keeps its channels as 16-bit integers, so a colour built here equals one built elsewhere
// from the same fractions. An alpha read back with alphaF() can be off by that rounding, which is
// why such checks use EXPECT_NEAR with 1e-3.
QColor rgba(double r, double g, double b, double a = 1.0)
{
    return QColor::fromRgbF(float(r), float(g), float(b), float(a));
}

// A portal value of 1 or 2 wins even against a window colour that says the opposite. With 0 or no
// answer the window colour decides, and with nothing usable the result is Light. The last row
// matters because an invalid QColor() has black channels: judged by lightness alone it would come
// out Dark.
TEST(RecorderPalette, SchemeFromPortalElsePaletteElseLight)
{
    const QColor darkWindow(30, 30, 30);
    const QColor lightWindow(240, 240, 240);
    const struct {
        std::optional<std::uint32_t> portal;
        std::optional<QColor> window;
        Scheme expected;
    } rows[] = {
        {1u, lightWindow, Scheme::Dark},        {2u, darkWindow, Scheme::Light},
        {0u, darkWindow, Scheme::Dark},         {0u, lightWindow, Scheme::Light},
        {std::nullopt, darkWindow, Scheme::Dark}, {7u, std::nullopt, Scheme::Light},
        {std::nullopt, std::nullopt, Scheme::Light}, {std::nullopt, QColor(), Scheme::Light},
    };
    // A failing row is named by its portal value, with -1 standing for no answer.
    for (const auto& row : rows)
        EXPECT_EQ(ColorScheme::decide(row.portal, row.window), row.expected)
            << (row.portal ? int(*row.portal) : -1);
}

TEST(RecorderPalette, PortalValuesAreUnwrappedAndCheckedForType)
{
    // Two layers of QDBusVariant, so unwrapping a single layer would not reach the number.
    const QVariant wrapped = QVariant::fromValue(QDBusVariant(QVariant::fromValue(QDBusVariant(QVariant(1u)))));
    EXPECT_EQ(ColorScheme::portalValue(wrapped), 1u);
    EXPECT_EQ(ColorScheme::portalValue(QVariant(2)), 2u);
    // QVariant itself would convert the string "1" and the double 1.0 to an unsigned 1. Both must
    // be refused here, so the check has to look at the stored type and not at whether a conversion
    // succeeds.
    EXPECT_FALSE(ColorScheme::portalValue(QVariant(-1)));
    EXPECT_FALSE(ColorScheme::portalValue(QVariant(QStringLiteral("1"))));
    EXPECT_FALSE(ColorScheme::portalValue(QVariant(1.0)));
    EXPECT_FALSE(ColorScheme::portalValue(QVariant()));
}

TEST(RecorderPalette, WithoutAPortalThePaletteDecidesAndChangesAreSignalled)
{
    // The private session bus has no portal: the application palette rules.
    const QPalette original = QApplication::palette();
    ColorScheme scheme;
    QSignalSpy changes(&scheme, &ColorScheme::changed);
    // Runs the event loop so that a late answer cannot arrive in the middle of the palette changes
    // below.
    QTest::qWait(100); // the portal's (error) answer
    // The expected value is worked out from the palette in force, since the test cannot know
    // whether the desktop starts dark or light.
    EXPECT_EQ(scheme.scheme(), ColorScheme::decide(std::nullopt, original.color(QPalette::Window)));

    QPalette dark = original;
    dark.setColor(QPalette::Window, QColor(25, 25, 28));
    QApplication::setPalette(dark);
    EXPECT_TRUE(scheme.isDark());
    QPalette light = original;
    light.setColor(QPalette::Window, QColor(245, 245, 245));
    QApplication::setPalette(light);
    EXPECT_FALSE(scheme.isDark());
    // At least one and not exactly two: if the original window colour is already dark, the first
    // palette leaves the scheme as it was and only the second one changes it.
    EXPECT_GE(changes.count(), 1);
    // The palette belongs to the whole application, so later tests would otherwise run with the
    // light one.
    QApplication::setPalette(original);
}

TEST(RecorderPalette, DynamicColoursResolveByAppearanceFixedOnesDoNot)
{
    EXPECT_EQ(RecorderPalette::pill().resolved(Scheme::Dark), rgba(1, 1, 1, 0.075));
    EXPECT_EQ(RecorderPalette::pill().resolved(Scheme::Light), rgba(0.925, 0.925, 0.937));
    EXPECT_EQ(RecorderPalette::teal().resolved(Scheme::Dark), rgba(0.282, 0.784, 0.749));
    // The brand colour is the fixed kind: both schemes must give the same value, whereas pill
    // differs between them.
    EXPECT_EQ(RecorderPalette::brand().resolved(Scheme::Dark), RecorderPalette::brand().resolved(Scheme::Light));
    EXPECT_EQ(RecorderPalette::brand().resolved(Scheme::Dark), QColor::fromRgbF(1.0f, 107 / 255.f, 31 / 255.f));
    EXPECT_NEAR(RecorderPalette::brandFill().resolved(Scheme::Light).alphaF(), 0.24, 1e-3);
    // Made once and shared.
    EXPECT_EQ(&RecorderPalette::pillHover(), &RecorderPalette::pillHover());

    // The current colour follows the application's scheme.
    ColorScheme::shared().setOverride(Scheme::Dark);
    EXPECT_EQ(RecorderPalette::pill().color(), rgba(1, 1, 1, 0.075));
    ColorScheme::shared().setOverride(Scheme::Light);
    EXPECT_EQ(RecorderPalette::pill().color(), rgba(0.925, 0.925, 0.937));
    // An empty override hands the decision back to the system; a forced scheme left on the shared
    // object would reach the tests that follow.
    ColorScheme::shared().setOverride(std::nullopt);
}

TEST(RecorderControlStyles, LooksFollowHoverPressAndEnabled)
{
    // The three flags in each brace are hovered, pressed and enabled, in that order.
    const RecorderPillButtonStyle pill;
    const QColor rest = RecorderPalette::pill().resolved(Scheme::Dark);
    const QColor hover = RecorderPalette::pillHover().resolved(Scheme::Dark);
    // Pressed shows the hover fill, hovered or not.
    EXPECT_EQ(pill.look({false, true, true}, Scheme::Dark).fill, hover);
    EXPECT_EQ(pill.look({true, false, true}, Scheme::Dark).fill, hover);
    EXPECT_EQ(pill.look({false, false, true}, Scheme::Dark).fill, rest);
    EXPECT_EQ(pill.look({false, true, true}, Scheme::Dark).scale, 0.98);
    // Disabled changes the opacity and nothing else.
    for (bool hovered : {false, true}) {
        // With the opacity set back to 1.0 the whole look must equal the enabled one, so a fill or
        // scale that came to depend on the enabled flag would fail here, both at rest and under
        // the pointer.
        RecorderLook disabled = pill.look({hovered, false, false}, Scheme::Dark);
        EXPECT_EQ(disabled.opacity, 0.5);
        disabled.opacity = 1.0;
        EXPECT_EQ(disabled, pill.look({hovered, false, true}, Scheme::Dark));
    }

    // This style is given its two fills by the caller. It ignores the enabled flag: disabled and
    // pressed still gives the hover fill and the 0.94 scale, and the opacity stays 1.0.
    const RecorderCircleButtonStyle circle{RecorderPalette::glassPill(), RecorderPalette::glassPillHover()};
    EXPECT_EQ(circle.look({false, true, false}, Scheme::Dark).fill,
              RecorderPalette::glassPillHover().resolved(Scheme::Dark));
    EXPECT_EQ(circle.look({false, true, false}, Scheme::Dark).scale, 0.94);
    EXPECT_EQ(circle.look({false, false, false}, Scheme::Dark).opacity, 1.0);

    const RecorderIconButtonStyle icon;
    EXPECT_EQ(icon.look({false, false, true}, Scheme::Dark).label, rgba(1, 1, 1, 0.75));
    EXPECT_EQ(icon.look({true, false, true}, Scheme::Dark).label, QColor(Qt::white));
    // At rest the icon has no visible fill. Hover brings 0.07 and a press under the pointer 0.12,
    // and the press is shown by that fill alone, as the scale stays 1.0.
    EXPECT_EQ(icon.look({false, false, true}, Scheme::Dark).fill.alphaF(), 0.0f);
    EXPECT_NEAR(icon.look({true, false, true}, Scheme::Dark).fill.alphaF(), 0.07, 1e-3);
    EXPECT_NEAR(icon.look({true, true, true}, Scheme::Dark).fill.alphaF(), 0.12, 1e-3);
    EXPECT_EQ(icon.look({false, true, true}, Scheme::Dark).scale, 1.0);

    const RecorderPrimaryButtonStyle primary;
    // Hovered but disabled: the white veil of the hover is held back while the opacity drops to
    // 0.7, not the 0.5 of the pill.
    const RecorderLook off = primary.look({true, false, false});
    EXPECT_EQ(off.fill, RecorderPalette::brand().resolved(Scheme::Dark));
    EXPECT_EQ(off.opacity, 0.7);
    EXPECT_EQ(off.whiteVeil.alphaF(), 0.0f);
    // The shadow follows hover, enabled or not.
    EXPECT_NEAR(off.shadow.alphaF(), 0.42, 1e-3);
    EXPECT_EQ(off.shadowBlur, 12);
    EXPECT_EQ(primary.look({false, false, false}).shadowBlur, 8);
    EXPECT_NEAR(primary.look({true, false, true}).whiteVeil.alphaF(), 0.10, 1e-3);
    EXPECT_NEAR(primary.look({false, true, true}).blackVeil.alphaF(), 0.12, 1e-3);
    EXPECT_EQ(primary.look({false, true, true}).scale, 0.98);
    EXPECT_EQ(primary.look({false, false, true}).shadowOffset, QPointF(0, 4));
}

TEST(RecorderControlStyles, HoverCapsuleFadesToTheHoverFillAndFollowsTheScheme)
{
    QWidget window;
    window.setGeometry(100, 100, 200, 100);
    auto* capsule = new RecorderHoverCapsule(&window);
    capsule->setGeometry(20, 20, 120, 32);
    // Set on the window, not on the capsule: the child has to pick the scheme up from its parent.
    setRecorderScheme(&window, Scheme::Dark);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_EQ(capsule->shownFill(), RecorderPalette::pill().resolved(Scheme::Dark));

    nuvaro::test::XProbe x;
    // The capsule covers x 20 to 140 and y 20 to 52 of the window, so (60, 36) lies well inside
    // it.
    x.movePointer(window.mapToGlobal(QPoint(60, 36)));
    // The fill fades, so the exact hover colour is reached only after some time and has to be
    // waited for.
    EXPECT_TRUE(nuvaro::test::waitFor([&] {
        return capsule->isHovering() && capsule->shownFill() == RecorderPalette::pillHover().resolved(Scheme::Dark);
    }));
    setRecorderScheme(&window, Scheme::Light);
    // Checked without waiting: a change of scheme takes effect at once and is not faded like
    // hover.
    EXPECT_EQ(capsule->shownFill(), RecorderPalette::pillHover().resolved(Scheme::Light));
    // The window was placed at (100, 100), so this desktop point is outside it and ends the hover.
    x.movePointer(QPoint(5, 5));
    EXPECT_TRUE(nuvaro::test::waitFor([&] {
        return !capsule->isHovering() && capsule->shownFill() == RecorderPalette::pill().resolved(Scheme::Light);
    }));
}

TEST(RecorderGlassChip, TwoClicksRestoreTheBindingWithTwoHaptics)
{
    nuvaro::test::RecordingHaptics haptics;
    bool on = false;
    // The chip gets a getter and a setter over the local flag, so the test can see what a click
    // writes and can also change the value behind the chip's back.
    RecorderGlassChip chip(QStringLiteral("mic.fill"), std::nullopt, QStringLiteral("Computer sound"),
                           {[&] { return on; }, [&](bool value) { on = value; }});
    chip.resize(chip.sizeHint());
    chip.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&chip));
    EXPECT_EQ(chip.accessibleName(), QStringLiteral("Computer sound"));
    EXPECT_EQ(chip.accessibleDescription(), QStringLiteral("Off"));
    QAccessibleInterface* access = QAccessible::queryAccessibleInterface(&chip);
    ASSERT_TRUE(access);
    EXPECT_TRUE(access->state().checkable);
    EXPECT_EQ(access->text(QAccessible::Name), QStringLiteral("Computer sound"));

    QTest::mouseClick(&chip, Qt::LeftButton, {}, chip.rect().center());
    EXPECT_TRUE(on);
    EXPECT_TRUE(chip.isChecked());
    EXPECT_TRUE(access->state().checked);
    EXPECT_EQ(chip.accessibleDescription(), QStringLiteral("On"));
    // The same symbol on and off without an off icon.
    EXPECT_EQ(chip.shownSymbol(), QStringLiteral("mic.fill"));
    QTest::mouseClick(&chip, Qt::LeftButton, {}, chip.rect().center());
    EXPECT_FALSE(on);
    // One haptic for each click, whether it turns the chip on or off.
    EXPECT_EQ(haptics.performed, (std::vector{HapticFeedback::Pattern::Generic, HapticFeedback::Pattern::Generic}));

    // A change made elsewhere shows on the next paint.
    on = true;
    chip.refresh();
    EXPECT_TRUE(chip.isChecked());
    EXPECT_EQ(chip.targetLook().label, RecorderPalette::brandText().resolved(recorderSchemeFor(&chip)));
}

TEST(RecorderGlassChip, LabelOffIconAndWidth)
{
    bool on = false;
    const RecorderBoolBinding binding{[&] { return on; }, [&](bool value) { on = value; }};
    RecorderGlassChip named(QStringLiteral("hand.raised"), QStringLiteral("hand.raised.slash"),
                            QStringLiteral("Hands"), binding, QStringLiteral("Hand gestures"));
    // The optional last argument replaces the title for assistive technology only; the visible
    // title stays "Hands".
    EXPECT_EQ(named.accessibleName(), QStringLiteral("Hand gestures"));
    EXPECT_EQ(named.title(), QStringLiteral("Hands"));
    EXPECT_EQ(named.shownSymbol(), QStringLiteral("hand.raised.slash"));
    on = true;
    // No refresh() comes between the change and this check, so the symbol is read through the
    // binding when asked for.
    EXPECT_EQ(named.shownSymbol(), QStringLiteral("hand.raised"));

    RecorderGlassChip longer(QStringLiteral("hand.raised"), std::nullopt,
                             QStringLiteral("Count down three seconds before the recording starts"), binding);
    EXPECT_GT(longer.sizeHint().width(), named.sizeHint().width() + 200);
    EXPECT_EQ(longer.sizeHint().height(), 32);

    // Disabled: half opacity through the pill style, colours kept.
    named.setEnabled(false);
    // The flag is still true from above, so the disabled chip must keep the fill of the on state.
    const RecorderLook look = named.targetLook();
    EXPECT_EQ(look.opacity, 0.5);
    EXPECT_EQ(look.fill, RecorderPalette::brandFill().resolved(recorderSchemeFor(&named)));
}

TEST(RecorderGlassIcon, OnlyTheCircleClicks)
{
    nuvaro::test::RecordingHaptics haptics;
    int clicks = 0;
    RecorderGlassIcon icon(QStringLiteral("xmark"), QStringLiteral("Close"), [&] { ++clicks; }, 12);
    icon.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&icon));
    EXPECT_EQ(icon.size(), QSize(30, 30));
    EXPECT_EQ(icon.toolTip(), QStringLiteral("Close"));
    EXPECT_EQ(icon.accessibleName(), QStringLiteral("Close"));

    // The widget is a 30 by 30 square around a circle of radius 15 centred at (15, 15). The corner
    // points (1, 1) and (28, 28) are about 20 and 18 from the centre and miss it; (15, 2) is 13
    // away and hits.
    QTest::mouseClick(&icon, Qt::LeftButton, {}, QPoint(1, 1));
    QTest::mouseClick(&icon, Qt::LeftButton, {}, QPoint(28, 28));
    EXPECT_EQ(clicks, 0);
    EXPECT_TRUE(haptics.performed.empty());
    QTest::mouseClick(&icon, Qt::LeftButton, {}, QPoint(15, 15));
    QTest::mouseClick(&icon, Qt::LeftButton, {}, QPoint(15, 2));
    EXPECT_EQ(clicks, 2);
    EXPECT_EQ(haptics.performed.size(), 2u);

    // Built without a size, this one takes the default of 14, and its empty action is accepted.
    RecorderGlassIcon more(QStringLiteral("ellipsis"), QStringLiteral("More"), {});
    EXPECT_EQ(more.symbolSize(), 14);
}

} // namespace

namespace {

TEST(RecorderControlStyles, SpringsOvershootOnlyBelowFullDamping)
{
    // Samples the spring at each millisecond of its first second and returns the furthest point,
    // where 1.0 is the target.
    const auto peak = [](double response, double damping) {
        double most = 0;
        for (int ms = 0; ms <= 1000; ++ms)
            most = std::max(most, nuvaro::overlays::SpringAnimator::position(
                                      nuvaro::recorder::recorderSpring(response, damping), ms / 1000.0));
        return most;
    };
    // A spring with damping 0.7 that starts at rest overshoots by about 4.6 percent, clear of the
    // 1.01 limit.
    EXPECT_GT(peak(0.25, 0.7), 1.01);
    // At full damping the target is approached from below; the 1e-9 only allows for rounding.
    EXPECT_LE(peak(0.25, 1.0), 1.0 + 1e-9);
    // A response of 0.25 s settles within about half a second.
    EXPECT_LT(nuvaro::overlays::SpringAnimator::settlingSeconds(nuvaro::recorder::recorderSpring(0.25, 0.7)), 0.6);
    EXPECT_NEAR(nuvaro::overlays::SpringAnimator::position(nuvaro::recorder::recorderSpring(0.25, 0.7), 1.0), 1.0,
                1e-3);
}

} // namespace
