/*
 * Turns overlay values into readable text for GoogleTest's failure messages. GoogleTest finds
 * PrintTo() through the argument's namespace, so each overload has to stay in the namespace of its
 * type, and the operations that carry cards hand them on to the card's overload.
 */
#pragma once

#include "spatial/overlay/SpatialKovaFlow.h"

#include <QString>

#include <ostream>

// GoogleTest shows texts, cards and card operations in failures as text.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }
// Serves texts streamed into an assertion's message, which appear without the quotes PrintTo()
// adds.
inline std::ostream& operator<<(std::ostream& out, const QString& text) { return out << text.toStdString(); }

namespace nuvaro::spatial {
// An absent subtitle or body prints as "-", which looks the same as a text that really is a dash.
inline void PrintTo(const SpatialItem& item, std::ostream* out)
{
    *out << "{" << item.id().toStdString() << " " << rawValue(item.kind).toStdString() << " \""
         << item.title.toStdString() << "\" subtitle \"" << item.subtitle.value_or(QStringLiteral("-")).toStdString()
         << "\" body \"" << item.body.value_or(QStringLiteral("-")).toStdString() << "\"}";
}
namespace flow {
inline void PrintTo(const Add& op, std::ostream* out) { *out << "add ", spatial::PrintTo(op.item, out); }
inline void PrintTo(const Update& op, std::ostream* out) { *out << "update ", spatial::PrintTo(op.item, out); }
inline void PrintTo(const Replace& op, std::ostream* out)
{
    *out << "replace " << op.id.toStdString() << " by";
    // The comma keeps both writes in the loop's single statement, so a space precedes each card.
    for (const SpatialItem& item : op.items)
        *out << " ", spatial::PrintTo(item, out);
}
inline void PrintTo(const Remove& op, std::ostream* out) { *out << "remove " << op.id.toStdString(); }
inline void PrintTo(const Confirm& op, std::ostream* out) { *out << "confirm " << op.confirmation.id.toStdString(); }
// An absent text prints as (none), while an empty one leaves nothing after the word.
inline void PrintTo(const Transcript& op, std::ostream* out)
{
    *out << "transcript " << (op.text ? op.text->toStdString() : std::string("(none)"));
}
} // namespace flow
} // namespace nuvaro::spatial
