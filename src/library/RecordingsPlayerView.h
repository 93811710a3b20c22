#pragma once

#include "platform/media/MoviePlayer.h"

#include <QPointer>
#include <QWidget>

class QLabel;
class QMediaPlayer;
class QSlider;
class QToolButton;
class QVideoWidget;

namespace nuvaro::library {

// Shows the model's player: the whole picture, letter-boxed on black, with
// inline controls under it (play and pause, the position slider, the times
// and the full-screen toggle). The model owns the player; the view only
// attaches its video surface, and attaches again only when it is given
// another player object, so re-showing the same player never disturbs its
// playback. A player whose movie is still being fetched is attached as soon
// as it has one to show. Main thread only.
class RecordingsPlayerView : public QWidget {
    Q_OBJECT
public:
    explicit RecordingsPlayerView(QWidget* parent = nullptr);
    // Detaches the player.
    ~RecordingsPlayerView() override;

    platform::media::MoviePlayer* player() const { return m_player; }
    // Shows `player` (null detaches); the same object does nothing.
    void setPlayer(platform::media::MoviePlayer* player);

    QVideoWidget* videoWidget() const { return m_video; }
    QToolButton* playButton() const { return m_play; }
    QSlider* positionSlider() const { return m_slider; }
    QLabel* timeLabel() const { return m_time; }
    QToolButton* fullScreenButton() const { return m_fullScreen; }
    // How many times a player was attached (tests).
    int attachCount() const { return m_attachCount; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void attachBackend();
    void detach();
    void syncControls();

    QPointer<platform::media::MoviePlayer> m_player;
    QPointer<QMediaPlayer> m_backend;
    QVideoWidget* m_video = nullptr;
    QWidget* m_controls = nullptr;
    QToolButton* m_play = nullptr;
    QSlider* m_slider = nullptr;
    QLabel* m_time = nullptr;
    QToolButton* m_fullScreen = nullptr;
    bool m_sliderHeld = false;
    int m_attachCount = 0;
};

} // namespace nuvaro::library
