#pragma once

// What tests of floating windows ask the X server directly: the stacking
// order, map state and input focus as the server has them, and pointer
// clicks made with XTest (as a user's would arrive). Header-only; the test
// executable links xcb and xcb-xtest.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPoint>
#include <QTest>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <vector>

namespace nuvaro::test {

class XProbe {
public:
    XProbe()
    {
        m_c = xcb_connect(nullptr, nullptr);
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_c)).data->root;
    }
    ~XProbe() { xcb_disconnect(m_c); }
    XProbe(const XProbe&) = delete;
    XProbe& operator=(const XProbe&) = delete;

    // The root's children, bottom to top.
    std::vector<xcb_window_t> stacking()
    {
        std::vector<xcb_window_t> result;
        auto* reply = xcb_query_tree_reply(m_c, xcb_query_tree(m_c, m_root), nullptr);
        if (!reply)
            return result;
        const xcb_window_t* children = xcb_query_tree_children(reply);
        result.assign(children, children + xcb_query_tree_children_length(reply));
        std::free(reply);
        return result;
    }

    // The child of the root holding `window` (a managed window's frame).
    xcb_window_t topLevelOf(xcb_window_t window)
    {
        for (;;) {
            auto* reply = xcb_query_tree_reply(m_c, xcb_query_tree(m_c, window), nullptr);
            if (!reply)
                return XCB_NONE;
            const xcb_window_t parent = reply->parent;
            std::free(reply);
            if (parent == m_root || parent == XCB_NONE)
                return window;
            window = parent;
        }
    }

    // Index of `window`'s top-level in the stacking order, -1 if absent.
    int stackIndex(xcb_window_t window)
    {
        const xcb_window_t top = topLevelOf(window);
        const auto order = stacking();
        for (std::size_t i = 0; i < order.size(); ++i) {
            if (order[i] == top)
                return static_cast<int>(i);
        }
        return -1;
    }

    bool isViewable(xcb_window_t window)
    {
        auto* reply = xcb_get_window_attributes_reply(m_c, xcb_get_window_attributes(m_c, window), nullptr);
        const bool viewable = reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(reply);
        return viewable;
    }

    xcb_window_t inputFocus()
    {
        auto* reply = xcb_get_input_focus_reply(m_c, xcb_get_input_focus(m_c), nullptr);
        const xcb_window_t focus = reply ? reply->focus : XCB_NONE;
        std::free(reply);
        return focus;
    }

    void movePointer(QPoint at)
    {
        xcb_test_fake_input(m_c, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, m_root, static_cast<std::int16_t>(at.x()),
                            static_cast<std::int16_t>(at.y()), 0);
        xcb_flush(m_c);
    }
    void button(bool press, std::uint8_t number = 1)
    {
        xcb_test_fake_input(m_c, press ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, number, XCB_CURRENT_TIME, XCB_NONE, 0,
                            0, 0);
        xcb_flush(m_c);
    }
    // Presses or releases the key of `keycode` alone (a modifier held
    // around tapKey()).
    void key(bool press, std::uint8_t keycode)
    {
        xcb_test_fake_input(m_c, press ? XCB_KEY_PRESS : XCB_KEY_RELEASE, keycode, XCB_CURRENT_TIME, XCB_NONE, 0, 0,
                            0);
        xcb_flush(m_c);
        QTest::qWait(20);
    }
    // Presses and releases the key of `keycode` (9 is Esc on Xvfb's map),
    // with the application's events processed in between.
    void tapKey(std::uint8_t keycode)
    {
        key(true, keycode);
        key(false, keycode);
        QTest::qWait(20);
    }
    // A left click at `at` (root coordinates), with the application's
    // events processed in between.
    void click(QPoint at)
    {
        movePointer(at);
        QTest::qWait(30);
        button(true);
        QTest::qWait(30);
        button(false);
        QTest::qWait(60);
    }
    // A left drag from `from` to `to` in a few steps.
    void drag(QPoint from, QPoint to)
    {
        movePointer(from);
        QTest::qWait(30);
        button(true);
        QTest::qWait(30);
        for (int step = 1; step <= 4; ++step) {
            movePointer(from + (to - from) * step / 4);
            QTest::qWait(30);
        }
        button(false);
        QTest::qWait(60);
    }

private:
    xcb_connection_t* m_c = nullptr;
    xcb_window_t m_root = XCB_NONE;
};

// Processes events until `condition` holds or `ms` pass; its last answer.
inline bool waitFor(const std::function<bool()>& condition, int ms = 5000)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > ms)
            return false;
        QTest::qWait(10);
    }
    return true;
}

} // namespace nuvaro::test
