// A confirmation's countdown is spoken to screen readers.

#include "../stage/OverlayStageFixture.h"

#include "support/AccessibleSession.h"
#include "support/PrivateDisplay.h"

namespace {

using namespace std::chrono_literals;
using nuvaro::spatial::SpatialItem;
using nuvaro::test::OverlayStage;

namespace action = nuvaro::spatial::action;

// Namespace-scope constants of one file are built in the order they are written, before main()
// runs: first the display, then the accessibility session.
const nuvaro::test::DisplayForSuite kDisplay("OverlayStage", {.size = {1920, 1080}});
const nuvaro::test::AccessibleSession kSession;

TEST_F(OverlayStage, TheCountdownIsSpoken)
{
    ASSERT_TRUE(kSession.enabled) << "no accessibility bus";
    ASSERT_TRUE(nuvaro::test::AccessibleSession::bridgeActive()) << "the accessibility bridge did not turn on";
    nuvaro::test::AccessibilityLog spoken;
    c->present({SpatialItem::confirmation(
        action::SendMessage{QStringLiteral("chat-1"), QStringLiteral("Jonas"), QStringLiteral("On my way")})});
    // Nothing is spoken at 19 s. The alert at 20 s announces 10 seconds left, so the confirmation
    // runs for 30 s in total.
    clock.advance(19s);
    EXPECT_TRUE(spoken.alerts().isEmpty());
    clock.advance(1s);
    EXPECT_EQ(spoken.alerts(), QStringList{QStringLiteral("Cancels by itself in 10 seconds")});
}

} // namespace
