/*
 * Shows the choice of what to record as a row of self-painted tiles, with a title above and a key
 * line or hand-sign footer below. The view creates the tiles once and pushes the model's state
 * into them in sync(); hovering and clicking go back to the model as the tile focus and the chosen
 * source. A tile combines two separate motions when it paints: the entrance, driven by the view's
 * staggered animations, and the lift, driven by the tile's own two springs over one shared
 * progress value. Returning to the tiles stage replays the entrance.
 */
#include "recorder/RecorderTilesView.h"

#include "recorder/RecorderGlassControls.h"
#include "recorder/RecorderHandWidgets.h"
#include "recorder/RecorderViewParts.h"

#include <QApplication>
#include <QEasingCurve>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace nuvaro::recorder {
namespace {

using overlays::RecorderChoice;
using Source = RecorderChoice::Source;

QColor white(double alpha) { return QColor::fromRgbF(1, 1, 1, float(alpha)); }

// Used for painting and for hitButton, so the clickable shape has the corners of the drawn one.
constexpr qreal kTileRadius = 22;
constexpr int kCircle = 68;
constexpr int kEntranceMs = 440;
// Tile i starts i × 40 ms late: the third, with index 2, starts at 80 ms and ends at 520 ms.
constexpr int kEntranceStaggerMs = 40;

QLabel* secondaryLine(const QString& text, QWidget* parent)
{
    QLabel* label =
        makeRecorderLabel(text, recorderFont(11), recorderSecondaryColor(platform::ColorScheme::Scheme::Dark), parent);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

} // namespace

RecorderLiftButtonStyle::Pose RecorderLiftButtonStyle::pose(bool pressed) const
{
    Pose pose;
    pose.scale = pressed ? 0.97 : (lifted ? 1.035 : 1.0);
    pose.rise = lifted && !pressed ? 3 : 0;
    if (lifted) {
        pose.shadowOpacity = 0.32;
        pose.shadowRadius = 16;
        pose.shadowDrop = 8;
    }
    return pose;
}

RecorderLiftButtonStyle::Pose RecorderLiftButtonStyle::Pose::blend(const Pose& from, const Pose& to, qreal t)
{
    const auto mix = [t](qreal a, qreal b) { return a + (b - a) * t; };
    return {mix(from.scale, to.scale), mix(from.rise, to.rise), std::max<qreal>(0, mix(from.shadowOpacity, to.shadowOpacity)),
            std::max<qreal>(0, mix(from.shadowRadius, to.shadowRadius)), mix(from.shadowDrop, to.shadowDrop)};
}

// --- Tile.

RecorderSourceTile::RecorderSourceTile(Source source, int number, RecorderHandHold* hand,
                                       std::function<void()> action, std::function<void()> onHover, QWidget* parent)
    : QAbstractButton(parent), m_source(source), m_number(number), m_pressSpring(recorderSpring(0.28, 0.66)),
      m_liftSpring(recorderSpring(0.3, 0.7)), m_action(std::move(action)), m_onHover(std::move(onHover))
{
    // Both springs write the same progress, so only one may run at a time; poseChanged stops both
    // before it starts one.
    for (overlays::SpringAnimator* spring : {&m_pressSpring, &m_liftSpring}) {
        spring->setStartValue(0.0);
        spring->setEndValue(1.0);
        connect(spring, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
            m_poseProgress = value.toReal();
            update();
        });
    }
    setFixedSize(sizeHint());
    // Tiles take no keyboard focus from Qt. The highlight is the model's tile focus, set through
    // setFocusedTile.
    setFocusPolicy(Qt::NoFocus);
    setRecorderSelected(this, false);
    setHand(hand);
    connect(this, &QAbstractButton::clicked, this, [this] {
        overlays::recorderHaptic(platform::HapticFeedback::Pattern::Generic);
        if (m_action)
            m_action();
    });
    // QAbstractButton updates isDown() before it emits pressed or released, so pose() already sees
    // the new state in both handlers.
    connect(this, &QAbstractButton::pressed, this, [this] { poseChanged(true); });
    connect(this, &QAbstractButton::released, this, [this] { poseChanged(true); });
    // setHand returns early when there is no hand, so this call gives such a tile its first name
    // and description.
    syncAccessibility();
}

// Number 1 in hand mode gives "Shortcut 1, or hold up 1 finger"; 2 and 3 take the plural. The two
// forms are separate strings so that each can be translated.
QString RecorderSourceTile::hint(int number, bool handMode)
{
    QString hint = tr("Shortcut %1").arg(number);
    if (handMode)
        hint += (number == 1 ? tr(", or hold up %1 finger") : tr(", or hold up %1 fingers")).arg(number);
    return hint;
}

void RecorderSourceTile::syncAccessibility()
{
    setAccessibleName(RecorderPanelModel::title(m_source) + QStringLiteral(", ") + m_subtitle);
    // The badge exists just while there is a hand, so its presence stands for hand mode.
    setAccessibleDescription(hint(m_number, m_badge != nullptr));
}

// The view's sync() sets this on every signal it handles, so an equal text returns before any
// repaint.
void RecorderSourceTile::setSubtitle(const QString& subtitle)
{
    if (subtitle == m_subtitle)
        return;
    m_subtitle = subtitle;
    syncAccessibility();
    update();
}

void RecorderSourceTile::setFocusedTile(bool focused)
{
    if (focused == m_focused)
        return;
    m_focused = focused;
    setRecorderSelected(this, focused);
    update();
}

// Compares only whether there is a hand with whether there is a badge, so repeated calls from
// sync() keep the same badge. It stays bound to the hand it was made with.
void RecorderSourceTile::setHand(RecorderHandHold* hand)
{
    if ((hand != nullptr) == (m_badge != nullptr))
        return;
    delete m_badge;
    // Cleared before syncAccessibility, which reads the pointer to choose the hint.
    m_badge = nullptr;
    if (hand) {
        m_badge = new RecorderFingerBadge(m_number, *hand, this);
        // 10 points in from the tile's corner, the badge's own margin off.
        const int inset = kMargin + 10 - (RecorderFingerBadge::kWidget - RecorderFingerBadge::kSize) / 2;
        m_badge->move(inset, inset);
        // The badge is a child widget, which the painter's opacity in paintEvent does not fade, so
        // it appears at once when the entrance is half done. A child made after its parent was
        // shown also needs an explicit show.
        m_badge->setVisible(m_entrance > 0.5);
    }
    syncAccessibility();
    update();
}

// The amount can exceed 1 while the entrance overshoots. It is stored as it comes, so that the
// movement overshoots too; paintEvent limits the opacity alone.
void RecorderSourceTile::setEntrance(qreal amount)
{
    m_entrance = amount;
    if (m_badge)
        m_badge->setVisible(amount > 0.5);
    update();
}

// The pose the tile is heading for, from the hover and press state; shownPose is the one on screen
// in the meantime.
RecorderLiftButtonStyle::Pose RecorderSourceTile::pose() const
{
    return RecorderLiftButtonStyle{m_hovering}.pose(isDown());
}

RecorderLiftButtonStyle::Pose RecorderSourceTile::shownPose() const
{
    return RecorderLiftButtonStyle::Pose::blend(m_fromPose, m_toPose, m_poseProgress);
}

void RecorderSourceTile::poseChanged(bool press)
{
    const RecorderLiftButtonStyle::Pose next = pose();
    // An unchanged target leaves a running spring alone instead of starting it over.
    if (next == m_toPose)
        return;
    // Taken before the target and the progress change, as shownPose depends on both. An
    // interrupted motion thus goes on from where it is seen: a tile halfway up, at 1.5 of 3
    // points, sinks from 1.5.
    m_fromPose = shownPose();
    m_toPose = next;
    m_pressSpring.stop();
    m_liftSpring.stop();
    m_poseProgress = 0;
    (press ? m_pressSpring : m_liftSpring).start();
    update();
}

QRectF RecorderSourceTile::tileRect() const { return QRectF(kMargin, kMargin, kTile, kTile); }

// Leaves the margin and the cut-off corners unclickable. The test uses the resting rectangle,
// whatever the lift or the press does to the drawn one.
bool RecorderSourceTile::hitButton(const QPoint& pos) const
{
    QPainterPath path;
    path.addRoundedRect(tileRect(), kTileRadius, kTileRadius);
    return path.contains(QPointF(pos));
}

void RecorderSourceTile::enterEvent(QEnterEvent* event)
{
    QAbstractButton::enterEvent(event);
    // Set before poseChanged, which reads it through pose(). Hovering covers the whole widget,
    // margin included, unlike the click area.
    m_hovering = true;
    poseChanged(false);
    if (m_onHover)
        m_onHover();
}

// Ends the lift only. The model's tile focus is not cleared, so the highlight stays on the tile.
void RecorderSourceTile::leaveEvent(QEvent* event)
{
    QAbstractButton::leaveEvent(event);
    m_hovering = false;
    poseChanged(false);
}

void RecorderSourceTile::paintEvent(QPaintEvent*)
{
    const auto scheme = recorderSchemeFor(this);
    const QColor brand = RecorderPalette::brand().resolved(scheme);
    const QColor brandText = RecorderPalette::brandText().resolved(scheme);
    const RecorderLiftButtonStyle::Pose look = shownPose();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The entrance overshoots 1, which is no valid opacity.
    painter.setOpacity(std::clamp(m_entrance, 0.0, 1.0));
    const QRectF tile = tileRect();
    // The entrance: from 0.92 × and 16 points low; the lift on top.
    const qreal scale = (0.92 + 0.08 * m_entrance) * look.scale;
    // Moving to the centre, scaling and moving back makes the tile scale about its middle. At
    // entrance 0 it is drawn at 0.92 × and 16 points low; at entrance 1 and fully lifted, at 1.035
    // × and 3 points high.
    painter.translate(tile.center() + QPointF(0, 16 * (1 - m_entrance) - look.rise));
    painter.scale(scale, scale);
    painter.translate(-tile.center());

    if (look.shadowOpacity > 0) {
        // A soft shadow from a few widening, fainter rounded rectangles.
        painter.setPen(Qt::NoPen);
        // For a radius of 16 the layers grow by 2, 4, 6 and 8 points in all, half on each side.
        // Each has an opacity of 0.32 / 6, about 0.05; where all four overlap they add up to about
        // 0.2, and towards the edge fewer overlap.
        for (int step = 1; step <= 4; ++step) {
            const qreal grow = look.shadowRadius * step / 8.0;
            painter.setBrush(QColor::fromRgbF(0, 0, 0, float(look.shadowOpacity / 6)));
            painter.drawRoundedRect(tile.translated(0, look.shadowDrop).adjusted(-grow / 2, -grow / 2, grow / 2, grow / 2),
                                    kTileRadius + grow / 2, kTileRadius + grow / 2);
        }
    }
    // Focus outranks hover: a focused tile has the brand tint at 0.14 whether or not the pointer
    // is over it.
    QColor fill = m_focused ? brand : white(m_hovering ? 0.10 : 0.05);
    if (m_focused)
        fill.setAlphaF(0.14f);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(tile, kTileRadius, kTileRadius);
    const qreal border = m_focused ? 2 : 1;
    painter.setPen(QPen(m_focused ? brand : white(0.09), border));
    painter.setBrush(Qt::NoBrush);
    // A pen is centred on its path, so the path is moved in by half the border to keep the stroke
    // inside the tile. The 2-point border is inset by 1, with a radius of 21.
    painter.drawRoundedRect(tile.adjusted(border / 2, border / 2, -border / 2, -border / 2), kTileRadius - border / 2,
                            kTileRadius - border / 2);

    // The column: circle 68, 14 apart, title 15 semibold, 3 apart, subtitle 11.
    const QFont titleFont = recorderFont(15, QFont::DemiBold);
    const QFont subtitleFont = recorderFont(11);
    const qreal titleHeight = QFontMetricsF(titleFont).height();
    const qreal subtitleHeight = QFontMetricsF(subtitleFont).height();
    // With text heights of 18 and 14, for example, the column is 68 + 14 + 18 + 3 + 14 = 117 high
    // and starts 58.5 above the tile's centre.
    const qreal column = kCircle + 14 + titleHeight + 3 + subtitleHeight;
    qreal y = tile.center().y() - column / 2;
    const QRectF circle(tile.center().x() - kCircle / 2.0, y, kCircle, kCircle);
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_focused ? RecorderPalette::brandFill().resolved(scheme) : white(0.08));
    painter.drawEllipse(circle);
    paintRecorderSymbol(painter, RecorderPanelModel::symbol(m_source), circle, 34,
                        m_focused ? brandText : recorderPrimaryColor(scheme));
    y += kCircle + 14;
    painter.setFont(titleFont);
    painter.setPen(recorderPrimaryColor(scheme));
    painter.drawText(QRectF(tile.left(), y, tile.width(), titleHeight), Qt::AlignCenter,
                     RecorderPanelModel::title(m_source));
    y += titleHeight + 3;
    painter.setFont(subtitleFont);
    painter.setPen(recorderSecondaryColor(scheme));
    // Eight points narrower on each side, so that a long subtitle is elided before it reaches the
    // border.
    const QRectF subtitleBox(tile.left() + 8, y, tile.width() - 16, subtitleHeight);
    painter.drawText(subtitleBox, Qt::AlignCenter | Qt::TextSingleLine,
                     QFontMetricsF(subtitleFont).elidedText(m_subtitle, Qt::ElideRight, subtitleBox.width()));

    // The shortcut number, top-trailing, 20 × 20 in a faint frame.
    const QRectF number(tile.right() - 10 - 20, tile.top() + 10, 20, 20);
    painter.setPen(QPen(white(0.2), 1));
    // The half-point inset puts the one-point line on pixel centres when the tile is unscaled, so
    // that it stays sharp.
    painter.drawRoundedRect(number.adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    painter.setFont(recorderFont(11, QFont::Bold, true));
    painter.setPen(m_focused ? brandText : recorderSecondaryColor(scheme));
    painter.drawText(number, Qt::AlignCenter, QString::number(m_number));
}

// --- Tiles view.

RecorderTilesView::RecorderTilesView(RecorderPanelModel& model, QWidget* parent) : QWidget(parent), m_model(&model)
{
    setRecorderScheme(this, platform::ColorScheme::Scheme::Dark);
    setRecorderGroup(this, tr("Choose what to record"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(22, 22, 22, 22);
    // The tiles' own upper margin supplies the rest of the 18 points.
    column->setSpacing(18 - RecorderSourceTile::kMargin);
    column->setSizeConstraint(QLayout::SetFixedSize);

    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(10);
    auto* icon = new QLabel(this);
    icon->setFixedSize(26, 26);
    // Without an application icon the label stays empty but keeps its 26 points in the row.
    if (const QIcon appIcon = QApplication::windowIcon(); !appIcon.isNull()) {
        QPixmap pixmap = appIcon.pixmap(QSize(26, 26), devicePixelRatioF());
        // Has the icon's physical pixel size and its pixel ratio, so the painting below can use
        // 26-point coordinates at any scale.
        QPixmap clipped(pixmap.size());
        clipped.setDevicePixelRatio(pixmap.devicePixelRatio());
        clipped.fill(Qt::transparent);
        QPainter painter(&clipped);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(0, 0, 26, 26), 7, 7);
        painter.setClipPath(path);
        painter.drawPixmap(QRectF(0, 0, 26, 26), pixmap, pixmap.rect());
        // Ended before the pixmap is handed to the label, as a pixmap should not be copied while
        // it is being painted on.
        painter.end();
        icon->setPixmap(clipped);
    }
    setRecorderDecorative(icon);
    titleRow->addWidget(icon);
    auto* title = new QLabel(this);
    setRecorderHeading(title);
    title->setText(tr("What do you want to record?"));
    setRecorderLabelStyle(title, recorderFont(17, QFont::DemiBold, true), Qt::white);
    titleRow->addWidget(title);
    titleRow->addSpacing(16);
    titleRow->addStretch(1);
    const RecorderMoreAndClose icons = addRecorderMoreAndClose(model, titleRow, this);
    m_more = icons.more;
    m_close = icons.close;
    // The tiles carry their own margin for the lift; the title row stands
    // over the tiles' drawn edge.
    titleRow->setContentsMargins(RecorderSourceTile::kMargin, 0, RecorderSourceTile::kMargin, 0);
    column->addLayout(titleRow);

    auto* tileRow = new QHBoxLayout;
    // Each gap already holds the margins of two neighbouring tiles, so both are taken off.
    tileRow->setSpacing(14 - 2 * RecorderSourceTile::kMargin);
    const auto& sources = RecorderChoice::allSources;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        const Source source = sources[i];
        // A tile's number is its place in allSources plus one. It starts without a hand; the
        // sync() at the end of the constructor supplies one in hand mode.
        auto* tile = new RecorderSourceTile(
            source, int(i) + 1, nullptr,
            [this, source] {
                if (m_model && m_model->onChooseSource)
                    m_model->onChooseSource(source);
            },
            [this, source] {
                // Avoids setting the focus again when the pointer enters the tile that already has
                // it.
                if (m_model && m_model->tileFocus() != source)
                    m_model->setTileFocus(source);
            },
            this);
        // Fully transparent until the first showEvent starts the entrance.
        tile->setEntrance(0);
        m_tiles[i] = tile;
        tileRow->addWidget(tile);
        auto* entrance = new QVariantAnimation(this);
        entrance->setStartValue(0.0);
        entrance->setEndValue(1.0);
        entrance->setDuration(kEntranceMs);
        // A spring of damping 0.76 overshoots a little: OutBack's is close.
        QEasingCurve curve(QEasingCurve::OutBack);
        // With this value the curve peaks at about 1.03, some 300 ms in, which carries the tile
        // about half a point above its place before it settles.
        curve.setOvershoot(0.9);
        entrance->setEasingCurve(curve);
        connect(entrance, &QVariantAnimation::valueChanged, tile,
                [tile](const QVariant& value) { tile->setEntrance(value.toDouble()); });
        m_entrances[i] = entrance;
    }
    column->addLayout(tileRow);

    m_keyLine = secondaryLine({}, this);
    // Hidden from assistive technologies: the tiles' hints say it.
    setRecorderDecorative(m_keyLine);
    m_keyLine->setText(tr("Press 1, 2 or 3 \u00B7 arrows and Return \u00B7 Esc to close"));
    column->addWidget(m_keyLine);

    m_handFooter = new QWidget(this);
    auto* handRow = new QHBoxLayout(m_handFooter);
    handRow->setContentsMargins(0, 0, 0, 0);
    handRow->setSpacing(12);
    handRow->addStretch(1);
    m_gate = new RecorderSettleGate(
        model.hand(), secondaryLine(tr("Hold up 1, 2 or 3 fingers to choose \u00B7 or press 1, 2, 3"), nullptr),
        m_handFooter);
    handRow->addWidget(m_gate);
    m_cancel = new RecorderHandHint(QStringLiteral("\u270A"), tr("Cancel"), 0, model.hand(), tr("Hold a fist to cancel"),
                                    m_handFooter);
    handRow->addWidget(m_cancel);
    handRow->addStretch(1);
    column->addWidget(m_handFooter);

    // The signals for what sync() reads. The stage is connected separately, because it replays the
    // entrance instead of changing the tiles' contents.
    for (auto signal : {&RecorderPanelModel::tileFocusChanged, &RecorderPanelModel::handModeChanged,
                        &RecorderPanelModel::areaChanged, &RecorderPanelModel::screensChanged})
        connect(&model, signal, this, &RecorderTilesView::sync);
    connect(&model, &RecorderPanelModel::stageChanged, this, [this] {
        if (!m_model || m_model->stage() != RecorderPanelModel::Stage::tiles)
            return;
        // Back to the tiles: hide them now and let them rise again on the
        // next turn of the event loop.
        setAppeared(false);
        QTimer::singleShot(0, this, [this] { setAppeared(true); });
    });
    sync();
}

QString RecorderTilesView::areaSubtitle(const std::optional<RecorderChoice::Area>& area)
{
    if (!area)
        return tr("Drag out any region");
    return tr("Last: %1").arg(RecorderPanelModel::areaSize(*area));
}

QString RecorderTilesView::displaySubtitle(bool severalScreens)
{
    return severalScreens ? tr("Pick a screen") : tr("Your entire screen");
}

// Gives null for a source that has no tile.
RecorderSourceTile* RecorderTilesView::tile(Source source) const
{
    for (RecorderSourceTile* tile : m_tiles)
        if (tile->source() == source)
            return tile;
    return nullptr;
}

// Sets every tile from the model, whichever signal came. The tiles' setters ignore equal values,
// so a call without changes repaints no tile.
void RecorderTilesView::sync()
{
    if (!m_model)
        return;
    const bool handMode = m_model->handMode();
    for (RecorderSourceTile* tile : m_tiles) {
        switch (tile->source()) {
        case Source::display:
            tile->setSubtitle(displaySubtitle(m_model->hasSeveralScreens()));
            break;
        case Source::window:
            tile->setSubtitle(tr("One app window"));
            break;
        case Source::area:
            tile->setSubtitle(areaSubtitle(m_model->area()));
            break;
        }
        tile->setFocusedTile(m_model->tileFocus() == tile->source());
        tile->setHand(handMode ? &m_model->hand() : nullptr);
    }
    // The key line and the hand footer exclude each other: exactly one of them is not hidden.
    m_keyLine->setHidden(handMode);
    m_handFooter->setHidden(!handMode);
}

void RecorderTilesView::setAppeared(bool appeared)
{
    m_appeared = appeared;
    for (std::size_t i = 0; i < m_tiles.size(); ++i) {
        QVariantAnimation* entrance = m_entrances[i];
        // Stopped first, since a running animation would overwrite the 0 set below at its next
        // step. A stopped one also starts from its beginning.
        entrance->stop();
        if (!appeared) {
            m_tiles[i]->setEntrance(0);
            continue;
        }
        // The animation is the timer's context, so a pending start is dropped if the animation is
        // destroyed before it.
        QTimer::singleShot(int(i) * kEntranceStaggerMs, entrance, [entrance] {
            entrance->start();
        });
    }
}

void RecorderTilesView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Only the first show plays the entrance here; later replays come from the model's stage
    // change.
    if (!std::exchange(m_shownOnce, true))
        setAppeared(true);
}

} // namespace nuvaro::recorder
