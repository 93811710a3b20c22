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
    // The page's /Rotate, clockwise: 0, 90, 180 or 270.
    int rotation = 0;

    // The display box (the crop box) in page space.
    QRectF cropBox() const { return pageToDisplay.inverted().mapRect(QRectF(QPointF(0, 0), size)); }
};

// Why bytes gave no document.
enum class PdfOpenFailure {
    Unreadable, // no PDF, or one Poppler cannot read
    Locked,     // a PDF that needs a password
};

// A link's active area in display space.
struct PdfLinkArea {
    QRectF area;
    PdfLink link;
};

// A PDF opened from bytes for one thread: Poppler's documents are not
// thread-safe, so the view, its renderer, each find and the card's passage
// resolver open their own from the same bytes. Pages count from 0; a page
// that does not exist reads as empty (no size, no text, no links).
class PdfDocument
{
public:
    // None when the bytes are no PDF or the document is locked, and then
    // `failure` (when given) says which.
    static std::unique_ptr<PdfDocument> open(const QByteArray& data, PdfOpenFailure* failure = nullptr);
    ~PdfDocument();

    int pageCount() const;
    PdfPageGeometry geometry(int page) const;
    // The page's words as PdfPageText; an empty text when the page has none
    // or `cancelled` turned true meanwhile.
    PdfPageTextPtr text(int page, const std::atomic_bool* cancelled = nullptr) const;
    // The boxes of the page's words as Poppler reads them, in display
    // space: the text's raw material, without the characters.
    QList<QRectF> wordBoxes(int page) const;
    // The text Poppler reads inside `displayRect` (display space), in its
    // own reading order: a second reading of the page, independent of
    // text(), to check that a range of text() reads the same on the page.
    QString textIn(int page, const QRectF& displayRect) const;
    QList<PdfLinkArea> links(int page) const;
    // The part `area` (device pixels) of the page drawn at `pixelsPerPoint`;
    // annotations are drawn as the file has them.
    QImage render(int page, double pixelsPerPoint, const QRect& area) const;

private:
    explicit PdfDocument(std::unique_ptr<Poppler::Document> document);
    std::unique_ptr<Poppler::Document> m_document;
};

} // namespace nuvaro::platform::pdf
