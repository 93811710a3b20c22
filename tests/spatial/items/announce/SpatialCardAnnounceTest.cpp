// What a card says to screen readers: its toasts, on the toast's own
// label, and its countdown, for the application.

#include "spatial/items/SpatialCardView.h"

#include "platform/ManualScheduler.h"
#include "support/AccessibleSession.h"
#include "support/PrivateDisplay.h"

#include <gtest/gtest.h>

namespace {

using namespace nuvaro::spatial;

// Declared before the session and therefore constructed first and destroyed last.
const nuvaro::test::DisplayForSuite kDisplay("SpatialCardAnnounceTest", {});
const nuvaro::test::AccessibleSession kSession;

TEST(SpatialCardAnnounce, ToastAndCountdownAreSpoken)
{
    ASSERT_TRUE(kSession.enabled) << "no accessibility bus";
    ASSERT_TRUE(nuvaro::test::AccessibleSession::bridgeActive()) << "the accessibility bridge did not turn on";
    nuvaro::platform::ManualScheduler scheduler;
    // The current scheduler is a pointer to a local, so it has to be reset before this test
    // returns.
    nuvaro::platform::Scheduler::setCurrent(&scheduler);
    {
        // The inner block destroys the card while the manual scheduler is still current; the reset
        // comes after it.
        SpatialCardView card(SpatialItem::confirmation(action::KovaConfirm{QStringLiteral("k"), true}), 800);
        card.show();
        nuvaro::test::AccessibilityLog log;
        card.showToast(QStringLiteral("Copied"));
        // A countdown of 0 is not announced: four calls leave three entries in the log.
        card.showCountdown(0);
        // Half seconds count up: 7.5 is spoken as 8 and 2.5 as 3, where rounding to the nearest
        // even number would say 2.
        card.showCountdown(7.5);
        card.showCountdown(2.5);
        EXPECT_EQ(log.alerts(), (QStringList{QStringLiteral("Copied"), QStringLiteral("Cancels by itself in 8 seconds"),
                                            QStringLiteral("Cancels by itself in 3 seconds")}));
        ASSERT_NE(card.toast(), nullptr);
        const auto* label = card.toast()->findChild<SpatialLabel*>();
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->accessibleName(), QStringLiteral("Copied"));
    }
    nuvaro::platform::Scheduler::setCurrent(nullptr);
}

} // namespace
