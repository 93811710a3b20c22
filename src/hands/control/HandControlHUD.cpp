/*
 * Draws the ring cursor and its feedback pill in one small panel that is created when first needed
 * and then only moved, ordered front or ordered out. show() places the panel and starts the pinch,
 * while flash() fills the pill, fades it in and schedules its fade-out. Both drive tweens whose
 * steps ask for a repaint, and the view reads the current values back from the HUD as it paints.
 * Pill steps also rebuild the panel's shape, because the mask depends on whether the pill shows.
 */
#include "hands/control/HandControlHUD.h"

#include "overlays/HUDPanel.h"
#include "platform/desktop/Symbols.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <limits>

namespace nuvaro::hands {

using namespace std::chrono_literals;

namespace {

constexpr double kRingInset = 3;
constexpr double kRingLine = 2.5;
constexpr double kPinchedScale = 0.8;
constexpr double kPinchedFill = 0.45;
constexpr double kPillY = 4;
constexpr double kTextHeight = 16;
constexpr int kIconSize = 14;
constexpr std::chrono::milliseconds kFrameInterval{16};

// Measuring, eliding and drawing all use this font; a different one in any of them would make the
// pill's width disagree with its text.
QFont pillFont()
{
    QFont font = QGuiApplication::font();
    font.setPixelSize(12);
    font.setWeight(QFont::DemiBold);
    return font;
}

// Core Animation's ease-out.
QEasingCurve easeOut()
{
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0, 0), QPointF(0.58, 1), QPointF(1, 1));
    return curve;
}

// Starts quickly and settles softly: the pill's fade-out.
QEasingCurve softOut()
{
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0.33, 1.0), QPointF(0.68, 1.0), QPointF(1, 1));
    return curve;
}

} // namespace

// Draws the ring and the pill from the HUD's state.
class HandRingView final : public QWidget {
public:
    HandRingView(HandControlHUD& hud, QWidget* parent) : QWidget(parent), m_hud(hud)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_TranslucentBackground);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const HandControlHUD::Layout l = m_hud.currentLayout();
        paintRing(p, l.ring);
        if (m_hud.pillAlpha() > 0)
            paintPill(p, l);
    }

private:
    void paintRing(QPainter& p, const QRectF& ring)
    {
        const double pinch = m_hud.pinchAmount();
        const double scale = 1.0 - (1.0 - kPinchedScale) * pinch;
        const QPointF c = ring.center();
        // Open, the radius is (34 - 6) / 2 = 14; fully pinched it is 14 * 0.8 = 11.2.
        const double r = (ring.width() - 2 * kRingInset) / 2 * scale;
        const QColor accent = HandControlHUD::accent();
        // A soft dark halo keeps the ring visible on light backgrounds.
        for (int i = 2; i >= 1; --i) {
            // The wider, fainter stroke goes first: width 6.5 at alpha 29, then 4.5 at alpha 44,
            // so the halo darkens towards the ring.
            p.setPen(QPen(QColor(0, 0, 0, int(255 * 0.35 / (i + 1))), kRingLine + 2 * i));
            p.setBrush(Qt::NoBrush);
            p.drawEllipse(c, r, r);
        }
        QColor fill = accent;
        fill.setAlphaF(float(kPinchedFill * pinch));
        p.setBrush(pinch > 0 ? QBrush(fill) : Qt::NoBrush);
        p.setPen(QPen(accent, kRingLine * scale));
        p.drawEllipse(c, r, r);
    }

    void paintPill(QPainter& p, const HandControlHUD::Layout& l)
    {
        p.save();
        p.setOpacity(m_hud.pillAlpha());
        // The dark head-up material.
        QPainterPath pill;
        pill.addRoundedRect(l.pill, l.pill.height() / 2, l.pill.height() / 2);
        p.fillPath(pill, QColor(28, 28, 30, 224));
        p.setPen(QPen(QColor(255, 255, 255, 40), 1));
        p.setBrush(Qt::NoBrush);
        p.drawPath(pill);
        if (!m_hud.icon().isNull())
            p.drawImage(l.icon.translated(l.pill.topLeft()), m_hud.icon());
        p.setFont(pillFont());
        p.setPen(Qt::white);
        p.drawText(l.text.translated(l.pill.topLeft()), Qt::AlignLeft | Qt::AlignVCenter, m_hud.shownText());
        p.restore();
    }

    HandControlHUD& m_hud;
};

void HandControlHUD::Tween::set(double value)
{
    // A tick left running would overwrite the value just set.
    m_tick.cancel();
    m_value = value;
}

void HandControlHUD::Tween::animate(const QObject* owner, double to, std::chrono::milliseconds duration,
                                    const QEasingCurve& curve, std::function<void()> onStep)
{
    m_tick.cancel();
    platform::Scheduler& scheduler = platform::Scheduler::current();
    // Starting from the present value lets a reversal halfway, such as a quick pinch and release,
    // carry on without a jump.
    const double from = m_value;
    const auto start = scheduler.now();
    m_tick = scheduler.every(kFrameInterval, owner, [this, &scheduler, from, to, start, duration, curve, onStep] {
        // Raw counts are divided, so the duration must be above zero and in the unit now() ticks
        // in.
        const double linear = std::clamp(double((scheduler.now() - start).count()) / double(duration.count()), 0.0, 1.0);
        m_value = from + (to - from) * curve.valueForProgress(linear);
        if (linear >= 1.0) {
            // Landing exactly on the target matters: the pill counts as shown while its alpha is
            // above 0, so a rounding remainder would keep it in the mask.
            m_value = to;
            m_tick.cancel();
        }
        if (onStep)
            onStep();
    });
}

QColor HandControlHUD::accent()
{
    return QColor::fromRgbF(1.0f, 107.0f / 255, 31.0f / 255, 1.0f);
}

// With a text width of 40 the pill is 74 wide. Unflipped it spans x 40 to 114, right of the ring
// at 0 to 34; flipped it spans 156 to 230, left of the ring at 236 to 270. At the full 196 it is
// 230 wide and reaches the panel's far edge. The icon and text rectangles are relative to the
// pill, so painting translates them.
HandControlHUD::Layout HandControlHUD::layout(bool flipped, double textWidth)
{
    const double tw = std::clamp(textWidth, 0.0, double(kMaxTextWidth));
    const double pillWidth = kRingSize + tw;
    Layout l;
    l.ring = QRectF(flipped ? kPanelWidth - kRingSize : 0, 0, kRingSize, kRingSize);
    l.pill = QRectF(flipped ? kPanelWidth - kRingSize - kGap - pillWidth : kRingSize + kGap, kPillY, pillWidth,
                    kPillHeight);
    l.icon = QRectF(9, (kPillHeight - kIconSize) / 2.0, kIconSize, kIconSize);
    l.text = QRectF(26, (kPillHeight - kTextHeight) * 0.5, tw + 4, kTextHeight);
    return l;
}

bool HandControlHUD::flipsAt(const QPointF& point)
{
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return false;
    const QScreen* screen = nullptr;
    for (const QScreen* s : QGuiApplication::screens()) {
        // Half-open on the far edges, as the point would be on the next screen.
        const QRectF g = s->geometry();
        if (point.x() >= g.left() && point.x() < g.left() + g.width() && point.y() >= g.top() &&
            point.y() < g.top() + g.height()) {
            screen = s;
            break;
        }
    }
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    // QRectF gives the true edge, x plus width, where QRect::right() is one less. On a 1920 wide
    // screen at x 0 the pill flips once the point passes 1650.
    const double maxX = screen ? QRectF(screen->geometry()).right() : std::numeric_limits<double>::infinity();
    return maxX - point.x() < kPanelWidth;
}

HandControlHUD::HandControlHUD(QObject* parent) : QObject(parent) {}

// Defined here because the header only forward-declares HUDPanel, and the unique_ptr needs the
// complete type to delete it.
HandControlHUD::~HandControlHUD() = default;

std::int64_t HandControlHUD::windowNumber() const
{
    return m_panel ? std::int64_t(m_panel->windowNumber()) : -1;
}

void HandControlHUD::makePanel()
{
    auto* panel = new overlays::HUDPanel(QRect(0, 0, kPanelWidth, kRingSize),
                                         overlays::HUDPanel::Options{.movable = false, .ignoresMouseEvents = true,
                                                                     .level = kLevel});
    panel->setAccessibleName(QString());
    // The panel is the view's parent and deletes it, so m_view is a plain pointer that lives as
    // long as the panel.
    m_view = new HandRingView(*this, panel);
    m_view->setGeometry(0, 0, kPanelWidth, kRingSize);
    m_panel.reset(panel);
    updateShape();
}

// The shape captures the layout and the pill's visibility by value, so this must run again after a
// change of side, text width or pill alpha.
void HandControlHUD::updateShape()
{
    if (!m_panel)
        return;
    // Without a compositing manager the shape is the window's mask: only
    // the ring, and the pill while it shows, are painted on the desktop.
    const Layout l = currentLayout();
    const bool pill = m_pillAlpha.value() > 0;
    m_panel->setShape([l, pill](const QSize&) {
        QRegion region(l.ring.toAlignedRect(), QRegion::Ellipse);
        if (pill) {
            QPainterPath path;
            path.addRoundedRect(l.pill, l.pill.height() / 2, l.pill.height() / 2);
            region += QRegion(path.toFillPolygon().toPolygon());
        }
        return region;
    });
}

void HandControlHUD::repaint()
{
    if (m_view)
        m_view->update();
}

void HandControlHUD::show(const QPointF& point, bool pinched)
{
    m_lastPoint = point;
    if (!m_panel)
        makePanel();
    const bool flip = flipsAt(point);
    if (flip != m_flipped) {
        m_flipped = flip;
        updateShape();
        repaint();
    }
    // The ring's centre lies 17 from the panel's left edge, or 253 when flipped. A flipped point
    // at x 1800 puts the panel at 1547, and 1547 + 253 is 1800 again.
    const QPointF origin(flip ? point.x() - kPanelWidth + kRingSize / 2.0 : point.x() - kRingSize / 2.0,
                         point.y() - kRingSize / 2.0);
    // toPoint() rounds to nearest, so flooring first keeps the panel from stepping ahead by a
    // pixel: 83.6 becomes 83, not 84.
    m_panel->move(QPointF(std::floor(origin.x()), std::floor(origin.y())).toPoint());
    if (!m_panel->isOrderedFront())
        m_panel->orderFront();
    // Only a change starts the tween; repeated calls while the hand moves would otherwise keep
    // restarting it.
    if (pinched != m_pinched) {
        m_pinched = pinched;
        if (m_panel->isComposited())
            m_pinch.animate(this, pinched ? 1.0 : 0.0, kPinchDuration, easeOut(), [this] { repaint(); });
        else
            m_pinch.set(pinched ? 1.0 : 0.0);
        repaint();
    }
}

void HandControlHUD::flash(const QString& text, const QString& symbol)
{
    // Feedback may come before any show(); the panel is then made at the last known point, which
    // starts as the origin.
    if (!m_panel)
        show(m_lastPoint, m_pinched);
    if (!m_panel)
        return;
    if (!m_panel->isOrderedFront())
        m_panel->orderFront();
    m_text = text;
    m_icon = platform::symbolImage(symbol, kIconSize, accent(), m_panel->devicePixelRatioF());
    // Must be set before step() below, since the layout, and with it the mask, derives from this
    // width.
    m_textWidth = std::min(QFontMetricsF(pillFont()).horizontalAdvance(text), double(kMaxTextWidth));
    const int id = ++m_flashID;
    const auto step = [this] {
        updateShape();
        repaint();
    };
    const bool animated = m_panel->isComposited();
    if (animated)
        m_pillAlpha.animate(this, 1.0, kFadeIn, easeOut(), step);
    else
        m_pillAlpha.set(1.0);
    // Applies the new text and width at once, as the tween first calls step on its next tick.
    step();
    m_fadeLater.cancel();
    // The 900 ms count from the flash, not from the end of the 120 ms fade-in. A newer flash
    // cancels this timer, and the id check stops a stale one from fading the newer text.
    m_fadeLater = platform::Scheduler::current().after(kHoldBeforeFade, this, [this, id, animated, step] {
        if (id != m_flashID)
            return;
        if (animated)
            m_pillAlpha.animate(this, 0.0, kFadeOut, softOut(), step);
        else
            m_pillAlpha.set(0.0);
        step();
    });
}

QString HandControlHUD::shownText() const
{
    // The text rectangle is 4 wider than the measured text, so text that fits is left whole; one
    // measuring 300 is elided to 200.
    return QFontMetricsF(pillFont()).elidedText(m_text, Qt::ElideRight, currentLayout().text.width());
}

void HandControlHUD::hide()
{
    // Tweens and the pending fade keep running while hidden, so the pill may have gone by the next
    // show().
    if (m_panel)
        m_panel->orderOut();
}

} // namespace nuvaro::hands
