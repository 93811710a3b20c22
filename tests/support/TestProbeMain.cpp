// nuvaro-test-probe: a second process for cross-process tests. Each
// subcommand is one entry of the table below; add a function and a row to
// give tests a new probe.
//
//   nuvaro-test-probe notice-post NAME
//   nuvaro-test-probe notice-wait NAME TIMEOUT_MS
//
// Exit codes: 0 done, 1 timed out, 2 usage error, 3 the platform refused.
#include "platform/Notices.h"

#include <QCoreApplication>
#include <QStringList>
#include <QTimer>

#include <cstdio>
#include <span>

using nuvaro::platform::NoticeCenter;

namespace {

constexpr int kDone = 0;
constexpr int kTimedOut = 1;
constexpr int kUsage = 2;
constexpr int kRefused = 3;

void say(const char* line)
{
    std::fprintf(stdout, "%s\n", line);
    std::fflush(stdout);
}

// Posts the notice NAME once.
int noticePost(QCoreApplication&, const QStringList& args)
{
    return NoticeCenter::instance().post(args.at(0)) ? kDone : kRefused;
}

// Prints "ready" once the observer of NAME is in effect on the bus, then
// "received" and exits 0 when the notice arrives, or exits 1 after TIMEOUT_MS.
int noticeWait(QCoreApplication& app, const QStringList& args)
{
    bool ok = false;
    const int timeoutMs = args.at(1).toInt(&ok);
    if (!ok || timeoutMs < 0)
        return kUsage;
    const bool observing = NoticeCenter::instance().addObserver(args.at(0), [&app](const QString&) {
        QMetaObject::invokeMethod(&app, [&app] {
            say("received");
            app.exit(kDone);
        });
    });
    if (!observing)
        return kRefused;
    QTimer::singleShot(timeoutMs, &app, [&app] { app.exit(kTimedOut); });
    say("ready");
    return app.exec();
}

struct Subcommand {
    const char* name;
    const char* arguments;
    qsizetype argumentCount;
    int (*run)(QCoreApplication& app, const QStringList& args);
};

constexpr Subcommand kSubcommands[] = {
    {"notice-post", "NAME", 1, noticePost},
    {"notice-wait", "NAME TIMEOUT_MS", 2, noticeWait},
};

int usage()
{
    std::fprintf(stderr, "usage:\n");
    for (const Subcommand& command : kSubcommands)
        std::fprintf(stderr, "  nuvaro-test-probe %s %s\n", command.name, command.arguments);
    return kUsage;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.isEmpty())
        return usage();
    const QString name = args.takeFirst();
    for (const Subcommand& command : std::span(kSubcommands)) {
        if (name == QLatin1String(command.name))
            return args.size() == command.argumentCount ? command.run(app, args) : usage();
    }
    return usage();
}
