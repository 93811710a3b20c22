/*
 * Draws the rows, glyphs, rings, labels and buttons of the recorder panel and tells screen readers
 * how to read them. Row widgets pass both measuring and painting to the RecorderRow they hold, so
 * the size a layout is given and the pixels drawn follow the same width rules. Accessibility
 * travels through dynamic properties: setters tag a widget and install a factory, which Qt calls
 * later to pick an interface from the tags. Qt caches that interface, so role tags belong on a
 * widget before its first query, while selection and slider scale are read afresh each time.
 */
#include "recorder/RecorderViewParts.h"

#include "overlays/HUDChrome.h"
#include "recorder/RecorderGlassControls.h"
#include "recorder/RecorderPanelModel.h"

#include <QAbstractButton>
#include <QBoxLayout>
#include <QCoreApplication>
#include <QPointer>
#include <QAbstractSlider>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace nuvaro::recorder {
namespace {

// These names are the only link between the setters below and the accessible classes. For the
// selected and scale properties mere presence already counts: a selected value of false still
// marks the widget as selectable.
constexpr char kGroupProperty[] = "recorderGroup";
constexpr char kSelectedProperty[] = "recorderSelected";
constexpr char kSliderScaleProperty[] = "recorderSliderScale";
constexpr char kRoleProperty[] = "recorderRole";

// A widget of ours read with the roles and states the properties give.
class RecorderAccessible final : public QAccessibleWidget {
public:
    RecorderAccessible(QWidget* widget, QAccessible::Role role) : QAccessibleWidget(widget, role) {}

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        if (widget()->property(kRoleProperty).toString() == QLatin1String("decorative"))
            state.invisible = true;
        // An invalid variant means the widget was never tagged, so it is not selectable at all,
        // which differs from selectable but not selected.
        if (const QVariant selected = widget()->property(kSelectedProperty); selected.isValid()) {
            state.selectable = true;
            state.selected = selected.toBool();
        }
        return state;
    }

    // Buttons offer a press whichever role they were given, so one tagged as a group or heading
    // can still be operated.
    QStringList actionNames() const override
    {
        if (qobject_cast<QAbstractButton*>(widget()))
            return {pressAction()};
        return QAccessibleWidget::actionNames();
    }

    void doAction(const QString& name) override
    {
        auto* button = qobject_cast<QAbstractButton*>(widget());
        if (button && name == pressAction() && button->isEnabled())
            button->click();
        else
            QAccessibleWidget::doAction(name);
    }
};

// A slider that works in hundredths (or another scale) read in whole units.
class RecorderSliderAccessible final : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit RecorderSliderAccessible(QAbstractSlider* slider) : QAccessibleWidget(slider, QAccessible::Slider) {}

    // Qt finds the value interface only through this cast. The static_cast matters because the
    // class has two bases, and the void pointer must point at the value part of the object.
    void* interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value)
            return QString::asprintf("%lld", currentValue().toLongLong());
        return QAccessibleWidget::text(t);
    }

    // Integer division drops the fraction: at scale 100 a slider value of 137 is read as 1.
    // Setting goes the other way, so 2 becomes 200 and the slider lands on a whole unit.
    QVariant currentValue() const override { return qlonglong(slider()->value() / scale()); }
    void setCurrentValue(const QVariant& value) override { slider()->setValue(int(value.toLongLong() * scale())); }
    QVariant maximumValue() const override { return qlonglong(slider()->maximum() / scale()); }
    QVariant minimumValue() const override { return qlonglong(slider()->minimum() / scale()); }
    QVariant minimumStepSize() const override { return 1; }

private:
    QAbstractSlider* slider() const { return static_cast<QAbstractSlider*>(widget()); }
    // A property that is zero, negative or not a number counts as 1, which keeps the divisions
    // above from dividing by zero.
    int scale() const { return std::max(1, widget()->property(kSliderScaleProperty).toInt()); }
};

// The first matching tag decides: a slider scale wins over a role, a role over a group, and a
// group over a selection. A selected group is thus read as a group that carries the selected
// state. Returning null leaves the object to Qt's other factories.
QAccessibleInterface* recorderAccessibleFactory(const QString&, QObject* object)
{
    auto* widget = qobject_cast<QWidget*>(object);
    if (!widget)
        return nullptr;
    if (auto* slider = qobject_cast<QAbstractSlider*>(widget); slider && slider->property(kSliderScaleProperty).isValid())
        return new RecorderSliderAccessible(slider);
    if (const QString role = widget->property(kRoleProperty).toString(); role == QLatin1String("heading"))
        return new RecorderAccessible(widget, QAccessible::Heading);
    else if (role == QLatin1String("decorative"))
        return new RecorderAccessible(widget, QAccessible::NoRole);
    if (widget->property(kGroupProperty).toBool())
        return new RecorderAccessible(widget, QAccessible::Grouping);
    // Selection alone gives an interface only to buttons; on another widget it takes effect only
    // together with a role or group tag.
    if (widget->property(kSelectedProperty).isValid() && qobject_cast<QAbstractButton*>(widget))
        return new RecorderAccessible(widget, QAccessible::Button);
    return nullptr;
}

} // namespace

QFont recorderFont(int pixelSize, QFont::Weight weight, bool rounded)
{
    // The style hint only steers font matching when the requested family is not found; the family
    // itself still comes from hudFont.
    QFont font = overlays::hudFont(pixelSize, weight);
    if (rounded)
        font.setStyleHint(QFont::SansSerif, QFont::PreferAntialias);
    return font;
}

// Splits the glyph into its leading digits and the rest, because the emoji font has digits of its
// own and would draw the number in a different style. The two parts are then centred as one: with
// widths 8 and 16 in a box centred at x = 50, the number starts at 38 and the emoji at 46.
void paintRecorderGlyph(QPainter& painter, const QRectF& box, const QString& glyph, const QFont& font)
{
    qsizetype digits = 0;
    while (digits < glyph.size() && glyph.at(digits).isDigit())
        ++digits;
    const QString number = glyph.left(digits);
    const QString emoji = glyph.mid(digits);
    QFont emojiFont = font;
    emojiFont.setFamilies({QStringLiteral("Noto Color Emoji")});
    emojiFont.setWeight(QFont::Normal);
    const qreal numberWidth = QFontMetricsF(font).horizontalAdvance(number);
    const qreal emojiWidth = QFontMetricsF(emojiFont).horizontalAdvance(emoji);
    const qreal left = box.center().x() - (numberWidth + emojiWidth) / 2;
    painter.save();
    painter.setFont(font);
    // The extra point of width leaves room for rounding, since drawText clips at the rectangle.
    painter.drawText(QRectF(left, box.top(), numberWidth + 1, box.height()), Qt::AlignLeft | Qt::AlignVCenter, number);
    painter.setFont(emojiFont);
    painter.drawText(QRectF(left + numberWidth, box.top(), emojiWidth + 1, box.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     emoji);
    painter.restore();
}

void paintRecorderRing(QPainter& painter, const QRectF& box, double fraction, const QColor& ink, qreal lineWidth)
{
    fraction = std::clamp(fraction, 0.0, 1.0);
    if (fraction <= 0)
        return;
    // A pen is centred on its path, so moving the circle in by half the line width keeps the whole
    // stroke inside the box.
    const qreal inset = lineWidth / 2;
    const QRectF circle = box.adjusted(inset, inset, -inset, -inset);
    QPen pen(ink, lineWidth);
    pen.setCapStyle(Qt::RoundCap);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // A full ring is drawn as a closed ellipse, without the round ends an arc has. A partial one
    // starts at twelve o'clock, and its negative span makes it run clockwise: 0.25 gives -1440, a
    // quarter turn.
    if (fraction >= 1)
        painter.drawEllipse(circle);
    else
        // Qt's angles run counter-clockwise from three o'clock in 1/16°.
        painter.drawArc(circle, 90 * 16, -int(std::lround(fraction * 360 * 16)));
    painter.restore();
}

void installRecorderAccessibility()
{
    // The static local runs its initialiser once, so each setter can call this function freely
    // without registering the factory again.
    static const bool installed = [] {
        QAccessible::installFactory(recorderAccessibleFactory);
        return true;
    }();
    Q_UNUSED(installed);
}

void setRecorderGroup(QWidget* widget, const QString& name)
{
    installRecorderAccessibility();
    widget->setProperty(kGroupProperty, true);
    widget->setAccessibleName(name);
}

void setRecorderSelected(QWidget* widget, bool selected)
{
    installRecorderAccessibility();
    const QVariant before = widget->property(kSelectedProperty);
    widget->setProperty(kSelectedProperty, selected);
    // The first call only sets the starting state and stays silent; later calls report real
    // changes alone. The property is already updated here, so a screen reader that queries the
    // state on this event gets the new value.
    if (before.isValid() && before.toBool() != selected && QAccessible::isActive()) {
        QAccessible::State changed;
        // In a state change event this flag names which state changed, not its new value, so it is
        // true for deselection too.
        changed.selected = true;
        QAccessibleStateChangeEvent event(widget, changed);
        QAccessible::updateAccessibility(&event);
    }
}

void setRecorderSliderScale(QWidget* slider, int scale)
{
    installRecorderAccessibility();
    slider->setProperty(kSliderScaleProperty, scale);
}

void setRecorderHeading(QWidget* widget)
{
    installRecorderAccessibility();
    widget->setProperty(kRoleProperty, QStringLiteral("heading"));
}

void setRecorderDecorative(QWidget* widget)
{
    installRecorderAccessibility();
    widget->setProperty(kRoleProperty, QStringLiteral("decorative"));
}

// A frame of zero or less makes the item as wide as its symbol size.
RecorderRowItem RecorderRowItem::symbol(QString name, int size, qreal frame, QColor color)
{
    RecorderRowItem item;
    item.kind = Kind::Symbol;
    item.content = std::move(name);
    item.symbolSize = size;
    item.width = frame;
    item.color = std::move(color);
    return item;
}

// A maxWidth of zero or less means no limit. Otherwise it is a cap, and shorter text still takes
// only the width it needs.
RecorderRowItem RecorderRowItem::text(QString text, QFont font, qreal maxWidth, QColor color)
{
    RecorderRowItem item;
    item.kind = Kind::Text;
    item.content = std::move(text);
    item.font = std::move(font);
    item.width = maxWidth;
    item.color = std::move(color);
    return item;
}

namespace {

qreal itemWidth(const RecorderRowItem& item)
{
    switch (item.kind) {
    case RecorderRowItem::Kind::Symbol:
    case RecorderRowItem::Kind::Spinner:
        return item.width > 0 ? item.width : item.symbolSize;
    case RecorderRowItem::Kind::Text: {
        // Rounding up keeps text from being elided over a fraction of a point: 41.2 becomes 42,
        // unless a cap of 40 applies.
        const qreal natural = std::ceil(QFontMetricsF(item.font).horizontalAdvance(item.content));
        return item.width > 0 ? std::min(natural, item.width) : natural;
    }
    }
    return 0;
}

// Each item's width in a box of `available` points for the items.
std::vector<qreal> itemWidths(const RecorderRow& row, qreal available)
{
    std::vector<qreal> widths;
    for (const RecorderRowItem& item : row.items)
        widths.push_back(itemWidth(item));
    // Only a stretched row shrinks, and only its texts give way, from first to last, each down to
    // zero before the next is touched. Take a symbol of 16, texts of 50 and 30 and gaps of 8, 112
    // in all: with 52 available, 60 must go, so the first text falls to 0 and the second to 20.
    qreal shortBy = row.stretched ? std::max<qreal>(0, row.naturalWidth() - available) : 0;
    for (std::size_t i = 0; i < widths.size() && shortBy > 0; ++i) {
        if (row.items[i].kind != RecorderRowItem::Kind::Text)
            continue;
        const qreal give = std::min(shortBy, widths[i]);
        widths[i] -= give;
        shortBy -= give;
    }
    return widths;
}

void paintSpinner(QPainter& painter, const QRectF& box, qreal size, const QColor& ink, qreal phase)
{
    // Eight spokes, fading behind the leading one as it turns.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(box.center());
    const qreal r = size / 2.0;
    for (int s = 0; s < 8; ++s) {
        QColor spoke = ink;
        // Each spoke's alpha lies between a quarter and nearly all of the ink's. At phase 0 spoke
        // 0 gets 0.25 and spoke 7 about 0.91; raising the phase by 1 brings back the same picture.
        spoke.setAlphaF(float(ink.alphaF() * (0.25 + 0.75 * std::fmod(s / 8.0 + phase, 1.0))));
        QPen pen(spoke, 1.8);
        pen.setCapStyle(Qt::RoundCap);
        painter.setPen(pen);
        const qreal angle = s * M_PI / 4;
        // Spokes run from 45% of the radius to its end, leaving the middle open.
        painter.drawLine(QPointF(std::cos(angle) * r * 0.45, std::sin(angle) * r * 0.45),
                         QPointF(std::cos(angle) * r, std::sin(angle) * r));
    }
    painter.restore();
}

} // namespace

// Covers items and the gaps between them, without the padding. A negative spaceAfter means the
// row's own spacing, while 0 is a real gap of nothing; the last item's gap is not counted.
qreal RecorderRow::naturalWidth() const
{
    qreal width = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
        width += itemWidth(items[i]);
        if (i + 1 < items.size())
            width += items[i].spaceAfter >= 0 ? items[i].spaceAfter : spacing;
    }
    return width;
}

QSize RecorderRow::sizeHint(int minHeight) const
{
    return {int(std::ceil(leading + naturalWidth() + trailing)), minHeight};
}

QSize RecorderRow::minimumSizeHint(int minHeight) const
{
    // A stretched row may be squeezed down to its padding because its text can be elided. A fixed
    // row asks for its full width, as its items do not shrink.
    return stretched ? QSize(int(std::ceil(leading + trailing)), minHeight) : sizeHint(minHeight);
}

// Returns the first text item as it would be elided at this width, or an empty string when the row
// has no text. It uses the same widths and half-point tolerance as paint, and the two must stay in
// step for the result to match the screen.
QString RecorderRow::shownText(qreal width) const
{
    const std::vector<qreal> widths = itemWidths(*this, width - leading - trailing);
    for (std::size_t i = 0; i < items.size(); ++i)
        if (items[i].kind == RecorderRowItem::Kind::Text)
            return QFontMetricsF(items[i].font).elidedText(items[i].content, items[i].elide, widths[i] + 0.5);
    return {};
}

void RecorderRow::paint(QPainter& painter, const QRectF& box, const QColor& fallback, qreal spinnerPhase) const
{
    const std::vector<qreal> widths = itemWidths(*this, box.width() - leading - trailing);
    // A stretched row starts at its leading padding. A fixed one is centred but never starts
    // before that padding: in a box 100 wide with 10 leading and 60 of content it starts at 20.
    qreal x = stretched ? box.left() + leading : std::max(box.left() + leading, box.center().x() - naturalWidth() / 2);
    for (std::size_t i = 0; i < items.size(); ++i) {
        const RecorderRowItem& item = items[i];
        QColor ink = item.color.isValid() ? item.color : fallback;
        // Opacity multiplies the colour's own alpha, so a half-transparent colour at opacity 0.5
        // is drawn at 0.25.
        ink.setAlphaF(float(ink.alphaF() * item.opacity));
        const QRectF cell(x, box.top(), widths[i], box.height());
        switch (item.kind) {
        case RecorderRowItem::Kind::Symbol:
            paintRecorderSymbol(painter, item.content, cell, item.symbolSize, ink);
            break;
        case RecorderRowItem::Kind::Text:
            painter.setFont(item.font);
            painter.setPen(ink);
            painter.drawText(cell.adjusted(0, 0, 1, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                             QFontMetricsF(item.font).elidedText(item.content, item.elide, widths[i] + 0.5));
            break;
        case RecorderRowItem::Kind::Spinner:
            paintSpinner(painter, cell, item.symbolSize, ink, spinnerPhase);
            break;
        }
        x += widths[i] + (item.spaceAfter >= 0 ? item.spaceAfter : spacing);
    }
}

RecorderRowButton::RecorderRowButton(RecorderButtonShape shape, LookFn look, QWidget* parent)
    : RecorderStyledButton(shape, std::move(look), parent)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void RecorderRowButton::setItems(std::vector<RecorderRowItem> items)
{
    m_row.items = std::move(items);
    // New items can change the size hint, so the layout must be told; the separate update covers
    // new content of the same size.
    updateGeometry();
    update();
}

void RecorderRowButton::setPadding(qreal leading, qreal trailing)
{
    m_row.leading = leading;
    m_row.trailing = trailing;
    updateGeometry();
}

void RecorderRowButton::setSpacing(qreal spacing)
{
    m_row.spacing = spacing;
    updateGeometry();
}

void RecorderRowButton::setMinHeight(int height)
{
    m_minHeight = height;
    updateGeometry();
}

void RecorderRowButton::setStretched(bool stretched)
{
    m_row.stretched = stretched;
    // The size policy has to follow the row's flag: the row gives up text width only when
    // stretched, and the layout offers spare width only to an expanding widget.
    setSizePolicy(stretched ? QSizePolicy::Expanding : QSizePolicy::Fixed, QSizePolicy::Fixed);
    updateGeometry();
}

void RecorderRowButton::setSpinnerPhase(qreal phase)
{
    // The phase does not affect the size, so a repaint is enough and the layout is left alone on
    // each step.
    m_spinnerPhase = phase;
    update();
}

QString RecorderRowButton::shownText() const { return m_row.shownText(width()); }

QSize RecorderRowButton::sizeHint() const { return m_row.sizeHint(m_minHeight); }

QSize RecorderRowButton::minimumSizeHint() const { return m_row.minimumSizeHint(m_minHeight); }

void RecorderRowButton::paintLabel(QPainter& painter, const QRectF& bounds, const QColor& labelColor)
{
    // An item's own colour comes first, then the one the button style supplies, and the scheme's
    // primary colour when the style gives none.
    const QColor fallback = labelColor.isValid() ? labelColor : recorderPrimaryColor(recorderSchemeFor(this));
    m_row.paint(painter, bounds, fallback, m_spinnerPhase);
}

RecorderRowLabel::RecorderRowLabel(RecorderRow row, int minHeight, std::optional<RecorderColor> fill, QWidget* parent)
    : QWidget(parent), m_row(std::move(row)), m_minHeight(minHeight), m_fill(std::move(fill))
{
    // The policy is taken from the row once, here.
    setSizePolicy(m_row.stretched ? QSizePolicy::Expanding : QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize RecorderRowLabel::sizeHint() const { return m_row.sizeHint(m_minHeight); }

QSize RecorderRowLabel::minimumSizeHint() const { return m_row.minimumSizeHint(m_minHeight); }

void RecorderRowLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const auto scheme = recorderSchemeFor(this);
    if (m_fill) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_fill->resolved(scheme));
        // A corner radius of half the height gives the fill round ends.
        painter.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
    }
    m_row.paint(painter, rect(), recorderPrimaryColor(scheme));
}

void setRecorderLabelStyle(QLabel* label, const QFont& font, const QColor& color)
{
    label->setFont(font);
    // Only the text role is changed in a copy of the label's palette, so its other colours stay as
    // they were. RecorderElidedLabel paints with this same role.
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

QLabel* makeRecorderLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    // By default QLabel guesses the format and would render text that looks like markup as rich
    // text; plain text shows it literally.
    label->setTextFormat(Qt::PlainText);
    setRecorderLabelStyle(label, font, color);
    return label;
}

RecorderElidedLabel::RecorderElidedLabel(Qt::TextElideMode mode, QWidget* parent) : QLabel(parent), m_mode(mode)
{
    setTextFormat(Qt::PlainText);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

QString RecorderElidedLabel::shownText() const
{
    return QFontMetricsF(font()).elidedText(text(), m_mode, contentsRect().width());
}

// A minimum width of zero lets a layout shrink the label below its text, which is what makes the
// eliding in shownText take effect.
QSize RecorderElidedLabel::minimumSizeHint() const { return {0, QLabel::minimumSizeHint().height()}; }

void RecorderElidedLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(contentsRect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shownText());
}

RecorderMoreAndClose addRecorderMoreAndClose(RecorderPanelModel& model, QBoxLayout* row, QWidget* parent)
{
    // The buttons may outlive the model, so the click handlers hold a guarded pointer that turns
    // null when it is destroyed. The callbacks are looked up at click time, so they can be set
    // after the buttons are made; until then a click does nothing.
    const QPointer<RecorderPanelModel> guarded(&model);
    auto* more = new RecorderGlassIcon(
        QStringLiteral("ellipsis"), QCoreApplication::translate("RecorderPanel", "More"),
        [guarded] {
            if (guarded && guarded->presentMenu)
                guarded->presentMenu(RecorderPanelModel::MenuKind::more);
        },
        14, parent);
    auto* close = new RecorderGlassIcon(
        QStringLiteral("xmark"), QCoreApplication::translate("RecorderPanel", "Close"),
        [guarded] {
            if (guarded && guarded->onClose)
                guarded->onClose();
        },
        12, parent);
    row->addWidget(more);
    row->addWidget(close);
    return {more, close};
}

RecorderRowButton* makeRecorderPill(QWidget* parent)
{
    // The style is copied into the lambda because the button keeps calling it after this function
    // has returned. The pill comes back without items, which the caller sets.
    const RecorderPillButtonStyle style{RecorderPalette::glassPill(), RecorderPalette::glassPillHover()};
    return new RecorderRowButton(
        RecorderButtonShape::Capsule,
        [style](RecorderButtonState state, platform::ColorScheme::Scheme scheme) { return style.look(state, scheme); },
        parent);
}

} // namespace nuvaro::recorder
