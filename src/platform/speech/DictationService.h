#pragma once

#include "platform/audio/AudioCapture.h"
#include "platform/speech/SpeechRecognizer.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace nuvaro::platform::input {
class InputInjector;
class WindowControl;
} // namespace nuvaro::platform::input

namespace nuvaro::platform::speech {

// Dictation into any window. X11 desktops have no dictation of their own,
// so this is ours: a session listens to the microphone, recognises on the
// device (SpeechRecognizer; no audio or text leaves the machine), and types
// each final hypothesis into the window it was started for, which it
// activates first (synthetic keys, InputInjector::typeText; utterances after
// the first are preceded by a space). Words are typed only while that window
// has the focus (_NET_ACTIVE_WINDOW): while another has it, the session is
// paused and finished utterances wait, typed in order once the focus is back;
// after Options::awayLimit away, or when the window is gone, the session
// ends (waiting words are dropped) instead of typing into whatever has the
// focus.
//
// One session runs at a time: asking again while one runs stops it, as a
// second press on a dictation menu item would. Stopping releases the
// microphone; words of an utterance still being spoken are typed then.
//
// The recogniser is loaded on the first session (most of a second) and kept
// for the next ones. Main thread only; audio is recognised on the capture's
// own thread and the hypotheses come back to the main thread.
class DictationService final : public QObject {
    Q_OBJECT
public:
    struct Options {
        // The sound server and the source to listen to.
        audio::AudioServer server;
        QString source = audio::AudioCapture::kDefaultInput;
        // Loads the recogniser (by default the stock English model with its
        // cut-down dictionary).
        std::function<Result<std::unique_ptr<SpeechRecognizer>, SpeechError>()> loadRecognizer;
        // How long the focus may be elsewhere before the session ends.
        std::chrono::milliseconds awayLimit{10000};
    };

    // The process's service over the shared injector and the default
    // microphone, made on first use (needs a QCoreApplication).
    static DictationService& shared();

    DictationService(input::InputInjector& input, Options options, QObject* parent = nullptr);
    ~DictationService() override;

    // The dictation action aimed at `window` of process `pid`: starts a
    // session there, or stops the one running. Answers the application's
    // name (applicationName()) either way; none when no session could start
    // (the window is gone, no microphone, no recogniser, no synthetic input),
    // with the reason in lastError().
    std::optional<QString> toggle(std::int64_t pid, std::uint32_t window);
    bool isRunning() const { return m_capture != nullptr; }
    // Ends the session, if any.
    void stop();
    // Why the last start failed, for the log; empty after a start.
    QString lastError() const { return m_lastError; }
    // Utterances heard while the window lacked the focus, waiting for it.
    qsizetype waitingUtterances() const { return qsizetype(m_waiting.size()); }

    // The name of the application owning `window`: this application's own
    // ("Nuvaro") for a window of `pid` == ours, else the Name of the desktop
    // entry that its WM_CLASS names (StartupWMClass, else the entry's file
    // name), else the class itself, else "app". Shown on one line: control
    // characters become spaces, format characters go, a long name is cut.
    static QString applicationName(std::int64_t pid, std::uint32_t window);
    // The same for a known class (the class part of WM_CLASS).
    static QString applicationNameForClass(const QString& windowClass);

Q_SIGNALS:
    // Every hypothesis of the running session, as the recogniser reported
    // it; finals after they were typed.
    void hypothesis(const nuvaro::platform::speech::SpeechHypothesis& hypothesis);
    // A session started or ended (by stop(), a second toggle, or the
    // microphone going away).
    void runningChanged(bool running);

private:
    void deliver(int session, std::uint32_t window, const std::vector<SpeechHypothesis>& hypotheses);
    // Types what waits while the window has the focus; ends the session
    // when it was away too long. Runs on a timer while a session runs.
    void checkFocus();
    bool hasFocus(std::uint32_t window);
    void type(int session, const SpeechHypothesis& hypothesis);

    input::InputInjector& m_input;
    std::unique_ptr<input::WindowControl> m_windows;
    Options m_options;
    std::shared_ptr<SpeechRecognizer> m_recognizer;
    std::unique_ptr<audio::AudioCapture> m_capture;
    int m_session = 0;
    std::uint32_t m_window = 0;
    int m_typedSession = -1;
    QString m_lastError;
    // Final utterances of the running session that wait for the focus.
    std::vector<SpeechHypothesis> m_waiting;
    QTimer* m_focusTimer = nullptr;
    QElapsedTimer m_away; // running while the focus is elsewhere
};

} // namespace nuvaro::platform::speech
