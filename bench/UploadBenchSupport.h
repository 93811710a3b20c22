#pragma once

// What the upload benchmarks share: a receiver in a process of its own, large
// source files, the curl reference, and running contenders in turns.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class QProcess;
class QTemporaryDir;

namespace nuvaro::bench {

// The application object QCoro's waits need; made on first call.
void ensureApplication();
// The same as a widget application on Qt's offscreen platform, for the
// benchmarks that draw, write PDFs or lay out text (fonts).
void ensureGuiApplication();

// The fake service as its own program (so that the receiver never takes CPU
// time from the client measured) with storage in bench mode: bodies are read
// in full and dropped, and ETags are made without hashing.
class UploadReceiver {
public:
    struct Options {
        bool tls = false;
        // More arguments for the program (--drive TREE...).
        QStringList extraArguments;
    };

    explicit UploadReceiver(Options options);
    UploadReceiver() : UploadReceiver(Options{}) {}
    ~UploadReceiver();
    UploadReceiver(const UploadReceiver&) = delete;
    UploadReceiver& operator=(const UploadReceiver&) = delete;

    bool isRunning() const { return m_baseUrl.isValid(); }
    QUrl baseUrl() const { return m_baseUrl; }
    // TLS: the CA that signed the receiver's certificate. While the receiver
    // runs, NUVARO_EXTRA_CA_FILE names it, so this process trusts it.
    QString caPath() const { return m_caPath; }

    // A presigned URL for `key` ("PUT" or "GET"); invalid on failure.
    QUrl presign(const QByteArray& method, const QString& key) const;

private:
    std::unique_ptr<QTemporaryDir> m_dataDir;
    std::unique_ptr<QProcess> m_process;
    QUrl m_baseUrl;
    QString m_caPath;
};

// A file of `size` pseudo-random bytes in the bench's data folder, made on
// first use and kept between runs (written beside, then renamed).
QString sourceFile(qint64 size);

// The seconds `curl -T path url` took (curl's own measure of the transfer),
// or nullopt when curl failed or the receiver did not answer 200. The
// "Expect: 100-continue" round trip is turned off, as our client does.
std::optional<double> curlUploadSeconds(const QUrl& url, const QString& path, const QString& caPath = {});

// Runs `ours` and `reference` in turns, `rounds` times each, and keeps the
// best (shortest) time of each, so that a noisy neighbour weighs on both
// alike. nullopt when any run failed.
struct Comparison {
    double oursSeconds = 0;
    double referenceSeconds = 0;
};
std::optional<Comparison> compareInTurns(int rounds, const std::function<std::optional<double>()>& ours,
                                         const std::function<std::optional<double>()>& reference);

// The seconds `work` took; nullopt when it answered false.
std::optional<double> secondsOf(const std::function<bool()>& work);

// Prints "bench <what>: <value> <unit> (goal >= <goal>)", and without a goal
// "bench <what>: <value> <unit>" (a figure shown beside a ratio).
void reportAtLeast(const QString& what, double value, const QString& unit, double goal);
void reportFigure(const QString& what, double value, const QString& unit);

} // namespace nuvaro::bench
