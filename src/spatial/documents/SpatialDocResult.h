#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace nuvaro::spatial {

// The answer to one document effect, sent as a "doc_effect_result" message.
// Producers start from effectId and doc with status Shown and change what
// applies.
struct SpatialDocResult {
    enum class Status {
        Shown,      // "shown": the effect was carried out
        NotVisible, // "not_visible": the overlay does not exist or is hidden
        NoAccess,   // "no_access": the user may not open the document
        LoadFailed, // "load_failed": loading failed or ran out of time
        NoText,     // "no_text": a scanned PDF without a text layer
        Unsupported, // "unsupported": the message could not be performed
        Busy,       // "busy": refused by the rate limiter
    };

    // One anchor placed: its number and how ("exact", "block", "split",
    // "near_page", "first_words", "rects").
    struct Found {
        int i = 0;
        QString tier;
        bool operator==(const Found&) const = default;
    };
    // One anchor not placed as asked: "not_found", "page_out_of_range" or
    // "no_text"; fallback "page" when the whole page was marked instead.
    struct Missing {
        int i = 0;
        QString reason;
        std::optional<QString> fallback;
        bool operator==(const Missing&) const = default;
    };

    QString effectId;
    std::optional<QString> doc;
    Status status = Status::Shown;
    QList<Found> found;
    QList<Missing> missing;
    // The effect named a revision other than the loaded document's.
    bool staleRev = false;
    std::optional<QString> loadedRev;

    static QString statusName(Status status);
    // The status of a wire value; none outside the seven.
    static std::optional<Status> statusNamed(const QString& wire);

    // The message: "type" "doc_effect_result", "v" 1, "effect_id", "doc"
    // (null when unset), "status", "found" [{"i","tier"}], "missing"
    // [{"i","reason","fallback" (null when unset)}], "stale_rev" and
    // "loaded_rev" (null when unset). All nine keys, always.
    QJsonObject json() const;

    bool operator==(const SpatialDocResult&) const = default;
};

// Lets at most perSecond effects through within any span shorter than a
// second. A refused effect is not recorded, so it never prolongs a refusal.
class SpatialDocEffectLimiter {
public:
    static constexpr int perSecond = 4;

    // `now` in seconds on the caller's steady clock; true when the effect
    // may run (and it is then recorded).
    bool allow(double now);

private:
    // The moments of the effects allowed recently, oldest first.
    QList<double> m_times;
};

} // namespace nuvaro::spatial
