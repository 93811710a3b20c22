/*
 * Notes the time of the latest press or touch in a widget tree and lets take() spend it, together
 * with one token of a rate limit. eventFilter() writes that time and take() checks and clears it.
 */
#include "shell/HandOutGate.h"

#include "platform/Async.h"

#include <QChildEvent>
#include <QKeyEvent>
#include <QWidget>

#include <algorithm>

namespace nuvaro::shell {
namespace {

bool isGesture(const QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::TouchBegin:
        return true;
    case QEvent::KeyPress:
        // A held key repeats without the user pressing again.
        return !static_cast<const QKeyEvent*>(event)->isAutoRepeat();
    default:
        return false;
    }
}

} // namespace

HandOutGate::HandOutGate(QWidget* view, bool openedByUser, QObject* parent)
    : QObject(parent), openedByUser_(openedByUser)
{
    watch(view);
}

void HandOutGate::watch(QObject* object)
{
    if (!object->isWidgetType())
        return;
    object->installEventFilter(this);
    for (QObject* child : object->children())
        watch(child);
}

bool HandOutGate::eventFilter(QObject* watched, QEvent* event)
{
    // A widget added later is watched with its whole subtree, so input is still noticed after the
    // tree changes.
    if (event->type() == QEvent::ChildAdded)
        watch(static_cast<QChildEvent*>(event)->child());
    else if (isGesture(event))
        lastGesture_ = platform::Clock::current().now();
    return QObject::eventFilter(watched, event);
}

bool HandOutGate::take()
{
    if (!openedByUser_ || !lastGesture_.isValid())
        return false;
    const QDateTime now = platform::Clock::current().now();
    // A clock set back counts as no time passing.
    const qint64 sinceGesture = std::max<qint64>(0, lastGesture_.msecsTo(now));
    if (sinceGesture > kGestureLifetimeMs)
        return false;
    // Tokens refill in fractions: from 0, 3000 ms give 1.5, and a grant leaves 0.5. The first
    // refill has no earlier time to count from, so the full kBurst stands.
    if (lastRefill_.isValid())
        tokens_ = std::min<double>(kBurst, tokens_ + double(std::max<qint64>(0, lastRefill_.msecsTo(now))) / kRefillMs);
    lastRefill_ = now;
    if (tokens_ < 1)
        return false;
    tokens_ -= 1;
    // Clearing the time ties one press to one grant; the next needs new input.
    lastGesture_ = QDateTime();
    return true;
}

} // namespace nuvaro::shell
