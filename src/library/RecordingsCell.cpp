/*
 * Draws one recording as a poster with title and date, and passes clicks, drags, menu choices and
 * accessibility actions on to the model by the item's id. New values arrive through setValues(),
 * which stores them, starts or settles the selection and poster animations and asks for a repaint.
 * paintEvent() then blends the look from m_amount, m_posterOpacity and the pulse's opacity. The
 * pulse runs while a cell is visible without a poster, or a placeholder is shown, and reduced
 * motion keeps it still. Cell and placeholder share one static drawing routine, so a waiting cell
 * looks like a placeholder.
 */
#include "library/RecordingsCell.h"

#include "library/LibraryStyle.h"
#include "library/RecordingsDragArea.h"
#include "library/RecordingsFormat.h"
#include "library/RecordingsModel.h"
#include "platform/desktop/Symbols.h"
#include "status/Brand.h"
#include "status/Motion.h"
#include "status/Symbols.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QEasingCurve>
#include <QIcon>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVariantAnimation>

#include <cmath>

namespace nuvaro::library {

namespace {

constexpr qreal kPlainScale = 0.95;
constexpr qreal kSelectedBorder = 2.5;
constexpr qreal kPlainBorder = 0.5;
constexpr int kShadowRadius = 6;
constexpr int kShadowDrop = 3;
constexpr qreal kShadowOpacity = 0.25;
constexpr int kBadgeInset = 6;
constexpr int kBadgePadX = 6;
constexpr int kBadgePadY = 2;
constexpr int kMenuIcon = 16;

QFont titleFont(const QFont& base, bool selected)
{
    QFont font = style::font(style::TextStyle::Callout, base);
    font.setWeight(selected ? QFont::DemiBold : QFont::Normal);
    return font;
}

QFont dateFont(const QFont& base) { return style::font(style::TextStyle::Caption, base); }

// Linear blend per channel, alpha included: amount 0 gives `from`, 1 gives `to`. A channel going
// from 0.2 to 0.6 at amount 0.25 comes out as 0.3.
QColor mix(const QColor& from, const QColor& to, qreal amount)
{
    const auto blend = [amount](float a, float b) { return float(a + (b - a) * amount); };
    return QColor::fromRgbF(blend(from.redF(), to.redF()), blend(from.greenF(), to.greenF()),
                            blend(from.blueF(), to.blueF()), blend(from.alphaF(), to.alphaF()));
}

// One element with the cell's label and actions; the drag area under it
// stays out of the tree.
class CellAccessible : public QAccessibleWidget {
public:
    explicit CellAccessible(RecordingsCell* cell) : QAccessibleWidget(cell, QAccessible::Button) {}

    // The cast holds because cellAccessibleFactory() creates this interface just for objects
    // matched by the cell's class name.
    RecordingsCell* cell() const { return static_cast<RecordingsCell*>(widget()); }

    QString text(QAccessible::Text kind) const override
    {
        // The name is built from the cell on each request, so it follows the values last given to
        // setValues().
        if (kind == QAccessible::Name)
            return cell()->accessibleLabel();
        return QAccessibleWidget::text(kind);
    }
    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.selectable = true;
        state.selected = cell()->isSelected();
        return state;
    }
    // The three child functions must agree: a count of 0 with no child and no index is what hides
    // the drag area.
    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QStringList actionNames() const override
    {
        // These translated names double as the keys doAction() compares against, so an entry
        // changed here must change there too.
        return {pressAction(), RecordingsCell::tr("Rename"), RecordingsCell::tr("Copy Link"), RecordingsCell::tr("Open on the Web")};
    }
    QString localizedActionDescription(const QString& name) const override
    {
        if (name == pressAction())
            return RecordingsCell::tr("Play this recording");
        return name;
    }
    // A name that matches none of the actions is ignored.
    void doAction(const QString& name) override
    {
        if (name == pressAction())
            cell()->select();
        else if (name == RecordingsCell::tr("Rename"))
            cell()->rename();
        else if (name == RecordingsCell::tr("Copy Link"))
            cell()->copyLink();
        else if (name == RecordingsCell::tr("Open on the Web"))
            cell()->openOnWeb();
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }
};

// A menu entry with the named symbol of the bundled set that runs `run`
// when chosen.
void addEntry(QMenu& menu, const QString& title, const QString& symbol, bool enabled, std::function<void()> run)
{
    QAction* entry = menu.addAction(QIcon(status::symbolPixmap(symbol, kMenuIcon, QColor(60, 60, 67))), title);
    entry->setEnabled(enabled);
    // The entry is its own connection context, so the stored closure goes away together with the
    // menu's action.
    QObject::connect(entry, &QAction::triggered, entry, std::move(run));
}

QAccessibleInterface* cellAccessibleFactory(const QString& className, QObject* object)
{
    if (className == QLatin1String(RecordingsCell::staticMetaObject.className()) && object && object->isWidgetType())
        return new CellAccessible(static_cast<RecordingsCell*>(object));
    // Null tells Qt that this factory does not handle the class, and the lookup goes on elsewhere.
    return nullptr;
}

} // namespace

RecordingsPulse::RecordingsPulse(QObject* parent) : QObject(parent)
{
    m_clock = new QVariantAnimation(this);
    m_clock->setStartValue(0.0);
    m_clock->setEndValue(1.0);
    m_clock->setDuration(2 * kHalfPeriodMs);
    m_clock->setLoopCount(-1);
    connect(m_clock, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        // Down to 0.55 and back, each way eased in and out.
        const qreal t = value.toReal();
        // Folds the clock into a triangle that ends where it began, so the endless loop has no
        // jump. At t 0.25 and at 0.75 `half` is 0.5 and the opacity 0.775; at t 0.5 it is 1 and
        // the opacity 0.55.
        const qreal half = t < 0.5 ? t * 2 : (1 - t) * 2;
        const qreal eased = QEasingCurve(QEasingCurve::InOutSine).valueForProgress(half);
        m_opacity = 1.0 - 0.45 * eased;
        Q_EMIT changed();
    });
}

bool RecordingsPulse::isRunning() const { return m_clock->state() == QAbstractAnimation::Running; }

void RecordingsPulse::setRunning(bool running)
{
    // A call that changes nothing returns here, so it emits no changed() and causes no repaint.
    if (running == isRunning())
        return;
    if (running) {
        m_clock->start();
        return;
    }
    m_clock->stop();
    // Stopping may catch the clock mid-fade. Full opacity is restored and announced, or the last
    // dimmed frame would stay on screen.
    m_opacity = 1;
    Q_EMIT changed();
}

RecordingsPlaceholder::RecordingsPlaceholder(QWidget* parent) : QWidget(parent)
{
    reduceMotion = [] { return status::reduceMotion(); };
    m_pulse = new RecordingsPulse(this);
    connect(m_pulse, &RecordingsPulse::changed, this, qOverload<>(&QWidget::update));
}

// `widget` supplies font, colours and pixel ratio, since a cell calls this with its own painter.
// The opacity multiplies the painter's, and save/restore keeps every change from the caller.
void RecordingsPlaceholder::paint(QPainter& painter, const QRectF& bounds, const QWidget* widget, qreal opacity)
{
    painter.save();
    painter.setOpacity(painter.opacity() * opacity);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(style::roundedRect(bounds, RecordingsCell::kRadius), style::quaternaryFill(widget));
    const int size = int(QFontMetricsF(style::font(style::TextStyle::Title2, widget->font())).height());
    const QImage film = platform::symbolImage(QStringLiteral("film"), size, style::tertiaryText(widget),
                                              widget->devicePixelRatioF());
    if (!film.isNull()) {
        // The image is measured in device pixels, the painter in logical ones. An image 40 pixels
        // wide at ratio 2 is 20 wide here and starts 10 left of the centre.
        const QSizeF logical = QSizeF(film.size()) / film.devicePixelRatio();
        painter.drawImage(QRectF(bounds.center() - QPointF(logical.width() / 2, logical.height() / 2), logical), film);
    }
    painter.restore();
}

void RecordingsPlaceholder::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paint(painter, QRectF(rect()), this, m_pulse->opacity());
}

void RecordingsPlaceholder::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The motion setting is read at each show, so a change to it takes effect the next time the
    // placeholder appears.
    m_pulse->setRunning(!reduceMotion());
}

void RecordingsPlaceholder::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    m_pulse->setRunning(false);
}

RecordingsCell::RecordingsCell(RecordingsModel& model, RecordingsItem item, QWidget* parent)
    : QWidget(parent), m_model(model), m_item(std::move(item))
{
    // The static initialiser runs once, with the first cell, so however many cells exist the
    // factory is installed a single time.
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(cellAccessibleFactory);
        return true;
    }();
    Q_UNUSED(factoryInstalled);

    reduceMotion = [] { return status::reduceMotion(); };
    setFocusPolicy(Qt::NoFocus);
    resize(kWidth, heightFor(font()));

    m_pulse = new RecordingsPulse(this);
    // Only the poster area is repainted on each tick; title and date do not depend on the pulse.
    connect(m_pulse, &RecordingsPulse::changed, this, [this] { update(QRect(QPoint(), kPosterSize)); });

    m_selection = new QVariantAnimation(this);
    // No start or end value is set here, because animateTo() sets both for each run.
    m_selection->setDuration(kSelectMs);
    // A spring that settles without a visible overshoot eases out.
    m_selection->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_selection, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_amount = value.toReal();
        update();
    });
    m_posterFade = new QVariantAnimation(this);
    m_posterFade->setDuration(kPosterFadeMs);
    m_posterFade->setStartValue(0.0);
    m_posterFade->setEndValue(1.0);
    connect(m_posterFade, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_posterOpacity = value.toReal();
        update(QRect(QPoint(), kPosterSize));
    });

    // The callbacks hold a guarded pointer: once the cell is gone they do nothing or return an
    // empty result. They read the item when called, so after setValues() they act on the new one.
    QPointer<RecordingsCell> self(this);
    RecordingsDragArea::Actions actions;
    actions.onMouseDown = [self] {
        if (self)
            self->m_model.prepareDrag(self->m_item.id);
    };
    actions.onClick = [self] {
        if (self)
            self->select();
    };
    actions.writer = [self]() -> std::unique_ptr<QMimeData> {
        return self ? self->m_model.dragWriter(self->m_item.id) : nullptr;
    };
    actions.dragImage = [self]() -> std::optional<QImage> { return self ? self->m_poster : std::nullopt; };
    actions.menu = [self]() -> std::unique_ptr<QMenu> { return self ? self->menu() : nullptr; };
    m_dragArea = new RecordingsDragArea(std::move(actions), this);
    // The area covers the poster alone; the title and date below lie outside it.
    m_dragArea->setGeometry(QRect(QPoint(), kPosterSize));
    // The cell is not visible yet, so this leaves the pulse off; showEvent() starts it if needed.
    syncPulse();
}

RecordingsCell::~RecordingsCell() = default;

// Adds up the same parts paintEvent() stacks, so the two must change together. The title is
// measured in its selected weight whatever the state, so selecting a cell does not change its
// height.
int RecordingsCell::heightFor(const QFont& font)
{
    return kPosterSize.height() + kSpacing + QFontMetrics(titleFont(font, true)).height() + kSpacing
           + QFontMetrics(dateFont(font)).height();
}

void RecordingsCell::setValues(RecordingsItem item, std::optional<QImage> poster, std::optional<double> duration,
                               bool selected, bool animated)
{
    // A null image counts as no poster; otherwise the cell would show an empty black frame instead
    // of the placeholder.
    if (poster && poster->isNull())
        poster.reset();
    const bool motion = animated && !reduceMotion();
    // This and `changed` compare against the old members and must be worked out before those are
    // overwritten.
    const bool posterArrived = poster && !m_poster;
    const bool changed = item != m_item || poster != m_poster || duration != m_duration;
    m_item = std::move(item);
    m_poster = std::move(poster);
    m_duration = duration;
    // The fade runs only when a poster appears where there was none. With a poster already there
    // and motion on, neither branch applies, so a further call during a fade lets it finish.
    if (posterArrived && motion) {
        m_posterOpacity = 0;
        m_posterFade->start();
    } else if (!m_poster || !motion) {
        m_posterFade->stop();
        m_posterOpacity = 1;
    }
    // Must follow the assignment of m_poster, which decides whether the pulse runs.
    syncPulse();
    if (selected != m_selected) {
        // The flag flips at once, and with it the title's weight and the accessible state; only
        // m_amount glides.
        m_selected = selected;
        if (motion)
            animateTo(selected ? 1 : 0);
        else {
            // Stopped first, because a running animation would overwrite m_amount with its next
            // value.
            m_selection->stop();
            m_amount = selected ? 1 : 0;
        }
        if (QAccessible::isActive()) {
            QAccessible::State flipped;
            // The event's flags say which states changed, not their new value. A listener reads
            // that from state(), so m_selected has to be set by now.
            flipped.selected = true;
            QAccessibleStateChangeEvent event(this, flipped);
            QAccessible::updateAccessibility(&event);
        }
    }
    if (changed && QAccessible::isActive()) {
        QAccessibleEvent event(this, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&event);
    }
    update();
}

// Starts from the amount now shown, so a reversal midway does not jump: deselecting at 0.6 runs
// from 0.6 to 0. Stopping first keeps the new end points from acting on a run in progress.
void RecordingsCell::animateTo(qreal amount)
{
    m_selection->stop();
    m_selection->setStartValue(m_amount);
    m_selection->setEndValue(amount);
    m_selection->start();
}

void RecordingsCell::syncPulse() { m_pulse->setRunning(!m_poster && isVisible() && !reduceMotion()); }

void RecordingsCell::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // The height depends on the font's metrics, so without a resize larger text would be cut off
    // at the bottom.
    if (event->type() == QEvent::FontChange)
        resize(kWidth, heightFor(font()));
}

void RecordingsCell::showEvent(QShowEvent* event)
{
    // By the time a show or hide event arrives isVisible() already has its new value, which
    // syncPulse() relies on.
    QWidget::showEvent(event);
    syncPulse();
}

void RecordingsCell::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    syncPulse();
}

QString RecordingsCell::badgeText() const { return m_duration ? RecordingsFormat::duration(*m_duration) : QString(); }

// Measured in the same weight paintEvent() draws with. Eliding in the middle keeps both the start
// and the end of a long name.
QString RecordingsCell::shownTitle() const
{
    // A little room to spare: hinting may draw a pixel wider than measured.
    return QFontMetrics(titleFont(font(), m_selected))
        .elidedText(RecordingsFormat::oneLine(m_item.stem()), Qt::ElideMiddle, kWidth - 2);
}

QString RecordingsCell::accessibleLabel() const
{
    // Takes the full stem, not the elided title, so nothing is lost to a screen reader.
    return RecordingsFormat::cellLabel(m_item.stem(), m_duration, m_item.created);
}

// The menu has no parent and belongs to the caller. It is built anew on each call, so the state of
// its entries is that of the moment.
std::unique_ptr<QMenu> RecordingsCell::menu() const
{
    auto menu = std::make_unique<QMenu>();
    QPointer<const RecordingsCell> self(this);
    // Wraps a member function so that an entry chosen after the cell is gone does nothing.
    const auto run = [self](void (RecordingsCell::*action)() const) {
        return [self, action] {
            if (self)
                (self->*action)();
        };
    };
    // Renaming is disabled while the model lists this item among the names being saved.
    addEntry(*menu, tr("Rename"), QStringLiteral("pencil"), !m_model.savingName().contains(m_item.id),
             run(&RecordingsCell::rename));
    menu->addSeparator();
    addEntry(*menu, tr("Copy Link"), QStringLiteral("link"), true, run(&RecordingsCell::copyLink));
    addEntry(*menu, tr("Open on the Web"), QStringLiteral("safari"), true, run(&RecordingsCell::openOnWeb));
    return menu;
}

// These four change nothing in the cell itself; a new selection shows once setValues() brings it.
void RecordingsCell::select() const { m_model.select(m_item.id); }
void RecordingsCell::rename() const { m_model.beginRename(m_item.id); }
void RecordingsCell::copyLink() const { m_model.copyLink(m_item.id); }
void RecordingsCell::openOnWeb() const { m_model.openOnWeb(m_item.id); }

void RecordingsCell::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);

    // The poster area, scaled about its centre.
    const QRectF area{QPointF(), QSizeF(kPosterSize)};
    const qreal scale = kPlainScale + (1 - kPlainScale) * m_amount;
    painter.save();
    // Moving the centre to the origin, scaling and moving back keeps the centre fixed. At m_amount
    // 0.5 the scale is 0.975.
    painter.translate(area.center());
    painter.scale(scale, scale);
    painter.translate(-area.center());
    const QPainterPath frame = style::roundedRect(area, kRadius);

    if (m_amount > 0) {
        // A soft shadow, 3 down: rings of falling opacity out to the radius.
        painter.save();
        painter.setPen(Qt::NoPen);
        // The rings overlap, so the shadow darkens towards the poster. For radius 6 the factors 1
        // - ring/7 add up to 3, so dividing by 3 makes the alphas sum to kShadowOpacity: from
        // about 0.012 for ring 6 to 0.071 for ring 1. Another radius needs another divisor, half
        // the radius.
        for (int ring = kShadowRadius; ring >= 1; --ring) {
            const qreal alpha = kShadowOpacity * m_amount * (1.0 - qreal(ring) / (kShadowRadius + 1)) / 3;
            painter.setBrush(QColor::fromRgbF(0, 0, 0, float(alpha)));
            const QRectF shadow = area.translated(0, kShadowDrop).adjusted(-ring, -ring, ring, ring);
            painter.drawRoundedRect(shadow, kRadius + ring, kRadius + ring);
        }
        painter.restore();
    }

    if (m_poster) {
        painter.save();
        painter.setClipPath(frame);
        // Filled before the opacity is set, so a poster fades in from black and its transparent
        // parts show black.
        painter.fillPath(frame, Qt::black);
        painter.setOpacity(m_posterOpacity);
        // Scaled to fill, the overflow cut off.
        const QSizeF size = QSizeF(m_poster->size()).scaled(area.size(), Qt::KeepAspectRatioByExpanding);
        // A 1000 by 500 poster in a 200 by 150 area becomes 300 by 150, and the clip cuts 50 from
        // each side.
        painter.drawImage(QRectF(area.center() - QPointF(size.width() / 2, size.height() / 2), size), *m_poster);
        // Ends the clip and the fade, so the badge is drawn at full opacity from the first frame.
        painter.restore();
        if (m_duration) {
            QFont font = style::font(style::TextStyle::Caption2, this->font());
            font.setWeight(QFont::DemiBold);
            const QString text = badgeText();
            const QFontMetricsF metrics(font);
            // The capsule grows with its text and is anchored at the bottom right: text 30 wide
            // gives a badge 42 wide.
            const QSizeF badge(metrics.horizontalAdvance(text) + 2 * kBadgePadX, metrics.height() + 2 * kBadgePadY);
            const QRectF capsule(area.right() - kBadgeInset - badge.width(), area.bottom() - kBadgeInset - badge.height(),
                                 badge.width(), badge.height());
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor::fromRgbF(0, 0, 0, 0.65f));
            painter.drawRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);
            painter.setFont(font);
            painter.setPen(Qt::white);
            painter.drawText(capsule, Qt::AlignCenter, text);
        }
    } else {
        RecordingsPlaceholder::paint(painter, area, this, m_pulse->opacity());
    }

    // The border lies inside the frame's edge.
    const qreal border = kPlainBorder + (kSelectedBorder - kPlainBorder) * m_amount;
    painter.setPen(QPen(mix(style::separator(this), status::brandOrange(), m_amount), border));
    painter.setBrush(Qt::NoBrush);
    // A stroke straddles its path, so the path moves in by half the width: 1.25 for a selected
    // border of 2.5. The radius shrinks by the same amount to keep the corners parallel to the
    // frame's.
    painter.drawRoundedRect(area.adjusted(border / 2, border / 2, -border / 2, -border / 2), kRadius - border / 2,
                            kRadius - border / 2);
    // Drops the scale, so the text below keeps its size and place while the poster grows.
    painter.restore();

    // The title and the date under the poster.
    const QFont title = titleFont(font(), m_selected);
    qreal y = kPosterSize.height() + kSpacing;
    painter.setFont(title);
    painter.setPen(palette().color(QPalette::WindowText));
    const int titleHeight = QFontMetrics(title).height();
    painter.drawText(QRectF(0, y, kWidth, titleHeight), Qt::AlignLeft | Qt::AlignVCenter, shownTitle());
    y += titleHeight + kSpacing;
    const QFont date = dateFont(font());
    painter.setFont(date);
    painter.setPen(style::secondaryText(this));
    painter.drawText(QRectF(0, y, kWidth, QFontMetrics(date).height()), Qt::AlignLeft | Qt::AlignVCenter,
                     RecordingsFormat::date(m_item.created));
}

} // namespace nuvaro::library
