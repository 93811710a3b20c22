// fake-service: the fake Nuvaro service as a program, for tests that run the
// application as a separate process.
//
//   fake-service --port N --data DIR [--tls] [--signing-key KEY] [--discard-bodies]
//                [--drive TREE] [--drive-user ID] [--drive-token TOKEN]...
//                [--site ROOT] [--greeting CLIP]
//
// DIR/rpc/<name>.json is the canned answer of RPC <name>; DIR/objects/ holds
// the stored objects (DIR/objects/<key>). Presigned URLs come from
// GET /_fake/presign?method=PUT|GET&key=<key>. With --tls the server
// certificate is signed by a CA made at start, written to DIR/tls/ca.pem.
// With --discard-bodies storage reads uploads and keeps no bytes (the
// benchmarks' receiver; see FakeService::Options::discardObjectBodies).
//
// With --drive TREE, or when DIR/drive/ exists, the fake also serves a drive
// (see FakeDrive.h) seeded from that folder tree: its folders and files
// become the drive of user ID (default 00000000-0000-4000-8000-000000000001).
// Each --drive-token names a bearer token of that user; without any, every
// bearer token acts as that user. The drive lives in memory; its bytes are
// copied under DIR/objects/drive/ (emptied at each start).
//
// With --site ROOT, GET answers the files under ROOT (a stand-in for the web
// app): a path without a file name extension that names no file answers
// ROOT/<path>.html when there is one ("/storage": ROOT/storage.html), else
// ROOT/index.html, so that every page of the app opens; any other missing
// file is 404. Nothing outside ROOT is ever served. The drive's and the
// service's own routes win over the site (a shared link, /s/<token>, opens
// the drive's page of the file).
//
// With --greeting CLIP (an audio file), the user has one greeting clip of
// its own: "my_greetings" lists it ("ready", its URL on this service, what
// it says), and GET /local/greetings/hello.<the file's extension> answers
// the file's bytes. Without it "my_greetings" has its canned answer, if any.
//
// Prints the base URL (and, with --tls, "ca <path>") on stdout, then serves
// until SIGINT or SIGTERM.
#include "support/FakeDrive.h"
#include "support/FakeService.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QUrl>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <pthread.h>

using nuvaro::test::FakeDrive;
using nuvaro::test::FakeService;

namespace {

int usage()
{
    std::fprintf(stderr, "usage: fake-service --port N --data DIR [--tls] [--signing-key KEY] [--discard-bodies]\n"
                         "                    [--drive TREE] [--drive-user ID] [--drive-token TOKEN]...\n"
                         "                    [--site ROOT] [--greeting CLIP]\n");
    return 2;
}

QByteArray contentType(const QString& fileName)
{
    const QString suffix = QFileInfo(fileName).suffix().toLower();
    if (suffix == QLatin1String("html"))
        return "text/html; charset=utf-8";
    if (suffix == QLatin1String("js"))
        return "text/javascript; charset=utf-8";
    if (suffix == QLatin1String("css"))
        return "text/css; charset=utf-8";
    if (suffix == QLatin1String("svg"))
        return "image/svg+xml";
    if (suffix == QLatin1String("png"))
        return "image/png";
    if (suffix == QLatin1String("json"))
        return "application/json";
    if (suffix == QLatin1String("mp3"))
        return "audio/mpeg";
    return "application/octet-stream";
}

// The file of the site under `root` (canonical) that answers `path`; empty
// for a path that names nothing there or leaves it (".." components,
// symbolic links pointing out).
QString siteFile(const QString& root, const QString& path)
{
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString& part : parts) {
        if (part == QLatin1String("..") || part == QLatin1String(".") || part.contains(QLatin1Char('\\'))
            || part.contains(QChar(0)))
            return {};
    }
    const QString candidate = QFileInfo(QDir(root).filePath(parts.join(QLatin1Char('/')))).canonicalFilePath();
    if (!candidate.isEmpty() && candidate.startsWith(root + QLatin1Char('/')) && QFileInfo(candidate).isFile())
        return candidate;
    if (!parts.isEmpty() && !QFileInfo(parts.last()).suffix().isEmpty())
        return {};
    // A page of the app rather than a file: its own document when the site
    // has one ("/storage": storage.html), else the app's main one.
    if (!parts.isEmpty()) {
        const QString page = siteFile(root, parts.join(QLatin1Char('/')) + QStringLiteral(".html"));
        if (!page.isEmpty())
            return page;
    }
    return QDir(root).filePath(QStringLiteral("index.html"));
}

void serveSite(FakeService& service, const QString& root)
{
    service.on("GET", QStringLiteral("/.*"), [root](const nuvaro::test::FakeRequest& request) {
        QFile file(siteFile(root, request.path));
        if (file.fileName().isEmpty() || !file.open(QIODevice::ReadOnly))
            return nuvaro::test::FakeReply::error(404, QStringLiteral("not_found"), QStringLiteral("no such file"));
        return nuvaro::test::FakeReply::raw(file.readAll(), contentType(file.fileName()))
            .withHeader("Cache-Control", "no-store");
    });
}

// The one greeting clip of --greeting: its bytes, and the list that names
// them with this service's URL.
bool serveGreeting(FakeService& service, const QString& clipPath)
{
    QFile file(clipPath);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = file.readAll();
    const QString path = QStringLiteral("/local/greetings/hello.") + QFileInfo(clipPath).suffix().toLower();
    const QByteArray type = contentType(clipPath);
    service.on("GET", QRegularExpression::escape(path), [bytes, type](const nuvaro::test::FakeRequest&) {
        return nuvaro::test::FakeReply::raw(bytes, type);
    });
    QUrl url = service.baseUrl();
    url.setPath(path);
    const QJsonObject clip{{QStringLiteral("id"), QStringLiteral("local-hello")},
                           {QStringLiteral("url"), url.toString()},
                           {QStringLiteral("text"), QStringLiteral(NUVARO_LOCAL_GREETING_TEXT)}};
    service.onRpc(QStringLiteral("my_greetings"),
                  nuvaro::test::FakeReply::json(QJsonObject{{QStringLiteral("success"), true},
                                                            {QStringLiteral("status"), QStringLiteral("ready")},
                                                            {QStringLiteral("clips"), QJsonArray{clip}},
                                                            {QStringLiteral("generic"), QJsonArray{}}}));
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    FakeService::Options options;
    QString driveTree;
    QString siteRoot;
    QString greetingClip;
    QString driveUser = QStringLiteral("00000000-0000-4000-8000-000000000001");
    QStringList driveTokens;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (std::strcmp(arg, "--port") == 0 && hasValue) {
            char* end = nullptr;
            const long port = std::strtol(argv[++i], &end, 10);
            if (*end != '\0' || port < 0 || port > 65535)
                return usage();
            options.port = int(port);
        } else if (std::strcmp(arg, "--data") == 0 && hasValue) {
            options.dataDir = QString::fromLocal8Bit(argv[++i]);
        } else if (std::strcmp(arg, "--signing-key") == 0 && hasValue) {
            options.signingKey = QByteArray(argv[++i]);
        } else if (std::strcmp(arg, "--drive") == 0 && hasValue) {
            driveTree = QString::fromLocal8Bit(argv[++i]);
        } else if (std::strcmp(arg, "--drive-user") == 0 && hasValue) {
            driveUser = QString::fromLocal8Bit(argv[++i]);
        } else if (std::strcmp(arg, "--drive-token") == 0 && hasValue) {
            driveTokens.append(QString::fromLocal8Bit(argv[++i]));
        } else if (std::strcmp(arg, "--site") == 0 && hasValue) {
            siteRoot = QString::fromLocal8Bit(argv[++i]);
        } else if (std::strcmp(arg, "--greeting") == 0 && hasValue) {
            greetingClip = QString::fromLocal8Bit(argv[++i]);
        } else if (std::strcmp(arg, "--discard-bodies") == 0) {
            options.discardObjectBodies = true;
        } else if (std::strcmp(arg, "--tls") == 0) {
            options.scheme = FakeService::Scheme::Https;
        } else {
            return usage();
        }
    }
    if (options.dataDir.isEmpty() || driveUser.isEmpty())
        return usage();
    if (!siteRoot.isEmpty()) {
        siteRoot = QFileInfo(siteRoot).canonicalFilePath();
        if (siteRoot.isEmpty() || !QFileInfo(QDir(siteRoot).filePath(QStringLiteral("index.html"))).isFile()) {
            std::fprintf(stderr, "fake-service: the site folder has no index.html\n");
            return 1;
        }
    }
    if (driveTree.isEmpty() && QFileInfo(QDir(options.dataDir).filePath(QStringLiteral("drive"))).isDir())
        driveTree = QDir(options.dataDir).filePath(QStringLiteral("drive"));
    if (!driveTree.isEmpty())
        QDir(QDir(options.dataDir).filePath(QStringLiteral("objects/drive"))).removeRecursively();

    // Block the stop signals in every thread (the server's inherit the mask),
    // then wait for one here.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    FakeService service(options);
    if (!service.isRunning()) {
        std::fprintf(stderr, "fake-service: cannot start\n");
        return 1;
    }
    // First, so that the drive's routes win over it.
    if (!siteRoot.isEmpty())
        serveSite(service, siteRoot);
    if (!greetingClip.isEmpty() && !serveGreeting(service, greetingClip)) {
        std::fprintf(stderr, "fake-service: cannot read the greeting clip %s\n", greetingClip.toLocal8Bit().constData());
        return 1;
    }
    if (!driveTree.isEmpty()) {
        auto drive = std::make_shared<FakeDrive>();
        service.addModule(drive);
        for (const QString& token : driveTokens)
            drive->addUser(token, driveUser);
        if (driveTokens.isEmpty())
            drive->setDefaultUser(driveUser);
        const int made = drive->seedFromDirectory(driveUser, driveTree);
        if (made < 0) {
            std::fprintf(stderr, "fake-service: cannot read the drive folder %s\n", driveTree.toLocal8Bit().constData());
            return 1;
        }
        std::fprintf(stderr, "fake-service: drive of %s seeded with %d items\n", driveUser.toUtf8().constData(), made);
    }
    std::printf("%s\n", service.baseUrl().toString().toUtf8().constData());
    if (options.scheme == FakeService::Scheme::Https)
        std::printf("ca %s\n", service.caCertificatePath().toLocal8Bit().constData());
    std::fflush(stdout);

    int received = 0;
    sigwait(&stopSignals, &received);
    service.stop();
    return 0;
}
