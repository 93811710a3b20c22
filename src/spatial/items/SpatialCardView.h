#pragma once

#include "platform/Scheduler.h"
#include "platform/desktop/RichText.h"
#include "spatial/items/SpatialAutoClose.h"
#include "spatial/items/SpatialItem.h"
#include "spatial/items/SpatialLinkViews.h"
#include "spatial/items/SpatialPillButton.h"
#include "spatial/items/SpatialProgressViews.h"
#include "spatial/items/SpatialUI.h"

#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextEdit>
#include <QWidget>

#include <functional>
#include <optional>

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

private:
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
};

} // namespace nuvaro::spatial
