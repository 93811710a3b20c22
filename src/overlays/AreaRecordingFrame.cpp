#include "overlays/AreaRecordingFrame.h"

#include "overlays/HUDPanel.h"
#include "platform/desktop/ReduceMotion.h"
#include "status/Brand.h"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <cmath>

namespace nuvaro::overlays {

using namespace std::chrono_literals;

namespace {

constexpr qreal kPeriod = AreaRecordingFrame::kDashOn + AreaRecordingFrame::kDashOff;
constexpr auto kMarchStep = 16ms;

// A dashed pen of `width`: QPen measures dashes and their offset in pen
// widths, so 8 on and 5 off at width 2 is {4, 2.5}.
QPen dashedPen(const QColor& color, qreal width, qreal phase)
{
    QPen pen(color, width);
    pen.setCapStyle(Qt::FlatCap);
    pen.setJoinStyle(Qt::MiterJoin);
    pen.setDashPattern({AreaRecordingFrame::kDashOn / width, AreaRecordingFrame::kDashOff / width});
    pen.setDashOffset(phase / width);
    return pen;
}

// The outline's path: the window inset by 2, clockwise from the top-left
// corner (the order the dashes run in).
QPainterPath outlinePath(const QSizeF& size)
{
    const qreal inset = AreaRecordingFrame::kMargin - AreaRecordingFrame::kLineWidth;
    const QRectF r(inset, inset, size.width() - 2 * inset, size.height() - 2 * inset);
    QPainterPath path;
    path.moveTo(r.topLeft());
    path.lineTo(r.topRight());
    path.lineTo(r.bottomRight());
    path.lineTo(r.bottomLeft());
    path.closeSubpath();
    return path;
}

// The pixels the dashes cover at `phase`: the window's mask where nothing
// composites (transparent pixels would show black).
QRegion dashRegion(const QSize& size, qreal phase)
{
    const qreal inset = AreaRecordingFrame::kMargin - AreaRecordingFrame::kLineWidth;
    const qreal half = AreaRecordingFrame::kLineWidth / 2;
    const QRectF r(inset, inset, size.width() - 2 * inset, size.height() - 2 * inset);
    struct Edge {
        QPointF from;
        QPointF direction;
        qreal length;
    };
    const Edge edges[] = {
        {r.topLeft(), {1, 0}, r.width()},
        {r.topRight(), {0, 1}, r.height()},
        {r.bottomRight(), {-1, 0}, r.width()},
        {r.bottomLeft(), {0, -1}, r.height()},
    };
    QRegion region;
    qreal start = 0;
    for (const Edge& edge : edges) {
        // Dashes cover s where (s + phase) mod period < on.
        const qreal end = start + edge.length;
        for (qreal k = std::floor((start + phase) / kPeriod); k * kPeriod - phase < end; k += 1) {
            const qreal a = std::max(start, k * kPeriod - phase);
            const qreal b = std::min(end, k * kPeriod - phase + AreaRecordingFrame::kDashOn);
            if (b <= a)
                continue;
            const QPointF p = edge.from + edge.direction * (a - start);
            const QPointF q = edge.from + edge.direction * (b - start);
            const QRectF band = QRectF(p, q).normalized().adjusted(-half, -half, half, half);
            region += band.toAlignedRect();
        }
        start = end;
    }
    return region;
}

} // namespace

class AreaRecordingFrame::Outline final : public QWidget {
public:
    explicit Outline(HUDPanel* panel) : QWidget(panel), m_panel(panel)
    {
        setAttribute(Qt::WA_NoSystemBackground);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    qreal phase = 0;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        if (!m_panel->isComposited()) {
            // Exactly the window's mask: a softened edge or a shadow would
            // show as black pixels where nothing composites.
            const QRegion dashes = dashRegion(size(), phase);
            for (const QRect& dash : dashes)
                painter.fillRect(dash, AreaRecordingFrame::color());
            return;
        }
        painter.setRenderHint(QPainter::Antialiasing);
        const QPainterPath path = outlinePath(size());
        // A soft dark edge (black at 0.4 spread over 1.5 points) keeps the
        // line visible on orange or light content.
        QColor shadow(Qt::black);
        shadow.setAlphaF(0.14f);
        painter.strokePath(path, dashedPen(shadow, kLineWidth + 3, phase));
        shadow.setAlphaF(0.22f);
        painter.strokePath(path, dashedPen(shadow, kLineWidth + 1.5, phase));
        painter.strokePath(path, dashedPen(AreaRecordingFrame::color(), kLineWidth, phase));
    }

private:
    HUDPanel* m_panel;
};

QColor AreaRecordingFrame::color()
{
    return status::brandOrange();
}

AreaRecordingFrame::AreaRecordingFrame(const QRectF& area, const platform::Geometry& geometry,
                                       platform::ReduceMotion* reduceMotion, QObject* parent)
    : QObject(parent)
{
    // A rectangle given with a negative size is the same area; one that is
    // not finite has no place on screen and becomes an empty one at 0.
    const bool finite = std::isfinite(area.x()) && std::isfinite(area.y()) && std::isfinite(area.width()) &&
                        std::isfinite(area.height());
    const QRectF usable = finite ? area.normalized() : QRectF();
    const QRectF window = geometry.toTopLeft(usable).adjusted(-kMargin, -kMargin, kMargin, kMargin);
    m_panel = std::make_unique<HUDPanel>(window.toAlignedRect(),
                                         HUDPanel::Options{.movable = false,
                                                           .ignoresMouseEvents = true,
                                                           .level = static_cast<int>(platform::WindowLevel::Overlay)});
    m_outline = new Outline(m_panel.get());
    auto* layout = new QVBoxLayout(m_panel.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_outline);
    m_panel->setShape([this](const QSize& size) { return dashRegion(size, m_outline ? m_outline->phase : 0); });

    platform::ReduceMotion* motion = reduceMotion ? reduceMotion : &platform::ReduceMotion::shared();
    connect(motion, &platform::ReduceMotion::changed, this, &AreaRecordingFrame::updateMarch);
    m_reduceMotion = motion->isOn();
}

AreaRecordingFrame::~AreaRecordingFrame()
{
    m_march.cancel();
}

void AreaRecordingFrame::updateMarch(bool reduceMotion)
{
    m_reduceMotion = reduceMotion;
    m_march.cancel();
    // Only a shown outline marches: a closed one kept for later costs no
    // wake-ups.
    if (reduceMotion || !m_panel->isOrderedFront())
        return;
    platform::Scheduler& scheduler = platform::Scheduler::current();
    const auto start = scheduler.now() - std::chrono::milliseconds(qint64(m_outline->phase / kPeriod * kMarchPeriod.count()));
    m_march = scheduler.every(kMarchStep, m_panel.get(), [this, &scheduler, start] {
        const qint64 elapsed = (scheduler.now() - start).count() % kMarchPeriod.count();
        m_outline->phase = kPeriod * qreal(elapsed) / qreal(kMarchPeriod.count());
        if (!m_panel->isComposited())
            m_panel->setShape([phase = m_outline->phase](const QSize& size) { return dashRegion(size, phase); });
        m_outline->update();
    });
}

void AreaRecordingFrame::show()
{
    m_panel->orderFront();
    if (!m_march.isActive())
        updateMarch(m_reduceMotion);
}

void AreaRecordingFrame::close()
{
    m_march.cancel();
    m_panel->orderOut();
}

std::uint32_t AreaRecordingFrame::windowNumber() const
{
    return m_panel->windowNumber();
}

qreal AreaRecordingFrame::dashPhase() const
{
    return m_outline->phase;
}

} // namespace nuvaro::overlays
