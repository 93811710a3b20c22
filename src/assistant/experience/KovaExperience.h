#pragma once

#include "assistant/KovaAgentLink.h"
#include "assistant/KovaMessage.h"
#include "assistant/experience/KovaExperienceRules.h"
#include "platform/Scheduler.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QSet>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace nuvaro::platform {
class ReduceMotion;
namespace capture {
class ScreenRegistry;
}
} // namespace nuvaro::platform

namespace nuvaro::assistant {

class ConversationTile;
class GlassPanel;
class KovaBarPanel;
class KovaTile;

// The assistant's on-screen face: the input bar and at most four tiles
// beside the orb. It takes every message of the agent (re-posted to the
// event loop), keeps the microphone's state, turns messages into bar texts
// and tiles, lays the column out beside the orb on its screen
// (KovaExperienceRules), moves and fades the panels (on the Scheduler; at
// once without a compositing manager or under reduce motion) and acts on a
// few spoken commands itself (closing tiles, opening the n-th result).
// While its owner says so (routesToSpace) messages go to Spatial Mode
// instead of the tiles.
//
// It reaches the agent only through `agent`, which outlives it. Callbacks
// handed to panels, buttons and tasks hold the experience and the tiles
// weakly. Link clicks and opened results go to openLink, never opened
// here. Main thread only.
class KovaExperience final : public QObject {
    Q_OBJECT
public:
    // `screens` (bottom-left frames, primary first) and `reduceMotion` are
    // the process's when null.
    explicit KovaExperience(KovaAgentLink& agent, const platform::capture::ScreenRegistry* screens = nullptr,
                            platform::ReduceMotion* reduceMotion = nullptr, QObject* parent = nullptr);
    ~KovaExperience() override;

    // The owner's callbacks.
    std::function<void(const QUrl&)> openLink;
    std::function<void()> onClose;
    std::function<void(double kova, double user, bool thinking)> onActivity;
    std::function<void()> willStartMic;
    std::function<void(bool listening)> onListeningChange;
    std::function<void()> onMicUnavailable;
    std::function<void(const KovaMessage&)> observe;
    std::function<bool()> routesToSpace;
    std::function<void(const KovaMessage&)> spaceSink;

    // The bar's and every tile's window level (AssistantFloat at first).
    int level() const { return m_level; }
    void setLevel(int level);
    bool resumeMic() const { return m_resumeMic; }
    void setResumeMic(bool resume) { m_resumeMic = resume; }

    // `below` is the orb's frame (bottom-left points).
    void show(const QRectF& below, bool voice, bool resume = true);
    void hide(bool resume = true);
    void reposition(const QRectF& below);
    void listen();
    void stopListening();
    void connect();
    void enterSpace();
    void exitSpace();
    void orderFront();

    bool isVisible() const;
    bool isListening() const { return m_micOn || m_micWanted; }
    bool inSpace() const { return m_inSpace; }
    bool stacksUp() const { return m_stacksUp; }

    // What shows (for the owner's tests and views).
    KovaBarPanel* bar() const { return m_bar; }
    QList<KovaTile*> tiles() const;

    // The web app's personal page and root.
    static QUrl personalPage();
    static QUrl webAppRoot();

    static constexpr std::chrono::milliseconds kLayoutDuration{280};
    static constexpr std::chrono::milliseconds kAppearDuration{320};
    static constexpr std::chrono::milliseconds kFadeDuration{180};
    static constexpr std::chrono::milliseconds kConfirmedDismissal{2500};

private:
    void receive(const KovaMessage& message);
    void bookkeeping(const KovaMessage& message);
    void present(const KovaMessage& message);
    void presentStatus(KovaStatus status);
    void presentTranscript(const message::Transcript& transcript);
    void setStatus(std::optional<QString> status);
    void activity();

    ConversationTile* tileFor(const QString& streamId);
    ConversationTile* newReplyTile(std::optional<QString> user);
    void add(KovaTile* tile);
    void dismiss(KovaTile* tile);
    void dismissAll();
    bool runVoiceCommand(const QString& text);
    void open(const QUrl& url);
    void openItem(const KovaResults::Item& item);
    void addNotice(const QString& title, const QString& body, std::optional<QUrl> link);

    void makeBar();
    void submit(const QString& text);
    void toggleMic();
    void requestMic(bool on);
    void listeningChanged();

    void layout(bool animated);
    void place(GlassPanel* panel, const QRectF& frame, bool animated);
    void moveTo(GlassPanel* panel, const QRectF& frame, std::chrono::milliseconds duration);
    void animateIn(GlassPanel* panel);
    void stopMove(const QObject* panel);
    bool reduced() const;
    std::vector<KovaExperienceRules::Screen> screens() const;

    KovaAgentLink& m_agent;
    // The registry given, else one of our own.
    std::unique_ptr<platform::capture::ScreenRegistry> m_ownScreens;
    const platform::capture::ScreenRegistry* m_screens;
    platform::ReduceMotion* m_reduceMotion;

    int m_level;
    bool m_resumeMic = false;
    double m_kovaLevel = 0;
    double m_userLevel = 0;
    bool m_thinking = false;
    KovaBarPanel* m_bar = nullptr;
    QList<QPointer<KovaTile>> m_tiles;
    QRectF m_anchor;
    bool m_stacksUp = false;
    QHash<QString, QPointer<ConversationTile>> m_streamTiles;
    QPointer<ConversationTile> m_pendingUserTile;
    QPointer<ConversationTile> m_replyTile;
    QList<std::pair<QString, QString>> m_spoken;
    bool m_micOn = false;
    bool m_micWanted = false;
    QSet<QString> m_handledTranscripts;
    bool m_inSpace = false;
    bool m_visibleBeforeSpace = false;
    bool m_lastListening = false;
    QHash<const QObject*, platform::Scheduler::Handle> m_moves;
};

} // namespace nuvaro::assistant
