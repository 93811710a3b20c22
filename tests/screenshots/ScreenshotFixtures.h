#pragma once

#include <QByteArray>
#include <QSize>
#include <QString>

namespace nuvaro::test {

// Writes a PNG of `size` whose pHYs chunk states `dpi` (Qt always writes
// one; 72 is its default). False when it can't.
bool writePng(const QString& path, QSize size = {40, 20}, double dpi = 72);

// The bytes of a PNG without any pHYs chunk.
QByteArray pngWithoutDensity(QSize size = {8, 8});

// Names the Pictures and Desktop folders in the desktop's user-dirs file of
// this test (an empty text leaves the entry out) and points HOME at `home`.
bool setUserFolders(const QString& home, const QString& pictures, const QString& desktop);

// Sets a file's creation time as the platform keeps it for replaced files.
bool setCreated(const QString& path, qint64 msecsSinceEpoch);

// The scale a picture gets from the screen when it states none: the
// primary screen's pixel ratio (the suite runs on the offscreen platform,
// whose screen has 1), or 2 without a screen.
double screenScale();

} // namespace nuvaro::test
