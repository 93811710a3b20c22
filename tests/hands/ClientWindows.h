#pragma once

// Other applications' windows for the desktop tests of Hand Control.

#include "platform/capture/WindowList.h"
#include "support/TestXClient.h"

#include <QPointF>
#include <QStringList>
#include <QTest>

namespace nuvaro::hands::testing {

// nuvaro-test-xclient options for a window at (x, y) of w × h, and more.
inline QStringList geometry(int x, int y, int w, int h, QStringList more = {})
{
    return QStringList{QStringLiteral("--geometry"), QStringLiteral("%1,%2,%3,%4").arg(x).arg(y).arg(w).arg(h)} + more;
}

// Waits until the window manager shows `client` on screen at `point`: up
// to 15 s, as a window manager on a machine running the whole suite took
// more than 5 s to show a new window now and then.
inline bool shownAt(const test::TestXClient& client, const QPointF& point)
{
    constexpr int kTimeoutMs = 15000;
    return QTest::qWaitFor(
        [&] {
            const auto info = platform::capture::WindowList::window(client.window());
            return info && info->viewable && info->frame.contains(point.toPoint());
        },
        kTimeoutMs);
}

} // namespace nuvaro::hands::testing
