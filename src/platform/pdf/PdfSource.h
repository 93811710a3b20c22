#pragma once

#include "platform/pdf/PdfPageText.h"
#include "platform/pdf/PdfSelection.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QRectF>
#include <QSizeF>
#include <QTransform>

#include <atomic>
#include <memory>

namespace Poppler {
class Document;
}

namespace nuvaro::platform::pdf {

// Where a page sits: its size as shown (crop box, rotation applied) in
// points, and the map from page space (the PDF's own user space: points,
// y upwards, before rotation) to display space (points, y downwards from
// the top left of the page as shown).
struct PdfPageGeometry {
    QSizeF size;
    QTransform pageToDisplay;
};

// A link's active area in display space.
struct PdfLinkArea {
    QRectF area;
    PdfLink link;
};

// A PDF opened from bytes for one thread: Poppler's documents are not
// thread-safe, so the view, its renderer and each find open their own.
class PdfSource
{
public:
    // None when the bytes are no PDF or the document is locked.
    static std::unique_ptr<PdfSource> open(const QByteArray& data);
    ~PdfSource();

    int pageCount() const;
    PdfPageGeometry geometry(int page) const;
    // The page's words as PdfPageText; an empty text when the page has none
    // or `cancelled` turned true meanwhile.
    PdfPageTextPtr text(int page, const std::atomic_bool* cancelled = nullptr) const;
    // The boxes of the page's words as Poppler reads them, in display
    // space: the text's raw material, without the characters.
    QList<QRectF> wordBoxes(int page) const;
    QList<PdfLinkArea> links(int page) const;
    // The part `area` (device pixels) of the page drawn at `pixelsPerPoint`;
    // annotations are drawn as the file has them.
    QImage render(int page, double pixelsPerPoint, const QRect& area) const;

private:
    explicit PdfSource(std::unique_ptr<Poppler::Document> document);
    std::unique_ptr<Poppler::Document> m_document;
};

} // namespace nuvaro::platform::pdf
