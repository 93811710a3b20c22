/*
 * Searches by folding the query and each page's text with the same function, then looking for one
 * in the other. Folding can change the number of characters, so a match's place in the folded text
 * is carried back to the page text through the list of origins, which holds one entry per folded
 * character.
 */
#include "platform/pdf/PdfFind.h"

#include "platform/TextRules.h"

namespace nuvaro::platform::pdf {

QString foldForFind(const QString& text, QList<int>* origin)
{
    QString folded;
    folded.reserve(text.size());
    if (origin) {
        origin->clear();
        origin->reserve(text.size());
    }
    // Lets only the first space of a run through: "a", space, line break, "b" folds to "a b" with
    // origins 0, 1, 3.
    bool lastWasSpace = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isSpace()) {
            if (!lastWasSpace) {
                folded.append(QLatin1Char(' '));
                if (origin)
                    origin->append(int(i));
            }
            lastWasSpace = true;
            continue;
        }
        lastWasSpace = false;
        if (c.unicode() < 0x80) {
            folded.append(c.toLower()); // the common case, without the normaliser
            if (origin)
                origin->append(int(i));
            continue;
        }
        // A surrogate pair must be folded as one character; its halves mean nothing alone.
        const qsizetype length = c.isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        const QString piece = text::foldForSearch(text.mid(i, length).normalized(QString::NormalizationForm_KC));
        folded.append(piece);
        // Each character produced points to the same source: an "fi" ligature at index 4 adds 4
        // twice.
        if (origin) {
            for (qsizetype k = 0; k < piece.size(); ++k)
                origin->append(int(i));
        }
        i += length - 1;
    }
    return folded;
}

QList<PdfSelection> findInPages(int pageCount, const std::function<PdfPageTextPtr(int)>& pageText,
                                const QString& query, int limit, const std::atomic_bool* cancelled)
{
    QList<PdfSelection> found;
    const QString needle = foldForFind(query).trimmed();
    if (needle.isEmpty() || limit <= 0)
        return found;
    QList<int> origin;
    for (int page = 0; page < pageCount; ++page) {
        if (cancelled && cancelled->load())
            break;
        const PdfPageTextPtr text = pageText(page);
        if (!text || text->isEmpty())
            continue;
        const QString hay = foldForFind(text->text(), &origin);
        qsizetype from = 0;
        while (true) {
            const qsizetype at = hay.indexOf(needle, from);
            if (at < 0)
                break;
            const int start = origin.at(at);
            // Taken from the last matched character, not from the needle's length: "fi" found in a
            // ligature at 4 gives start 4, end 5, length 1.
            const int end = origin.at(at + needle.size() - 1) + 1;
            found.append(PdfSelection{{{page, start, end - start}}});
            if (found.size() >= limit)
                return found;
            // Matches never overlap: "aa" in "aaaa" is found at 0 and 2.
            from = at + std::max<qsizetype>(needle.size(), 1);
        }
    }
    return found;
}

} // namespace nuvaro::platform::pdf
