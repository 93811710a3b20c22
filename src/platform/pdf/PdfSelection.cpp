/*
 * Lists a selection's pages by dropping repeats among neighbouring spans, which suffices while the
 * spans stand in document order.
 */
#include "platform/pdf/PdfSelection.h"

namespace nuvaro::platform::pdf {

QList<int> PdfSelection::pages() const
{
    QList<int> pages;
    for (const Span& s : spans) {
        if (pages.isEmpty() || pages.last() != s.page)
            pages.append(s.page);
    }
    return pages;
}

} // namespace nuvaro::platform::pdf
