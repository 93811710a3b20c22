/*
 * Assembles minimal PDF files in memory: the objects are listed first, then written out while
 * their offsets are noted for the cross-reference table.
 */
#include "support/PdfBytes.h"

namespace nuvaro::test {

QByteArray emptyPagesPdf(const QStringList& mediaBoxes, const QByteArray& trailer)
{
    QList<QByteArray> objects{"<< /Type /Catalog /Pages 2 0 R >>"};
    QByteArray kids;
    // Object 1 is the catalog and 2 the page tree, so pages start at 3: two boxes give "3 0 R 4 0
    // R ".
    for (qsizetype i = 0; i < mediaBoxes.size(); ++i)
        kids += QByteArray::number(i + 3) + " 0 R ";
    objects.append("<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(mediaBoxes.size()) + " >>");
    for (const QString& box : mediaBoxes)
        objects.append("<< /Type /Page /Parent 2 0 R /MediaBox [" + box.toLatin1() + "] >>");
    QByteArray pdf = "%PDF-1.4\n";
    QList<qsizetype> offsets;
    for (qsizetype i = 0; i < objects.size(); ++i) {
        // The offset is taken before the object is appended; the first is 9, the length of the
        // header line.
        offsets.append(pdf.size());
        pdf += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const qsizetype xref = pdf.size();
    // The count includes the free entry for object 0. Entries must be exactly 20 bytes, hence the
    // space before each line end and the padding to ten digits (9 becomes 0000000009).
    pdf += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (const qsizetype offset : offsets)
        pdf += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    pdf += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) + " /Root 1 0 R " + trailer + " >>\nstartxref\n" +
           QByteArray::number(xref) + "\n%%EOF\n";
    return pdf;
}

QByteArray lockedPdf()
{
    // Standard security with a user password: the owner and user keys are
    // made up, so the empty password opens nothing.
    const QByteArray key = QByteArray(32, '\x5a').toHex();
    // The 32 key bytes become 64 hex digits, written between angle brackets as PDF hex strings.
    return emptyPagesPdf({QStringLiteral("0 0 200 100")},
                         "/Encrypt << /Filter /Standard /V 1 /R 2 /O <" + key + "> /U <" + key +
                             "> /P -4 >> /ID [<00112233445566778899aabbccddeeff> <00112233445566778899aabbccddeeff>]");
}

} // namespace nuvaro::test
