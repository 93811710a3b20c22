/*
 * Puts a movie player's picture on a video widget and keeps a row of controls in step with it. The
 * player and its QMediaPlayer backend are tracked apart, because the backend can be missing at
 * first or change while the player stays the same. Status, position, duration and playback signals
 * all lead to one function that redraws the controls from the player's present state, while clicks
 * and slider moves go straight to the player. Both pointers are weak, so the player may be
 * destroyed while it is still attached.
 */
#include "library/RecordingsPlayerView.h"

#include "library/RecordingsFormat.h"
#include "status/Symbols.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMediaPlayer>
#include <QPainter>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVideoWidget>

namespace nuvaro::library {

namespace {

constexpr int kControlIcon = 16;

QIcon whiteSymbol(const QString& name, qreal ratio)
{
    return QIcon(status::symbolPixmap(name, kControlIcon, Qt::white, ratio));
}

} // namespace

RecordingsPlayerView::RecordingsPlayerView(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    platform::media::MoviePlayer::selectBackend();
    m_video = new QVideoWidget(this);
    // The whole picture, letter-boxed.
    m_video->setAspectRatioMode(Qt::KeepAspectRatio);
    layout->addWidget(m_video, 1);

    m_controls = new QWidget(this);
    m_controls->setStyleSheet(QStringLiteral(
        "QToolButton { border: none; padding: 4px; }"
        "QLabel { color: rgba(255,255,255,0.85); }"));
    auto* bar = new QHBoxLayout(m_controls);
    bar->setContentsMargins(10, 4, 10, 6);
    bar->setSpacing(8);
    m_play = new QToolButton(m_controls);
    m_play->setAccessibleName(tr("Play"));
    m_play->setIconSize(QSize(kControlIcon, kControlIcon));
    m_slider = new QSlider(Qt::Horizontal, m_controls);
    m_slider->setAccessibleName(tr("Position"));
    m_slider->setRange(0, 0);
    m_time = new QLabel(m_controls);
    m_time->setTextFormat(Qt::PlainText);
    QFont digits = m_time->font();
    digits.setStyleHint(QFont::Monospace);
    digits.setFamily(QStringLiteral("monospace"));
    m_time->setFont(digits);
    m_fullScreen = new QToolButton(m_controls);
    m_fullScreen->setAccessibleName(tr("Full Screen"));
    m_fullScreen->setToolTip(tr("Full Screen"));
    m_fullScreen->setIconSize(QSize(kControlIcon, kControlIcon));
    m_fullScreen->setIcon(whiteSymbol(QStringLiteral("arrow.up.left.and.arrow.down.right"), devicePixelRatioF()));
    bar->addWidget(m_play);
    bar->addWidget(m_slider, 1);
    bar->addWidget(m_time);
    bar->addWidget(m_fullScreen);
    layout->addWidget(m_controls);

    connect(m_play, &QToolButton::clicked, this, [this] {
        if (!m_player)
            return;
        // The rate, not a flag kept here, decides between pause and play, so the button follows
        // playback that was started or stopped elsewhere.
        if (m_player->rate() > 0)
            m_player->pause();
        else
            m_player->play();
    });
    connect(m_slider, &QSlider::sliderPressed, this, [this] { m_sliderHeld = true; });
    // The slider counts milliseconds and the player seconds: a release at 12500 seeks to 12.5.
    // Ending the hold lets syncControls() move the handle again.
    connect(m_slider, &QSlider::sliderReleased, this, [this] {
        m_sliderHeld = false;
        if (m_player)
            m_player->seek(m_slider->value() / 1000.0);
    });
    // This signal arrives before the slider adopts its new value, so sliderPosition() holds the
    // target while value() is still the old one.
    connect(m_slider, &QSlider::actionTriggered, this, [this](int action) {
        // Clicks on the groove and arrow keys; dragging seeks on release.
        if (action != QAbstractSlider::SliderMove && m_player)
            m_player->seek(m_slider->sliderPosition() / 1000.0);
    });
    connect(m_fullScreen, &QToolButton::clicked, this, [this] { m_video->setFullScreen(!m_video->isFullScreen()); });
    syncControls();
}

// The video widget is a child that the base destructor deletes later, so here it still exists and
// can be taken off the backend.
RecordingsPlayerView::~RecordingsPlayerView() { detach(); }

void RecordingsPlayerView::setPlayer(platform::media::MoviePlayer* player)
{
    if (player == m_player.data())
        return;
    detach();
    m_player = player;
    if (m_player) {
        ++m_attachCount;
        // A backend may turn up with any status change, so it is looked up each time;
        // attachBackend() returns early when it is the one already in use.
        connect(m_player, &platform::media::MoviePlayer::statusChanged, this, [this] {
            attachBackend();
            syncControls();
        });
        // QPointers to the player are already null when this signal arrives, so syncControls()
        // shows the disabled state with zero times.
        connect(m_player, &QObject::destroyed, this, [this] {
            m_backend = nullptr;
            syncControls();
        });
        attachBackend();
    }
    syncControls();
}

void RecordingsPlayerView::attachBackend()
{
    QMediaPlayer* backend = m_player ? m_player->backend() : nullptr;
    if (backend == m_backend.data())
        return;
    // The old backend's output is cleared only while it is still this widget; an output that was
    // set to something else since is left alone.
    if (m_backend && m_backend->videoOutput() == m_video)
        m_backend->setVideoOutput(nullptr);
    m_backend = backend;
    if (!m_backend)
        return;
    m_backend->setVideoOutput(m_video);
    connect(m_backend, &QMediaPlayer::positionChanged, this, &RecordingsPlayerView::syncControls);
    connect(m_backend, &QMediaPlayer::durationChanged, this, &RecordingsPlayerView::syncControls);
    connect(m_backend, &QMediaPlayer::playbackStateChanged, this, &RecordingsPlayerView::syncControls);
}

// Signals are cut before the output is cleared, so nothing the old backend emits in response
// reaches syncControls(). With nothing attached this has no effect.
void RecordingsPlayerView::detach()
{
    if (m_backend) {
        disconnect(m_backend, nullptr, this, nullptr);
        if (m_backend->videoOutput() == m_video)
            m_backend->setVideoOutput(nullptr);
    }
    if (m_player)
        disconnect(m_player, nullptr, this, nullptr);
    m_backend = nullptr;
    m_player = nullptr;
}

// Recomputes every control from the player. Without a ready player the buttons for playback and
// position are disabled and both times count as zero.
void RecordingsPlayerView::syncControls()
{
    const bool ready = m_player && m_player->status() == platform::media::MoviePlayer::Status::Ready;
    const bool playing = ready && m_player->rate() > 0;
    m_play->setEnabled(ready);
    m_slider->setEnabled(ready);
    m_play->setIcon(whiteSymbol(playing ? QStringLiteral("pause.fill") : QStringLiteral("play.fill"), devicePixelRatioF()));
    m_play->setAccessibleName(playing ? tr("Pause") : tr("Play"));
    m_play->setToolTip(playing ? tr("Pause") : tr("Play"));
    const double length = ready ? m_player->duration().value_or(0) : 0;
    const double at = ready ? m_player->position() : 0;
    // The range comes before the value, because setValue() clamps to it: a movie of 83.5 s at
    // 12.25 s gives a range of 0 to 83500 and a value of 12250.
    m_slider->setRange(0, int(length * 1000));
    // While the handle is held, playback must not pull it away from the pointer. Following
    // playback causes no seek either, since setValue() does not emit actionTriggered.
    if (!m_sliderHeld)
        m_slider->setValue(int(at * 1000));
    m_time->setText(RecordingsFormat::duration(at) + QStringLiteral(" / ") + RecordingsFormat::duration(length));
}

// The black also lies behind the controls, whose icons are white and whose label text is nearly
// so.
void RecordingsPlayerView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
}

} // namespace nuvaro::library
