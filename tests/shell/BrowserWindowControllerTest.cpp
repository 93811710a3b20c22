/*
 * Shows a default-constructed browser window, waits until the window system exposes it, then
 * checks its title.
 */
#include "shell/BrowserWindowController.h"

#include <QTest>
#include <gtest/gtest.h>

TEST(BrowserWindowController, OpensTitledNuvaroDesktop)
{
    nuvaro::shell::BrowserWindowController window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Nuvaro Desktop"));
}
