#pragma once

#include <QImage>
#include <QWidget>

#include <functional>
#include <optional>

class QGraphicsOpacityEffect;
class QLabel;
class QPropertyAnimation;
class QPushButton;

namespace nuvaro::library {

class LibrarySpinner;
class RecordingsModel;
class RecordingsPlayerView;

// What covers the player until it is ready: black, the selected
// recording's poster when cached, and a spinner while loading or a
// failure box with the model's message and "Try Again" after a failure.
class RecordingsStageCover : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMessageWidth = 320;

    explicit RecordingsStageCover(QWidget* parent = nullptr);

    const std::optional<QImage>& poster() const { return m_poster; }
    void setPoster(std::optional<QImage> poster);

    QWidget* spinnerDisc() const { return m_disc; }
    LibrarySpinner* spinner() const { return m_spinner; }
    QWidget* failureBox() const { return m_failure; }
    QLabel* failureMessage() const { return m_message; }
    QPushButton* retryButton() const { return m_retry; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<QImage> m_poster;
    QWidget* m_disc = nullptr;
    LibrarySpinner* m_spinner = nullptr;
    QWidget* m_failure = nullptr;
    QLabel* m_message = nullptr;
    QPushButton* m_retry = nullptr;
};

// The stage of the recordings section: the selected recording's player on
// black, in a rounded frame that fills what its container gives it, under a
// cover (see RecordingsStageCover) until the model's stage is ready. The
// cover fades in and out over 0.25 s (at once with reduce motion on) and
// leaves the layout once the stage is ready, so only the player draws
// during playback. It never starts, pauses or seeks playback itself; "Try
// Again" asks the model to prepare the player again. Main thread only.
class RecordingsStage : public QWidget {
    Q_OBJECT
public:
    static constexpr int kRadius = 12;
    static constexpr int kFadeMs = 250;

    explicit RecordingsStage(RecordingsModel& model, QWidget* parent = nullptr);

    // Whether to animate; the desktop's reduce-motion setting by default.
    std::function<bool()> reduceMotion;

    RecordingsPlayerView* playerView() const { return m_playerView; }
    RecordingsStageCover* cover() const { return m_cover; }
    // True while the cover is meant to be seen (it may still be fading in).
    bool coverShown() const { return m_coverShown; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void syncStage(bool animated);
    void syncPlayer();
    void syncPoster();

    RecordingsModel& m_model;
    RecordingsPlayerView* m_playerView = nullptr;
    RecordingsStageCover* m_cover = nullptr;
    QGraphicsOpacityEffect* m_fade = nullptr;
    QPropertyAnimation* m_fadeAnimation = nullptr;
    bool m_coverShown = true;
};

} // namespace nuvaro::library
