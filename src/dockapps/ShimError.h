#pragma once

#include <QString>

namespace nuvaro::dockapps {

// The error of building a dock app's bundle: a kind and the short text of
// the step that failed ("copy", "strip PlugIns", "verify"). The step texts
// are the builder's own words; nothing a tool printed or a path reaches it,
// so it can go into a log line and, as its code, into a reply to the page.
class ShimError {
public:
    enum class Kind {
        Invalid, // an entry's start URL is unusable (given by the manager)
        Io,      // files, the information file, icons and tools
        Sign,    // sealing and verifying the bundle
    };

    static ShimError invalid(QString step) { return ShimError(Kind::Invalid, std::move(step)); }
    static ShimError io(QString step) { return ShimError(Kind::Io, std::move(step)); }
    static ShimError sign(QString step) { return ShimError(Kind::Sign, std::move(step)); }

    Kind kind() const { return kind_; }
    const QString& step() const { return step_; }

    // The word the web bridge answers with: "invalid", "io" or "sign".
    QString code() const;
    // The form in log lines: the kind and the step in quotes, as io("copy").
    QString text() const;

    bool operator==(const ShimError& other) const = default;

private:
    ShimError(Kind kind, QString step) : kind_(kind), step_(std::move(step)) {}
    Kind kind_;
    QString step_;
};

} // namespace nuvaro::dockapps
