/*
 * Translates key presses into the panel's own keys, and those into actions that depend on the
 * stage and the script picker. The translation keeps no state and only names an action; carrying
 * it out is left to the caller. The application-wide event filter passes a panel window's key
 * presses through keyOf() to onKey, and remembers the mouse click in progress so that a menu can
 * open there. No key is reported until both isPanelWindow and onKey are set.
 */
#include "recorder/RecorderPanelKeys.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWindow>

namespace nuvaro::recorder {

using Key = RecorderPanelKeys::Key;
using Action = RecorderPanelKeys::Action;
using Kind = Action::Kind;

std::optional<Key> RecorderPanelKeys::keyOf(int qtKey, Qt::KeyboardModifiers modifiers, quint32 nativeScanCode)
{
    // Shift and the keypad flag are let through, so keypad digits and shifted keys still reach the
    // tables below.
    if (modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return std::nullopt;
    switch (qtKey) {
    case Qt::Key_1:
        return Key::one;
    case Qt::Key_2:
        return Key::two;
    case Qt::Key_3:
        return Key::three;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return Key::enter;
    case Qt::Key_Space:
        return Key::space;
    case Qt::Key_Escape:
        return Key::escape;
    case Qt::Key_Up:
        return Key::up;
    case Qt::Key_Down:
        return Key::down;
    case Qt::Key_Left:
        return Key::left;
    case Qt::Key_Right:
        return Key::right;
    default:
        break;
    }
    // The main row's digit keys under Shift (or on a layout that types
    // something else there).
    switch (nativeScanCode) {
    case 10:
        return Key::one;
    case 11:
        return Key::two;
    case 12:
        return Key::three;
    default:
        return std::nullopt;
    }
}

std::optional<Key> RecorderPanelKeys::keyOf(const QKeyEvent& event)
{
    return keyOf(event.key(), event.modifiers(), event.nativeScanCode());
}

Action RecorderPanelKeys::action(Stage stage, Key key, bool pickerOpen)
{
    // Keys the picker does not take fall through to the stage's rules. Return never does, so it
    // cannot start a recording while the picker is open.
    if (pickerOpen) {
        switch (key) {
        case Key::up:
            return {Kind::pickerMove, Source::display, -1};
        case Key::down:
            return {Kind::pickerMove, Source::display, +1};
        case Key::enter:
            return {Kind::pickerPick};
        case Key::escape:
            return {Kind::closePicker};
        default:
            break;
        }
    } else if (key == Key::escape) {
        return {Kind::dismiss};
    }
    if (stage == Stage::setup)
        return key == Key::enter ? Action{Kind::start} : Action{};
    if (stage != Stage::tiles)
        return {};
    switch (key) {
    case Key::one:
        return {Kind::choose, Source::display};
    case Key::two:
        return {Kind::choose, Source::window};
    case Key::three:
        return {Kind::choose, Source::area};
    case Key::enter:
    case Key::space:
        return {Kind::chooseFocus};
    case Key::left:
    case Key::up:
        return {Kind::moveFocus, Source::display, -1};
    case Key::right:
    case Key::down:
        return {Kind::moveFocus, Source::display, +1};
    case Key::escape:
        break;
    }
    return {};
}

RecorderPanelEventMonitor::RecorderPanelEventMonitor(QObject* parent) : QObject(parent)
{
    // Without an application object at this moment no filter is installed, and the monitor stays
    // silent.
    if (QCoreApplication::instance())
        QCoreApplication::instance()->installEventFilter(this);
}

RecorderPanelEventMonitor::~RecorderPanelEventMonitor()
{
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeEventFilter(this);
}

bool RecorderPanelEventMonitor::eventFilter(QObject* watched, QEvent* event)
{
    // Every input event reaches its window first and then, through the
    // widgets, the filter again: only the window's delivery counts.
    if (!watched->isWindowType())
        return false;
    auto* window = static_cast<QWindow*>(watched);
    switch (event->type()) {
    case QEvent::KeyPress: {
        // A menu opened by a key must not pop up at an earlier click.
        m_click.reset();
        const auto* key = static_cast<QKeyEvent*>(event);
        if (onKey && isPanelWindow && isPanelWindow(window))
            if (const auto panelKey = RecorderPanelKeys::keyOf(*key))
                onKey(*panelKey);
        break;
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        // Stored before the window gets the event, so a click handler that opens a menu already
        // finds it in currentClick().
        m_click = RecorderPanelMenus::Click{window, event->type(), mouse->button(),
                                            mouse->globalPosition().toPoint()};
        // Forgotten once this dispatch is over (a queued call runs after it).
        const quint64 serial = ++m_clickSerial;
        QMetaObject::invokeMethod(
            this,
            [this, serial] {
                // A later click may arrive before this call runs: if the press was serial 4 and
                // the release 5, the call queued for 4 leaves the release's click alone.
                if (m_clickSerial == serial)
                    m_click.reset();
            },
            Qt::QueuedConnection);
        break;
    }
    default:
        break;
    }
    // False lets the event travel on to its window, even after onKey has acted on it.
    return false;
}

} // namespace nuvaro::recorder
