/*
 * Sends made-up presses and keys to a widget and asks a gate's take() after each whether a
 * hand-out may go ahead. Time moves only when a test advances the shared manual clock, so expiry
 * and refill need no waiting.
 */
#include "shell/HandOutGate.h"

#include "platform/ManualClock.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWidget>
#include <gtest/gtest.h>

using namespace nuvaro;
using namespace std::chrono_literals;

namespace {

struct HandOutGate : ::testing::Test {
    HandOutGate() { platform::Clock::setCurrent(&clock); }
    // Runs before the clock member is destroyed, so the global clock never points at a dead
    // object.
    ~HandOutGate() override { platform::Clock::setCurrent(nullptr); }

    static void press(QWidget* widget)
    {
        QMouseEvent event(QEvent::MouseButtonPress, QPointF(1, 1), QPointF(1, 1), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        // Delivery is synchronous: event filters and the widget have seen the press when this
        // returns, so take() can follow at once.
        QCoreApplication::sendEvent(widget, &event);
    }
    static void key(QWidget* widget, bool autoRepeat)
    {
        QKeyEvent event(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QString(), autoRepeat);
        QCoreApplication::sendEvent(widget, &event);
    }

    platform::ManualClock clock;
    QWidget view;
};

} // namespace

TEST_F(HandOutGate, OneHandOutPerFreshGesture)
{
    shell::HandOutGate gate(&view, true);
    EXPECT_FALSE(gate.take());
    press(&view);
    EXPECT_TRUE(gate.take());
    // The yes above used up the press.
    EXPECT_FALSE(gate.take());

    // A held key repeats on its own; a new press is the user's.
    key(&view, true);
    EXPECT_FALSE(gate.take());
    key(&view, false);
    EXPECT_TRUE(gate.take());

    // The engine's input widget may come later: its input counts too.
    auto* input = new QWidget(&view);
    press(input);
    EXPECT_TRUE(gate.take());

    press(&view);
    clock.advance(std::chrono::milliseconds(shell::HandOutGate::kGestureLifetimeMs + 1));
    EXPECT_FALSE(gate.take());
}

TEST_F(HandOutGate, HandOutsAreLimitedInRate)
{
    shell::HandOutGate gate(&view, true);
    for (int i = 0; i < shell::HandOutGate::kBurst; ++i) {
        // A fresh press each round leaves the rate as the only possible reason for a refusal.
        press(&view);
        EXPECT_TRUE(gate.take()) << i;
    }
    press(&view);
    EXPECT_FALSE(gate.take());
    // The refused one kept its gesture; it goes once the rate allows.
    clock.advance(std::chrono::milliseconds(shell::HandOutGate::kRefillMs));
    EXPECT_TRUE(gate.take());
    press(&view);
    // One refill period gave back one hand-out, already spent above.
    EXPECT_FALSE(gate.take());
}

TEST_F(HandOutGate, AWindowOpenedWithoutAGestureNeverHandsOut)
{
    shell::HandOutGate gate(&view, false);
    press(&view);
    EXPECT_FALSE(gate.take());
}
