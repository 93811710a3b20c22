/*
 * Shows one pill window at a time and runs its slide, fade and removal on the scheduler. show()
 * removes what is on screen, picks a monitor, sizes the pill and puts up a transparent panel; the
 * reveal step, run directly or by the excluder, then has reveal() slide and fade it in. A timer
 * set at the end of show() calls dismiss(), which moves the panel from m_panel to m_leaving, where
 * a later show() can still remove it while it fades. Positions are kept in bottom-left points and
 * converted when a window rectangle is needed.
 */
#include "capture/RecordingSignToast.h"

#include "overlays/CameraBubblePrefs.h"
#include "overlays/HUDChrome.h"
#include "overlays/HUDPanel.h"
#include "platform/desktop/Announcer.h"

#include <QCursor>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>

#include <algorithm>
#include <cmath>

namespace nuvaro::capture {

using namespace std::chrono_literals;

namespace {

constexpr auto kFrameStep = 16ms;

QRect windowRect(const platform::Geometry& geometry, const QRectF& bottomLeft)
{
    return geometry.toTopLeft(bottomLeft).toRect();
}

} // namespace

// The three functions hold a reference to the registry, so it must outlive this object's use of
// them.
RecordingSignToast::RecordingSignToast(const platform::capture::ScreenRegistry& registry, QObject* parent)
    : RecordingSignToast(Screens{
                             .list = [&registry] { return registry.screens(); },
                             .pointer = [&registry] { return registry.geometry().toBottomLeft(QPointF(QCursor::pos())); },
                             .geometry = [&registry] { return registry.geometry(); },
                         },
                         parent)
{
}

RecordingSignToast::RecordingSignToast(Screens screens, QObject* parent) : QObject(parent), m_screens(std::move(screens))
{
}

RecordingSignToast::~RecordingSignToast()
{
    // Both timers go first, since their callbacks use this object. A pointer whose panel is
    // already gone is null, and deleting null does nothing.
    m_hideWork.cancel();
    m_motion.cancel();
    delete m_panel.data();
    for (const QPointer<overlays::HUDPanel>& leaving : m_leaving)
        delete leaving.data();
}

QEasingCurve RecordingSignToast::revealCurve()
{
    QEasingCurve curve(QEasingCurve::BezierSpline);
    // The 1.3 lifts the curve a little past 1, to about 1.03 two thirds of the way through, so the
    // pill rises slightly beyond its place and settles back.
    curve.addCubicBezierSegment(QPointF(0.32, 1.3), QPointF(0.6, 1.0), QPointF(1, 1));
    return curve;
}

QEasingCurve RecordingSignToast::fadeCurve()
{
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0.33, 0), QPointF(0.67, 1), QPointF(1, 1));
    return curve;
}

std::optional<RecordingSignToast::ScreenInfo> RecordingSignToast::screenFor(const std::optional<QRectF>& near,
                                                                            const std::vector<ScreenInfo>& screens,
                                                                            const QPointF& pointer)
{
    if (near) {
        // A rectangle of no size meets a frame where it lies in it.
        for (const ScreenInfo& screen : screens)
            if (screen.frame.intersects(*near) || screen.frame.contains(near->topLeft()))
                return screen;
    }
    for (const ScreenInfo& screen : screens)
        if (screen.frame.contains(pointer))
            return screen;
    if (screens.empty())
        return std::nullopt;
    return screens.front();
}

QRectF RecordingSignToast::frameFor(const QSizeF& size, const std::optional<QRectF>& near, const ScreenInfo& screen)
{
    const QRectF visible = screen.visibleFrame;
    // The default anchor has no width, so its centre is the middle of the screen. With a visible
    // frame starting at y 0, it spans 28 to 76 and the pill's bottom lands at 76 + 52 = 128.
    const QRectF anchor =
        near.value_or(QRectF(visible.center().x(), visible.y() + kAnchorInset, 0, kAnchorHeight));
    // Bottom-left space: the anchor's top edge is its y plus its height.
    const QRectF placed(anchor.center().x() - size.width() / 2, anchor.y() + anchor.height() + kLift, size.width(),
                        size.height());
    const QRectF inside = overlays::CameraBubblePrefs::clamp(placed, visible);
    // Rounding comes after the clamp: a pill 151 wide centred on 960 starts at 884.5 and is moved
    // to 885.
    return {std::round(inside.x()), std::round(inside.y()), std::round(inside.width()), std::round(inside.height())};
}

// Takes everything down without a fade. orderOut() hides each window at once because deleteLater()
// waits for the event loop. Clearing m_revealed lets the next panel be revealed; m_frame keeps its
// last value.
void RecordingSignToast::removeNow()
{
    m_hideWork.cancel();
    m_motion.cancel();
    // A toast still fading goes at once too: one sign on screen at a time.
    for (const QPointer<overlays::HUDPanel>& leaving : m_leaving) {
        if (leaving) {
            leaving->orderOut();
            leaving->deleteLater();
        }
    }
    m_leaving.clear();
    if (m_panel) {
        m_panel->orderOut();
        m_panel->deleteLater();
    }
    m_panel = nullptr;
    m_label = nullptr;
    m_shownText.clear();
    m_revealed = false;
}

void RecordingSignToast::show(const QString& text, const QString& emoji, const std::optional<QRectF>& near,
                              Excluder excluder)
{
    // This runs before the screen lookup, so the old toast goes even when no monitor is found.
    removeNow();

    const std::vector<ScreenInfo> screens = m_screens.list ? m_screens.list() : std::vector<ScreenInfo>{};
    const QPointF pointer = m_screens.pointer ? m_screens.pointer() : QPointF();
    const std::optional<ScreenInfo> screen = screenFor(near, screens, pointer);
    if (!screen)
        return;

    // One line each: a sign's texts are ours, but nothing in them may break
    // the pill.
    const auto oneLine = [](QString line) {
        for (QChar& c : line)
            if (c.isSpace())
                c = QLatin1Char(' ');
        return line;
    };
    const QString glyph = oneLine(emoji);
    const QString words = oneLine(text);
    const QFont font = overlays::hudFont(14, QFont::DemiBold);
    // The hand emoji (☝ ✌ ✊) also exist as plain glyphs in the UI font,
    // which Qt would pick: the emoji get the colour emoji font of their own.
    QFont emojiFont = font;
    emojiFont.setFamilies({QStringLiteral("Noto Color Emoji")});
    emojiFont.setWeight(QFont::Normal);
    const QFontMetricsF metrics(font);
    const double gap = metrics.horizontalAdvance(QStringLiteral("  "));
    // The gap counts only beside an emoji, as a hidden label takes no room in the row. Widths of
    // 18, 8 and 50.3 add up to 76.3, which is rounded up to 77 and padded to 113.
    const double natural =
        QFontMetricsF(emojiFont).horizontalAdvance(glyph) + (glyph.isEmpty() ? 0 : gap) + metrics.horizontalAdvance(words);
    const QSizeF size(std::ceil(natural) + kPadding, kHeight);
    m_frame = frameFor(size, near, *screen);

    const platform::Geometry geometry = m_screens.geometry ? m_screens.geometry() : platform::Geometry();
    const QRectF start = m_frame.translated(0, -kSlide);
    auto* panel = new overlays::HUDPanel(windowRect(geometry, start),
                                         overlays::HUDPanel::Options{.movable = false, .ignoresMouseEvents = true});
    panel->setRoundedShape(kRadius);
    auto* container = new QWidget;
    QPalette palette = container->palette();
    palette.setColor(QPalette::WindowText, Qt::white);
    container->setPalette(palette);
    auto* emojiLabel = new QLabel(container);
    emojiLabel->setTextFormat(Qt::PlainText);
    emojiLabel->setFont(emojiFont);
    emojiLabel->setText(glyph);
    emojiLabel->setVisible(!glyph.isEmpty());
    auto* label = new QLabel(container);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    label->setText(words);
    label->setAccessibleName(text);
    auto* row = new QHBoxLayout(container);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(int(std::round(gap)));
    row->addStretch();
    row->addWidget(emojiLabel, 0, Qt::AlignVCenter);
    row->addWidget(label, 0, Qt::AlignVCenter);
    row->addStretch();
    auto* outer = new QHBoxLayout(panel);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(overlays::HUDGlass::make(kRadius, container));

    // The window is put up at zero opacity so that the excluder can be given its number while
    // nothing is seen yet.
    panel->setAlphaValue(0);
    panel->orderFront();
    // Set before the reveal step can run: reveal() ignores a panel that is not m_panel.
    m_panel = panel;
    m_label = label;
    m_shownText = glyph.isEmpty() ? words : glyph + QStringLiteral("  ") + words;

    platform::Announcer::announce(label, text);

    // Both pointers are guarded because an excluder may keep the step and run it after the panel
    // or this object has gone.
    const QPointer<RecordingSignToast> self(this);
    const QPointer<overlays::HUDPanel> weakPanel(panel);
    auto revealStep = [self, weakPanel] {
        if (self)
            self->reveal(weakPanel);
    };
    if (excluder)
        excluder(panel->windowNumber(), revealStep);
    else
        revealStep();

    // The excluder may have shown another sign meanwhile: its timing holds.
    if (m_panel != weakPanel)
        return;
    // The time counts from here and not from the reveal, so a reveal that comes 400 ms later
    // leaves 1.1 s. A panel never revealed is taken down by this timer too.
    m_hideWork = platform::Scheduler::current().after(kShown, this, [this] { dismiss(); });
}

void RecordingSignToast::reveal(const QPointer<overlays::HUDPanel>& panel)
{
    // A late reveal of a toast already replaced or gone shows nothing.
    if (!panel || panel != m_panel || m_revealed)
        return;
    m_revealed = true;
    platform::Scheduler& scheduler = platform::Scheduler::current();
    const platform::Geometry geometry = m_screens.geometry ? m_screens.geometry() : platform::Geometry();
    const QRectF from = m_frame.translated(0, -kSlide);
    const QRectF to = m_frame;
    const auto start = scheduler.now();
    const QEasingCurve curve = revealCurve();
    // Progress is read from the clock and not counted in steps, so late ticks skip positions
    // instead of stretching the slide. The last step uses the exact target, not a computed point.
    m_motion = scheduler.every(kFrameStep, panel.data(), [this, panel, &scheduler, geometry, from, to, start, curve] {
        if (!panel)
            return;
        const double t = std::min(1.0, double((scheduler.now() - start).count()) / double(kReveal.count()));
        const double k = curve.valueForProgress(t);
        const QRectF at = from.translated(0, (to.y() - from.y()) * k);
        panel->setGeometry(windowRect(geometry, t >= 1 ? to : at));
        if (t >= 1)
            m_motion.cancel();
    });
    panel->fadeTo(1, kReveal, curve);
}

void RecordingSignToast::dismiss()
{
    m_hideWork.cancel();
    if (!m_panel)
        return;
    // Stopping the slide can leave the panel short of its place, so a revealed one is put on
    // m_frame before it fades. One not yet revealed stays where it was created.
    m_motion.cancel();
    const QPointer<overlays::HUDPanel> leaving = m_panel;
    // A toast dismissed mid-reveal fades from where it is to nowhere.
    if (m_revealed && m_screens.geometry)
        leaving->setGeometry(windowRect(m_screens.geometry(), m_frame));
    m_panel = nullptr;
    m_label = nullptr;
    m_shownText.clear();
    m_revealed = false;
    // Finished fades leave null pointers behind; dropping them here keeps the list from growing
    // with each toast.
    std::erase_if(m_leaving, [](const QPointer<overlays::HUDPanel>& p) { return p.isNull(); });
    m_leaving.push_back(leaving);
    // The callback holds the panel's guarded pointer and not this object, so it does nothing if
    // removeNow() or the destructor has already deleted the panel.
    leaving->fadeTo(0.0, kFade, fadeCurve(), [leaving] {
        if (leaving) {
            leaving->orderOut();
            leaving->deleteLater();
        }
    });
}

} // namespace nuvaro::capture
