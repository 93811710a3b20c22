#pragma once

#include "assistant/KovaMessage.h"
#include "platform/Async.h"
#include "platform/Scheduler.h"
#include "platform/capture/ScreenRegistry.h"
#include "spatial/documents/SpatialDocResult.h"
#include "spatial/items/SpatialAutoClose.h"
#include "spatial/items/SpatialDoubleTap.h"
#include "spatial/items/SpatialItem.h"
#include "spatial/overlay/SpatialAskRoute.h"
#include "spatial/overlay/SpatialKovaApprovals.h"
#include "spatial/overlay/SpatialKovaFlow.h"
#include "spatial/overlay/SpatialStageGeometry.h"
#include "spatial/overlay/SpatialStageLayout.h"

#include <QCoroTask>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QLabel;

namespace nuvaro::overlays {
class HUDPanel;
}

namespace nuvaro::spatial {

class SpatialBackdropView;
class SpatialCardView;
class SpatialCommandBar;
class SpatialDataSource;
class SpatialDockedCard;
class SpatialDocumentLoader;
class SpatialHandRingView;
class SpatialLabel;
class SpatialRootView;
class SpatialStageView;
class SpatialTintView;

// The link to the voice assistant: six closures, set by the app shell.
struct KovaLink {
    // The user's text with an optional selection payload; true when sent.
    std::function<QCoro::Task<bool>(QString, std::optional<QVariantMap>)> send;
    // One message dictionary; true when sent.
    std::function<QCoro::Task<bool>(QVariantMap)> publish;
    // Approve (true) or deny an assistant confirmation; true when sent.
    std::function<QCoro::Task<bool>(assistant::KovaConfirmation, bool)> answer;
    std::function<void()> wake;
    // Makes the assistant give up the microphone.
    std::function<void()> stop;
    std::function<assistant::KovaStatus()> status;
};

// Local dictation: start(partial, final) begins a turn, stop() ends it.
struct SpatialVoiceLink {
    std::function<void(std::function<void(QString)>, std::function<void(QString)>)> start;
    std::function<void()> stop;
};

// A one-shot flag shared by the asynchronous pieces of one document effect.
class SpatialOnce {
public:
    bool done = false;
};

// The one object behind Spatial Mode: a full-screen head-up panel over the
// screen under the pointer, with the blurred, tinted picture of that screen
// behind a 3-D stage of cards, a command bar and a one-line note.
//
// Showing and hiding guard against stale asynchronous work by
// visibilityGeneration(): every real show and every real hide increments
// it, and each wait (the order-out 0.27 s after a hide, the hide 0.25 s
// after the application lost focus) gives up when it changed. Waits run on
// Clock::current(), fades on Scheduler::current(). Every task and callback
// holds the controller through a QPointer and does nothing once it is gone.
// Main thread only.
class SpatialOverlayController : public QObject {
    Q_OBJECT
public:
    // What the controller reads of the desktop, replaceable in tests.
    struct Desktop {
        // The monitors, primary first (bottom-left points).
        std::function<std::vector<platform::capture::ScreenInfo>()> screens;
        // Between bottom-left and top-left space for the screens now.
        std::function<platform::Geometry()> geometry;
        // The pointer, bottom-left points.
        std::function<QPointF()> pointer;
        // Whether this application is active (one of its windows has the
        // focus).
        std::function<bool()> isAppActive;
        // The X window that has the focus, none when none does.
        std::function<std::optional<std::uint32_t>()> activeWindow;
        // Whether a window belongs to this process.
        std::function<bool(std::uint32_t)> isOwnWindow;
        // Whether a window still exists.
        std::function<bool(std::uint32_t)> windowExists;
        // Gives a window the focus again.
        std::function<void(std::uint32_t)> activate;
        // The screen's picture without our own windows, blurred for the
        // backdrop. Blocks: runs off the UI thread. A null image when it
        // could not be read.
        std::function<QImage(const platform::capture::ScreenInfo&)> grabBackdrop;

        // The real desktop: the screen registry, the X pointer, the window
        // manager through WindowControl and a screen grab.
        static Desktop system();
    };

    SpatialOverlayController(SpatialDataSource* dataSource, std::function<void(QUrl)> onOpenInApp,
                             Desktop desktop = Desktop::system(), QObject* parent = nullptr);
    ~SpatialOverlayController() override;

    // ---- Set by the app shell, in this order.
    void setVoice(std::optional<SpatialVoiceLink> voice);
    void setDocuments(SpatialDocumentLoader* loader) { m_documents = loader; }
    void setKova(std::optional<KovaLink> kova);
    std::function<void(bool)> onActiveChange;
    std::function<bool()> isKovaListening;

    // ---- Showing and hiding.
    bool isActive() const { return m_isActive; }
    // Shows the overlay over the screen under the pointer; while shown only
    // gives the field the focus again.
    void show();
    void hide(bool restoringPrevious = true);
    void toggle();
    // Hides without giving the focus back: another window of ours takes over.
    void leave() { hide(false); }
    // The application lost the focus: hides after 0.25 s when it is still
    // inactive, unless dictation runs.
    void hideIfAppInactive();

    // Lays out command bar and note, sets the tint, refreshes the stage.
    void layoutChrome();

    // ---- Geometry (the stage's y-up points; screens bottom-left).
    SpatialStageGeometry geometry() const;
    // The panel's screen frame while shown; none while hidden.
    std::optional<QRectF> activeScreenFrame() const;
    QRectF usableRect() const;
    QRectF dockFrame() const;
    QPointF clamped(QPointF origin, QSizeF size) const;
    // Where the assistant orb of `side` points goes, in screen points
    // (bottom-left); none while hidden.
    std::optional<QPointF> kovaOrbOrigin(qreal side) const;

    // ---- State read by the other parts of Spatial Mode and by tests.
    int visibilityGeneration() const { return m_visibilityGeneration; }
    bool isListening() const { return m_isListening; }
    const SpatialAskRoute& route() const { return m_route; }
    const QStringList& history() const { return m_history; }
    std::optional<int> historyIndex() const { return m_historyIndex; }
    std::optional<std::uint32_t> previousWindow() const { return m_previousWindow; }
    const std::vector<SpatialCardView*>& cards() const { return m_cards; }

    // The views, for the other parts and tests.
    overlays::HUDPanel* panel() const { return m_panel.get(); }
    SpatialRootView* root() const { return m_root; }
    SpatialBackdropView* backdrop() const { return m_backdrop; }
    SpatialTintView* tint() const { return m_tint; }
    SpatialStageView* stage() const { return m_stage; }
    SpatialCommandBar* commandBar() const { return m_commandBar; }
    SpatialLabel* note() const { return m_note; }
    SpatialHandRingView* handRing() const { return m_handRing; }

    // Test seams until the parts that own them land: local dictation
    // running, the history of requests.
    void setListeningForTest(bool listening) { m_isListening = listening; }
    void setHistoryForTest(QStringList history) { m_history = std::move(history); }

    // ---- The card stage. Rectangles in the stage's points, y up; `cards()`
    // runs back to front. Cards are made by makeCard() and placed by
    // present(), add() or replace(); they leave by remove(), a fling or
    // forget(). While hidden, cards are placed without animations.

    // One card per item: one by the cascade, several in a fan; rising in
    // 0.05 s apart. Nothing for no items.
    void present(const QList<SpatialItem>& items);
    // The card for `item`, wired to this controller, not yet placed.
    SpatialCardView* makeCard(const SpatialItem& item);
    QPointF cascadeOrigin(QSizeF size) const;
    QPointF originNextTo(SpatialCardView* source, QSizeF size) const;
    // Places `card` at `origin` (clamped), in front, and arms its auto-close.
    void add(SpatialCardView* card, QPointF origin, double delay = 0);
    // Takes `card` off the stage (its exit animation while shown).
    void remove(SpatialCardView* card);
    // The cards for `items` in the place of `card`; the focus moves with it.
    std::vector<SpatialCardView*> replace(SpatialCardView* card, const QList<SpatialItem>& items);
    void bringToFront(SpatialCardView* card);
    // Z order back to front; only the six front cards at full depth.
    void restack(bool animated);
    // Tab: the command field, the docked document, then the cards from the
    // oldest, each brought to the front.
    void cycleCards();
    // Bookkeeping of a card that left for good: no restore, no pending
    // confirmation; an open assistant confirmation is denied.
    void forget(SpatialCardView* card);
    // A card's frame on the stage (y up).
    QRectF frameOf(const SpatialCardView* card) const;
    SpatialStageLayout stageLayout() const;
    SpatialCardView* lastPlaced() const;
    SpatialCardView* focusedCard() const;
    const std::vector<SpatialCardView*>& recentlyFlung() const { return m_recentlyFlung; }

    // The document card docked at the left of the stage, none (not owned).
    SpatialDockedCard* docked() const { return m_docked; }
    void setDocked(SpatialDockedCard* docked);

    // ---- Flinging and bringing back.

    // Throws `card` off the stage with `velocity` (y up, points per
    // second); a restorable one can come back unless it was an assistant
    // confirmation (denied) or the assistant's loading card (its turn ends).
    // Nothing for a card not on the stage or sending.
    void fling(SpatialCardView* card, QPointF velocity, bool restorable);
    // The card flung last comes back, with a fresh auto-close.
    void restoreLastFlung();

    // ---- Auto-close of confirmation (30 s, a countdown over the last 10),
    // approved (1.5 s) and result cards (4 s), on Clock::current().

    // Starts `card`'s rule afresh (none clears it and its timer).
    void armAutoClose(SpatialCardView* card, std::optional<SpatialAutoClose::Rule> rule);
    // The user touched `card`: confirmation and result cards start their
    // time again; approved ones don't.
    void touchAutoClose(SpatialCardView* card);

    // ---- Requests and assistant turns.

    // A typed or spoken request: shown first when hidden, kept in the
    // history, then sent to the assistant or answered by the data layer on
    // a loading card. Blank text does nothing.
    void submit(const QString& text);
    // One message of the assistant while it works in Spatial Mode.
    void handleKova(const assistant::KovaMessage& message);
    // The assistant link is set and a turn is in progress.
    bool kovaTurnOpen() const { return m_kova && m_kovaFlow.isOpen(); }
    const std::optional<QString>& kovaNote() const { return m_kovaNote; }
    const SpatialKovaFlow& kovaFlow() const { return m_kovaFlow; }
    // The command bar's pill names what of the docked document goes along
    // with a request: the selected passage, or the whole document.
    void updateContextPill();

    // ---- Local dictation and the assistant's microphone
    // (SpatialOverlayVoice.cpp).
    // A voice request, only while shown: `toggle` for the voice button,
    // which may also stop what listens; false for wake keys and gestures,
    // which only ask to listen. Runs the route's commands in order.
    void voiceRequest(bool toggle);
    // Dictates into the field through the voice link, unless it is unset or
    // dictation runs. The words show as they come; the final text is
    // submitted, an empty one clears the field.
    void startDictation();
    // Ends dictation: nothing is submitted, the words shown stay.
    void stopDictation();
    // The assistant's microphone opened or closed.
    void kovaListeningChanged(bool listening);
    // The assistant can't listen: requests fall back to the local search,
    // and dictation starts while shown.
    void kovaMicUnavailable();

Q_SIGNALS:
    // The panel is mapped with its backdrop after a real show.
    void shownOnScreen();

private:
    void wireViews();
    void placeOn(const platform::capture::ScreenInfo& screen);
    void orderIn(int generation);
    void focusField();
    void updateInputMode();
    QCoro::Task<> orderOutLater(int generation);
    QCoro::Task<> hideIfStillInactive(int generation);

    // ---- The card stage.
    // Moves `card` to `origin` (clamped) and onto the stage's scene, shown.
    void putOnStage(SpatialCardView* card, QPointF origin);
    void place(SpatialCardView* card, QPointF origin, double delay);
    void denyKova(const assistant::KovaConfirmation& confirmation);
    // Deletes `card` once its exit has played, unless it came back.
    void retireLater(SpatialCardView* card);
    // Cancels the card's timer and hides its countdown.
    void stopAutoClose(SpatialCardView* card);
    void scheduleAutoClose(SpatialCardView* card);
    void autoCloseFired(SpatialCardView* card, int generation);
    QCoro::Task<> autoCloseTimer(QPointer<SpatialCardView> card, SpatialAutoClose autoClose,
                                 platform::CancelToken cancel);

    // ---- Requests and assistant turns.
    void askKova(const QString& text, const KovaLink& kova);
    void resolveLocally(const QString& text, SpatialCardView* card);
    void finishLoading(SpatialCardView* card, const QList<SpatialItem>& items);
    // Requests go to the data layer from now on, the note says `reason`.
    void fallBack(const QString& reason);
    void watchKovaJoin();
    void updateMicGlow(bool listening, bool usesKova);
    void apply(const SpatialKovaFlow::Ops& ops);
    void showTranscript(const std::optional<QString>& text);
    void rearmKovaSilence();
    void scheduleUpdates();
    void flushUpdates();
    void presentKovaConfirmation(const assistant::KovaConfirmation& confirmation);
    SpatialCardView* cardWithId(const QString& id) const;
    QCoro::Task<> sendToKova(KovaLink kova, QString text, std::optional<QVariantMap> selection, QString loadingId);
    QCoro::Task<> resolveOn(QString text, QPointer<SpatialCardView> card);
    QCoro::Task<> joinWatch(int generation, platform::CancelToken cancel);
    QCoro::Task<> silenceWatch(QString loadingId, platform::CancelToken cancel);
    QCoro::Task<> updateBatch(platform::CancelToken cancel);

    Desktop m_desktop;

    // The stored state, in the order the other parts rely on.
    bool m_isActive = false;
    std::optional<KovaLink> m_kova;
    std::optional<SpatialVoiceLink> m_voice;
    SpatialDataSource* m_dataSource = nullptr;
    std::function<void(QUrl)> m_onOpenInApp;
    SpatialDocumentLoader* m_documents = nullptr;
    bool m_docLastClicked = false;
    SpatialDocEffectLimiter m_docLimiter;
    QString m_lastSentSelection = QStringLiteral("null");
    std::unique_ptr<overlays::HUDPanel> m_panel;
    SpatialRootView* m_root = nullptr;
    SpatialBackdropView* m_backdrop = nullptr;
    SpatialTintView* m_tint = nullptr;
    SpatialStageView* m_stage = nullptr;
    SpatialCommandBar* m_commandBar = nullptr;
    SpatialLabel* m_note = nullptr;
    SpatialHandRingView* m_handRing = nullptr;
    SpatialKovaFlow m_kovaFlow;
    SpatialKovaApprovals m_kovaApprovals;
    SpatialAskRoute m_route{false};
    bool m_kovaListening = false;
    std::optional<QString> m_kovaNote;
    bool m_kovaWasReady = false;
    QHash<QString, SpatialItem> m_pendingUpdates;
    std::vector<SpatialCardView*> m_cards;
    std::vector<SpatialCardView*> m_recentlyFlung;
    QPointer<SpatialCardView> m_lastPlaced;
    QPointer<SpatialCardView> m_focusedCard;
    QHash<QString, SpatialItem> m_confirmSources;
    bool m_lastPinching = false;
    SpatialDoubleTap m_mouseTaps;
    QStringList m_history;
    std::optional<int> m_historyIndex;
    bool m_isListening = false;
    // The window that had the focus when the overlay was shown (not ours).
    std::optional<std::uint32_t> m_previousWindow;
    int m_visibilityGeneration = 0;

    // The screen the panel covers while shown, and the one its backdrop
    // shows.
    std::optional<platform::capture::ScreenInfo> m_screen;
    QRectF m_backdropFrame;

    // ---- The card stage, and the tasks of requests and assistant turns.
    SpatialDockedCard* m_docked = nullptr;
    platform::Scheduler::Handle m_updateTask;
    platform::Scheduler::Handle m_kovaSilenceTask;
    platform::Scheduler::Handle m_kovaJoinTask;
};

} // namespace nuvaro::spatial
