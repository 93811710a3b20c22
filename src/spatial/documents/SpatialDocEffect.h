#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

#include <array>
#include <optional>

namespace nuvaro::spatial {

// One passage the assistant wants marked in the docked document.
struct SpatialDocAnchor {
    enum class Kind { Reading, Pdf };

    // The anchor's number within its effect, 0 to 7, unique there; results
    // refer to the anchor by it.
    int i = 0;
    Kind kind = Kind::Reading;
    // The reading block (from 0); reading anchors only.
    std::optional<int> block;
    // The PDF page counted from 1; PDF anchors only.
    std::optional<int> page;
    // The passage, or its two ends; cleaned, never empty when present.
    std::optional<QString> quote;
    std::optional<QString> start;
    std::optional<QString> end;
    // Text just before and after the passage, to choose between occurrences.
    std::optional<QString> prefix;
    std::optional<QString> suffix;
    // [x0, y0, x1, y1] in percent of the displayed page from its top left:
    // each within -1...101, x0 <= x1, y0 <= y1; at most maxRects.
    QList<std::array<double, 4>> rects;
    std::optional<QString> note;

    // The limits the parser applies: a quote of up to 2 × maxQuote scalars,
    // a start or end of up to 2 × maxEdge; prefix, suffix and note are cut.
    static constexpr int maxQuote = 300;
    static constexpr int maxEdge = 120;
    static constexpr int maxContext = 32;
    static constexpr int maxNote = 140;
    static constexpr int maxRects = 12;

    // "reading" or "pdf".
    static QString kindName(Kind kind);

    // One element of "anchors" at position `index`; none when it breaks any
    // anchor rule (no object, unknown kind, "i" outside 0...7, a text that
    // is not a string or too long, a missing block or page, a PDF anchor
    // with neither a quote nor both ends). Bad rectangles are dropped, not
    // refused.
    static std::optional<SpatialDocAnchor> parse(const QJsonValue& value, int index);
    // One element of "rects": exactly four finite numbers within -1...101
    // with x0 <= x1 and y0 <= y1; none otherwise.
    static std::optional<std::array<double, 4>> rect(const QJsonValue& value);

    bool operator==(const SpatialDocAnchor&) const = default;
};

// One document effect from the assistant, understood and valid.
struct SpatialDocEffect {
    enum class Action { Open, Highlight, Clear, Close };
    enum class Style { Focus, Risk };

    // A lower-case UUID.
    QString effectId;
    Action action = Action::Open;
    // The document, a lower-case UUID; always there for open and highlight.
    std::optional<QString> doc;
    // "submission" or "template".
    QString source = QStringLiteral("submission");
    // The revision the agent saw: 16 to 128 lower-case hexadecimal digits.
    std::optional<QString> rev;
    Style style = Style::Focus;
    // One to eight for highlight, in message order; empty otherwise.
    QList<SpatialDocAnchor> anchors;
    // For highlight: the new marks take the place of the old ones. True for
    // the other actions.
    bool replace = true;

    static constexpr int version = 1;
    static constexpr int maxAnchors = 8;
    static constexpr int maxBytes = 16000;

    // The wire names: "open", "highlight", "clear", "close"; "focus", "risk".
    static QString actionName(Action action);
    static QString styleName(Style style);

    bool operator==(const SpatialDocEffect&) const = default;
};

// What parsing one "doc_effect" message gives.
struct SpatialDocParsed {
    enum class Outcome {
        // The effect is valid and is performed.
        Effect,
        // A document effect with a usable id that cannot be performed as
        // sent: answered with status "unsupported".
        Unsupported,
        // No document effect, or no usable effect id: dropped without reply.
        Invalid,
    };

    Outcome outcome = Outcome::Invalid;
    // Outcome::Effect only.
    std::optional<SpatialDocEffect> effect;
    // Outcome::Unsupported: the lower-case effect id, and the message's doc
    // when it held a valid UUID.
    QString effectId;
    std::optional<QString> doc;

    static SpatialDocParsed valid(SpatialDocEffect effect);
    static SpatialDocParsed unsupported(QString effectId, std::optional<QString> doc);
    static SpatialDocParsed invalid() { return {}; }

    bool operator==(const SpatialDocParsed&) const = default;
};

namespace SpatialDocEffects {

// Parses one "doc_effect" message. `byteCount` is the size of its compact
// JSON form; none skips the size limit. Never fails otherwise: every defect
// is Unsupported or Invalid.
SpatialDocParsed parse(const QJsonObject& message, std::optional<qsizetype> byteCount);

} // namespace SpatialDocEffects
} // namespace nuvaro::spatial
