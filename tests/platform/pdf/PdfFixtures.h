#pragma once

#include <QByteArray>
#include <QSize>
#include <QList>
#include <QString>
#include <QStringList>

#include "support/PdfBytes.h"

namespace nuvaro::platform::pdf {
class PdfView;
}

namespace nuvaro::platform::pdf::test {

// Shows `view` at `size` holding `pdf`; true once its first tiles are drawn.
bool showDrawn(PdfView& view, const QByteArray& pdf, QSize size = QSize(600, 400));
// Repaints `view` until every tile it shows is drawn; false after 10 s.
bool drawn(PdfView& view);

// A PDF of 400 × 300 pt pages, each holding its lines of text in DejaVu
// Sans 14 pt, the first line's baseline 40 pt from the top and 40 pt from
// the left, 24 pt between lines.
QByteArray textPdf(const QList<QStringList>& pages);

// The hand-written PDF in data/: page 1 (300 × 200 pt) "Visit the site"
// with a link to https://example.com/ over the text; page 2 with the crop
// box [20 10 280 190] of a 300 × 200 pt media box, turned by /Rotate 90,
// "Rotated page", and the same link at the same place of its page space.
QByteArray linkedRotatedPdf();

using nuvaro::test::emptyPagesPdf;
using nuvaro::test::lockedPdf;

} // namespace nuvaro::platform::pdf::test
