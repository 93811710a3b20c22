#pragma once

#include "assistant/KovaMessage.h"
#include "assistant/panels/GlassPanel.h"

#include <QAbstractButton>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class QTextBrowser;
class QTextDocument;

namespace nuvaro::assistant {

class KovaLabel;
class PillButton;

// One tile of the assistant's column: a glass panel 380 points wide with a
// header (the accent-tinted symbol, the title, a close button) and a body of
// its kind. Tiles never take the keyboard focus. Everything the user does
// leaves through callbacks the experience controller sets; the closures a
// tile hands its buttons hold it weakly. Main thread only.
class KovaTile : public QObject {
    Q_OBJECT
public:
    static constexpr qreal kWidth = 380;
    // The header's, every label's and every row's width.
    static constexpr int kContentWidth = 348;

    KovaTile(const QString& symbol, const QString& title);
    ~KovaTile() override;

    GlassPanel* panel() const { return m_panel.get(); }
    // The close button was clicked.
    std::function<void()> onDismiss;
    // The panel's fitting height.
    qreal height() const { return m_panel->fittingHeight(); }

    QString title() const;
    QAbstractButton* closeButton() const { return m_close; }

protected:
    // Adds a view under the ones already there.
    void add(QWidget* view);
    // A wrapping label of the content width.
    KovaLabel* label(const QString& text, qreal size, QFont::Weight weight, bool secondary, int maxLines,
                     bool selectable);

private:
    std::unique_ptr<GlassPanel> m_panel;
    KovaLabel* m_title = nullptr;
    QAbstractButton* m_close = nullptr;
};

// The user's line and Kova's reply, streamed in and shown from inline
// Markdown (strong, emphasis, code and links; block syntax stays literal).
// The reply is read-only and selectable; taller than 360 points it scrolls
// in a 360-point window, kept at its end. Link clicks go to onLink, never
// opened by the view.
class ConversationTile : public KovaTile {
    Q_OBJECT
public:
    static constexpr qreal kMaxReply = 360;

    explicit ConversationTile(std::optional<QString> user);

    std::function<void(const QUrl&)> onLink;

    // A non-empty reply replaces the text; an empty one keeps it.
    void setReply(const QString& reply, bool isFinal);
    // The first chunk replaces whatever showed; later ones append.
    void appendReply(const QString& chunk);
    // The spoken transcript of the reply, until streamed text exists.
    void setSpoken(const QString& spoken);

    QString text() const { return m_text; }
    bool hasText() const { return m_hasText; }
    QTextBrowser* reply() const { return m_reply; }
    KovaLabel* userLabel() const { return m_user; }

    // Fills `document` with `text` rendered from inline Markdown: 14-point
    // text in the label colour, lines as paragraphs (2 points between
    // lines, 4 after each), strong semibold, emphasis italic, code in the
    // 13-point fixed-pitch font, links as anchors to their targets;
    // strikethrough and everything else plain. Never fails.
    static void markdown(QTextDocument& document, const QString& text);

private:
    void render();

    KovaLabel* m_user = nullptr;
    QTextBrowser* m_reply = nullptr;
    QString m_text;
    bool m_hasText = false;
};

// Up to five of the agent's results, each row clickable (onOpen).
class ResultsTile : public KovaTile {
    Q_OBJECT
public:
    static constexpr int kMaxRows = 5;

    explicit ResultsTile(KovaResults results);

    std::function<void(const KovaResults::Item&)> onOpen;

    const KovaResults& results() const { return m_results; }
    const QList<QAbstractButton*>& rows() const { return m_rows; }
    // Lights a row in the accent colour for 0.6 s (Scheduler::current());
    // an index past the rows does nothing.
    void flash(int row);
    // True while the row shows its flash.
    bool isFlashing(int row) const;
    KovaLabel* closingLine() const { return m_closing; }

    // The tile's title for `results`: the capitalised domain or "Results",
    // with " · " and the total when fewer items came than it counts.
    static QString titleFor(const KovaResults& results);

private:
    KovaResults m_results;
    QList<QAbstractButton*> m_rows;
    KovaLabel* m_closing = nullptr;
};

// The agent asks for approval: Decline and Approve (onAnswer). The first
// press disables both until answered() says the answer did not go out.
class ConfirmationTile : public KovaTile {
    Q_OBJECT
public:
    explicit ConfirmationTile(KovaConfirmation confirmation);

    std::function<void(bool yes)> onAnswer;

    // The answer went out (`sent`) or not: the note says so, and the buttons
    // come back only when it did not.
    void answered(bool yes, bool sent);

    PillButton* decline() const { return m_decline; }
    PillButton* approve() const { return m_approve; }
    KovaLabel* note() const { return m_note; }

private:
    void press(bool yes);

    PillButton* m_decline = nullptr;
    PillButton* m_approve = nullptr;
    KovaLabel* m_note = nullptr;
};

// A card of the agent with its actions (onAction with the action's id).
class CardTile : public KovaTile {
    Q_OBJECT
public:
    explicit CardTile(KovaCard card);

    std::function<void(const QString& actionId)> onAction;

    // The buttons of the row, in order.
    QList<PillButton*> buttons() const;

private:
    QWidget* m_row = nullptr;
};

// A notice with a text and, when both are given, a button running `action`.
class NoticeTile : public KovaTile {
    Q_OBJECT
public:
    NoticeTile(const QString& title, const QString& body, std::optional<QString> button = std::nullopt,
               std::function<void()> action = {});

    PillButton* button() const { return m_button; }
    KovaLabel* body() const { return m_body; }

private:
    KovaLabel* m_body = nullptr;
    PillButton* m_button = nullptr;
};

} // namespace nuvaro::assistant
