#pragma once

#include <QString>

#include <optional>
#include <ostream>

namespace nuvaro::spatial {

// What a typed or spoken request asks for: a small tagged value made by the
// request parser (SpatialIntentParser) and by the reader of the AI
// classifier's reply, and consumed by the data source's query dispatch.
// Two intents are equal when they have the same case and equal payloads (an
// absent text equals only an absent text).
class SpatialIntent {
public:
    enum class Kind {
        Contact,       // text(): a name or words
        InvoiceNumber, // text(): the number as typed
        Invoices,      // status() and party(), each optional
        Contract,      // text(): name or words; empty for all contracts
        Messages,      // text(): a person or chat name
        Tasks,         // words(): words to look for, none for all open tasks
        DraftEmail,    // recipient(), topic() (the topic may be empty)
        DraftMessage,  // recipient(), topic()
        Search,        // text(): free words
    };

    static SpatialIntent contact(QString name) { return {Kind::Contact, std::move(name)}; }
    static SpatialIntent invoiceNumber(QString number) { return {Kind::InvoiceNumber, std::move(number)}; }
    static SpatialIntent invoices(std::optional<QString> status, std::optional<QString> party)
    {
        return {Kind::Invoices, std::move(status), std::move(party)};
    }
    static SpatialIntent contract(QString words) { return {Kind::Contract, std::move(words)}; }
    static SpatialIntent messages(QString name) { return {Kind::Messages, std::move(name)}; }
    static SpatialIntent tasks(std::optional<QString> words) { return {Kind::Tasks, std::move(words)}; }
    static SpatialIntent draftEmail(QString recipient, QString topic)
    {
        return {Kind::DraftEmail, std::move(recipient), std::move(topic)};
    }
    static SpatialIntent draftMessage(QString recipient, QString topic)
    {
        return {Kind::DraftMessage, std::move(recipient), std::move(topic)};
    }
    static SpatialIntent search(QString words) { return {Kind::Search, std::move(words)}; }

    Kind kind() const { return m_kind; }

    // The case's name for log lines: "contact", "invoiceNumber", "invoices",
    // "contract", "messages", "tasks", "draftEmail", "draftMessage", "search".
    QString kindName() const;

    // The text to search for when the intent's own query finds nothing: the
    // payload of contact, contract, messages and search when not empty; the
    // number of invoiceNumber and the words of tasks even when empty (none
    // for tasks without words); the
    // party of invoices; the recipient of both drafts.
    std::optional<QString> query() const;

    // The single text of contact, invoiceNumber, contract, messages and
    // search (empty for the other cases).
    QString text() const { return m_first.value_or(QString()); }
    // Invoices.
    std::optional<QString> status() const { return m_kind == Kind::Invoices ? m_first : std::nullopt; }
    std::optional<QString> party() const { return m_kind == Kind::Invoices ? m_second : std::nullopt; }
    // Tasks.
    std::optional<QString> words() const { return m_kind == Kind::Tasks ? m_first : std::nullopt; }
    // Both drafts (empty for the other cases).
    QString recipient() const { return isDraft() ? m_first.value_or(QString()) : QString(); }
    QString topic() const { return isDraft() ? m_second.value_or(QString()) : QString(); }

    bool isDraft() const { return m_kind == Kind::DraftEmail || m_kind == Kind::DraftMessage; }

    // A readable form for test output: `draftEmail("Jonas", "the delay")`.
    QString debugText() const;

    bool operator==(const SpatialIntent&) const = default;

private:
    SpatialIntent(Kind kind, std::optional<QString> first, std::optional<QString> second = std::nullopt)
        : m_kind(kind), m_first(std::move(first)), m_second(std::move(second))
    {
    }

    Kind m_kind;
    std::optional<QString> m_first;
    std::optional<QString> m_second;
};

// GoogleTest prints values through this.
void PrintTo(const SpatialIntent& intent, std::ostream* out);

} // namespace nuvaro::spatial
