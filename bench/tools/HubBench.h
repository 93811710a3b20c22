#pragma once

// What the benchmarks that record through the launched hub share.

#include "ProcessCpu.h"

#include "capture/DesktopCapture.h"

#include "support/FakeDrive.h"

#include <QElapsedTimer>
#include <QString>

namespace nuvaro::bench {

// Waits up to `seconds` for `done`, running the event loop.
template <typename Predicate>
bool waitUntil(Predicate done, int seconds)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > seconds * 1000LL)
            return false;
        pump(5);
    }
    return true;
}

// Waits up to `seconds` until the drive of `user` is idle after a recording:
// its full quality swapped in (or the whole movie up), no multipart upload
// open and the hub's live upload over.
inline bool waitForIdleDrive(const capture::DesktopCapture& hub, const test::FakeDrive& drive, const QString& user,
                             int seconds)
{
    return waitUntil(
        [&] {
            const QString folder = drive.captureFolder(user, QStringLiteral("recording"));
            if (folder.isEmpty())
                return false;
            for (const test::FakeDrive::Item& item : drive.children(user, folder))
                if (item.quality == QStringLiteral("preview"))
                    return false;
            return drive.openMultipartUploads(user) == 0 && !hub.live();
        },
        seconds);
}

} // namespace nuvaro::bench
