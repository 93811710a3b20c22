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

// Waits until the window manager shows `client` on screen at `point`.
inline bool shownAt(const test::TestXClient& client, const QPointF& point)
{
    return QTest::qWaitFor([&] {
        const auto info = platform::capture::WindowList::window(client.window());
        return info && info->viewable && info->frame.contains(point.toPoint());
    });
}

} // namespace nuvaro::hands::testing
