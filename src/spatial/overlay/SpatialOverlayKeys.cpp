// The overlay driven from the keyboard: the keys the panel takes before
// anything else, the Command shortcuts (Ctrl here, as the application's
// menus map them: Option is Alt, Control is Meta), the keys no view took
// and the Escape chain.

#include "spatial/overlay/SpatialOverlayController.h"

#include "overlays/HUDPanel.h"
#include "platform/TextRules.h"
#include "platform/AppLog.h"
#include "spatial/items/SpatialCardView.h"
#include "spatial/overlay/SpatialCommandBar.h"
#include "spatial/overlay/SpatialOverlayViews.h"

#include <QGraphicsProxyWidget>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QWindow>

#include <algorithm>

namespace nuvaro::spatial {

namespace {

// Away upwards, as a cancelled confirmation goes (points per second, y up).
constexpr QPointF kFlingUp(0, 1600);

// Hands the key presses that reach the object it watches to `handle`, which
// answers whether it took them.
class KeyPressFilter final : public QObject {
public:
    KeyPressFilter(QObject* watched, std::function<bool(const QKeyEvent&)> handle)
        : QObject(watched), m_handle(std::move(handle))
    {
        watched->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        return event->type() == QEvent::KeyPress && m_handle(*static_cast<QKeyEvent*>(event));
    }

private:
    std::function<bool(const QKeyEvent&)> m_handle;
};

// Shift, Command (Ctrl), Option (Alt) and Control (Meta); the keypad and
// group-switch flags do not count.
Qt::KeyboardModifiers modifiersOf(const QKeyEvent& event)
{
    return event.modifiers()
           & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
}

// A shortcut's character comes from the key, not from the text (which a
// held Ctrl turns into a control character): Ctrl+Shift+= reads "+".
QChar shortcutCharacter(const QKeyEvent& event)
{
    const int key = event.key();
    if (key < 0x20 || key >= 0x7f)
        return {};
    return QChar(key).toLower();
}

// Undoes (or redoes) in the text view with the focus, when it has
// something to undo (redo); true when it did.
bool undoIn(QWidget* focus, bool redo)
{
    if (auto* line = qobject_cast<QLineEdit*>(focus)) {
        if (redo ? !line->isRedoAvailable() : !line->isUndoAvailable())
            return false;
        redo ? line->redo() : line->undo();
        return true;
    }
    QTextDocument* document = nullptr;
    if (auto* text = qobject_cast<QTextEdit*>(focus); text && !text->isReadOnly())
        document = text->document();
    else if (auto* plain = qobject_cast<QPlainTextEdit*>(focus); plain && !plain->isReadOnly())
        document = plain->document();
    if (!document || (redo ? !document->isRedoAvailable() : !document->isUndoAvailable()))
        return false;
    redo ? document->redo() : document->undo();
    return true;
}

} // namespace

void SpatialOverlayController::wireKeys()
{
    QPointer<SpatialOverlayController> self(this);
    // The panel's window sees every key before the view with the focus:
    // the keys taken first, then the shortcuts, before any menu's.
    if (QWindow* window = m_panel->windowHandle()) {
        new KeyPressFilter(window, [self](const QKeyEvent& event) {
            if (!self)
                return false;
            if (self->handlePanelKey(event))
                return true;
            // Focus chaining would take a Tab on the stage to the next
            // view; on the stage it walks the cards.
            if (event.key() == Qt::Key_Tab && self->firstResponder() == self->m_stage)
                return self->handleKeyDown(event);
            return modifiersOf(event).testFlag(Qt::ControlModifier) && self->handleKeyEquivalent(event);
        });
    }
    // A key no view took travels up to the panel itself.
    new KeyPressFilter(m_panel.get(), [self](const QKeyEvent& event) { return self && self->handleKeyDown(event); });
}

QWidget* SpatialOverlayController::firstResponder() const
{
    QWidget* focus = m_panel->focusWidget();
    if (focus != m_stage)
        return focus;
    // A view inside a card on the stage has the focus through the card's
    // proxy: the stage holds the window's focus.
    const auto* proxy = qgraphicsitem_cast<QGraphicsProxyWidget*>(m_stage->stageScene()->focusItem());
    if (!proxy || !proxy->widget())
        return focus;
    return proxy->widget()->focusWidget() ? proxy->widget()->focusWidget() : proxy->widget();
}

bool SpatialOverlayController::handlePanelKey(const QKeyEvent& event)
{
    if (!m_isActive)
        return false;
    const Qt::KeyboardModifiers modifiers = modifiersOf(event);
    // Alt+Space asks to listen; without the assistant and dictation, and
    // held down, it goes on to the view with the focus.
    if (modifiers == Qt::AltModifier && event.key() == Qt::Key_Space && !event.isAutoRepeat()
        && (m_kova || m_voice)) {
        voiceRequest(false);
        return true;
    }
    if (m_docked && modifiers == Qt::AltModifier && (event.key() == Qt::Key_Down || event.key() == Qt::Key_Up)
        && m_docked->hasHighlights()) {
        m_docked->stepHighlight(event.key() == Qt::Key_Down ? 1 : -1);
        return true;
    }
    // Tab out of the document's body walks the cards, where focus chaining
    // would take it to the next view inside the card.
    if (m_docked && modifiers == Qt::NoModifier && event.key() == Qt::Key_Tab
        && m_docked->holdsFocus(firstResponder())) {
        cycleCards();
        return true;
    }
    return false;
}

void SpatialOverlayController::cancelConfirmation(SpatialCardView* card)
{
    appLog(QStringLiteral("spatial: confirmation cancelled"));
    fling(card, kFlingUp, true);
}

bool SpatialOverlayController::handleKeyEquivalent(const QKeyEvent& event)
{
    if (!m_isActive)
        return false;
    const Qt::KeyboardModifiers modifiers = modifiersOf(event);
    const QChar key = shortcutCharacter(event);
    if (modifiers == Qt::ControlModifier) {
        switch (key.unicode()) {
        case 'w':
            if (m_docked && (m_docLastClicked || m_docked->holdsFocus(firstResponder()))) {
                closeDocument(true);
            } else if (!m_cards.empty()) {
                // The front card goes, a confirmation only while it is not
                // being sent.
                SpatialCardView* front = m_cards.back();
                if (front->item.kind != SpatialKind::confirmation)
                    fling(front, kFlingUp, true);
                else if (!front->isSending())
                    cancelConfirmation(front);
            }
            return true;
        case 'k': focusField(); return true;
        case 'z':
            if (!undoIn(firstResponder(), false))
                restoreLastFlung();
            return true;
        default: break;
        }
        if (!m_docked)
            return false;
        switch (key.unicode()) {
        case 'f': m_docked->openFind(); return true;
        case 'g': m_docked->findNext(false); return true;
        case '+':
        case '=': m_docked->zoom(1); return true;
        case '-': m_docked->zoom(-1); return true;
        case '0': m_docked->zoom(0); return true;
        default: return false;
        }
    }
    if (modifiers == (Qt::ControlModifier | Qt::ShiftModifier)) {
        switch (key.unicode()) {
        case 'z': return undoIn(firstResponder(), true);
        case 'g':
            if (!m_docked)
                return false;
            m_docked->findNext(true);
            return true;
        case '+':
        case '=':
            if (!m_docked)
                return false;
            m_docked->zoom(1);
            return true;
        default: return false;
        }
    }
    return false;
}

bool SpatialOverlayController::handleKeyDown(const QKeyEvent& event)
{
    if (!m_isActive)
        return false;
    switch (event.key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Only the front card, only when it is also the focused one, and
        // not from a view inside it: the stage holds the focus, or the card
        // itself through its proxy.
        if (SpatialCardView* card = m_focusedCard; card && !m_cards.empty() && m_cards.back() == card
                                                   && card->item.kind == SpatialKind::confirmation) {
            QWidget* responder = firstResponder();
            if (responder == m_stage || responder == card)
                confirm(card);
        }
        return true;
    case Qt::Key_Tab: cycleCards(); return true;
    case Qt::Key_Escape: handleEscape(); return true;
    default: break;
    }
    const bool modified = modifiersOf(event) & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    if (m_docked && !modified && m_docked->holdsFocus(firstResponder()) && m_docked->scrollKey(event))
        return true;
    if (modified)
        return false;
    const QString text = event.text();
    if (text.isEmpty())
        return false;
    if (text == QLatin1String("/")) {
        focusField();
        return true;
    }
    if (!platform::text::isPrintable(text))
        return false;
    // Type to ask: the text goes on at the end of the field's.
    focusField();
    m_commandBar->field()->end(false);
    m_commandBar->field()->insert(text);
    return true;
}

void SpatialOverlayController::handleEscape()
{
    if (m_docked && m_docked->isFindOpen()) {
        m_docked->closeFind();
        return;
    }
    if (SpatialCardView* card = m_focusedCard; card && card->item.kind == SpatialKind::confirmation
                                               && std::find(m_cards.begin(), m_cards.end(), card) != m_cards.end()
                                               && !card->isSending()) {
        cancelConfirmation(card);
        return;
    }
    if (m_docked && m_docked->hasSelection()) {
        m_docked->clearSelection();
        return;
    }
    if (m_docked && m_docked->hasHighlights()) {
        m_docked->clearHighlights(true);
        return;
    }
    hide(true);
}

} // namespace nuvaro::spatial
