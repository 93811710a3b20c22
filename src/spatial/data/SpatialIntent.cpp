/*
 * Gives an intent three text forms: its case name, a fallback search text and a readable dump.
 * They read the same two optional fields, whose meaning depends on the case, so a new case needs
 * an entry in both switches and, if it fills the second field, in debugText() too.
 */
#include "spatial/data/SpatialIntent.h"

namespace nuvaro::spatial {

QString SpatialIntent::kindName() const
{
    switch (m_kind) {
    case Kind::Contact: return QStringLiteral("contact");
    case Kind::InvoiceNumber: return QStringLiteral("invoiceNumber");
    case Kind::Invoices: return QStringLiteral("invoices");
    case Kind::Contract: return QStringLiteral("contract");
    case Kind::Messages: return QStringLiteral("messages");
    case Kind::Tasks: return QStringLiteral("tasks");
    case Kind::DraftEmail: return QStringLiteral("draftEmail");
    case Kind::DraftMessage: return QStringLiteral("draftMessage");
    case Kind::Search: return QStringLiteral("search");
    }
    return {};
}

std::optional<QString> SpatialIntent::query() const
{
    switch (m_kind) {
    case Kind::Contact:
    case Kind::Contract:
    case Kind::Messages:
    case Kind::Search:
        if (text().isEmpty())
            return std::nullopt;
        return text();
    case Kind::InvoiceNumber:
        return text();
    case Kind::Tasks:
        return m_first;
    case Kind::Invoices:
        // For invoices this is the party; an intent with only a status has nothing to search for
        // and gives none.
        return m_second;
    case Kind::DraftEmail:
    case Kind::DraftMessage:
        return recipient();
    }
    return std::nullopt;
}

QString SpatialIntent::debugText() const
{
    // An absent text prints as a bare none and an empty one as "", so the two stay
    // distinguishable.
    const auto quoted = [](const std::optional<QString>& s) {
        return s ? QLatin1Char('"') + *s + QLatin1Char('"') : QStringLiteral("none");
    };
    QString out = kindName() + QLatin1Char('(') + quoted(m_first);
    if (m_kind == Kind::Invoices || isDraft())
        out += QStringLiteral(", ") + quoted(m_second);
    return out + QLatin1Char(')');
}

void PrintTo(const SpatialIntent& intent, std::ostream* out) { *out << intent.debugText().toStdString(); }

} // namespace nuvaro::spatial
