#pragma once

#include "platform/desktop/ReduceMotion.h"
#include "support/TestEnvironment.h"

#include <QApplication>
#include <QMouseEvent>
#include <QTest>
#include <QWidget>

namespace nuvaro::test {

// Switches the desktop's reduce-motion preference and waits until the
// process's shared reader sees it; false when the desktop's schema is
// missing (the reader then stays off).
inline bool setReduceMotion(bool on)
{
    if (!setDesktopAnimations(!on))
        return false;
    auto& shared = platform::ReduceMotion::shared();
    if (!shared.isBacked())
        return false;
    return QTest::qWaitFor([&] { return shared.isOn() == on; }, 10000);
}

// Sends `widget` a left-button press, drag or release at `at` (its own coordinates).
inline void sendMouse(QWidget* widget, QEvent::Type type, QPointF at)
{
    const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, at, widget->mapTo(widget->window(), at), widget->mapToGlobal(at), Qt::LeftButton, buttons,
                      Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

} // namespace nuvaro::test
