/*
 * Maps each card kind to its raw name, symbol, label and accent colour through one constant table.
 * The accessors for a given kind go through row(), which indexes by the enumerator's value, while
 * spatialKind() and allSpatialKinds() walk the table from the start. A new kind therefore needs
 * its row at the matching position.
 */
#include "spatial/items/SpatialKind.h"

#include <QCoreApplication>

namespace nuvaro::spatial {
namespace {

struct KindRow {
    SpatialKind kind;
    // Read as Latin-1, as is `symbol`, while `label` goes through translate(), which takes UTF-8
    // and so may hold characters such as the ellipsis.
    const char* raw;
    const char* symbol;
    const char* label;
    // A function rather than a colour, so the table holds only constants and the QColor is made on
    // request.
    QColor (*accent)();
};

// One row per kind, in declaration order.
const KindRow kRows[] = {
    {SpatialKind::contact, "contact", "person.crop.circle", QT_TRANSLATE_NOOP("SpatialKind", "Contact"),
     SpatialColors::brandOrange},
    {SpatialKind::invoice, "invoice", "doc.text", QT_TRANSLATE_NOOP("SpatialKind", "Invoice"), SpatialColors::green},
    {SpatialKind::contract, "contract", "signature", QT_TRANSLATE_NOOP("SpatialKind", "Contract"),
     SpatialColors::purple},
    {SpatialKind::messages, "messages", "bubble.left.and.bubble.right", QT_TRANSLATE_NOOP("SpatialKind", "Messages"),
     SpatialColors::blue},
    {SpatialKind::emailDraft, "emailDraft", "envelope", QT_TRANSLATE_NOOP("SpatialKind", "Email draft"),
     SpatialColors::blue},
    {SpatialKind::messageDraft, "messageDraft", "bubble.left", QT_TRANSLATE_NOOP("SpatialKind", "Message draft"),
     SpatialColors::blue},
    {SpatialKind::task, "task", "checklist", QT_TRANSLATE_NOOP("SpatialKind", "Task"), SpatialColors::brandOrange},
    {SpatialKind::event, "event", "calendar", QT_TRANSLATE_NOOP("SpatialKind", "Event"), SpatialColors::brandOrange},
    {SpatialKind::note, "note", "note.text", QT_TRANSLATE_NOOP("SpatialKind", "Note"), SpatialColors::brandOrange},
    {SpatialKind::confirmation, "confirmation", "questionmark.circle", QT_TRANSLATE_NOOP("SpatialKind", "Confirm"),
     SpatialColors::brandOrange},
    {SpatialKind::result, "result", "checkmark.circle", QT_TRANSLATE_NOOP("SpatialKind", "Done"), SpatialColors::green},
    {SpatialKind::error, "error", "exclamationmark.triangle",
     QT_TRANSLATE_NOOP("SpatialKind", "Something went wrong"), SpatialColors::red},
    {SpatialKind::loading, "loading", "sparkles", QT_TRANSLATE_NOOP("SpatialKind", "Working…"),
     SpatialColors::brandOrange},
    {SpatialKind::generic, "generic", "square.stack.3d.up", "Nuvaro", SpatialColors::brandOrange},
    {SpatialKind::answer, "answer", "flame.fill", "Kova", SpatialColors::brandOrange},
};

// Trusts the position and never compares `kind`, so a misplaced row would give another kind's
// data. With the 15 rows here, value 14 reads the last one, and 15 falls back to generic. A
// negative value becomes a huge index and falls back too.
const KindRow& row(SpatialKind kind)
{
    const auto index = static_cast<std::size_t>(kind);
    // Every enumerator has its row; a value cast from outside the range
    // reads as generic rather than past the table.
    return index < std::size(kRows) ? kRows[index] : kRows[static_cast<std::size_t>(SpatialKind::generic)];
}

} // namespace

const QList<SpatialKind>& allSpatialKinds()
{
    // Built on the first call and kept for the life of the process, so the returned reference
    // stays valid.
    static const QList<SpatialKind> kinds = [] {
        QList<SpatialKind> all;
        for (const KindRow& r : kRows)
            all.append(r.kind);
        return all;
    }();
    return kinds;
}

QString rawValue(SpatialKind kind) { return QString::fromLatin1(row(kind).raw); }

std::optional<SpatialKind> spatialKind(const QString& raw)
{
    for (const KindRow& r : kRows) {
        // The match is exact and case-sensitive: "invoice" is found, "Invoice" gives nullopt
        // rather than generic.
        if (raw == QLatin1String(r.raw))
            return r.kind;
    }
    return std::nullopt;
}

QString symbol(SpatialKind kind) { return QString::fromLatin1(row(kind).symbol); }
// Translated on each call, so a language change shows at the next one. The context must equal the
// one in the table's QT_TRANSLATE_NOOP marks, or the lookup finds nothing and returns the source
// text.
QString label(SpatialKind kind) { return QCoreApplication::translate("SpatialKind", row(kind).label); }
QColor accent(SpatialKind kind) { return row(kind).accent(); }

namespace SpatialColors {
// Components here run from 0 to 1, unlike the 0 to 255 below: 0.42 is about 107 on that scale.
QColor brandOrange() { return QColor::fromRgbF(1.0F, 0.42F, 0.12F, 1.0F); }
QColor green() { return QColor::fromRgb(48, 209, 88); }
QColor purple() { return QColor::fromRgb(191, 90, 242); }
QColor blue() { return QColor::fromRgb(10, 132, 255); }
QColor red() { return QColor::fromRgb(255, 69, 58); }
} // namespace SpatialColors

} // namespace nuvaro::spatial
