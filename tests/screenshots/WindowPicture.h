#pragma once

#include <QImage>
#include <QSize>

namespace nuvaro::test {

// A picture such as a screenshot holds: a real window of text, lists, fields
// and buttons, drawn by Qt at `pixelsPerPoint` into `pixels` (the window is
// pixels / pixelsPerPoint points large). Needs a QApplication.
QImage windowScreenshot(QSize pixels, double pixelsPerPoint);

} // namespace nuvaro::test
