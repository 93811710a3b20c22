#pragma once

#include "capture/client/CaptureError.h"
#include "platform/Result.h"

#include <QString>

#include <variant>

namespace nuvaro::library {

// The failures the recordings calls raise themselves. Printed forms:
// "download(<status>)", "badResponse", "changedElsewhere"; none carries a
// URL or a text the service sent.
class RecordingsError {
public:
    enum class Kind {
        Download,         // a download answered with a status outside 200..299
        BadResponse,      // an answer without what the call needs
        ChangedElsewhere, // a rename met a conflict and the name had changed
    };

    // `status`: the HTTP status, or 0 when there was no HTTP answer.
    static RecordingsError download(int status) { return RecordingsError(Kind::Download, status); }
    static RecordingsError badResponse() { return RecordingsError(Kind::BadResponse, 0); }
    static RecordingsError changedElsewhere() { return RecordingsError(Kind::ChangedElsewhere, 0); }

    Kind kind() const { return m_kind; }
    // Download: the status; 0 otherwise.
    int status() const { return m_status; }
    QString description() const;

    friend bool operator==(const RecordingsError&, const RecordingsError&) = default;

private:
    RecordingsError(Kind kind, int status) : m_kind(kind), m_status(status) {}
    Kind m_kind = Kind::BadResponse;
    int m_status = 0;
};

// Any failure of a recordings call: one of ours, or one that passed through
// from the capture client (the service's refusals, signed out, the network,
// a cancellation, the local file). Safe to log, as both sides are.
class RecordingsFailure {
public:
    RecordingsFailure() : m_value(RecordingsError::badResponse()) {}
    RecordingsFailure(RecordingsError error) : m_value(error) {}
    RecordingsFailure(capture::CaptureError error) : m_value(std::move(error)) {}
    RecordingsFailure(capture::APIError error) : m_value(capture::CaptureError(std::move(error))) {}

    // The side held, or null.
    const RecordingsError* recordings() const { return std::get_if<RecordingsError>(&m_value); }
    const capture::CaptureError* capture() const { return std::get_if<capture::CaptureError>(&m_value); }

    // The printed form of the side held (CaptureError::description() for
    // the client's failures, so the service's code can be read from it).
    QString description() const;

    friend bool operator==(const RecordingsFailure&, const RecordingsFailure&) = default;

private:
    std::variant<RecordingsError, capture::CaptureError> m_value;
};

template <typename T>
using RecordingsResult = platform::Result<T, RecordingsFailure>;

} // namespace nuvaro::library
