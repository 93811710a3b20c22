#pragma once

#include <QString>

// White-space and length rules that texts from the service and from the user
// are cut, counted and searched by, written out once so that every caller
// means the same characters.
namespace nuvaro::platform::text {

// Tab and the Unicode space separators (space, no-break space, the em and
// en spaces…); never a line break.
bool isHorizontalSpace(QChar c);

// `s` without horizontal space at either end; line breaks stay.
QString trimHorizontal(const QString& s);

// True when `s` holds nothing but horizontal space (or nothing).
bool isHorizontallyBlank(const QString& s);

// `s` folded for a search that ignores case and accents: canonical
// decomposition, non-spacing marks dropped, then case folding. "Café" and
// "CAFE" fold alike.
QString foldForSearch(const QString& s);

// The number of user-perceived characters (extended grapheme clusters) in
// `s`: an emoji sequence joined by zero-width joiners, a letter with its
// combining marks or a flag counts once.
qsizetype graphemeCount(const QString& s);

// The first `count` user-perceived characters of `s` (all of it when it has
// no more); a cluster is never cut.
QString firstGraphemes(const QString& s, qsizetype count);

// The last `count` user-perceived characters of `s` (all of it when it has
// no more); a cluster is never cut.
QString lastGraphemes(const QString& s, qsizetype count);

// `s` with the first character of each word in upper case and every other
// character in lower case; words are separated by white space (line breaks
// included), which stays as it is. "send_NOW later" becomes "Send_now Later".
QString capitalizeWords(const QString& s);

// Whether a key press's text is typing: not empty, with no control
// character and nothing of the private-use range that function keys map to.
bool isPrintable(const QString& text);

} // namespace nuvaro::platform::text
