#pragma once

#include "platform/Scheduler.h"
#include "platform/desktop/RichText.h"
#include "spatial/items/SpatialAutoClose.h"
#include "spatial/items/SpatialItem.h"
#include "spatial/items/SpatialLinkViews.h"
#include "spatial/items/SpatialPillButton.h"
#include "spatial/items/SpatialProgressViews.h"
#include "spatial/items/SpatialUI.h"

#include <QMatrix4x4>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextEdit>
#include <QTransform>
#include <QWidget>

#include <functional>
#include <optional>

class QGraphicsItem;
class QGraphicsProxyWidget;
class QMouseEvent;

namespace nuvaro::spatial {

// The floating glass card that shows one SpatialItem on Spatial Mode's stage
// and reports what the user does with it.
//
// The card is built whole, once, by its constructor, with explicit frames
// from text measurements: the header (kind icon, badge, kind label), the
// title block (title with its in-app link, subtitle, the hero or side
// avatar, the large hero line), the scrollable document column (field rows,
// the loading skeleton, the draft editor or the body, chat bubbles) and the
// button rows. Its size is fixed from then on; to show a changed item, the
// owner makes a new card. Its origin is the owner's to set.
//
// Spatial Mode's overlay is its only owner: it sets the callbacks, arms the
// auto-close, asks for the sending state, toasts and the countdown. Every
// event leaves through a callback read at the moment of the event; an unset
// one does nothing. The card never talks to the data layer. Main thread
// only; timing runs on platform::Scheduler::current() and the Animator.
class SpatialCardView : public QWidget {
    Q_OBJECT
public:
    enum class PointerPhase { down, drag, up };

    static constexpr qreal cornerRadius = 32;
    // A smaller maximum height is taken as this one.
    static constexpr qreal minimumMaxHeight = 260;

    // 680 points for messages, the two drafts, confirmations and answers;
    // 560 for the other kinds.
    static qreal width(SpatialKind kind);
    using QWidget::width;

    // Builds the card for `item` within `maxHeight` (at least 260): the
    // column scrolls when the content is taller, but keeps at least 60
    // points, so a very low maximum makes the card taller than asked.
    SpatialCardView(SpatialItem item, qreal maxHeight, QWidget* parent = nullptr);
    ~SpatialCardView() override;

    // The item shown. Writes (the owner's, or resolved()'s) do not rebuild
    // the card.
    SpatialItem item;
    // Kept on the card for the owner, which alone reads and changes them.
    std::optional<SpatialAutoClose> autoClose;
    platform::Scheduler::Handle autoCloseTask;
    std::optional<QString> closesWithItemId;

    // Every press, drag and release on the card outside its controls.
    std::function<void(SpatialCardView*, PointerPhase, QMouseEvent*)> onPointer;
    // A button of the item's actions (with resolved()) or the title link
    // (openInApp of the item's first in-app URL).
    std::function<void(SpatialCardView*, const SpatialAction&)> onAction;
    // A link in a field row.
    std::function<void(SpatialCardView*, const QUrl&)> onLink;
    // Send or Approve, Cancel or Deny on a confirmation card, not while sending.
    std::function<void(SpatialCardView*)> onConfirm;
    std::function<void(SpatialCardView*)> onCancel;
    // The draft editor's text changed.
    std::function<void(SpatialCardView*)> onEdit;
    // The pointer entered or moved over the card.
    std::function<void(SpatialCardView*)> onInteract;

    // The card's top band (up to 110 points) in the parent's coordinates
    // with y growing upwards, as the stage places cards: x and width of the
    // frame, y = the frame's top edge − 110, height min(frame height, 110).
    QRectF titleStrip() const;
    // The pending action answers the assistant's confirmation.
    bool isKovaConfirmation() const;

    bool isSending() const { return m_sending; }
    // While sending, Send/Approve and Cancel/Deny are dimmed and take no
    // presses, Send reads "Sending…" ("Approving…") and the header icon
    // pulses; leaving it restores them and stops the pulse.
    void setSending(bool sending);
    // A short message 12 points below the card's top edge, spoken to screen
    // readers; gone about 1.6 s later. A newer toast replaces it at once.
    void showToast(const QString& text);
    // Shows (or restarts) the countdown ring in the header's top-right
    // corner at `remainingSeconds` of the countdown's lead and announces
    // "Cancels by itself in N seconds". Nothing when it is not above 0.
    void showCountdown(double remainingSeconds);
    void hideCountdown();

    // `action` with the draft editor's current text as its text (copy,
    // sendEmail, sendMessage), which also becomes item.body. Without an
    // editor, `action` unchanged and the item untouched.
    SpatialAction resolved(const SpatialAction& action);

    // The resting shadow of a card on the stage, y growing upwards (the
    // stage paints it).
    struct Shadow {
        qreal opacity = 0.38;
        qreal radius = 30;
        QPointF offset{0, -16};
        bool operator==(const Shadow&) const = default;
    };
    // The shadow shown now.
    Shadow shadow() const;

    // ---- Motion. All of it is the layer's: the transform (about the card's
    // centre, y growing upwards, composed on the stage with its perspective
    // of 900 points), the opacity, the shadow and the fling's blur. The owner
    // calls these; the card never moves by itself. A card not on a stage
    // (no proxy: "no layer") stores depth and alpha only, flings complete at
    // once and a dismissal removes it at once.

    // How setTransform reaches a new transform.
    struct Motion {
        enum class Kind { instant, follow, ease, spring } kind = Kind::instant;
        double duration = 0;
        double stiffness = 0;
        double damping = 0;
        static Motion instant() { return {}; }
        static Motion follow() { return {Kind::follow, 0.08}; }
        static Motion ease(double duration) { return {Kind::ease, duration}; }
        static Motion spring(double stiffness, double damping) { return {Kind::spring, 0, stiffness, damping}; }
    };

    qreal pinchScale() const { return m_pinchScale; }
    qreal depth() const { return m_depth; }
    bool isFlung() const { return m_flung; }
    bool isGrabbed() const { return m_grabbed; }
    bool isDismissing() const { return m_dismissing; }
    // The held card's lean in radians: x about the horizontal axis, y about
    // the vertical one.
    QPointF tilt() const { return m_tilt; }
    QMatrix4x4 flungTransform() const { return m_flungTransform; }

    // Scale (pinch), then the depth translation.
    QMatrix4x4 restTransform() const;
    // Scale (1.03 × pinch), then the tilt about x, then about y; no depth.
    QMatrix4x4 grabTransform() const;
    // Where a fling with `velocity` (points per second, y up) ends: 0.18 of
    // the pinch scale, turned 50° by the direction, flown 0.25 s of the
    // speed (at most 1100 points) along it and 1400 points back.
    static QMatrix4x4 flingTransform(QPointF velocity, qreal pinchScale, QSizeF size);
    // The lean toward a drag velocity, before easing: each component ±12°.
    static QPointF tiltTarget(QPointF velocity);

    // Moves the card to a stacking depth and alpha; a held, flung or
    // dismissing card keeps its pose until its next rest. Equal values (alpha
    // within 0.01) do nothing.
    void setDepth(qreal depth, qreal alpha, bool animated);
    void beginGrab();
    // Leans the held card with the drag velocity (stage points per second,
    // y up); it straightens 90 ms after the last call.
    void tiltToward(QPointF velocity);
    void settle();
    // Throws the card away; `completion` runs at the end unless the card
    // was restored first.
    void fling(QPointF velocity, std::function<void()> completion);
    void restoreFromDepth();
    void riseIn(double delaySeconds);
    // The exit animation, then removal from the stage; a second call
    // removes at once.
    void dismiss();
    void pulse();
    // Moves the frame's origin (the stage's top-left coordinates) with a
    // spring.
    void animateOrigin(QPoint origin);

    // The layer values shown now.
    QMatrix4x4 transform() const;
    qreal opacity() const;
    qreal zPosition() const { return m_zPosition; }
    // The stacking order among the stage's cards (later ones in front).
    void setZPosition(qreal z);
    // Takes the card off its stage now (hidden, out of its proxy); the card
    // lives on for its owner, who may put it on a stage again.
    void removeFromStage();
    qreal blurRadius() const;

    // ---- The stage. Each card is shown through a QGraphicsProxyWidget on a
    // QGraphicsScene whose scene rectangle is the stage; the card's
    // geometry is its frame on the stage. The card updates its proxy
    // (projected transform, opacity, z value, shadow, blur) whenever its
    // layer values change.
    QGraphicsProxyWidget* stageItem() const;
    // Call after putting the card on a stage (or moving it there).
    void attachToStage();
    // The proxy's item transform for a card `frame` on the `stage`
    // rectangle (scene coordinates, y down): the card's `transform` about
    // its centre, shifted by `offset` (y down), under the stage's
    // perspective centred on the stage, as the plane homography it is.
    static QTransform projected(const QMatrix4x4& transform, const QRectF& frame, const QRectF& stage,
                                QPointF offset = {});

    // ---- Pointer input and hit testing.

    // The view of this card that takes a click at `point` (the parent's,
    // that is the stage's, coordinates): pills and body links whatever part
    // of them is hit; scroll bars and editable text themselves; everything
    // else the card. None outside the card.
    QWidget* hitTest(QPointF point);
    // `point` (stage coordinates) with the stage's perspective of the card's
    // depth and its pinch undone, about `stageCenter` and the frame's centre.
    QPointF unproject(QPointF point, QPointF stageCenter) const;
    // hitTest of the unprojected point; none for a flung, dismissing or
    // hidden card and outside the frame.
    QWidget* projectedHit(QPointF point, QPointF stageCenter);
    // Whether a click may count toward the overlay's double click: not on
    // the visible title link.
    bool takesDoubleTap(const QMouseEvent& event) const;
    // Scales the card by (1 + magnification) within 0.7…1.6, without
    // animation; not while flung or dismissing.
    void magnify(qreal magnification);

    // The card's parts, for the owner, the stage and tests.
    SpatialFlippedView* contentView() const { return m_content; }
    SpatialSymbolView* headerIcon() const { return m_headerIcon; }
    QWidget* badge() const { return m_badge; }
    SpatialLabel* kindLabel() const { return m_kindLabel; }
    QWidget* avatar() const { return m_avatar; } // the hero or side avatar
    SpatialLabel* titleLabel() const { return m_titleLabel; }
    SpatialLabel* subtitleLabel() const { return m_subtitleLabel; }
    SpatialLabel* heroLabel() const { return m_heroLabel; }
    SpatialTitleLinkView* titleLink() const { return m_titleLink; }
    QScrollArea* bodyScroll() const { return m_bodyScroll; }
    // The column's overlay scroll bar, shown only when the column overflows.
    QScrollBar* bodyScroller() const { return m_bodyScroller; }
    QWidget* documentView() const { return m_document; }
    QTextEdit* editor() const { return m_editor; }
    SpatialPillButton* sendButton() const { return m_sendButton; }
    SpatialPillButton* cancelButton() const { return m_cancelButton; }
    // Every button, in the order of the rows.
    const QList<SpatialPillButton*>& buttons() const { return m_buttons; }
    SpatialCountdownRing* countdownRing() const { return m_countdownRing; }
    QWidget* toast() const { return m_toast; }
    // Whether the header icon pulses now.
    bool isPulsing() const;

protected:
    bool event(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void enterEvent(QEnterEvent* event) override;

private:
    class ShadowItem;
    void setTransform(const QMatrix4x4& target, Motion motion);
    void animateShadow(bool lifted);
    void updateStage();
    bool onTitleLink(const QMouseEvent& event) const;
    bool m_blurFilter = false;
    void build(qreal maxHeight);
    // The column's views into `container`; returns its natural height.
    qreal buildDocument(QWidget* container, qreal width, const QColor& accent);
    qreal addDraftEditor(QWidget* container, qreal y, qreal width, const QColor& accent);
    QList<QList<SpatialPillButton*>> buildButtonRows(qreal width, const QColor& accent);
    void startHeaderPulse();
    void stopHeaderPulse();

    bool m_sending = false;
    QPointer<SpatialFlippedView> m_content;
    QPointer<SpatialSymbolView> m_headerIcon;
    QPointer<QWidget> m_badge;
    QPointer<SpatialLabel> m_kindLabel;
    QPointer<QWidget> m_avatar;
    QPointer<SpatialLabel> m_titleLabel;
    QPointer<SpatialLabel> m_subtitleLabel;
    QPointer<SpatialLabel> m_heroLabel;
    QPointer<SpatialTitleLinkView> m_titleLink;
    QPointer<QScrollArea> m_bodyScroll;
    QPointer<QScrollBar> m_bodyScroller;
    QPointer<QWidget> m_document;
    QPointer<QTextEdit> m_editor;
    QPointer<SpatialPillButton> m_sendButton;
    QPointer<SpatialPillButton> m_cancelButton;
    QList<SpatialPillButton*> m_buttons;
    QPointer<SpatialCountdownRing> m_countdownRing;
    QPointer<QWidget> m_toast;
    platform::Scheduler::Handle m_toastTask;

    qreal m_pinchScale = 1;
    qreal m_depth = 0;
    bool m_flung = false;
    bool m_grabbed = false;
    bool m_dismissing = false;
    QPointF m_tilt;
    platform::Scheduler::Handle m_relaxTask;
    QMatrix4x4 m_flungTransform;
    qreal m_zPosition = 0;
    QPoint m_modelOrigin;
    std::optional<QPointF> m_titlePress;
    QGraphicsItem* m_shadowItem = nullptr;
};

} // namespace nuvaro::spatial
