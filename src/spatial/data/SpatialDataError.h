#pragma once

#include "platform/Result.h"

#include <QString>

namespace nuvaro::spatial {

// The one failure of Spatial Mode's data layer, the error side of every
// `Result` it returns. The user text (`userText()`) is what an error card
// shows. The four text cases carry a complete sentence made by whoever
// failed; `maybeSent` carries a short phrase naming what was being sent
// ("message", "email").
//
// Besides the service's failures it has `cancelled`: the caller cancelled
// the work. It is never shown (its text is empty) and equals only itself.
class SpatialDataError {
public:
    enum class Kind {
        Server,
        NotFound,
        Ambiguous,
        Refused,
        MaybeSent,
        SignedOut,
        Offline,
        TimedOut,
        AiConsentRequired,
        AiRateLimited,
        AiUnavailable,
        Cancelled,
    };

    static SpatialDataError server(QString text) { return SpatialDataError(Kind::Server, std::move(text)); }
    static SpatialDataError notFound(QString text) { return SpatialDataError(Kind::NotFound, std::move(text)); }
    static SpatialDataError ambiguous(QString text) { return SpatialDataError(Kind::Ambiguous, std::move(text)); }
    static SpatialDataError refused(QString text) { return SpatialDataError(Kind::Refused, std::move(text)); }
    static SpatialDataError maybeSent(QString what) { return SpatialDataError(Kind::MaybeSent, std::move(what)); }
    static SpatialDataError signedOut() { return SpatialDataError(Kind::SignedOut); }
    static SpatialDataError offline() { return SpatialDataError(Kind::Offline); }
    static SpatialDataError timedOut() { return SpatialDataError(Kind::TimedOut); }
    static SpatialDataError aiConsentRequired() { return SpatialDataError(Kind::AiConsentRequired); }
    static SpatialDataError aiRateLimited() { return SpatialDataError(Kind::AiRateLimited); }
    static SpatialDataError aiUnavailable() { return SpatialDataError(Kind::AiUnavailable); }
    static SpatialDataError cancelled() { return SpatialDataError(Kind::Cancelled); }

    // `server` with an empty text; lets results be default-constructed.
    SpatialDataError() = default;

    Kind kind() const { return m_kind; }
    bool is(Kind kind) const { return m_kind == kind; }

    // The carried text of the five text cases (empty for the others).
    const QString& text() const { return m_text; }

    // The sentence the user reads; empty only for `cancelled`.
    QString userText() const;

    // Same case and, for the cases that carry a text, equal texts.
    bool operator==(const SpatialDataError& other) const = default;

private:
    explicit SpatialDataError(Kind kind, QString text = {}) : m_kind(kind), m_text(std::move(text)) {}

    Kind m_kind = Kind::Server;
    QString m_text;
};

template <typename T>
using SpatialResult = platform::Result<T, SpatialDataError>;

} // namespace nuvaro::spatial
