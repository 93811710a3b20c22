/*
 * Implements two painted buttons on top of RecorderStyledButton. The chip takes its value from a
 * binding: a click writes the opposite value, then refresh() reads it back and starts a change of
 * look if it differs from m_shownOn, the value last shown. Painting calls refresh() as well, so a
 * change made elsewhere is picked up at the next repaint. The icon button has no value and just
 * runs its action.
 */
#include "recorder/RecorderGlassControls.h"

#include "overlays/RecorderChoice.h"
#include "recorder/RecorderViewParts.h"

#include <QAccessible>
#include <QFont>
#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace nuvaro::recorder {
namespace {

constexpr qreal kChipPadding = 14;
constexpr qreal kChipSpacing = 6;
constexpr int kChipMinHeight = 32;
// An 11-point semibold symbol stands about 13 points tall.
constexpr int kChipSymbol = 13;

// Shared by sizeHint() and paintLabel(), so the measured width fits the drawn text.
QFont chipTitleFont() { return recorderFont(12, QFont::Medium); }

} // namespace

RecorderGlassChip::RecorderGlassChip(QString icon, std::optional<QString> offIcon, QString title,
                                     RecorderBoolBinding binding, std::optional<QString> accessibility,
                                     QWidget* parent)
    : RecorderStyledButton(RecorderButtonShape::Capsule, {}, parent), m_icon(std::move(icon)),
      m_offIcon(std::move(offIcon)), m_title(std::move(title)), m_isOn(std::move(binding)),
      m_accessibility(std::move(accessibility))
{
    // Checkable for its accessible role (a toggle); the checked state only
    // mirrors the binding.
    setCheckable(true);
    // Reads the binding on each call, so the colours follow the current value without setting the
    // look again.
    setLook([this](RecorderButtonState state, platform::ColorScheme::Scheme scheme) {
        const bool on = isOn();
        const RecorderPillButtonStyle style{on ? RecorderPalette::brandFill() : RecorderPalette::glassPill(),
                                            on ? RecorderPalette::brandFillHover() : RecorderPalette::glassPillHover()};
        RecorderLook look = style.look(state, scheme);
        // Replaces the label colour that the pill style returned, since it depends on the value as
        // well as the scheme.
        look.label = on ? RecorderPalette::brandText().resolved(scheme) : recorderSecondaryColor(scheme);
        return look;
    });
    // Starting from the bound value keeps the first refresh() from animating a change that never
    // happened.
    m_shownOn = isOn();
    setMinimumHeight(kChipMinHeight);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(this, &QAbstractButton::clicked, this, [this] {
        overlays::recorderHaptic(platform::HapticFeedback::Pattern::Generic);
        // Taken from the binding, not from isChecked(), which Qt has already flipped by the time
        // clicked() arrives.
        const bool next = !isOn();
        if (m_isOn.set)
            m_isOn.set(next);
        // Reads the value back, so a setter that refuses the change, or a missing one, leaves the
        // old look and restores the checked state.
        refresh();
    });
    syncAccessibility();
}

// A binding without a getter counts as off.
bool RecorderGlassChip::isOn() const
{
    return m_isOn.get && m_isOn.get();
}

QString RecorderGlassChip::shownSymbol() const
{
    return isOn() ? m_icon : m_offIcon.value_or(m_icon);
}

// A title 50 points wide gives 14 × 2 + 13 + 6 + 50 = 97. Rounding up keeps a fractional title
// width from being cut.
QSize RecorderGlassChip::sizeHint() const
{
    const qreal titleWidth = QFontMetricsF(chipTitleFont()).horizontalAdvance(m_title);
    const qreal width = kChipPadding * 2 + kChipSymbol + kChipSpacing + titleWidth;
    return {int(std::ceil(width)), kChipMinHeight};
}

void RecorderGlassChip::syncAccessibility()
{
    setAccessibleName(m_accessibility.value_or(m_title));
    // Qt widgets carry no separate accessible value for a push button; the
    // description holds it, and the checkable state marks it a toggle.
    setAccessibleDescription(isOn() ? tr("On") : tr("Off"));
    if (isChecked() != isOn()) {
        // setChecked() would emit toggled() for a change that only mirrors the binding.
        const QSignalBlocker blocker(this);
        setChecked(isOn());
    }
}

void RecorderGlassChip::refresh()
{
    // Runs even when the value is unchanged, because a click flips Qt's checked state whatever the
    // binding does.
    syncAccessibility();
    if (m_shownOn == isOn())
        return;
    // Stored before stateChanged(), so a refresh() from a repaint finds nothing left to do.
    m_shownOn = isOn();
    stateChanged(Change::Value);
}

void RecorderGlassChip::paintEvent(QPaintEvent* event)
{
    // The binding may have changed elsewhere.
    refresh();
    RecorderStyledButton::paintEvent(event);
}

// Centres symbol, gap and title as one row. At the hinted width of 97 with a 50-point title the
// row is 69 wide and starts at 14, the padding.
void RecorderGlassChip::paintLabel(QPainter& painter, const QRectF& bounds, const QColor& labelColor)
{
    const QFont font = chipTitleFont();
    const qreal titleWidth = QFontMetricsF(font).horizontalAdvance(m_title);
    const qreal rowWidth = kChipSymbol + kChipSpacing + titleWidth;
    const qreal left = bounds.center().x() - rowWidth / 2;
    paintRecorderSymbol(painter, shownSymbol(), QRectF(left, bounds.top(), kChipSymbol, bounds.height()), kChipSymbol,
               labelColor);
    painter.setFont(font);
    painter.setPen(labelColor);
    // The extra point of width leaves room for rounding in the text layout.
    painter.drawText(QRectF(left + kChipSymbol + kChipSpacing, bounds.top(), titleWidth + 1, bounds.height()),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, m_title);
}

RecorderGlassIcon::RecorderGlassIcon(QString symbol, QString label, std::function<void()> action, int size,
                                     QWidget* parent)
    : RecorderStyledButton(RecorderButtonShape::Circle,
                           [](RecorderButtonState state, platform::ColorScheme::Scheme scheme) {
                               // Captures nothing, as the base class is built before this class's
                               // members.
                               return RecorderIconButtonStyle{}.look(state, scheme);
                           },
                           parent),
      m_symbol(std::move(symbol)), m_size(size), m_action(std::move(action))
{
    setPressAnimated(false);
    setFixedSize(kFrame, kFrame);
    setToolTip(label);
    setAccessibleName(label);
    connect(this, &QAbstractButton::clicked, this, [this] {
        overlays::recorderHaptic(platform::HapticFeedback::Pattern::Generic);
        // Without an action a click still plays the haptic.
        if (m_action)
            m_action();
    });
}

// The default size of 14 gives 16.1, drawn at 16.
void RecorderGlassIcon::paintLabel(QPainter& painter, const QRectF& bounds, const QColor& labelColor)
{
    // A semibold symbol of `size` points stands a little taller than the
    // point size.
    paintRecorderSymbol(painter, m_symbol, bounds, int(std::lround(m_size * 1.15)), labelColor);
}

} // namespace nuvaro::recorder
