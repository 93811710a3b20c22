#pragma once

#include "assistant/KovaMessage.h"
#include "platform/Async.h"
#include "platform/Scheduler.h"
#include "platform/capture/ScreenRegistry.h"
#include "spatial/documents/SpatialDocResult.h"
#include "spatial/items/SpatialAutoClose.h"
#include "spatial/items/SpatialCardView.h"
#include "spatial/items/SpatialDoubleTap.h"
#include "spatial/items/SpatialItem.h"
#include "spatial/overlay/SpatialAskRoute.h"
#include "spatial/overlay/SpatialDockedCard.h"
#include "spatial/overlay/SpatialKovaApprovals.h"
#include "spatial/overlay/SpatialKovaFlow.h"
#include "spatial/overlay/SpatialPointerRules.h"
#include "spatial/overlay/SpatialStageGeometry.h"
#include "spatial/overlay/SpatialStageLayout.h"

#include <QCoroTask>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QKeyEvent;
class QLabel;
class QMouseEvent;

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
    void setDocuments(std::shared_ptr<const SpatialDocumentLoader> loader) { m_documents = std::move(loader); }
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

    // Test seams that set a state without the input that makes it: local
    // dictation running, the history of requests, the last press having
    // landed in the docked card.
    void setListeningForTest(bool listening) { m_isListening = listening; }
    void setHistoryForTest(QStringList history) { m_history = std::move(history); }
    void setDocLastClickedForTest(bool clicked) { m_docLastClicked = clicked; }

    // ---- Documents on the stage: one document card docked beside the
    // cards, its selection told to the assistant, and the assistant's
    // document effects carried out on it.

    // The card docked now, none while the dock is empty.
    SpatialDockedCard* docked() const { return m_docked.get(); }
    // Docks the document, replacing the one docked (the same document is
    // loaded again in place), and loads it: nothing when it loaded, else
    // its error; Failed without a loader, and when the card was closed or
    // replaced while it loaded.
    QCoro::Task<std::optional<SpatialDocLoadError>> openDocument(QString id, QString source);
    // Closes the docked document; with `refocus`, the field takes the focus.
    void closeDocument(bool refocus);
    // Tells the assistant the docked card's selection `after` the delay
    // (none while hidden): a newer call replaces a pending one, and a text
    // equal to the one accepted last is not sent again.
    void publishSelection(std::chrono::milliseconds after, bool force = false);
    // The assistant's engine is ready again: the selection goes out anew.
    void resendSelection();
    // The compact JSON text (sorted keys) of the selection the assistant
    // accepted last; "null" for none.
    const QString& lastSentSelection() const { return m_lastSentSelection; }
    // One parsed document effect: refused, answered at once, or run after
    // the ones before it under a 9.5 s watchdog, and answered exactly once
    // (invalid ones never).
    void handleDocEffect(const SpatialDocParsed& parsed);
    // Replaces the maker of docked cards (the document card by default).
    void setDockedCardMaker(SpatialDockedCardMaker maker) { m_makeDockedCard = std::move(maker); }

    // ---- Keys (SpatialOverlayKeys.cpp). Command is Ctrl, Option Alt and
    // Control Meta; shortcut characters come from the key (Ctrl+Shift+=
    // reads "+"). Each answers false at once while hidden.

    // Escape: closes the document's find bar, else flings the focused
    // confirmation away (not while it is being sent), else clears the
    // document's selection, else its highlights, else hides the overlay
    // and gives the focus back.
    void handleEscape();
    // What the panel takes before any view sees the key: Alt+Space asks
    // to listen (not held down, and only with the assistant or dictation),
    // Alt+Down and Alt+Up step through the docked document's highlights
    // while it has some, Tab in the document walks the cards. True when
    // taken.
    bool handlePanelKey(const QKeyEvent& event);
    // Ctrl shortcuts, before the menus': Ctrl+W closes the docked document
    // when it has the focus or was clicked last, else flings the front card
    // away (a confirmation not while it is being sent); Ctrl+F, Ctrl+G
    // (Shift: backwards), Ctrl+= or Ctrl++, Ctrl+- and Ctrl+0 find and zoom
    // in the document; Ctrl+Z undoes in the text view with the focus while
    // it can, else brings the card flung last back; Ctrl+Shift+Z redoes
    // while it can; Ctrl+K puts the caret in the field. True when handled.
    bool handleKeyEquivalent(const QKeyEvent& event);
    // A key no view took: Return and Enter (taken), Tab (the cards in
    // turn), Escape (the chain), the
    // docked document's scroll keys while it has the focus, "/" to the
    // field, and any other typed text to the end of the field's text.
    // Keys with Ctrl, Alt or Meta and keys that type nothing are not taken.
    bool handleKeyDown(const QKeyEvent& event);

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

    // Docks `docked` without owning it, for tests of what reads the dock;
    // none empties the dock.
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

    // ---- Grabbing and pointer input (SpatialOverlayPointer.cpp).
    //
    // A card is picked up by a mouse press or by a pinch that begins over it,
    // moved by the same input only, and released: put back where it was when
    // it never moved beyond 8 points, flung away at 900 points per second or
    // more, else put down (and pulled back into the usable area when less
    // than 40 % of it is left on the stage). Flung cards can be brought back,
    // newest first, up to 10 (the card stage's fling() and
    // restoreLastFlung()). Points are the stage's (y up); times are
    // seconds of platform::media::HostClock::current(), which stamps mouse
    // events as they arrive and camera frames as they are taken.

    // The card being dragged: by which input, where it was taken (the grab
    // point less the card's origin), where it started, whether it moved
    // beyond the slop yet, and its recent positions.
    struct Grab {
        // Held strongly by the stage; gone, the grab ends with nothing to do.
        QPointer<SpatialCardView> card;
        GrabSource source = GrabSource::mouse;
        QPointF offset;
        QPointF startOrigin;
        QPointF startPoint;
        bool travelled = false;
        SpatialVelocityTracker tracker;
    };

    // One hand-tracking event (points in the design's y-up screen space):
    // the open palm shows or hides, a lost hand puts a held card down
    // without a fling, a pointer moves the ring and pinches grab, move and
    // release cards. Pointer events do nothing while hidden.
    void handle(const SpatialHandEvent& event);
    // A card's press, drag or release outside its controls (its onPointer).
    void cardPointer(SpatialCardView* card, SpatialCardView::PointerPhase phase, QMouseEvent* event);
    void moveGrab(QPointF point, double time);
    // Ends the grab; without a time, now.
    void endGrab(bool allowFling, std::optional<double> time = std::nullopt);
    // Every mouse press on the panel: which card (or the docked document)
    // it lands on.
    void noteMouseDown(QMouseEvent* event);
    // Left presses, drags and releases on the panel: a double click on
    // empty stage or a card's body (not its title link, a button, a link,
    // a text view, a scroller, the command bar or the document) wakes.
    void noteMouseTap(QMouseEvent* event);
    // Wakes the assistant or dictation for a double click or double pinch
    // (`gesture` names it in the log), unless one listens or a card sends.
    void wakeFromGesture(const QString& gesture);
    // The card under a stage point (y up): the frontmost whose projected
    // shape holds it.
    SpatialCardView* cardAt(QPointF stagePoint) const;

    const std::optional<Grab>& grab() const { return m_grab; }
    bool lastPinching() const { return m_lastPinching; }
    bool docLastClicked() const { return m_docLastClicked; }

    // ---- Card actions and confirmations (SpatialOverlayActions.cpp).
    //
    // Harmless actions run at once; drafts are written by the data layer on
    // a loading card; an e-mail or message is never sent before the user
    // confirms it on a confirmation card (one per draft; editing the draft
    // withdraws it). An assistant confirmation is answered yes at most once
    // by its Approve, no when it is flung away or forgotten. The data layer's
    // and the assistant's answers come back in tasks that check the card is
    // still on the stage.

    // A card's button, title link or field link.
    void run(const SpatialAction& action, SpatialCardView* from);
    void startDraft(const SpatialAction& action, const QString& prompt, SpatialCardView* from);
    // The confirmation card for an outgoing action of `from` (or the one it
    // already has, brought forward and pulsed).
    void presentConfirmation(const SpatialAction& action, SpatialCardView* from);
    // The draft on `card` changed: its confirmations, unless sending, go.
    void draftEdited(SpatialCardView* card);
    // Send or Approve on a confirmation card.
    void confirm(SpatialCardView* card);
    void approveKova(SpatialCardView* card);
    // For each open confirmation card, by its id, the item it was made from.
    const QHash<QString, SpatialItem>& confirmSources() const { return m_confirmSources; }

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

    // ---- Card actions (SpatialOverlayActions.cpp).
    QCoro::Task<> draftOn(SpatialAction action, SpatialItem source, QPointer<SpatialCardView> loading);
    QCoro::Task<> sendFrom(SpatialAction action, std::optional<SpatialItem> source, QPointer<SpatialCardView> card,
                           QString cardId);
    QCoro::Task<> approveOn(KovaLink kova, assistant::KovaConfirmation confirmation, QString cardId,
                            QPointer<SpatialCardView> card);

    // ---- Pointer input (SpatialOverlayPointer.cpp).
    void installPointerInput();
    void beginGrab(SpatialCardView* card, GrabSource source, QPointF point, double time);
    bool onStage(const SpatialCardView* card) const;
    // Puts a card's origin (y up) there.
    void moveCard(SpatialCardView* card, QPointF origin);
    QPointF stagePoint(const QMouseEvent& event) const;
    // The view a press at a global point lands on: a card's part, the
    // docked document, the chrome, or the root view for empty stage.
    QWidget* pressedView(QPointF global) const;

    // ---- Keys (SpatialOverlayKeys.cpp).
    void wireKeys();
    // The view with the keyboard focus, also inside a card on the stage.
    QWidget* firstResponder() const;
    // Logs the cancel and flings the confirmation away upwards.
    void cancelConfirmation(SpatialCardView* card);

    // ---- Documents on the stage (SpatialOverlayDocuments.cpp).
    void wireDocked(SpatialDockedCard& card);
    // The docked card at dockFrame() of the stage now.
    void placeDocked();
    void fadeDocked(QWidget* widget, bool in);
    void chip(SpatialDockedCard::ChipAction action);
    QCoro::Task<> publishSelectionLater(std::chrono::milliseconds after, platform::CancelToken cancel);
    QCoro::Task<> docEffectWatchdog(std::shared_ptr<SpatialOnce> once, SpatialDocResult timedOut,
                                    platform::CancelToken cancel);
    QCoro::Task<> runDocEffect(std::optional<QCoro::Task<>> previous, SpatialDocEffect effect,
                               std::shared_ptr<SpatialOnce> once, platform::CancelToken watchdog);
    QCoro::Task<SpatialDocResult> perform(SpatialDocEffect effect);
    void replyDocEffect(const SpatialDocResult& result);

    Desktop m_desktop;

    // The stored state, in the order the other parts rely on.
    bool m_isActive = false;
    std::optional<KovaLink> m_kova;
    std::optional<SpatialVoiceLink> m_voice;
    SpatialDataSource* m_dataSource = nullptr;
    std::function<void(QUrl)> m_onOpenInApp;
    std::shared_ptr<const SpatialDocumentLoader> m_documents;
    // ---- Documents on the stage.
    std::shared_ptr<SpatialDockedCard> m_docked;
    bool m_docLastClicked = false;
    SpatialDocEffectLimiter m_docLimiter;
    std::optional<QCoro::Task<>> m_docEffectChain;
    platform::CancelToken m_selectionTask;
    QString m_lastSentSelection = QStringLiteral("null");
    SpatialDockedCardMaker m_makeDockedCard = makeSpatialDocumentDock;
    // ----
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
    std::optional<Grab> m_grab;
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
    platform::Scheduler::Handle m_updateTask;
    platform::Scheduler::Handle m_kovaSilenceTask;
    platform::Scheduler::Handle m_kovaJoinTask;
};

} // namespace nuvaro::spatial
