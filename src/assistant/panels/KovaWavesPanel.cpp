/*
 * Draws the waves and manages the window they float in. KovaWavesPanel::update() builds the window
 * when first needed, hands the levels to the view and brings the window to the front. The view
 * starts a timer when the model asks for one, and each tick advances the model and repaints. When
 * the fade ends, the view stops the timer and onIdle takes the window off the screen;
 * KovaWavesPanel::hide() does so at once, without the fade.
 */
#include "assistant/panels/KovaWavesPanel.h"

#include "platform/AppLog.h"
#include "platform/capture/ScreenRegistry.h"
#include "platform/desktop/ColorScheme.h"
#include "platform/desktop/ReduceMotion.h"
#include "platform/overlay/Compositing.h"
#include "platform/overlay/LevelStack.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRandomGenerator>

#include <cmath>

namespace nuvaro::assistant {
namespace {

// Lines are sampled every 4 points along smooth curves, so their joins bend
// by a few degrees: bevelled and rounded joins cover the same pixels there,
// and rounded ones cost a quarter of a frame more to stroke.
constexpr Qt::PenJoinStyle kJoin = Qt::BevelJoin;

QColor withAlpha(QColor color, double alpha)
{
    color.setAlphaF(float(std::clamp(alpha, 0.0, 1.0)));
    return color;
}

QLinearGradient across(double width, const QColor& color, std::initializer_list<std::pair<double, double>> stops)
{
    QLinearGradient gradient(0, 0, width, 0);
    for (const auto& [at, alpha] : stops)
        gradient.setColorAt(at, withAlpha(color, alpha));
    return gradient;
}

// Without moveFirst the points carry on from the path's current position, which is how paint()
// joins a ribbon's lower edge to its upper one.
void addLine(QPainterPath& path, const QList<QPointF>& points, bool moveFirst)
{
    for (qsizetype i = 0; i < points.size(); ++i) {
        if (i == 0 && moveFirst)
            path.moveTo(points[i]);
        else
            path.lineTo(points[i]);
    }
}

} // namespace

KovaWavesView::KovaWavesView(platform::ReduceMotion* reduceMotion, QWidget* parent)
    : QWidget(parent),
      m_model(QRandomGenerator::global()->bounded(100.0), 0,
              (reduceMotion ? reduceMotion : &platform::ReduceMotion::shared())->isOn())
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_TranslucentBackground);
    m_model.lastTick = now();
}

double KovaWavesView::now() const
{
    return std::chrono::duration<double>(platform::Scheduler::current().now()).count();
}

// A timer is made when the model answers Timer, which it does not do while running, so repeated
// calls during a run keep the one timer and just change the goals. With reduced motion a call that
// has something to show repaints once.
void KovaWavesView::target(double kova, double user, bool thinking)
{
    switch (m_model.target(kova, user, thinking, now())) {
    case KovaWavesModel::Start::Nothing:
        return;
    case KovaWavesModel::Start::Still:
        update();
        return;
    case KovaWavesModel::Start::Timer:
        break;
    }
    QPointer<KovaWavesView> self(this);
    m_timer = platform::Scheduler::current().every(kFrame, this, [self] {
        if (self)
            self->tick();
    });
}

void KovaWavesView::tick()
{
    ++m_frames;
    // Stepped before the repaint, so the last frame is painted with presence 0 and clears the
    // picture.
    const bool idle = m_model.step(now());
    update();
    if (!idle)
        return;
    // Cancelled before onIdle, so a callback that calls target() can start a new timer without
    // losing it here.
    m_timer.cancel();
    if (onIdle)
        onIdle();
}

// Not QWidget::hide(), whose name it shadows: the widget stays visible but paints nothing, as
// presence is now 0. onIdle is not called, so the caller has to take the window away itself.
void KovaWavesView::hide()
{
    m_timer.cancel();
    m_model.hide();
    update();
}

void KovaWavesView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paint(painter, m_model, width(), height(), platform::ColorScheme::shared().isDark());
}

void KovaWavesView::paint(QPainter& painter, const KovaWavesModel& model, double width, double height, bool dark)
{
    if (model.presence <= 0.004 || width <= 0 || height <= 0)
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(model.presence);
    const KovaWavesModel::Sizes sizes = KovaWavesModel::sizes(width, height);
    const QList<double> xs = KovaWavesModel::samples(width, sizes.step);
    // The lower edge is walked from right to left, so upper edge, lower edge and closing line form
    // one ring.
    QList<double> back(xs.rbegin(), xs.rend());

    for (int h = 0; h < 5; ++h) {
        const KovaWavesModel::Layer& layer = KovaWavesModel::layers()[std::size_t(h)];
        const QColor color = dark ? layer.dark : layer.light;
        const double alpha = dark ? layer.a : layer.al;
        const QList<QPointF> top = model.ribbonLine(h, false, xs, width, height);
        QPainterPath ribbon;
        ribbon.setFillRule(Qt::WindingFill);
        addLine(ribbon, top, true);
        addLine(ribbon, model.ribbonLine(h, true, back, width, height), false);
        ribbon.closeSubpath();
        painter.fillPath(ribbon, across(width, color, {{0, 0}, {0.18, 0.85 * alpha}, {0.5, alpha}, {0.82, 0.85 * alpha}, {1, 0}}));
        // The edge's gradient is clear outside 0.16…0.84 of the width, so
        // only the samples between (and one beyond each end) are stroked:
        // the same pixels for a third less stroking.
        QPainterPath edge;
        const double from = 0.16 * width - sizes.step;
        const double to = 0.84 * width + sizes.step;
        QList<QPointF> visible;
        for (const QPointF& point : top)
            if (point.x() >= from && point.x() <= to)
                visible.append(point);
        addLine(edge, visible, true);
        QPen pen(QBrush(across(width, color, {{0, 0}, {0.16, 0}, {0.36, alpha}, {0.64, alpha}, {0.84, 0}, {1, 0}})),
                 dark ? 1.5 : 1.25);
        pen.setJoinStyle(kJoin);
        painter.strokePath(edge, pen);
    }

    if (model.voice > 0.01) {
        QPainterPath line;
        addLine(line, model.voiceLine(xs, width, height), true);
        const auto stroke = [&](double lineWidth, const QColor& color, double o) {
            QPen pen(QBrush(across(width, color, {{0, 0}, {0.2, o}, {0.8, o}, {1, 0}})), lineWidth);
            pen.setCapStyle(Qt::RoundCap);
            pen.setJoinStyle(kJoin);
            painter.strokePath(line, pen);
        };
        // A wide faint glow goes under a thin bright line. At voice 0.5 the glow has alpha 0.16
        // and the line is already at 1.
        stroke(10, dark ? QColor(255, 170, 60) : QColor(255, 107, 31), 0.2 * std::min(1.6 * model.voice, 1.0));
        stroke(2, dark ? QColor(255, 238, 214) : QColor(194, 65, 12), std::min(model.voice + 0.5, 1.0));
    }

    if (!model.reduced) {
        const QPointF centre(width / 2, height / 2);
        // The second ring runs half a cycle from the first, wrapped below 1: halo 0.7 gives 0.7
        // and 0.2, so radii 56.2 and 33.2. A ring gets thinner and fainter as it grows, so its
        // jump back to radius 24 is not seen.
        for (double m : {model.halo, model.halo + 0.5 - std::floor(model.halo + 0.5)}) {
            const double radius = 24 + 46 * m;
            QPen pen(QColor::fromRgbF(1.0f, 0.42f, 0.12f, float((1 - m) * 0.55 * std::min(1.4 * model.presence, 1.0))),
                     (1 - m) * 2.2 + 0.6);
            painter.setPen(pen);
            painter.setBrush(Qt::NoBrush);
            painter.drawEllipse(centre, radius, radius);
        }
    }
    painter.restore();
}

// The pointer is kept, not owned, and first used when update() builds the view, so a non-null
// object must live until then.
KovaWavesPanel::KovaWavesPanel(platform::ReduceMotion* reduceMotion)
    : m_reduceMotion(reduceMotion), m_level(static_cast<int>(platform::WindowLevel::AssistantFloat))
{
}

KovaWavesPanel::~KovaWavesPanel() = default;

bool KovaWavesPanel::mayShow() { return platform::compositingManagerRunning(); }

void KovaWavesPanel::setLevel(int level)
{
    m_level = level;
    if (m_panel)
        m_panel->setLevel(level);
}

// Works before the window exists: the frame is kept and update() applies it. A centre at x 500
// gives a left edge of 190. The frame is then converted to the top-left origin that move()
// expects.
void KovaWavesPanel::follow(const QRectF& frame)
{
    m_frame = QRectF(std::round(frame.center().x() - kSize.width() / 2), std::round(frame.center().y() - kSize.height() / 2),
                     kSize.width(), kSize.height());
    if (!m_panel)
        return;
    const QRectF topLeft = platform::capture::ScreenRegistry().geometry().toTopLeft(m_frame);
    m_panel->move(int(std::lround(topLeft.x())), int(std::lround(topLeft.y())));
}

void KovaWavesPanel::update(double kova, double user, bool thinking, overlays::HUDPanel* below)
{
    if (!mayShow()) {
        // A translucent window without a compositing manager is an opaque
        // box over the desktop: no waves at all, and nothing animates.
        static bool said = false;
        if (!said && (kova > 0.01 || user > 0.01 || thinking)) {
            said = true;
            platform::appLog(QStringLiteral("kova waves: no compositing manager, so the waves are not shown"));
        }
        return;
    }
    if (!m_panel) {
        overlays::HUDPanel::Options options;
        options.movable = false;
        options.ignoresMouseEvents = true;
        options.level = m_level;
        m_panel = std::make_unique<overlays::HUDPanel>(QRect(QPoint(0, 0), kSize.toSize()), options);
        m_view = new KovaWavesView(m_reduceMotion, m_panel.get());
        m_view->setGeometry(0, 0, int(kSize.width()), int(kSize.height()));
        QPointer<overlays::HUDPanel> weak(m_panel.get());
        m_view->onIdle = [weak] {
            if (weak)
                weak->orderOut();
        };
        // Places the new window. After an earlier follow() m_frame already has the panel's size,
        // so centring on its own centre gives the same frame again.
        follow(m_frame);
    }
    // The orb stays directly above its waves, though their window is made
    // after its own.
    if (below && below->windowHandle())
        platform::LevelStack::shared().keepAbove(below->windowHandle(), m_panel->windowHandle());
    m_view->target(kova, user, thinking);
    if (m_panel->isOrderedFront())
        return;
    const KovaWavesModel& model = m_view->model();
    // The thresholds repeat kSilent and kGone of the model: on silent input the panel stays out
    // instead of showing an empty window.
    if (!(model.targetKova > 0.01 || model.targetUser > 0.01 || model.thinking || model.presence > 0.004))
        return;
    m_panel->orderFront();
}

// Does nothing until update() has built the view. The view is stopped first, so no tick is left to
// run behind the ordered-out panel.
void KovaWavesPanel::hide()
{
    if (!m_view)
        return;
    m_view->hide();
    m_panel->orderOut();
}

} // namespace nuvaro::assistant
