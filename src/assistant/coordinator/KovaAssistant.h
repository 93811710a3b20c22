#pragma once

#include "assistant/KovaMessage.h"

#include <QObject>
#include <QPointF>
#include <QRectF>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace nuvaro::platform {
class Defaults;
class ReduceMotion;
namespace capture {
class ScreenRegistry;
}
} // namespace nuvaro::platform

namespace nuvaro::assistant {

class KovaAgentLink;
class KovaExperience;
class KovaGreeting;
class KovaOrbPanel;
class KovaWavesPanel;

// The one object through which the application reaches the voice
// assistant. It owns the orb, the waves beneath it, the bar and tiles (made
// on first need) and the greeting, and decides what opening, closing,
// waking and hiding mean for all of them together; it bridges the assistant
// into Spatial Mode through hooks the application installs.
//
// The wake sequence: the orb pulses, the engine connects, the greeting
// plays, then the microphone opens. Every interruption (close, yield, leaving
// Spatial Mode) moves wakeGeneration on, so a greeting that ends later never
// opens the microphone. Main thread only.
class KovaAssistant final : public QObject {
    Q_OBJECT
public:
    using TokenProvider = std::function<QCoro::Task<std::optional<QString>>()>;
    static constexpr double kOrbSide = 64;
    static const QString kVisibleKey;

    // The instance of the application (on KovaEngine::shared()), made on
    // first use.
    static KovaAssistant& shared();

    // `defaults`, `screens` and `reduceMotion` are the process's when null.
    KovaAssistant(KovaAgentLink& agent, TokenProvider accessToken, platform::Defaults* defaults = nullptr,
                  const platform::capture::ScreenRegistry* screens = nullptr,
                  platform::ReduceMotion* reduceMotion = nullptr, QObject* parent = nullptr);
    ~KovaAssistant() override;

    // Installed by the application.
    std::function<void(const QUrl&)> openInMain;
    // Links leave the application here (the shell's openExternally).
    std::function<bool(const QUrl&)> openExternal;
    // Spatial Mode hooks.
    std::function<void()> onWillListen;
    std::function<void(const KovaMessage&)> onSpaceMessage;
    std::function<void(bool)> onSpaceVoice;
    std::function<void()> onSpaceMicUnavailable;
    std::function<void(bool toggle)> spaceInput;
    std::function<bool()> spaceTurnOpen;
    std::function<void()> onOpenLinkInSpace;

    bool orbVisible() const { return m_orbVisible; }
    void setOrbVisible(bool visible);
    bool isListening() const;
    bool isOpen() const;
    bool inSpace() const { return m_inSpace; }
    bool greetingActive() const { return m_greetingActive; }
    quint64 wakeGeneration() const { return m_wakeGeneration; }

    void restore();
    void open(bool voice);
    void close();
    void toggle();
    void wake();
    void yieldMicrophone();
    void toggleVoiceInSpace();
    void enterSpace(const QPointF& orbAt);
    void exitSpace();
    void openLink(const QUrl& url);

    KovaOrbPanel& orb() { return *m_orb; }
    KovaWavesPanel& waves() { return *m_waves; }
    KovaGreeting& greeting() { return *m_greeting; }
    KovaExperience& experience();

Q_SIGNALS:
    void orbVisibleChanged(bool visible);

private:
    QCoro::Task<void> greetThenListen(quint64 generation);
    void updateWaves();
    void spaceVoiceChanged();
    void setLevels(int orb, int others);

    KovaAgentLink& m_agent;
    platform::Defaults& m_defaults;
    const platform::capture::ScreenRegistry* m_screens;
    platform::ReduceMotion* m_reduceMotion;
    bool m_orbVisible = false;
    std::unique_ptr<KovaOrbPanel> m_orb;
    std::unique_ptr<KovaWavesPanel> m_waves;
    std::unique_ptr<KovaGreeting> m_greeting;
    std::unique_ptr<KovaExperience> m_experience;
    double m_kova = 0;
    double m_user = 0;
    bool m_thinking = false;
    double m_greetingLevel = 0;
    bool m_inSpace = false;
    bool m_spaceStartedListening = false;
    quint64 m_wakeGeneration = 0;
    bool m_greetingActive = false;
    bool m_lastSpaceVoice = false;
};

} // namespace nuvaro::assistant
