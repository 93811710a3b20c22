/*
 * Checks the window list and the shareable content against real windows under a running window
 * manager. The windows are Qt widgets of this process and small X clients in processes of their
 * own, and the window id ties each one to its entry. The window manager acts in its own time, so
 * tests change a window and then poll fresh reads until the change shows. Details are compared
 * only after that.
 */
#include "platform/capture/CaptureContent.h"
#include "platform/capture/WindowList.h"
#include "support/TestXClient.h"

#include <QApplication>
#include <QDialog>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <unistd.h>

using nuvaro::platform::capture::WindowInfo;
using nuvaro::platform::capture::WindowList;
using nuvaro::platform::capture::ContentOptions;
using nuvaro::platform::capture::ScreenRegistry;
using nuvaro::platform::capture::ShareableContent;
using nuvaro::platform::capture::content;

namespace {

// Returns a copy of the entry, or nothing when the id is absent, so the result also works as a yes
// or no in the polling conditions.
std::optional<WindowInfo> find(const std::vector<WindowInfo>& list, std::uint32_t id)
{
    for (const WindowInfo& w : list) {
        if (w.id == id)
            return w;
    }
    return std::nullopt;
}

// The list runs front to back, so a smaller index means nearer the front. -1 means the id is not
// listed.
int indexOf(const std::vector<WindowInfo>& list, std::uint32_t id)
{
    for (size_t i = 0; i < list.size(); ++i) {
        if (list[i].id == id)
            return static_cast<int>(i);
    }
    return -1;
}

} // namespace

TEST(WindowList, ReadsRealClientsFrontToBack)
{
    // Stacking order and frame sizes below depend on the window manager, so the test stops here
    // under a different one.
    ASSERT_EQ(WindowList::windowManagerName(), QStringLiteral("Openbox"));
    // Qt names the window's class (WM_CLASS) after the application.
    QCoreApplication::setApplicationName(QStringLiteral("Sheets"));
    QWidget editor;
    // The dash and the check mark are outside Latin-1, so the title comes back intact only if it
    // is read as Unicode.
    editor.setWindowTitle(QStringLiteral("Budget — Q3 ✓"));
    editor.setGeometry(100, 120, 400, 300);
    editor.show();
    QDialog dialog;
    dialog.setWindowTitle(QStringLiteral("Options"));
    dialog.setGeometry(600, 200, 300, 200);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&editor));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    const auto editorId = static_cast<std::uint32_t>(editor.winId());
    const auto dialogId = static_cast<std::uint32_t>(dialog.winId());

    std::vector<WindowInfo> list;
    // The window manager lists the dialog (mapped last) in front.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        // list keeps the last read for the checks after the wait. Both ids have to be present, as
        // a missing dialog would give -1 and pass as being in front.
        list = WindowList::read();
        return indexOf(list, editorId) >= 0 && indexOf(list, dialogId) >= 0 &&
               indexOf(list, dialogId) < indexOf(list, editorId);
    }));

    const WindowInfo e = *find(list, editorId);
    EXPECT_EQ(e.title, QStringLiteral("Budget — Q3 ✓"));
    EXPECT_EQ(e.owner, QStringLiteral("Sheets"));
    EXPECT_EQ(e.type, WindowInfo::Type::Normal);
    EXPECT_EQ(e.pid, getpid());
    EXPECT_TRUE(e.viewable);
    EXPECT_TRUE(e.isLayerZero());
    EXPECT_EQ(e.opacity, 1.0);
    // The frame holds the client area and the decorations openbox draws.
    const QRect client(editor.mapToGlobal(QPoint(0, 0)), editor.size());
    EXPECT_TRUE(e.frame.contains(client)) << e.frame.x() << "," << e.frame.y();
    // The title bar adds height, so a frame equal to the bare client area would fail here even
    // though it passes the contains check.
    EXPECT_GT(e.frame.height(), client.height());
    EXPECT_EQ(e.frame, editor.frameGeometry());

    const WindowInfo d = *find(list, dialogId);
    EXPECT_EQ(d.type, WindowInfo::Type::Dialog);
    EXPECT_TRUE(d.isLayerZero());

    // Raising the editor puts it in front.
    editor.raise();
    editor.activateWindow();
    ASSERT_TRUE(QTest::qWaitFor([&] {
        list = WindowList::read();
        return indexOf(list, editorId) < indexOf(list, dialogId);
    }));

    // A minimised window is hidden: no longer in the ordinary layer.
    editor.showMinimized();
    // A minimised window still has an entry, unlike the unknown ids below, which give none. Only
    // its layer changes.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        const auto info = WindowList::window(editorId);
        return info && !info->isLayerZero();
    }));
    EXPECT_FALSE(WindowList::window(0));
    EXPECT_FALSE(WindowList::window(0x7fffffe));
}

// Two windows differ only in being minimised or not, and the default options should list just the
// one on screen.
TEST(WindowList, ContentListsTheDisplaysAndTheWindowsOnScreen)
{
    QWidget shown;
    shown.setWindowTitle(QStringLiteral("Shown"));
    shown.setGeometry(100, 100, 300, 200);
    shown.show();
    QWidget minimised;
    minimised.setWindowTitle(QStringLiteral("Minimised"));
    minimised.setGeometry(200, 200, 300, 200);
    minimised.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&shown));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&minimised));
    minimised.showMinimized();
    const auto shownId = static_cast<std::uint32_t>(shown.winId());
    const auto minimisedId = static_cast<std::uint32_t>(minimised.winId());
    ScreenRegistry registry;
    ShareableContent now;
    // Waits for both conditions in the same snapshot, since minimising takes effect some time
    // after the call.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        now = content(registry);
        return find(now.windows, shownId) && !find(now.windows, minimisedId);
    }));
    ASSERT_EQ(now.displays.size(), 1u);
    EXPECT_EQ(now.displays.front().displayId, registry.primary()->displayId);
    // Off screen, it is still there when asked for.
    ContentOptions all;
    // The same window that the default options left out has to come back once this filter is off.
    all.onScreenWindowsOnly = false;
    EXPECT_TRUE(find(content(registry, all).windows, minimisedId));
}

TEST(WindowList, AWindowWithoutAPidIsTracedToItsProcess)
{
    // One client states a pid of 4242 and the other states none. Each runs as a separate process,
    // so a lookup that fell back to the test's own pid would be caught.
    nuvaro::test::TestXClient named({QStringLiteral("--pid"), QStringLiteral("4242")});
    nuvaro::test::TestXClient unnamed({QStringLiteral("--pid"), QStringLiteral("none")});
    ASSERT_NE(named.window(), 0u);
    ASSERT_NE(unnamed.window(), 0u);
    // What the window says wins; without it, the X server knows the client.
    EXPECT_EQ(WindowList::window(named.window())->pid, 4242);
    EXPECT_EQ(WindowList::window(unnamed.window())->pid, unnamed.pid());
    // The full list has to find the same pid as the lookup of a single window.
    const auto listed = find(WindowList::read(), unnamed.window());
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->pid, unnamed.pid());
}
