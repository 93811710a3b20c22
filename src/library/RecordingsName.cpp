/*
 * Turns typed text into a recording's full new name, or into a refusal with its message. The text
 * is cut down to a stem, the stem is checked, the original extension is put back, and the result
 * is compared with the recording's own name and then with its siblings. The first test that fails
 * decides the message.
 */
#include "library/RecordingsName.h"

#include "library/RecordingsItem.h"
#include "platform/TextRules.h"

#include <QCoreApplication>

namespace nuvaro::library {
namespace {

QString tr(const char* text) { return QCoreApplication::translate("RecordingsName", text); }

bool hasControlCharacter(const QString& text)
{
    // Decoded to whole code points, since a character beyond U+FFFF is two surrogates in a QString
    // and neither half has the character's category.
    for (const char32_t scalar : text.toUcs4()) {
        const QChar::Category category = QChar::category(scalar);
        if (category == QChar::Other_Control || category == QChar::Other_Format)
            return true;
    }
    return false;
}

} // namespace

QString RecordingsName::key(const QString& name)
{
    return name.normalized(QString::NormalizationForm_C).toCaseFolded();
}

RecordingsName::Outcome RecordingsName::validate(const QString& typed, const QString& original,
                                                 const QStringList& siblings)
{
    const QString extension = RecordingsItem::extensionOf(original);
    QString stem = typed.trimmed();
    if (!extension.isEmpty() && stem.toLower().endsWith(u'.' + extension.toLower())) {
        stem.chop(extension.size() + 1);
        // Blanks only: a line break left before the cut extension must still
        // be refused as a control character, not trimmed away.
        stem = platform::text::trimHorizontal(stem);
    }
    if (stem.isEmpty())
        return Outcome::invalid(tr("Give the recording a name."));
    if (hasControlCharacter(stem))
        return Outcome::invalid(tr("Names can't contain line breaks or control characters."));
    if (stem.contains(u'/') || stem.contains(u':'))
        return Outcome::invalid(tr("Names can't contain “/” or “:”."));
    if (stem.startsWith(u'.'))
        return Outcome::invalid(tr("Names can't start with a period."));
    const QString full = extension.isEmpty() ? stem : stem + u'.' + extension;
    // Bytes, not characters, are counted: with ".mp4" the stem may take 251 bytes, so 126 two-byte
    // letters are already too many.
    if (full.toUtf8().size() >= 256)
        return Outcome::invalid(tr("That name is too long."));
    // Case counts here but not among siblings: "Demo.mp4" renamed to "demo.mp4" is accepted as a
    // new name, provided `siblings` leaves out the recording itself.
    if (full.normalized(QString::NormalizationForm_C) == original.normalized(QString::NormalizationForm_C))
        return Outcome::unchanged();
    const QString wanted = key(full);
    for (const QString& sibling : siblings) {
        if (key(sibling) == wanted)
            return Outcome::invalid(tr("Another recording already has that name."));
    }
    return Outcome::ok(full);
}

} // namespace nuvaro::library
