/*
 * Builds the floating recording bar and a second, click-through panel for its warning, and keeps
 * the two together on screen. Positions are worked out in a space whose y axis points up, and the
 * registry's geometry converts them to and from Qt's top-left space at the panels. Button clicks
 * go out through the callbacks, and the setters bring the resulting state back to the button faces
 * and the dot. show() puts the warning panel up fully transparent, so showWarning() and
 * hideWarning() only have to fade it. When a position key is given, moves of the bar are saved per
 * screen.
 */
#include "overlays/ControlBar.h"

#include "overlays/CameraBubblePrefs.h"
#include "overlays/HUDChrome.h"
#include "overlays/HUDPanel.h"
#include "overlays/ScreenKeys.h"
#include "overlays/StringForms.h"
#include "platform/desktop/Symbols.h"
#include "platform/Scheduler.h"
#include "platform/overlay/ChildWindowGroup.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QSequentialAnimationGroup>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace std::chrono_literals;

namespace nuvaro::overlays {

namespace {

// width() relies on this size: with the row's spacing of 10 it makes the 38 points that each
// optional button adds.
constexpr int kButtonSize = 28;
constexpr int kStopSize = 34;

QColor systemRed() { return QColor(255, 59, 48); }
QColor systemOrange() { return QColor(255, 149, 0); }
// An opaque grey, not a translucent white: 0.85 gives 85 % in each colour channel with full alpha.
QColor whiteAt(double level) { return QColor::fromRgbF(float(level), float(level), float(level), 1.0f); }

// Gives a button a new symbol, tint and text; the symbol and tint stay on it
// as properties ("symbol", "tint") so that its face can be read back.
void setFace(QPushButton* button, const QString& symbol, const QColor& tint, const QString& text)
{
    setHudButtonFace(button, symbol, tint, text);
    button->setProperty("tint", tint);
}

QPushButton* barButton(const QString& symbol, const QString& text, const QColor& tint, QObject* context,
                       std::function<void()> action, int size = kButtonSize)
{
    QPushButton* button = hudButton(symbol, text, tint, context, std::move(action), size);
    // Recorded at creation too, so the tint can be read before the first setFace().
    button->setProperty("tint", tint);
    return button;
}

// A value swinging from 1 to `low` and back forever, each way over `half`
// with ease-in-ease-out, handed to `apply`.
QAbstractAnimation* startPulse(QObject* owner, double low, std::chrono::milliseconds half,
                               std::function<void(double)> apply)
{
    // The owner is the group's parent and also the context of the connections, so the pulse cannot
    // call `apply` once the owner is gone.
    auto* group = new QSequentialAnimationGroup(owner);
    // Two steps make one swing: with `half` at 800 ms the value takes 1.6 s to go down and come
    // back. Each step starts where the other ends, so the endless loop has no jump.
    for (const auto& [from, to] : {std::pair{1.0, low}, std::pair{low, 1.0}}) {
        auto* step = new QVariantAnimation(group);
        step->setStartValue(from);
        step->setEndValue(to);
        step->setDuration(int(half.count()));
        step->setEasingCurve(QEasingCurve::InOutQuad);
        QObject::connect(step, &QVariantAnimation::valueChanged, owner,
                         [apply](const QVariant& value) { apply(value.toDouble()); });
        group->addAnimation(step);
    }
    group->setLoopCount(-1);
    // The group deletes itself when it is stopped, so whoever keeps the returned pointer must drop
    // it after calling stop().
    group->start(QAbstractAnimation::DeleteWhenStopped);
    return group;
}

// The warning's rounded background (radius 17), in the warning's colour.
class WarningSurface final : public QWidget {
public:
    explicit WarningSurface(QWidget* parent) : QWidget(parent) {}
    QColor fill = QColor::fromRgbF(0.13f, 0.13f, 0.13f, 0.92f);

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        // The half-point inset puts the middle of the 1-point border on pixel centres, which keeps
        // the line sharp and inside the widget. The radius shrinks with it, from 17 to 16.5.
        path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 16.5, 16.5);
        painter.fillPath(path, fill);
        painter.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.08f), 1));
        painter.drawPath(path);
    }
};

// Halves go away from zero: 2.5 becomes 3 and -2.5 becomes -3. Negative coordinates do occur, on
// screens left of or below the origin.
double roundAway(double value) { return std::round(value); }

} // namespace

// The recording dot: a 10-point circle whose colour and opacity change.
class ControlBar::Dot final : public QWidget {
public:
    explicit Dot(QWidget* parent) : QWidget(parent)
    {
        setFixedSize(10, 10);
        // Presses on the dot go to the widget beneath it, as if the dot were not there.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    // Plain fields: whoever changes the colour or the opacity must call update() to have it
    // painted.
    QColor color = systemRed();
    double opacity = 1;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setOpacity(opacity);
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawEllipse(rect());
    }
};

// The width is added up rather than asked of the layout, because the panel's frame is needed
// before the row exists. With teleprompter, camera and a hint 80.3 wide it is 290 + 38 + (81 + 10)
// = 419. A change to the row's buttons, margins or spacing must be matched here.
double ControlBar::width(bool hasTeleprompter, bool hasCamera, double hintWidth)
{
    const double extra = hintWidth > 0 ? std::ceil(hintWidth) + 10 : 0;
    return (hasTeleprompter ? 290 : 252) + (hasCamera ? 38 : 0) + extra;
}

std::optional<QPointF> ControlBar::savedCenter(const platform::Defaults& store, const QString& key,
                                               const platform::capture::ScreenInfo& screen)
{
    // One dictionary holds the centres of all screens, keyed by screen. A screen without an entry
    // gives no centre, and the constructor then uses its default place.
    const QVariantMap centres = readTextDictionary(store, key);
    const auto entry = centres.constFind(screenDefaultsKey(screen));
    if (entry == centres.constEnd())
        return std::nullopt;
    return pointFromString(entry->toString());
}

ControlBar::ControlBar(const platform::capture::ScreenRegistry& registry, const platform::capture::ScreenInfo& screen,
                       Options options, QObject* parent)
    : QObject(parent),
      m_registry(registry),
      m_labels(std::move(options.labels)),
      m_glass(options.glass),
      m_positionKey(std::move(options.positionKey)),
      m_store(options.store ? *options.store : platform::Defaults::standard())
{
    // The hint, whose width is the only one measured.
    double hintWidth = 0;
    if (options.gestureHint) {
        m_hintLabel = new QLabel;
        m_hintLabel->setTextFormat(Qt::PlainText);
        m_hintLabel->setText(*options.gestureHint);
        m_hintLabel->setAccessibleName(*options.gestureHint);
        QFont font = m_hintLabel->font();
        font.setPixelSize(11);
        font.setWeight(QFont::Medium);
        m_hintLabel->setFont(font);
        m_hintLabel->setStyleSheet(QStringLiteral("color: rgba(255, 255, 255, 158)"));
        // At least 1, because width() takes 0 as "no hint". An empty hint still gets a label in
        // the row, so its spacing must be counted.
        hintWidth = std::max(1.0, double(QFontMetricsF(font).horizontalAdvance(*options.gestureHint)));
    }
    const double barWidth = width(options.hasTeleprompter, options.hasCamera, hintWidth);

    // Bottom-left space: the bar sits 28 points above the visible frame's
    // bottom, centred, unless a saved centre puts it elsewhere.
    const QRectF visible = screen.visibleFrame;
    // The y axis points up here, so QRectF's top(), the smaller y, is the lower edge of the
    // visible frame.
    QPointF origin(visible.center().x() - barWidth / 2, visible.top() + 28);
    if (m_positionKey) {
        if (const auto centre = savedCenter(m_store, *m_positionKey, screen)) {
            // The centre is stored, not a corner, so the bar stays centred on the same spot when
            // its width differs between recordings: a centre at x 700 gives a left edge of 536 for
            // a width of 328, and 555 for 290. The clamp is for a saved place that no longer fits
            // the visible frame.
            const QRectF saved(roundAway(centre->x() - barWidth / 2), roundAway(centre->y() - kHeight / 2), barWidth,
                               kHeight);
            origin = CameraBubblePrefs::clamp(saved, visible).topLeft();
        }
    }
    const platform::Geometry geometry = m_registry.geometry();
    const QRectF bar(origin, QSizeF(barWidth, kHeight));
    m_panel = std::make_unique<HUDPanel>(geometry.toTopLeft(bar).toRect(), HUDPanel::Options{.movable = true});
    m_panel->setRoundedShape(kHeight / 2);
    // In this space bottom() is the bar's upper edge, so the warning sits 8 points above the bar.
    // The width of 200 is only a start: placeWarning() sets the real one before the warning fades
    // in.
    const QRectF warning(bar.left(), bar.bottom() + 8, 200, kWarningHeight);
    m_warningPanel = std::make_unique<HUDPanel>(geometry.toTopLeft(warning).toRect(),
                                                HUDPanel::Options{.movable = false, .ignoresMouseEvents = true});
    m_warningPanel->setRoundedShape(17);
    m_warningPanel->setAlphaValue(0);

    // The row: dot, time, hint, stop, pause, restart, teleprompter, camera, delete.
    QWidget* surface = m_glass ? new QWidget : static_cast<QWidget*>(new HUDSurface(24, 0.92));
    auto* row = new QHBoxLayout(surface);
    row->setSpacing(10);
    row->setContentsMargins(16, 0, 12, 0);
    m_dot = new Dot(surface);
    row->addWidget(m_dot, 0, Qt::AlignVCenter);
    m_timeLabel = new QLabel(QStringLiteral("00:00"), surface);
    QFont timeFont = m_timeLabel->font();
    timeFont.setPixelSize(14);
    timeFont.setWeight(QFont::DemiBold);
    timeFont.setStyleHint(QFont::Monospace);
    timeFont.setFamily(QStringLiteral("monospace"));
    m_timeLabel->setFont(timeFont);
    m_timeLabel->setStyleSheet(QStringLiteral("color: white"));
    row->addWidget(m_timeLabel, 0, Qt::AlignVCenter);
    if (m_hintLabel) {
        // The label was made without a parent, since it had to be measured before the surface
        // existed. From here on the surface owns it.
        m_hintLabel->setParent(surface);
        row->addWidget(m_hintLabel, 0, Qt::AlignVCenter);
    }
    row->addStretch(1);
    // The callback is looked up at each click, not when the button is made, so the owner may set
    // or replace it after construction. An empty one makes the click do nothing.
    const auto call = [this](std::function<void()> ControlBar::*callback) {
        return [this, callback] {
            if (this->*callback)
                (this->*callback)();
        };
    };
    row->addWidget(barButton(QStringLiteral("stop.circle.fill"), m_labels.stop, systemRed(), this,
                             call(&ControlBar::onStop), kStopSize),
                   0, Qt::AlignVCenter);
    m_pauseButton = barButton(QStringLiteral("pause.fill"), m_labels.pauseRecording, Qt::white, this,
                              call(&ControlBar::onTogglePause));
    row->addWidget(m_pauseButton, 0, Qt::AlignVCenter);
    row->addWidget(barButton(QStringLiteral("arrow.counterclockwise"), m_labels.restart, Qt::white, this,
                             call(&ControlBar::onRestart)),
                   0, Qt::AlignVCenter);
    // Without the option the pointer stays null, and setTeleprompterActive() does nothing. The
    // camera button below works the same way.
    if (options.hasTeleprompter) {
        m_teleprompterButton = barButton(QStringLiteral("text.alignleft"), m_labels.teleprompter, Qt::white, this,
                                         call(&ControlBar::onToggleTeleprompter));
        row->addWidget(m_teleprompterButton, 0, Qt::AlignVCenter);
    }
    if (options.hasCamera) {
        m_cameraButton = barButton(QStringLiteral("video.fill"), m_labels.cameraHide, Qt::white, this,
                                   call(&ControlBar::onToggleCamera));
        row->addWidget(m_cameraButton, 0, Qt::AlignVCenter);
    }
    row->addWidget(barButton(QStringLiteral("trash"), m_labels.cancel, whiteAt(0.85), this,
                             call(&ControlBar::onCancel)),
                   0, Qt::AlignVCenter);
    QWidget* content = m_glass ? HUDGlass::make(24, surface) : surface;
    auto* fill = new QHBoxLayout(m_panel.get());
    fill->setContentsMargins(0, 0, 0, 0);
    fill->addWidget(content);

    // The warning: icon and text on its own rounded surface.
    m_warningSurface = new WarningSurface(m_warningPanel.get());
    auto* warningFill = new QHBoxLayout(m_warningPanel.get());
    warningFill->setContentsMargins(0, 0, 0, 0);
    // The warning's size is worked out from its text (placeWarning), never
    // held up by the layout's idea of a minimum.
    warningFill->setSizeConstraint(QLayout::SetNoConstraint);
    warningFill->addWidget(m_warningSurface);
    auto* warningRow = new QHBoxLayout(m_warningSurface);
    warningRow->setSpacing(7);
    warningRow->setContentsMargins(13, 0, 15, 0);
    m_warningIcon = new QLabel(m_warningSurface);
    m_warningIcon->setFixedSize(13, 13);
    warningRow->addWidget(m_warningIcon, 0, Qt::AlignVCenter);
    m_warningLabel = new QLabel(m_warningSurface);
    m_warningLabel->setTextFormat(Qt::PlainText);
    // Lets the label become narrower than its text, so that the width placeWarning() chooses
    // holds.
    m_warningLabel->setMinimumWidth(1);
    QFont warningFont = m_warningLabel->font();
    warningFont.setPixelSize(13);
    warningFont.setWeight(QFont::DemiBold);
    m_warningLabel->setFont(warningFont);
    warningRow->addWidget(m_warningLabel, 1, Qt::AlignVCenter);
    // The pulse works on this effect while the fades work on the panel's alpha, so the two can run
    // together without overwriting each other. showWarning() and stopWarningPulse() cast the
    // surface's effect to this type, so no other kind may be set on it.
    m_warningSurface->setGraphicsEffect(new QGraphicsOpacityEffect(m_warningSurface));

    m_children = new platform::ChildWindowGroup(m_panel->windowHandle(), this);
    // Moves are seen only from here on: building the bar saves nothing.
    m_savedCentre = frame().center();
    if (m_positionKey)
        m_panel->installEventFilter(this);
}

ControlBar::~ControlBar()
{
    // The filter goes before the members do, so events sent while the panel is destroyed do not
    // reach saveCenter().
    if (m_panel)
        m_panel->removeEventFilter(this);
}

std::uint32_t ControlBar::windowNumber() const { return m_panel->windowNumber(); }

std::vector<std::uint32_t> ControlBar::windowNumbers() const
{
    return {m_panel->windowNumber(), m_warningPanel->windowNumber()};
}

QRectF ControlBar::frame() const { return m_registry.geometry().toBottomLeft(QRectF(m_panel->geometry())); }

QWidget* ControlBar::dot() const { return m_dot; }
QColor ControlBar::dotColor() const { return m_dot->color; }
double ControlBar::dotOpacity() const { return m_dot->opacity; }

QString ControlBar::timeText() const { return m_timeLabel->text(); }

// The label itself may hold a shortened text, so the whole one is read from the property that
// showWarning() sets. It stays readable after the warning is hidden.
QString ControlBar::warningText() const { return m_warningLabel->property("fullText").toString(); }

bool ControlBar::isDotPulsing() const
{
    return m_dotPulse && m_dotPulse->state() == QAbstractAnimation::Running;
}

bool ControlBar::isWarningPulsing() const
{
    return m_warningPulse && m_warningPulse->state() == QAbstractAnimation::Running;
}

void ControlBar::show()
{
    if (m_glass) {
        const QRect full = m_panel->geometry();
        const int dx = int(std::round(full.width() * 0.06));
        const int dy = int(std::round(full.height() * 0.06));
        // The bar starts at about 88 % of its size: a width of 328 loses 20 on each side and
        // becomes 288. Equal insets keep the centre where it was, so saveCenter() sees no move
        // although the entrance timer is not running yet.
        m_panel->setGeometry(full.adjusted(dx, dy, -dx, -dy));
        m_panel->setAlphaValue(0);
        m_panel->orderFront();
        QEasingCurve curve(QEasingCurve::BezierSpline);
        curve.addCubicBezierSegment(QPointF(0.33, 1.0), QPointF(0.68, 1.0), QPointF(1, 1));
        // On the scheduler, as the fade beside it, so both end together.
        platform::Scheduler& scheduler = platform::Scheduler::current();
        const QRectF from(m_panel->geometry());
        const auto start = scheduler.now();
        // A second show() during the entrance must not leave two timers resizing the panel.
        m_entrance.cancel();
        m_entrance = scheduler.every(16ms, m_panel.get(), [this, &scheduler, from, full, start, curve] {
            const double t = std::min(1.0, double((scheduler.now() - start).count()) / 320.0);
            const double k = curve.valueForProgress(t);
            const QRectF at(from.x() + (full.x() - from.x()) * k, from.y() + (full.y() - from.y()) * k,
                            from.width() + (full.width() - from.width()) * k,
                            from.height() + (full.height() - from.height()) * k);
            // The last step sets the exact final rectangle instead of an interpolated one, so no
            // rounding remains. The timer is cancelled only afterwards, so that saveCenter() still
            // takes this resize as part of the entrance.
            m_panel->setGeometry(t >= 1 ? full : at.toRect());
            if (t >= 1)
                m_entrance.cancel();
        });
        m_panel->fadeTo(1, 320ms, curve);
    } else {
        m_panel->orderFront();
    }
    // The warning's window is up from the start, at alpha 0 unless a warning was already shown. It
    // ignores the mouse, so it takes no clicks while it is invisible.
    m_warningPanel->orderFront();
    m_children->add(m_warningPanel->windowHandle());
    m_children->follow();
    startDotPulse();
}

void ControlBar::close()
{
    // Stops the entrance first, so that no later tick resizes a panel that has been taken off the
    // screen.
    m_entrance.cancel();
    m_children->remove(m_warningPanel->windowHandle());
    m_warningPanel->orderOut();
    m_panel->orderOut();
}

void ControlBar::startDotPulse()
{
    // setPaused(false) and show() may both ask for the pulse. A second one would write to the same
    // opacity and make the dot flicker.
    if (isDotPulsing())
        return;
    // The animation belongs to the bar and the dot to the panel, which is destroyed earlier, so
    // the dot is checked on each step.
    m_dotPulse = startPulse(this, 0.25, 800ms, [dot = QPointer<Dot>(m_dot)](double opacity) {
        if (!dot)
            return;
        dot->opacity = opacity;
        dot->update();
    });
}

void ControlBar::stopDotPulse()
{
    if (m_dotPulse)
        m_dotPulse->stop();
    m_dotPulse = nullptr;
    // The pulse can stop anywhere between 1 and 0.25, so the dot is put back to full opacity for
    // the steady, paused look.
    m_dot->opacity = 1;
    m_dot->update();
}

void ControlBar::setElapsed(int seconds)
{
    const int shown = std::max(seconds, 0);
    // Minutes are not split into hours: 3725 seconds show as 62:05. A negative time shows as
    // 00:00.
    m_timeLabel->setText(QString::asprintf("%02d:%02d", shown / 60, shown % 60));
}

void ControlBar::setPaused(bool paused)
{
    const QString text = paused ? m_labels.resumeRecording : m_labels.pauseRecording;
    // The button shows what a click will do, while the dot shows the present state: when paused, a
    // play symbol beside a steady orange dot.
    setFace(m_pauseButton, paused ? QStringLiteral("play.fill") : QStringLiteral("pause.fill"),
            paused ? systemOrange() : QColor(Qt::white), text);
    m_dot->color = paused ? systemOrange() : systemRed();
    if (paused)
        stopDotPulse();
    else
        startDotPulse();
    // startDotPulse() does not repaint by itself and returns early if the pulse already runs, so
    // the new colour needs its own update.
    m_dot->update();
}

void ControlBar::setTeleprompterActive(bool active)
{
    if (!m_teleprompterButton)
        return;
    setFace(m_teleprompterButton, QStringLiteral("text.alignleft"), active ? systemOrange() : QColor(Qt::white),
            m_labels.teleprompter);
}

void ControlBar::setCameraActive(bool active)
{
    if (!m_cameraButton)
        return;
    setFace(m_cameraButton, active ? QStringLiteral("video.fill") : QStringLiteral("video.slash.fill"),
            active ? QColor(Qt::white) : whiteAt(0.6), active ? m_labels.cameraHide : m_labels.cameraShow);
}

void ControlBar::showWarning(Warning warning)
{
    m_warning = warning;
    const bool silent = warning == Warning::MicSilent;
    const QString text = silent ? m_labels.micSilent : m_labels.noSound;
    // Must be set before placeWarning(), which measures and shortens this text. The label's own
    // text cannot serve, since shortening overwrites it.
    m_warningLabel->setProperty("fullText", text);
    m_warningLabel->setText(text);
    m_warningLabel->setStyleSheet(silent ? QStringLiteral("color: white")
                                         : QStringLiteral("color: rgba(224, 224, 224, 255)"));
    const QImage icon = platform::symbolImage(silent ? QStringLiteral("mic.slash.fill")
                                                     : QStringLiteral("speaker.slash.fill"),
                                              13, silent ? QColor(Qt::white) : whiteAt(0.7), 2.0);
    m_warningIcon->setPixmap(QPixmap::fromImage(icon));
    // The cast holds because the constructor makes this widget a WarningSurface.
    static_cast<WarningSurface*>(m_warningSurface)->fill =
        silent ? QColor::fromRgbF(0.86f, 0.17f, 0.15f, 0.96f) : QColor::fromRgbF(0.13f, 0.13f, 0.13f, 0.92f);
    m_warningSurface->setAccessibleName(text);
    placeWarning();
    m_warningSurface->update();

    // Ends the pulse of an earlier warning and restores full opacity. Without it, changing from
    // the silent microphone to the missing sound would leave the grey warning pulsing.
    stopWarningPulse();
    if (silent) {
        auto* effect = static_cast<QGraphicsOpacityEffect*>(m_warningSurface->graphicsEffect());
        m_warningPulse = startPulse(this, 0.72, 900ms, [effect = QPointer(effect)](double opacity) {
            if (effect)
                effect->setOpacity(opacity);
        });
    }
    m_warningPanel->fadeTo(1, 220ms, QEasingCurve::OutCubic);
}

void ControlBar::hideWarning()
{
    if (!m_warning)
        return;
    // Cleared before the fade starts, so its end can tell whether a new warning has come
    // meanwhile. The pulse runs on until then, because stopping it at once would make the fading
    // warning jump to full opacity.
    m_warning.reset();
    QPointer<ControlBar> self(this);
    m_warningPanel->fadeTo(0, 200ms, QEasingCurve::OutCubic, [self] {
        // A warning that came during the fade keeps its pulse.
        if (self && !self->m_warning)
            self->stopWarningPulse();
    });
}

void ControlBar::stopWarningPulse()
{
    if (m_warningPulse)
        m_warningPulse->stop();
    m_warningPulse = nullptr;
    // A stopped pulse leaves its last value behind, which can be as low as 0.72, and the next
    // warning would start out dimmed.
    if (auto* effect = static_cast<QGraphicsOpacityEffect*>(m_warningSurface->graphicsEffect()))
        effect->setOpacity(1);
}

void ControlBar::placeWarning()
{
    const platform::Geometry geometry = m_registry.geometry();
    const QRectF bar = frame();
    const auto screen = m_registry.screenAt(bar.center());
    // Stands in for a screen when the bar's centre is on none, so the limits below have no effect.
    // A quarter of the largest double leaves room to double it without overflowing.
    const double unbounded = std::numeric_limits<double>::max() / 4;
    const QRectF visible = screen ? screen->visibleFrame : QRectF(-unbounded, -unbounded, 2 * unbounded, 2 * unbounded);
    const QString text = m_warningLabel->property("fullText").toString();
    // The natural width, measured from the text rather than from a layout
    // that may not have caught up with it yet.
    const QMargins margins = m_warningSurface->layout()->contentsMargins();
    // Everything in the warning but its text: 13 + 15 for the margins, 13 for the icon and 7 for
    // the spacing make 48.
    const int chrome = margins.left() + margins.right() + m_warningIcon->width() + m_warningSurface->layout()->spacing();
    // A text 150.3 wide gives 48 + 151 + 1 = 200. The extra point keeps rounding from shortening a
    // text that fits.
    const double natural = chrome + std::ceil(QFontMetricsF(m_warningLabel->font()).horizontalAdvance(text)) + 1;
    const double w = std::min({natural, visible.width() - 32, 560.0});
    double x = bar.center().x() - w / 2;
    // Centred on the bar, then kept 8 points inside both sides. With a visible frame from 0 to
    // 1440, a bar centred at 1400 and a width of 200, x goes from 1300 to 1232. The two limits
    // cannot conflict, since the width is at least 32 less than the frame's.
    x = std::max(x, visible.left() + 8);
    x = std::min(x, visible.right() - w - 8);
    x = roundAway(x);
    const QRectF rect(x, bar.bottom() + 8, roundAway(w), kWarningHeight);
    // The text is cut at its end to what the width leaves it.
    const int room = int(rect.width()) - chrome;
    m_warningLabel->setText(m_warningLabel->fontMetrics().elidedText(text, Qt::ElideRight, std::max(room, 0)));
    m_warningPanel->setGeometry(geometry.toTopLeft(rect).toRect());
    // Both layouts run now, outer before inner, so the label has its new size before the warning
    // is painted.
    m_warningPanel->layout()->activate();
    m_warningSurface->layout()->activate();
    // Taken after the panel has its new place, and in Qt's top-left coordinates. The group needs
    // the new offset to keep the warning in place when the bar is dragged.
    m_children->setOffset(m_warningPanel->windowHandle(), m_warningPanel->pos() - m_panel->pos());
}

bool ControlBar::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_panel.get() && event->type() == QEvent::Move)
        saveCenter();
    // The event is only observed: the panel still handles its own move.
    return QObject::eventFilter(watched, event);
}

void ControlBar::saveCenter()
{
    // The entrance grows the bar about its centre: not a move.
    if (!m_positionKey || m_entrance.isActive())
        return;
    const QRectF bar = frame();
    // X reports the window's place when it is mapped and resized too: only
    // a new centre is a move.
    if (bar.center() == m_savedCentre)
        return;
    // Noted before the screen is looked up, so a centre that lies on no screen is not tried again
    // until the bar moves on.
    m_savedCentre = bar.center();
    const auto screen = m_registry.screenAt(bar.center());
    if (!screen)
        return;
    // The whole dictionary is read and written back with one entry changed, so the centres of
    // other screens are kept. The entry belongs to the screen the bar is on now, which may differ
    // from the one it was opened on.
    QVariantMap centres = readTextDictionary(m_store, *m_positionKey);
    centres.insert(screenDefaultsKey(*screen),
                   pointString({roundAway(bar.center().x()), roundAway(bar.center().y())}));
    // A drag moves the bar many times a second: the store gathers the saves.
    m_store.setValueSoon(*m_positionKey, centres);
}

} // namespace nuvaro::overlays
