/*
 * Counts down on the scheduler and draws each number on a round panel that ignores the mouse.
 * run() shows the first digit at once and starts a task repeating each second; its ticks lower
 * m_remaining and call showDigit() until zero, when dismiss() clears up and the completion runs.
 * showDigit() restarts the one spring animator, whose values become the scale that Digit paints
 * with. The sound switch and the player are file-wide, so a change reaches every overlay.
 */
#include "overlays/CountdownOverlay.h"

#include "overlays/HUDChrome.h"
#include "overlays/HUDPanel.h"
#include "overlays/SpringAnimator.h"
#include "platform/desktop/HapticFeedback.h"
#include "status/CaptureSounds.h"

#include <QPainter>
#include <QVBoxLayout>

#include <cmath>

using namespace std::chrono_literals;

namespace nuvaro::overlays {

namespace {

bool g_soundsEnabled = true;
// Not owned here; null makes showDigit() fall back to the shared player.
status::CaptureSoundPlayer* g_soundPlayer = nullptr;

constexpr double kTickVolume = 0.25;
// Serves as the animator's start value and as the scale showDigit() sets by hand; if the two
// differed, the digit would jump as its pop begins.
constexpr double kPopFrom = 0.6;
// The digit's box inside the disc (symmetric, so the same from either corner).
const QRect kDigitBox(0, 42, CountdownOverlay::kDiameter, 116);

} // namespace

// The digit, drawn scaled about its box's centre (the pop).
class CountdownOverlay::Digit final : public QWidget {
public:
    explicit Digit(QWidget* parent) : QWidget(parent)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        QFont font = this->font();
        font.setPixelSize(96);
        font.setBold(true);
        setFont(font);
    }

    QString text;
    double scale = 1;

protected:
    void paintEvent(QPaintEvent*) override
    {
        if (text.isEmpty())
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::TextAntialiasing);
        // QRectF gives the true middle, (100, 58) for the 200 × 116 box; the integer
        // QRect::center() would give (99, 57).
        const QPointF centre = QRectF(rect()).center();
        // Moving the centre to the origin and back keeps it fixed while scaling; without this the
        // digit would shrink towards the top-left corner. At scale 0.6 the box's left edge lands
        // at 100 − 0.6 × 100 = 40.
        painter.translate(centre);
        painter.scale(scale, scale);
        painter.translate(-centre);
        painter.setPen(Qt::white);
        painter.setFont(font());
        painter.drawText(rect(), Qt::AlignCenter, text);
    }
};

CountdownOverlay::CountdownOverlay(const platform::capture::ScreenInfo& screen, std::optional<QRectF> centeredOn,
                                   const platform::Geometry& geometry, QObject* parent)
    : QObject(parent)
{
    // A rectangle of no numbers has no middle: the screen's is used.
    const bool usable = centeredOn && std::isfinite(centeredOn->center().x()) && std::isfinite(centeredOn->center().y());
    // Both candidate centres are in bottom-left space, while the panel's rectangle is built in
    // top-left space.
    const QPointF centre = geometry.toTopLeft(usable ? centeredOn->center() : screen.frame.center());
    const QRectF disc(centre.x() - kDiameter / 2.0, centre.y() - kDiameter / 2.0, kDiameter, kDiameter);
    m_panel = std::make_unique<HUDPanel>(disc.toRect(),
                                         HUDPanel::Options{.movable = false,
                                                           .ignoresMouseEvents = true,
                                                           .level = static_cast<int>(platform::WindowLevel::Overlay)});
    m_panel->setRoundedShape(kDiameter / 2.0);
    auto* surface = new HUDSurface(kDiameter / 2.0, 0.78, m_panel.get());
    auto* layout = new QVBoxLayout(m_panel.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(surface);
    m_digit = new Digit(surface);
    m_digit->setGeometry(kDigitBox);

    m_pop = new SpringAnimator(SpringAnimator::Spring{.stiffness = 220, .damping = 12}, this);
    m_pop->setStartValue(kPopFrom);
    m_pop->setEndValue(1.0);
    // The animator only produces numbers; this copies each one into the digit and asks for a
    // repaint.
    connect(m_pop, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_digit->scale = value.toDouble();
        m_digit->update();
    });
}

CountdownOverlay::~CountdownOverlay() { m_timer.cancel(); }

bool CountdownOverlay::soundsEnabled() { return g_soundsEnabled; }
void CountdownOverlay::setSoundsEnabled(bool enabled) { g_soundsEnabled = enabled; }
void CountdownOverlay::setSoundPlayer(status::CaptureSoundPlayer* player) { g_soundPlayer = player; }

QString CountdownOverlay::digit() const { return m_digit->text; }
double CountdownOverlay::digitScale() const { return m_digit->scale; }

void CountdownOverlay::run(int seconds, std::function<void()> completion)
{
    platform::Scheduler& scheduler = platform::Scheduler::current();
    if (seconds < 1) {
        // No owner: the completion comes even if the overlay is dismissed
        // or gone by then.
        scheduler.after(0ms, nullptr, [completion = std::move(completion)] {
            // Calling an empty std::function would throw, so a run without a completion is allowed
            // for here and at the end of the count.
            if (completion)
                completion();
        });
        return;
    }
    // A second run() replaces the count in progress, whose completion then never comes.
    m_timer.cancel();
    m_panel->orderFront();
    m_remaining = seconds;
    // Shown before the timer starts, since the first tick comes a second later: run(3) shows 3 at
    // once, 2 after one second, 1 after two, and completes after three.
    showDigit(seconds);
    m_timer = scheduler.every(1s, this, [this, completion = std::move(completion)] {
        --m_remaining;
        if (m_remaining > 0) {
            showDigit(m_remaining);
            return;
        }
        // dismiss() drops this task (and the completion it holds): keep a copy.
        const std::function<void()> done = completion;
        // Comes before the completion, so that code runs with the disc hidden and isCounting()
        // false. From here on only the local copy is used, not the task's captures.
        dismiss();
        if (done)
            done();
    });
}

void CountdownOverlay::dismiss()
{
    m_timer.cancel();
    m_timer = {};
    m_pop->stop();
    m_panel->orderOut();
}

void CountdownOverlay::showDigit(int n)
{
    m_digit->text = QString::number(n);
    // A new pop replaces the previous digit's.
    m_pop->stop();
    // Set by hand so that a paint before the animator's first value already shows the new digit
    // small, not at the scale the last one reached.
    m_digit->scale = kPopFrom;
    m_digit->update();
    m_pop->start();
    // Outside the sound check below: a muted count still taps.
    platform::HapticFeedback::current().perform(platform::HapticFeedback::Pattern::Generic);
    if (g_soundsEnabled) {
        status::CaptureSoundPlayer& player = g_soundPlayer ? *g_soundPlayer : status::CaptureSoundPlayer::shared();
        player.play(status::CaptureSound::Tink, kTickVolume);
    }
}

} // namespace nuvaro::overlays
