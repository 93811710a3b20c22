#pragma once

#include <QString>
#include <QStringList>

namespace nuvaro::library {

// The rules a recording's new name must pass before it reaches the service.
// The user types the name without its extension; the original extension is
// put back, and a typed copy of it is accepted and removed.
class RecordingsName {
public:
    // What validate() decided.
    struct Outcome {
        enum class Kind {
            Ok,        // `text`: the full new name, extension included
            Invalid,   // `text`: the message for the user
            Unchanged, // the result names the recording as it is
        };
        Kind kind = Kind::Unchanged;
        QString text;

        static Outcome ok(QString name) { return {Kind::Ok, std::move(name)}; }
        static Outcome invalid(QString message) { return {Kind::Invalid, std::move(message)}; }
        static Outcome unchanged() { return {Kind::Unchanged, {}}; }
        friend bool operator==(const Outcome&, const Outcome&) = default;
    };

    // Checks `typed` as the new name of the recording named `original`,
    // against the full names of every other listed recording. In order:
    // blanks and line breaks trimmed; a trailing ".<extension>" (any case)
    // removed and blanks trimmed again; then refused when empty, holding a
    // control or format character (Unicode Cc, Cf: tabs, line breaks), "/"
    // or ":", starting with ".", or 256 UTF-8 bytes or more with the
    // extension. Canonically equal to `original` (NFC; case counts):
    // unchanged. A sibling equal after NFC and case folding: refused.
    static Outcome validate(const QString& typed, const QString& original, const QStringList& siblings);

    // The comparison key of a name: NFC, then case folded (no locale).
    static QString key(const QString& name);

    RecordingsName() = delete;
};

} // namespace nuvaro::library
