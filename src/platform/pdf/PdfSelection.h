#pragma once

#include <QColor>
#include <QList>
#include <QMetaType>
#include <QString>

namespace nuvaro::platform::pdf {

// A stretch of text of a document: on each page it touches, one range of
// that page's text (PdfPageText), the pages in document order.
struct PdfSelection {
    struct Span {
        int page = 0;
        int start = 0;
        int length = 0;
        bool operator==(const Span&) const = default;
    };
    QList<Span> spans;

    bool isEmpty() const { return spans.isEmpty(); }
    int firstPage() const { return spans.isEmpty() ? -1 : spans.first().page; }
    QList<int> pages() const;
    bool operator==(const PdfSelection&) const = default;
};

// A selection painted in a colour over the text (the card's marks and find
// results).
struct PdfHighlight {
    PdfSelection selection;
    QColor colour;
};

// A link of a page, as a click on it reports it: never followed by the view.
struct PdfLink {
    int page = -1;      // the page the link sits on
    QString url;        // a link to an address, else empty
    int targetPage = -1; // a link inside the document: its page, else -1
};

} // namespace nuvaro::platform::pdf

Q_DECLARE_METATYPE(nuvaro::platform::pdf::PdfSelection)
Q_DECLARE_METATYPE(nuvaro::platform::pdf::PdfLink)
