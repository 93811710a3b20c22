#pragma once

#include <QObject>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class QMediaPlayer;

namespace nuvaro::platform::media {

// Plays one movie. A remote movie (https, or http on loopback) is read
// through the platform's HTTP client in ranges (HttpRangeDevice), so the
// server's certificate is checked against the system's trust (plus a
// staging deployment's extra CA) before a byte is played: a signed URL is a
// bearer right and never goes to a client that would skip that check. It
// plays as it arrives, a seek fetches only the blocks it needs, and nothing
// of it is written to disk. A local file URL is played as it is.
//
// The player never starts by itself. Main thread only.
class MoviePlayer : public QObject {
    Q_OBJECT
public:
    enum class Status {
        Unknown, // still fetching or opening
        Ready,   // the movie is loaded and can play
        Failed,  // the fetch failed, the medium is invalid, or playing failed
    };
    Q_ENUM(Status)

    // Starts fetching and opening `url` at once.
    explicit MoviePlayer(QUrl url, QObject* parent = nullptr);
    ~MoviePlayer() override;

    Status status() const { return m_status; }
    // The movie's length in seconds, once it is loaded and says one.
    std::optional<double> duration() const;
    // The playback rate: 0 unless playing.
    double rate() const;
    // The current position in seconds (a seek asked for before the movie
    // loaded reads as its target).
    double position() const;

    // Moves to `seconds`; before the movie has loaded, it is done once it
    // has. Not awaited.
    void seek(double seconds);
    void play();
    void pause();
    // Pauses and lets go of the medium; the player stays Unknown or as it
    // was, and plays nothing more.
    void clear();

    // The backend, for a video surface to show. Null after clear().
    QMediaPlayer* backend() const;

    // Picks the media backend that plays our recordings. Qt picks its
    // backend once, when the first player or video surface is made, so a
    // video surface made before any player calls this first.
    static void selectBackend();

Q_SIGNALS:
    // Every change of status().
    void statusChanged(nuvaro::platform::media::MoviePlayer::Status status);

private:
    struct Private;
    void setStatus(Status status);
    void open(const std::function<void(QMediaPlayer&)>& setSource);
    std::unique_ptr<Private> d;
    Status m_status = Status::Unknown;
};

} // namespace nuvaro::platform::media
