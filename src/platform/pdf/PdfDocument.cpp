/*
 * Answers questions about single pages (geometry, text, links, pixels) from one Poppler document,
 * which open() loads from bytes and the object owns until it is destroyed. Each query fetches its
 * page from Poppler again and keeps nothing between calls; a page Poppler does not give yields an
 * empty result. Geometry, text boxes and link areas share one display space in points, so a
 * rectangle from one can be used with another, while render() takes its area in device pixels.
 */
#include "platform/pdf/PdfDocument.h"

#include <poppler-link.h>
#include <poppler-qt6.h>

#include <mutex>

namespace nuvaro::platform::pdf {

PdfDocument::PdfDocument(std::unique_ptr<Poppler::Document> document)
    : m_document(std::move(document))
{
    // The hints belong to the document, so setting them once here covers every later render().
    m_document->setRenderHint(Poppler::Document::Antialiasing);
    m_document->setRenderHint(Poppler::Document::TextAntialiasing);
    m_document->setRenderHint(Poppler::Document::TextHinting);
}

PdfDocument::~PdfDocument() = default;

std::unique_ptr<PdfDocument> PdfDocument::open(const QByteArray& data, PdfOpenFailure* failure)
{
    // Poppler tells of every fault it works around on stderr; an unreadable
    // file is answered by the null source instead.
    static std::once_flag quiet;
    // The error function is global to the process, so it is set once, before the first load, even
    // when several threads open documents together.
    std::call_once(quiet, [] { Poppler::setDebugErrorFunction([](const QString&, const QVariant&) {}, QVariant()); });
    // Writes the reason only on failure; after a successful open the caller's variable keeps its
    // old value.
    const auto fail = [failure](PdfOpenFailure why) {
        if (failure)
            *failure = why;
        return nullptr;
    };
    if (data.isEmpty())
        return fail(PdfOpenFailure::Unreadable);
    std::unique_ptr<Poppler::Document> document = Poppler::Document::loadFromData(data);
    if (!document)
        return fail(PdfOpenFailure::Unreadable);
    // Poppler returns a document object for a locked file too, so a non-null result alone does not
    // mean the pages can be read.
    if (document->isLocked())
        return fail(PdfOpenFailure::Locked);
    return std::unique_ptr<PdfDocument>(new PdfDocument(std::move(document)));
}

int PdfDocument::pageCount() const { return m_document->numPages(); }

PdfPageGeometry PdfDocument::geometry(int page) const
{
    PdfPageGeometry g;
    const std::unique_ptr<Poppler::Page> p = m_document->page(page);
    if (!p)
        return g;
    g.size = p->pageSizeF();
    double ctm[6] = {1, 0, 0, 1, 0, 0};
    // At 72 dpi, upside down: device space is display space in points.
    p->defaultCTM(ctm, 72, 72, 0, true);
    // The six numbers go over in PDF matrix order. An unrotated page of 612 by 792 points with its
    // corner at the origin gives 1, 0, 0, -1, 0, 792, which takes the page's top left (0, 792) to
    // (0, 0).
    g.pageToDisplay = QTransform(ctm[0], ctm[1], ctm[2], ctm[3], ctm[4], ctm[5]);
    switch (p->orientation()) {
    case Poppler::Page::Landscape: g.rotation = 90; break;
    case Poppler::Page::UpsideDown: g.rotation = 180; break;
    case Poppler::Page::Seascape: g.rotation = 270; break;
    case Poppler::Page::Portrait: g.rotation = 0; break;
    }
    return g;
}

PdfPageTextPtr PdfDocument::text(int page, const std::atomic_bool* cancelled) const
{
    auto text = std::make_shared<PdfPageText>();
    const std::unique_ptr<Poppler::Page> p = m_document->page(page);
    if (!p)
        return text;
    const std::vector<std::unique_ptr<Poppler::TextBox>> words = p->textList();
    // One extra per word leaves room for its separator, so the sum is an upper bound.
    qsizetype chars = 0;
    for (const std::unique_ptr<Poppler::TextBox>& word : words)
        chars += word->text().size() + 1;
    text->reserve(int(chars));
    QList<QRectF> boxes;
    for (std::size_t i = 0; i < words.size(); ++i) {
        // Checked once per word. A fresh empty text is returned so that a half-filled page never
        // passes for a whole one.
        if (cancelled && cancelled->load())
            return std::make_shared<PdfPageText>();
        const Poppler::TextBox& word = *words[i];
        const QString w = word.text();
        boxes.resize(w.size());
        for (qsizetype c = 0; c < w.size(); ++c)
            boxes[c] = word.charBoundingBox(int(c));
        // Stays null after the page's last word, and between two words of a line with no space
        // after the first, which then join directly: "foo" and "bar" become "foobar".
        QChar separator;
        if (i + 1 < words.size()) {
            // A word's next word is the following one on its line; without
            // one, the line ends here.
            if (word.nextWord() != words[i + 1].get())
                separator = QLatin1Char('\n');
            else if (word.hasSpaceAfter())
                separator = QLatin1Char(' ');
        }
        text->appendWord(w, boxes, separator);
    }
    return text;
}

QList<QRectF> PdfDocument::wordBoxes(int page) const
{
    QList<QRectF> boxes;
    const std::unique_ptr<Poppler::Page> p = m_document->page(page);
    if (!p)
        return boxes;
    for (const std::unique_ptr<Poppler::TextBox>& word : p->textList())
        boxes.append(word->boundingBox());
    return boxes;
}

QString PdfDocument::textIn(int page, const QRectF& displayRect) const
{
    const std::unique_ptr<Poppler::Page> p = m_document->page(page);
    // A null rectangle asks Poppler for the whole page.
    if (!p || displayRect.isEmpty())
        return {};
    // Poppler reads the page as shown (crop box and /Rotate applied) at
    // 72 dpi, the display space of text().
    return p->text(displayRect);
}

QList<PdfLinkArea> PdfDocument::links(int page) const
{
    QList<PdfLinkArea> links;
    const std::unique_ptr<Poppler::Page> p = m_document->page(page);
    if (!p)
        return links;
    const QSizeF size = p->pageSizeF();
    for (const std::unique_ptr<Poppler::Link>& link : p->links()) {
        PdfLinkArea a;
        // Poppler gives link areas as fractions of the page, and normalized() turns a negative
        // width or height positive. On a page 612 points wide, a left edge of 0.5 becomes 306.
        const QRectF n = link->linkArea().normalized();
        a.area = QRectF(n.left() * size.width(), n.top() * size.height(), n.width() * size.width(),
                        n.height() * size.height());
        a.link.page = page;
        if (link->linkType() == Poppler::Link::Browse) {
            a.link.url = static_cast<const Poppler::LinkBrowse&>(*link).url();
        } else if (link->linkType() == Poppler::Link::Goto) {
            const auto& go = static_cast<const Poppler::LinkGoto&>(*link);
            // Poppler counts destination pages from 1, pages here count from 0. A link into
            // another file is still listed, but gets no target page.
            if (!go.isExternal())
                a.link.targetPage = go.destination().pageNumber() - 1;
        } else {
            // Link types other than these two are left out of the list.
            continue;
        }
        links.append(a);
    }
    return links;
}

QImage PdfDocument::render(int page, double pixelsPerPoint, const QRect& area) const
{
    const std::unique_ptr<Poppler::Page> p = m_document->page(page);
    if (!p)
        return {};
    // A point is 1/72 inch, so 2 pixels per point means 144 dpi, and a page 612 points wide is
    // 1224 pixels wide. The area is cut from the page at that scale.
    const double dpi = 72.0 * pixelsPerPoint;
    return p->renderToImage(dpi, dpi, area.x(), area.y(), area.width(), area.height());
}

} // namespace nuvaro::platform::pdf
