#pragma once

#include "platform/Result.h"

#include <QDateTime>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace nuvaro::spatial {

// The signing interface's view of one document: who it is, what it is
// called, how it is shown (reading text, a PDF, a scanned PDF) and where its
// PDF is.
struct SpatialDocView {
    // One paragraph-like unit of the reading text.
    struct Block {
        // "title", "h", "p" or "li".
        QString kind = QStringLiteral("p");
        // As sent, not cleaned.
        QString text;
        // List items: whether the list is numbered.
        bool ordered = false;
        bool operator==(const Block&) const = default;
    };

    struct PDF {
        // Absolute, https.
        QUrl url;
        // When the link stops working, when the payload says.
        std::optional<QDateTime> expiresAt;
        // The announced size, at least 1.
        qint64 bytes = 0;
        // 64 lower-case hexadecimal digits.
        QString sha256;
        // As announced; 0 when not said.
        int pageCount = 0;
        bool operator==(const PDF&) const = default;
    };

    enum class Problem {
        Malformed, // the payload breaks a rule
        TooLarge,  // the announced PDF is over maxBytes or maxPages
    };

    // "submission" or "template".
    QString source;
    // A lower-case UUID.
    QString id;
    // Cleaned, at most 200 characters; may be empty.
    QString name;
    // One of statuses(); "draft" when the payload has none of them.
    QString status = QStringLiteral("draft");
    // "reading", "pdf" or "scan".
    QString kind;
    QString variant;
    // 16 to 128 lower-case hexadecimal digits.
    QString rev;
    // At most maxBlocks, in payload order; an empty list is a (blank) text.
    std::optional<QList<Block>> reading;
    std::optional<PDF> pdf;

    static constexpr qint64 maxBytes = 52428800; // 50 MiB
    static constexpr int maxPages = 500;
    static constexpr int maxBlocks = 4000;

    // "submission", "template".
    static const QStringList& sources();
    // "draft", "pending", "signed", "declined", "cancelled", "expired", "template".
    static const QStringList& statuses();
    // "reading", "pdf", "scan".
    static const QStringList& kinds();

    bool isReading() const { return kind == QLatin1String("reading"); }

    // The decoded body of a view response (undefined when it was not JSON).
    // A broken PDF object makes any document malformed, and an announced
    // PDF over the limits makes any document too large, even one that would
    // be shown as reading text. Never fails otherwise.
    static platform::Result<SpatialDocView, Problem> parse(const QJsonValue& body);

    bool operator==(const SpatialDocView&) const = default;
};

} // namespace nuvaro::spatial
