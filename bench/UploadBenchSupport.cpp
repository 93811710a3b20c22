/*
 * Runs the far ends of an upload measurement and times both contenders. A receiver process is
 * started and announces its address on standard output; upload URLs are then minted from it over
 * HTTP, and a cached source file gives both sides the same bytes. Our client and curl are run
 * alternately and their shortest times kept. Failures come back as empty values rather than
 * exceptions, so callers check each result. An application object must exist before anything here
 * waits on a coroutine.
 */
#include "UploadBenchSupport.h"

#include "platform/net/ServiceClient.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QDir>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrlQuery>

#include <algorithm>
#include <cstdio>
#include <random>

namespace nuvaro::bench {

void ensureApplication()
{
    if (QCoreApplication::instance())
        return;
    // Qt keeps a reference to argc and the argv pointers, so they must live as long as the
    // application does.
    static int argc = 1;
    static char name[] = "nuvaro_bench";
    static char* argv[] = {name, nullptr};
    new QCoreApplication(argc, argv); // lives as long as the process
}

void ensureGuiApplication()
{
    // Any existing application ends the call, even one without widgets, so whichever of the two
    // functions runs first decides the kind.
    if (QCoreApplication::instance())
        return;
    static int argc = 1;
    static char name[] = "nuvaro_bench";
    static char* argv[] = {name, nullptr};
    // Set before construction, because QApplication picks its platform plugin there.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    new QApplication(argc, argv); // lives as long as the process
}

std::optional<double> secondsOf(const std::function<bool()>& work)
{
    QElapsedTimer timer;
    timer.start();
    if (!work())
        return std::nullopt;
    return double(timer.nsecsElapsed()) / 1e9;
}

// Each early return leaves m_baseUrl empty, which is how isRunning() reports a failed start.
UploadReceiver::UploadReceiver(Options options)
    : m_dataDir(std::make_unique<QTemporaryDir>()), m_process(std::make_unique<QProcess>())
{
    if (!m_dataDir->isValid())
        return;
    QStringList arguments{QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--data"), m_dataDir->path(),
                          QStringLiteral("--discard-bodies")};
    if (options.tls)
        arguments << QStringLiteral("--tls");
    arguments << options.extraArguments;
    // Standard error passes through to ours, leaving standard output for the address lines read
    // below.
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process->start(QStringLiteral(NUVARO_FAKE_SERVICE), arguments);
    if (!m_process->waitForStarted(10000))
        return;
    // The 10 s limit applies to each wait for output; a timeout or an exit gives an empty line.
    auto readLine = [this]() -> QString {
        while (!m_process->canReadLine())
            if (!m_process->waitForReadyRead(10000))
                return {};
        return QString::fromUtf8(m_process->readLine().trimmed());
    };
    const QUrl base(readLine());
    if (options.tls) {
        const QString line = readLine();
        if (!line.startsWith(QLatin1String("ca ")))
            return;
        // Drops the three characters of "ca ", so "ca /tmp/ca.pem" gives "/tmp/ca.pem".
        m_caPath = line.mid(3);
        qputenv("NUVARO_EXTRA_CA_FILE", QFile::encodeName(m_caPath));
    }
    // Assigned last, so a valid base URL means the CA line was read too. The host check turns away
    // text that merely parses as a relative URL.
    if (base.isValid() && !base.host().isEmpty())
        m_baseUrl = base;
}

UploadReceiver::~UploadReceiver()
{
    if (!m_caPath.isEmpty())
        qunsetenv("NUVARO_EXTRA_CA_FILE");
    // Asks first and kills after 10 s. The process member is destroyed before the data folder,
    // being declared after it.
    if (m_process->state() != QProcess::NotRunning) {
        m_process->terminate();
        if (!m_process->waitForFinished(10000))
            m_process->kill();
    }
}

QUrl UploadReceiver::presign(const QByteArray& method, const QString& key) const
{
    platform::ServiceClient client(m_baseUrl);
    platform::HttpRequest request;
    QUrl url(QStringLiteral("_fake/presign"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("method"), QString::fromLatin1(method));
    query.addQueryItem(QStringLiteral("key"), key);
    url.setQuery(query);
    request.url = url;
    const platform::JsonResult minted = QCoro::waitFor(client.send(request));
    if (!minted.ok() || !minted.value().isSuccess())
        return {};
    // A reply without "url" yields an empty string, hence an invalid URL.
    return QUrl(minted.value().json.toObject().value(QLatin1String("url")).toString());
}

QString sourceFile(qint64 size)
{
    const QString folder = QStringLiteral(NUVARO_BENCH_DIR "/bench-data");
    QDir().mkpath(folder);
    const QString path = folder + QStringLiteral("/upload-source-%1.bin").arg(size);
    // Only the length is compared, so a change to how the bytes are generated needs the old files
    // deleted.
    if (QFileInfo(path).size() == size)
        return path;
    const QString partial = path + QStringLiteral(".partial");
    QFile file(partial);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    // Seeded with the size: equal sizes get equal bytes.
    std::mt19937_64 random(size);
    std::vector<quint64> block(1 << 17); // 1 MiB
    for (qint64 written = 0; written < size;) {
        std::generate(block.begin(), block.end(), random);
        // The last block is cut to fit: for 1.5 MiB, the writes are 1048576 and 524288 bytes.
        const qint64 n = std::min<qint64>(qint64(block.size() * sizeof(quint64)), size - written);
        if (file.write(reinterpret_cast<const char*>(block.data()), n) != n)
            return {};
        written += n;
    }
    file.close();
    // QFile::rename does not overwrite, so a file of the wrong size must go first.
    QFile::remove(path);
    return QFile::rename(partial, path) ? path : QString();
}

std::optional<double> curlUploadSeconds(const QUrl& url, const QString& path, const QString& caPath)
{
    // The response body is discarded so that standard output holds just the -w text, such as "200
    // 1.234". Globbing is off so brackets in the URL stay literal.
    QStringList arguments{QStringLiteral("-sS"), QStringLiteral("--globoff"), QStringLiteral("-o"),
                          QStringLiteral("/dev/null"), QStringLiteral("-w"), QStringLiteral("%{http_code} %{time_total}"),
                          QStringLiteral("-H"), QStringLiteral("Expect:"), QStringLiteral("-T"), path};
    if (!caPath.isEmpty())
        arguments << QStringLiteral("--cacert") << caPath;
    arguments << url.toString(QUrl::FullyEncoded);
    QProcess curl;
    curl.start(QStringLiteral("curl"), arguments);
    if (!curl.waitForFinished(-1) || curl.exitStatus() != QProcess::NormalExit || curl.exitCode() != 0) {
        std::fprintf(stderr, "curl failed: %s\n", curl.readAllStandardError().constData());
        return std::nullopt;
    }
    const QList<QByteArray> out = curl.readAllStandardOutput().trimmed().split(' ');
    if (out.size() != 2 || out.at(0) != "200")
        return std::nullopt;
    bool ok = false;
    const double seconds = out.at(1).toDouble(&ok);
    // Zero is refused because callers divide by this time.
    return ok && seconds > 0 ? std::optional<double>(seconds) : std::nullopt;
}

std::optional<Comparison> compareInTurns(int rounds, const std::function<std::optional<double>()>& ours,
                                         const std::function<std::optional<double>()>& reference)
{
    // Starts above any real time, so the first run replaces it; rounds must be at least 1.
    Comparison best{1e300, 1e300};
    for (int round = 0; round < rounds; ++round) {
        // Who goes first alternates too: neither always gets the warmer cache.
        for (int turn = 0; turn < 2; ++turn) {
            // Three rounds run ours, reference, reference, ours, ours, reference.
            const bool oursNow = (round + turn) % 2 == 0;
            const std::optional<double> seconds = oursNow ? ours() : reference();
            if (!seconds)
                return std::nullopt;
            double& slot = oursNow ? best.oursSeconds : best.referenceSeconds;
            slot = std::min(slot, *seconds);
        }
    }
    return best;
}

void reportAtLeast(const QString& what, double value, const QString& unit, double goal)
{
    // The goal is just printed; missing it fails nothing.
    std::printf("bench %s: %.3f %s (goal >= %g)\n", qPrintable(what), value, qPrintable(unit), goal);
    std::fflush(stdout);
}

void reportFigure(const QString& what, double value, const QString& unit)
{
    std::printf("bench %s: %.3f %s\n", qPrintable(what), value, qPrintable(unit));
    std::fflush(stdout);
}

} // namespace nuvaro::bench
