#pragma once

#include <QString>

namespace nuvaro::recording {

// The recording engine's error: one sentence for the user, shown as it is
// by the capture hub.
class RecorderError {
public:
    explicit RecorderError(QString message) : m_message(std::move(message)) {}

    const QString& message() const { return m_message; }
    // What the user sees: the message unchanged.
    const QString& description() const { return m_message; }

    friend bool operator==(const RecorderError&, const RecorderError&) = default;

private:
    QString m_message;
};

} // namespace nuvaro::recording
