#pragma once

#include <QByteArray>
#include <QStringList>

namespace nuvaro::test {

// A PDF of empty pages, one per media box written as the file has it
// ("0 0 200 100"; none gives a PDF of no pages), `trailer` added to its
// trailer dictionary.
QByteArray emptyPagesPdf(const QStringList& mediaBoxes, const QByteArray& trailer = {});
// A PDF of one empty page that needs a password.
QByteArray lockedPdf();

} // namespace nuvaro::test
