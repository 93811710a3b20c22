#include "platform/media/MoviePlayer.h"

#include "platform/net/HttpRangeDevice.h"

#include <QAudioOutput>
#include <QMediaPlayer>
#include <QPointer>

namespace nuvaro::platform::media {
namespace {

QtMessageHandler gPreviousHandler = nullptr;

// Qt 6.4's FFmpeg backend prints its codec listing (">>>> listing codecs")
// and, once it decodes onto a video surface, its search for a hardware
// decoder ("Checking HW acceleration...") as uncategorised debug output that
// no logging rule can turn off.
bool isBackendChatter(const QString& message)
{
    static const QLatin1String prefixes[] = {
        QLatin1String(">>>>"), QLatin1String("Checking HW"), QLatin1String("Could not create hw context"),
        QLatin1String("No HW accelerators"), QLatin1String("Using above hw context")};
    const QString trimmed = message.trimmed();
    for (const QLatin1String& prefix : prefixes) {
        if (trimmed.startsWith(prefix))
            return true;
    }
    return false;
}

void dropBackendChatter(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtDebugMsg && isBackendChatter(message))
        return;
    if (gPreviousHandler)
        gPreviousHandler(type, context, message);
    else
        qt_message_output(type, context, message);
}

// Debian's GStreamer set lacks an MP4 demuxer, and FFmpeg's backend is the
// one that reads our recordings. It is picked once, before the first player
// makes Qt choose; a backend set in the environment is kept.
void chooseBackend()
{
    static const bool chosen = [] {
        if (qEnvironmentVariableIsEmpty("QT_MEDIA_BACKEND"))
            qputenv("QT_MEDIA_BACKEND", "ffmpeg");
        gPreviousHandler = qInstallMessageHandler(dropBackendChatter);
        return true;
    }();
    Q_UNUSED(chosen);
}

} // namespace

struct MoviePlayer::Private {
    QPointer<QMediaPlayer> player;
    QAudioOutput* audio = nullptr;
    // A remote movie's bytes; outlives the player, which reads it from its
    // own threads.
    std::unique_ptr<HttpRangeDevice> remote;
    std::optional<double> pendingSeek;
    bool cleared = false;
};

MoviePlayer::MoviePlayer(QUrl url, QObject* parent) : QObject(parent), d(std::make_unique<Private>())
{
    chooseBackend();
    if (url.isLocalFile()) {
        open([url](QMediaPlayer& player) { player.setSource(url); });
        return;
    }
    d->remote = std::make_unique<HttpRangeDevice>(std::move(url));
    connect(d->remote.get(), &HttpRangeDevice::opened, this, [this](bool ok) {
        if (d->cleared)
            return;
        if (!ok) {
            setStatus(Status::Failed);
            return;
        }
        // No URL goes with the device: a signed URL is for our HTTP client
        // alone, and the backend finds the format from the bytes.
        open([this](QMediaPlayer& player) { player.setSourceDevice(d->remote.get()); });
    });
    d->remote->start();
}

MoviePlayer::~MoviePlayer()
{
    // A demuxer waiting for a block would hold the player's stop up.
    if (d->remote)
        d->remote->abort();
    if (d->player) {
        d->player->stop();
        delete d->player;
    }
    d->remote.reset();
}

void MoviePlayer::open(const std::function<void(QMediaPlayer&)>& setSource)
{
    auto* player = new QMediaPlayer(this);
    d->player = player;
    connect(player, &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus status) {
        switch (status) {
        case QMediaPlayer::LoadedMedia:
        case QMediaPlayer::BufferingMedia:
        case QMediaPlayer::BufferedMedia:
            // FFmpeg's backend calls bytes it can open but finds no stream in
            // loaded; a medium with nothing to play is no movie.
            if (!d->player->hasVideo() && !d->player->hasAudio()) {
                setStatus(Status::Failed);
                break;
            }
            if (d->pendingSeek) {
                d->player->setPosition(qint64(*d->pendingSeek * 1000));
                d->pendingSeek.reset();
            }
            setStatus(Status::Ready);
            break;
        case QMediaPlayer::InvalidMedia:
            setStatus(Status::Failed);
            break;
        default:
            break;
        }
    });
    connect(player, &QMediaPlayer::errorOccurred, this, [this](QMediaPlayer::Error error) {
        if (error != QMediaPlayer::NoError)
            setStatus(Status::Failed);
    });
    setSource(*player);
}

void MoviePlayer::setStatus(Status status)
{
    if (m_status == status || d->cleared)
        return;
    m_status = status;
    Q_EMIT statusChanged(status);
}

std::optional<double> MoviePlayer::duration() const
{
    if (!d->player || m_status != Status::Ready || d->player->duration() <= 0)
        return std::nullopt;
    return d->player->duration() / 1000.0;
}

double MoviePlayer::rate() const
{
    if (!d->player || d->player->playbackState() != QMediaPlayer::PlayingState)
        return 0;
    return d->player->playbackRate();
}

double MoviePlayer::position() const
{
    if (d->pendingSeek)
        return *d->pendingSeek;
    return d->player ? d->player->position() / 1000.0 : 0;
}

void MoviePlayer::seek(double seconds)
{
    if (d->player && m_status == Status::Ready)
        d->player->setPosition(qint64(seconds * 1000));
    else
        d->pendingSeek = seconds;
}

void MoviePlayer::play()
{
    if (!d->player)
        return;
    if (!d->audio) {
        d->audio = new QAudioOutput(this);
        d->player->setAudioOutput(d->audio);
    }
    d->player->play();
}

void MoviePlayer::pause()
{
    if (d->player)
        d->player->pause();
}

void MoviePlayer::clear()
{
    d->cleared = true;
    // The reader first, as in the destructor: a demuxer waiting for a block
    // would hold the player's letting go of its source up.
    if (d->remote)
        d->remote->abort();
    if (d->player) {
        d->player->pause();
        d->player->setSource(QUrl());
    }
}

void MoviePlayer::selectBackend() { chooseBackend(); }

QMediaPlayer* MoviePlayer::backend() const { return d->cleared ? nullptr : d->player.data(); }

} // namespace nuvaro::platform::media
