// nuvaro-test-probe: a second process for cross-process tests. Each
// subcommand is one entry of the table below; add a function and a row to
// give tests a new probe.
//
//   nuvaro-test-probe notice-post NAME
//   nuvaro-test-probe notice-wait NAME TIMEOUT_MS
//   nuvaro-test-probe notice-teardown NAME
//   nuvaro-test-probe defaults-dump FILE
//   nuvaro-test-probe defaults-write FILE KEY TYPE VALUE
//   nuvaro-test-probe replica-pages DATABASE STOP_AT
//   nuvaro-test-probe hold-button X Y
//   nuvaro-test-probe media-player NAME STATUS
//   nuvaro-test-probe application BUS_NAME obey|ignore
//   nuvaro-test-probe plasma-shell SCRIPT_FILE ANSWER
//
// Started without arguments (as a dock app's executable is launched) while
// NUVARO_TEST_PROBE_LAUNCHED names a file, it appends a line there: its own
// executable's path and its DESKTOP_STARTUP_ID, separated by a tab.
//
// Exit codes: 0 done, 1 timed out, 2 usage error, 3 the platform refused.
#include "platform/Defaults.h"
#include "platform/desktop/Notices.h"
#include "platform/desktop/SingleInstance.h"
#include "platform/fileprovider/ItemIdentifiers.h"
#include "platform/fileprovider/host/ReplicaStore.h"
#include "platform/input/InputInjector.h"
#include "platform/TerminationSignals.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFile>
#include <QStringList>
#include <QTimer>

#include <cstdio>
#include <optional>
#include <span>
#include <unistd.h>

using nuvaro::platform::NoticeCenter;

namespace {

constexpr int kDone = 0;
constexpr int kTimedOut = 1;
constexpr int kUsage = 2;
constexpr int kRefused = 3;

// The application object; a probe may end it before main() returns.
std::optional<QCoreApplication> gApplication;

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

// Observes NAME and prints this process's unique bus name. On a line from
// standard input it ends the application object (which tears the notice
// center down), prints "torn-down" and waits for standard input to close.
int noticeTeardown(QCoreApplication&, const QStringList& args)
{
    if (!NoticeCenter::instance().addObserver(args.at(0), [](const QString&) {}))
        return kRefused;
    say(qPrintable(QDBusConnection::sessionBus().baseService()));
    char line[64];
    if (!std::fgets(line, sizeof line, stdin))
        return kUsage;
    gApplication.reset();
    say("torn-down");
    while (std::fgets(line, sizeof line, stdin)) {
    }
    return kDone;
}

// Prints every key of the suite FILE as "key<TAB>type<TAB>value", sorted by
// key, the type being the Qt type name of what the store handed back.
int defaultsDump(QCoreApplication&, const QStringList& args)
{
    nuvaro::platform::Defaults suite(args.at(0));
    QStringList keys = suite.keys();
    keys.sort();
    for (const QString& key : keys) {
        const QVariant value = suite.value(key);
        const QString text = value.typeId() == QMetaType::QByteArray ? QString::fromLatin1(value.toByteArray().toBase64())
                                                                     : value.toString();
        std::fprintf(stdout, "%s\t%s\t%s\n", qPrintable(key), value.typeName(), qPrintable(text));
    }
    return kDone;
}

// Stores one value of TYPE (bool, int, double, string, data as base64) in
// the suite FILE.
int defaultsWrite(QCoreApplication&, const QStringList& args)
{
    const QString& type = args.at(2);
    const QString& text = args.at(3);
    QVariant value;
    if (type == QLatin1String("bool"))
        value = text == QLatin1String("true");
    else if (type == QLatin1String("int"))
        value = text.toLongLong();
    else if (type == QLatin1String("double"))
        value = text.toDouble();
    else if (type == QLatin1String("string"))
        value = text;
    else if (type == QLatin1String("data"))
        value = QByteArray::fromBase64(text.toLatin1());
    else
        return kUsage;
    return nuvaro::platform::Defaults(args.at(0)).setValue(args.at(1), value) ? kDone : kRefused;
}

// Applies change pages 1, 2, 3, ... to the domain "crash" of the replica
// DATABASE: page k sets the items "i0".."i9" to version k, adds the item
// "n<k>" and moves the anchor to "k". Prints "applied <k>" after each commit.
// With STOP_AT > 0, page STOP_AT prints "between" after its items and before
// its anchor, then waits there (for the test to kill it); with 0 it runs on
// until killed.
int replicaPages(QCoreApplication&, const QStringList& args)
{
    using nuvaro::platform::fp::host::ReplicaStore;
    namespace fp = nuvaro::platform::fp;
    bool ok = false;
    const int stopAt = args.at(1).toInt(&ok);
    if (!ok || stopAt < 0)
        return kUsage;
    auto store = ReplicaStore::open(args.at(0));
    const QString domain = QStringLiteral("crash");
    if (!store || !store->addDomain({domain, domain}, QStringLiteral("/nonexistent")))
        return kRefused;
    int page = 1;
    if (auto record = store->domain(domain); record && record->anchor)
        page = record->anchor->bytes.toInt() + 1;
    for (;; ++page) {
        std::vector<fp::ItemPtr> updates;
        const QByteArray version = QByteArray::number(page);
        for (int i = 0; i <= 10; ++i) {
            auto item = std::make_shared<fp::Item>();
            item->identifier = i < 10 ? QStringLiteral("i%1").arg(i) : QStringLiteral("n%1").arg(page);
            item->parentIdentifier = QString::fromLatin1(fp::ItemIdentifiers::rootContainer);
            item->filename = item->identifier;
            item->itemVersion = {version, version};
            updates.push_back(item);
        }
        ReplicaStore::setBetweenPageAndAnchorHook(page == stopAt ? std::function<void()>([] {
            say("between");
            for (;;)
                ::pause();
        })
                                                                 : std::function<void()>());
        if (!store->applyChangePage(domain, updates, {}, {version}))
            return kRefused;
        std::fprintf(stdout, "applied %d\n", page);
        std::fflush(stdout);
    }
}

// Presses mouse button 1 at (X, Y) through the injector, prints "holding"
// and runs until SIGTERM or SIGINT ends it as it ends the application.
int holdButton(QCoreApplication& app, const QStringList& args)
{
    if (!nuvaro::platform::quitOnTerminationSignals())
        return kRefused;
    auto& injector = nuvaro::platform::input::InputInjector::shared();
    if (!injector.pressButton(QPointF(args.at(0).toDouble(), args.at(1).toDouble())))
        return kRefused;
    say("holding");
    return app.exec();
}

// A media player on the session bus (MPRIS) as
// org.mpris.MediaPlayer2.NAME whose PlaybackStatus is STATUS. Prints
// "ready", then "PlayPause" at each PlayPause call.
class MediaPlayer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
    Q_PROPERTY(QString PlaybackStatus READ playbackStatus)
public:
    explicit MediaPlayer(QString status) : m_status(std::move(status)) {}
    QString playbackStatus() const { return m_status; }
public Q_SLOTS:
    void PlayPause() { say("PlayPause"); }

private:
    QString m_status;
};

int mediaPlayer(QCoreApplication& app, const QStringList& args)
{
    MediaPlayer player(args.at(1));
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.registerObject(QStringLiteral("/org/mpris/MediaPlayer2"), &player,
                            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties) ||
        !bus.registerService(QStringLiteral("org.mpris.MediaPlayer2.") + args.at(0)))
        return kRefused;
    say("ready");
    return app.exec();
}

// A running application as SingleInstance makes it: owns BUS_NAME with
// org.freedesktop.Application, prints "ready", "open <url>" for each URL it
// is asked to open, "activated" when it is activated, and on a quit request quits ("obey") or prints "quit
// ignored" and runs on ("ignore").
int application(QCoreApplication& app, const QStringList& args)
{
    nuvaro::platform::SingleInstance instance(args.at(0));
    if (instance.start({}) != nuvaro::platform::SingleInstance::Outcome::Primary)
        return kRefused;
    const bool obeys = args.at(1) == QLatin1String("obey");
    QObject::connect(&instance, &nuvaro::platform::SingleInstance::urlsOpened, &app, [](const QList<QUrl>& urls) {
        for (const QUrl& url : urls)
            say(("open " + url.toString(QUrl::FullyEncoded)).toUtf8().constData());
    });
    QObject::connect(&instance, &nuvaro::platform::SingleInstance::reopened, &app, [] { say("activated"); });
    QObject::connect(&instance, &nuvaro::platform::SingleInstance::quitRequested, &app, [&app, obeys] {
        if (obeys)
            app.quit();
        else
            say("quit ignored");
    });
    say("ready");
    return app.exec();
}

// A stand-in for Plasma's shell: answers evaluateScript with ANSWER and
// writes each script it gets to SCRIPT_FILE (the last one wins).
class PlasmaShell : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.PlasmaShell")
public:
    PlasmaShell(QString file, QString answer) : m_file(std::move(file)), m_answer(std::move(answer)) {}
public Q_SLOTS:
    QString evaluateScript(const QString& script)
    {
        QFile file(m_file);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(script.toUtf8());
        return m_answer;
    }

private:
    QString m_file;
    QString m_answer;
};

int plasmaShell(QCoreApplication& app, const QStringList& args)
{
    PlasmaShell shell(args.at(0), args.at(1));
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.registerObject(QStringLiteral("/PlasmaShell"), &shell, QDBusConnection::ExportAllSlots)
        || !bus.registerService(QStringLiteral("org.kde.plasmashell")))
        return kRefused;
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
    {"notice-teardown", "NAME", 1, noticeTeardown},
    {"defaults-dump", "FILE", 1, defaultsDump},
    {"defaults-write", "FILE KEY TYPE VALUE", 4, defaultsWrite},
    {"replica-pages", "DATABASE STOP_AT", 2, replicaPages},
    {"hold-button", "X Y", 2, holdButton},
    {"media-player", "NAME STATUS", 2, mediaPlayer},
    {"application", "BUS_NAME obey|ignore", 2, application},
    {"plasma-shell", "SCRIPT_FILE ANSWER", 2, plasmaShell},
};

int reportLaunch()
{
    QFile file(qEnvironmentVariable("NUVARO_TEST_PROBE_LAUNCHED"));
    if (!file.open(QIODevice::Append))
        return kRefused;
    const QString self = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
    file.write((self + QLatin1Char('\t') + qEnvironmentVariable("DESKTOP_STARTUP_ID") + QLatin1Char('\n')).toUtf8());
    return kDone;
}

int usage()
{
    std::fprintf(stderr, "usage:\n");
    for (const Subcommand& command : kSubcommands)
        std::fprintf(stderr, "  nuvaro-test-probe %s %s\n", command.name, command.arguments);
    return kUsage;
}

int run(QCoreApplication& app)
{
    QStringList args = app.arguments().mid(1);
    if (args.isEmpty() && qEnvironmentVariableIsSet("NUVARO_TEST_PROBE_LAUNCHED"))
        return reportLaunch();
    if (args.isEmpty())
        return usage();
    const QString name = args.takeFirst();
    for (const Subcommand& command : std::span(kSubcommands)) {
        if (name == QLatin1String(command.name))
            return args.size() == command.argumentCount ? command.run(app, args) : usage();
    }
    return usage();
}

} // namespace

int main(int argc, char** argv)
{
    const int code = run(gApplication.emplace(argc, argv));
    gApplication.reset();
    return code;
}

#include "TestProbeMain.moc"
