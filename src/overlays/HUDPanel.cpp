#include "overlays/HUDPanel.h"

#include "platform/overlay/Compositing.h"

#include <QMouseEvent>
#include <QPainterPath>
#include <QWindow>

#include <algorithm>

namespace nuvaro::overlays {

using namespace std::chrono_literals;

namespace {

// About one frame of a 60 Hz screen.
constexpr auto kFadeStep = 16ms;

Qt::WindowFlags panelFlags(const HUDPanel::Options& options)
{
    // Override-redirect: no window manager decorates, moves, focuses or
    // hides it, and it is on every workspace, over full-screen windows.
    Qt::WindowFlags flags = Qt::Window | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint |
                            Qt::WindowStaysOnTopHint | Qt::NoDropShadowWindowHint;
    if (options.ignoresMouseEvents)
        flags |= Qt::WindowTransparentForInput;
    return flags;
}

} // namespace

HUDPanel::HUDPanel(const QRect& contentRect, Options options)
    : QWidget(nullptr, panelFlags(options)), m_options(options), m_level(options.level)
{
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TranslucentBackground);
    if (options.ignoresMouseEvents)
        setAttribute(Qt::WA_TransparentForMouseEvents);
    setGeometry(contentRect);
    // The native window now, so that its id can be excluded from captures
    // (and handed to an excluder) before it is ever shown.
    winId();
    m_excluded = platform::capture::ExcludedWindow(windowNumber());
    if (QWindow* window = windowHandle()) {
        window->installEventFilter(this);
        platform::LevelStack::shared().add(window, m_level);
    }
}

HUDPanel::~HUDPanel()
{
    m_fade.cancel();
    m_fadeEnd.cancel();
    if (QWindow* window = windowHandle())
        platform::LevelStack::shared().remove(window);
}

std::uint32_t HUDPanel::windowNumber() const
{
    return static_cast<std::uint32_t>(const_cast<HUDPanel*>(this)->winId());
}

void HUDPanel::setExcludedFromCapture(bool excluded)
{
    if (excluded == isExcludedFromCapture())
        return;
    m_excluded = excluded ? platform::capture::ExcludedWindow(windowNumber()) : platform::capture::ExcludedWindow();
}

void HUDPanel::setIgnoresMouseEvents(bool ignores)
{
    if (ignores == m_options.ignoresMouseEvents)
        return;
    m_options.ignoresMouseEvents = ignores;
    setAttribute(Qt::WA_TransparentForMouseEvents, ignores);
    // The X input shape: empty while the clicks go through.
    if (QWindow* window = windowHandle())
        window->setFlag(Qt::WindowTransparentForInput, ignores);
}

void HUDPanel::setLevel(int level)
{
    m_level = level;
    if (QWindow* window = windowHandle())
        platform::LevelStack::shared().add(window, level);
}

bool HUDPanel::makeKey()
{
    if (!m_allowsKey || !isVisible())
        return false;
    // Qt sets the X input focus itself for an override-redirect window.
    activateWindow();
    return true;
}

void HUDPanel::orderFront()
{
    m_composited = platform::compositingManagerRunning();
    m_orderedFront = true;
    applyShape();
    applyAlpha();
    if (isVisible())
        raise();
}

void HUDPanel::orderOut()
{
    m_orderedFront = false;
    applyAlpha();
}

void HUDPanel::setAlphaValue(double alpha)
{
    m_fade.cancel();
    m_fadeEnd.cancel();
    m_alpha = std::clamp(alpha, 0.0, 1.0);
    applyAlpha();
}

void HUDPanel::fadeTo(double alpha, std::chrono::milliseconds duration, QEasingCurve curve, std::function<void()> done)
{
    m_fade.cancel();
    m_fadeEnd.cancel();
    const double target = std::clamp(alpha, 0.0, 1.0);
    const bool composited = m_orderedFront ? m_composited : platform::compositingManagerRunning();
    if (!composited || duration <= 0ms) {
        m_alpha = target;
        applyAlpha();
        if (done)
            done();
        return;
    }
    platform::Scheduler& scheduler = platform::Scheduler::current();
    const double from = m_alpha;
    const auto start = scheduler.now();
    // Frames on the way, then the end exactly at its time.
    m_fade = scheduler.every(kFadeStep, this, [this, &scheduler, from, target, start, duration, curve] {
        const double progress =
            std::clamp(double((scheduler.now() - start).count()) / double(duration.count()), 0.0, 1.0);
        m_alpha = from + (target - from) * curve.valueForProgress(progress);
        applyAlpha();
    });
    m_fadeEnd = scheduler.after(duration, this, [this, target, done] {
        m_fade.cancel();
        m_alpha = target;
        applyAlpha();
        if (done)
            done();
    });
}

void HUDPanel::applyAlpha()
{
    // Without a compositor a window can't be partly transparent: an
    // invisible panel is an unmapped one, never a black or clickable box.
    const bool mapped = m_orderedFront && (m_composited || m_alpha > 0.0);
    if (m_composited)
        setWindowOpacity(m_alpha);
    else if (windowOpacity() != 1.0)
        setWindowOpacity(1.0);
    if (mapped != isVisible())
        setVisible(mapped);
}

void HUDPanel::setShape(Shape shape)
{
    m_shape = std::move(shape);
    applyShape();
}

void HUDPanel::setRoundedShape(qreal radius)
{
    setShape([radius](const QSize& size) {
        QPainterPath path;
        path.addRoundedRect(QRectF(QPointF(0, 0), QSizeF(size)), radius, radius);
        return QRegion(path.toFillPolygon().toPolygon());
    });
}

void HUDPanel::applyShape()
{
    if (m_shape && !m_composited)
        setMask(m_shape(size()));
    else if (!mask().isEmpty())
        clearMask();
}

void HUDPanel::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    applyShape();
}

bool HUDPanel::eventFilter(QObject* watched, QEvent* event)
{
    // Seen on the window before any child widget takes the press, so a
    // click on a text field inside gives the panel the focus as well.
    if (watched == windowHandle() && event->type() == QEvent::MouseButtonPress && m_allowsKey)
        makeKey();
    return QWidget::eventFilter(watched, event);
}

void HUDPanel::mousePressEvent(QMouseEvent* event)
{
    if (m_options.movable && event->button() == Qt::LeftButton) {
        m_dragOffset = event->globalPosition().toPoint() - pos();
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void HUDPanel::mouseMoveEvent(QMouseEvent* event)
{
    if (m_dragOffset && (event->buttons() & Qt::LeftButton)) {
        move(event->globalPosition().toPoint() - *m_dragOffset);
        event->accept();
        return;
    }
    QWidget::mouseMoveEvent(event);
}

void HUDPanel::mouseReleaseEvent(QMouseEvent* event)
{
    if (m_dragOffset && event->button() == Qt::LeftButton) {
        m_dragOffset.reset();
        event->accept();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

} // namespace nuvaro::overlays
