// fake-service: the fake Nuvaro service as a program, for tests that run the
// application as a separate process.
//
//   fake-service --port N --data DIR [--tls] [--signing-key KEY] [--discard-bodies]
//                [--drive TREE] [--drive-user ID] [--drive-token TOKEN]...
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
// Prints the base URL (and, with --tls, "ca <path>") on stdout, then serves
// until SIGINT or SIGTERM.
#include "support/FakeDrive.h"
#include "support/FakeService.h"

#include <QDir>
#include <QFileInfo>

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
                         "                    [--drive TREE] [--drive-user ID] [--drive-token TOKEN]...\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    FakeService::Options options;
    QString driveTree;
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
