#pragma once

#include "platform/pdf/PdfPageText.h"
#include "platform/pdf/PdfSelection.h"

#include <QString>

#include <atomic>
#include <functional>

namespace nuvaro::platform::pdf {

// `text` folded for the find: each character in compatibility form (the
// ligature "ﬁ" is "fi"), without accents and case-folded
// (text::foldForSearch), every run of white space and line breaks one space.
// `origin`, when given, receives for each folded character the index of the
// character of `text` it came from.
QString foldForFind(const QString& text, QList<int>* origin = nullptr);

// The matches of `query` in the texts of pages (index = page), folded alike,
// in document order: the next search on a page starts after the previous
// match. A blank query matches nothing. Stops after `limit` matches, or when
// `cancelled` turns true. `pageText` answers each page's text in turn.
QList<PdfSelection> findInPages(int pageCount, const std::function<PdfPageTextPtr(int)>& pageText,
                                const QString& query, int limit, const std::atomic_bool* cancelled = nullptr);

} // namespace nuvaro::platform::pdf
