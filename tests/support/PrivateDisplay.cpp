/*
 * Runs an X server of its own for tests, with an optional window manager and compositor on it.
 * start() brings up the server first, since the other programs need the display name it reports,
 * and each of them gets that name through its own environment, leaving the test's DISPLAY alone.
 * When a step fails, start() returns null and the destructor stops whatever was already running.
 * Separately, DisplayForSuite objects record options under a suite's name and displayOptionsFor()
 * looks them up.
 */
#include "support/PrivateDisplay.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>

namespace nuvaro::test {

namespace {

// A static inside the function is built on first use, so a DisplayForSuite object created during
// static initialisation finds the map ready, whatever the order of the source files.
QMap<QString, DisplayOptions>& registry()
{
    static QMap<QString, DisplayOptions> suites;
    return suites;
}

// True once `xprop` finds an EWMH window manager on the display.
bool windowManagerAnswers(const QByteArray& display)
{
    QProcess xprop;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(display));
    xprop.setProcessEnvironment(env);
    xprop.start(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")});
    if (!xprop.waitForFinished(5000))
        return false;
    // The output is searched for the window id that xprop prints when the property is set; without
    // a window manager the reply lacks these words.
    return xprop.readAllStandardOutput().contains("window id");
}

// Asks the process to end, gives it five seconds, then kills it. Does nothing for a program that
// was never started or has already ended.
void stop(std::unique_ptr<QProcess>& process)
{
    if (!process || process->state() == QProcess::NotRunning)
        return;
    process->terminate();
    if (!process->waitForFinished(5000)) {
        process->kill();
        process->waitForFinished(5000);
    }
}

// The X server of a display with several monitors: Xorg's dummy driver,
// whose outputs DUMMY0, DUMMY1... take any mode xrandr gives them.
QString dummyConfig(const QSize& root)
{
    // VideoRam is in KiB: four bytes per pixel plus 4096 to spare. A 1920x1080 root gives 8100 +
    // 4096 = 12196.
    return QStringLiteral("Section \"Device\"\n  Identifier \"dummy\"\n  Driver \"dummy\"\n"
                          "  VideoRam %1\nEndSection\n"
                          "Section \"Monitor\"\n  Identifier \"monitor\"\n  HorizSync 1.0-2000.0\n"
                          "  VertRefresh 1.0-200.0\nEndSection\n"
                          "Section \"Screen\"\n  Identifier \"screen\"\n  Device \"dummy\"\n"
                          "  Monitor \"monitor\"\n  DefaultDepth 24\n  SubSection \"Display\"\n    Depth 24\n"
                          "    Virtual %2 %3\n  EndSubSection\nEndSection\n"
                          "Section \"ServerFlags\"\n  Option \"AutoAddDevices\" \"false\"\nEndSection\n")
        .arg(root.width() * root.height() * 4 / 1024 + 4096)
        .arg(root.width())
        .arg(root.height());
}

} // namespace

bool PrivateDisplay::startServer(const DisplayOptions& options, QString* error)
{
    m_server = std::make_unique<QProcess>();
    QProcess& server = *m_server;
    // Standard output carries the display number, so error text must not mix with it.
    server.setProcessChannelMode(QProcess::SeparateChannels);
    server.setStandardErrorFile(QProcess::nullDevice());
    // -displayfd 1: the server picks a free display and writes its number to
    // our pipe once it accepts connections.
    QStringList common{QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                       QStringLiteral("tcp"), QStringLiteral("-noreset")};
    common += options.serverArguments;
    // Without a monitor list a single Xvfb screen is enough; with one, Xorg is started and xrandr
    // arranges its outputs afterwards.
    if (options.monitors.empty()) {
        server.start(QStringLiteral("Xvfb"), QStringList{QStringLiteral("-screen"), QStringLiteral("0"),
                                                         QStringLiteral("%1x%2x24")
                                                             .arg(options.size.width())
                                                             .arg(options.size.height())} +
                                                 common);
    } else {
        QRect root;
        for (const QRect& monitor : options.monitors)
            root |= monitor;
        // The folder is a member because the running server keeps its log there; a local one would
        // be deleted on return.
        m_serverFiles = std::make_unique<QTemporaryDir>();
        QFile config(m_serverFiles->filePath(QStringLiteral("xorg.conf")));
        // The virtual screen has to reach from 0,0 to the far edge of the monitors: if they start
        // at x = 100 and span 1920, it is 2020 wide.
        if (!config.open(QIODevice::WriteOnly) ||
            config.write(dummyConfig(root.size() + QSize(root.x(), root.y())).toUtf8()) < 0) {
            if (error)
                *error = QStringLiteral("could not write the Xorg configuration");
            return false;
        }
        // Closing flushes the configuration to disk before Xorg reads it.
        config.close();
        server.start(QStringLiteral("Xorg"),
                     QStringList{QStringLiteral("-config"), config.fileName(), QStringLiteral("-logfile"),
                                 m_serverFiles->filePath(QStringLiteral("Xorg.log")), QStringLiteral("-novtswitch"),
                                 QStringLiteral("-sharevts")} +
                         common);
    }
    QByteArray number;
    const QDeadlineTimer deadline(10000);
    // Only the line end shows that the number is complete: a read may bring "1" of "12" first. The
    // loop also ends when the server exits, so a failed start doesn't use up the ten seconds.
    while (!number.contains('\n') && !deadline.hasExpired() && server.state() != QProcess::NotRunning) {
        server.waitForReadyRead(100);
        number += server.readAllStandardOutput();
    }
    if (!number.contains('\n')) {
        if (error)
            *error = QStringLiteral("%1 did not start").arg(server.program());
        return false;
    }
    // The reply "5" and its line end become the display name ":5".
    m_name = ':' + number.trimmed();
    // xrandr needs the name set just above, so the monitors come last.
    return options.monitors.empty() || setUpMonitors(options.monitors, error);
}

// Creates a mode for each output, attaches it, and then applies the whole layout in one xrandr
// call.
bool PrivateDisplay::setUpMonitors(const std::vector<QRect>& monitors, QString* error)
{
    QRect root;
    for (const QRect& monitor : monitors)
        root |= monitor;
    // QRect::right() is the last pixel inside, hence the + 1: two monitors 1920 wide side by side
    // have right() = 3839 and need 3840.
    QStringList layout{QStringLiteral("--fb"), QStringLiteral("%1x%2").arg(root.right() + 1).arg(root.bottom() + 1)};
    for (size_t i = 0; i < monitors.size(); ++i) {
        const QRect& m = monitors[i];
        const QString output = QStringLiteral("DUMMY%1").arg(i);
        // The index keeps mode names apart when two monitors have the same size, as in 1920x1080_0
        // and 1920x1080_1.
        const QString mode = QStringLiteral("%1x%2_%3").arg(m.width()).arg(m.height()).arg(i);
        // Any timing will do for the dummy driver: 60 Hz with small blanking.
        const int hTotal = m.width() + 40;
        const int vTotal = m.height() + 10;
        // The pixel clock in MHz: 1920x1080 has totals of 1960 and 1090, and at 60 Hz that gives
        // 128.18.
        const QString clock = QString::number(hTotal * vTotal * 60 / 1e6, 'f', 2);
        // The order matters: a mode has to exist before it can be added to an output, and be added
        // before the layout can select it.
        if (!run(QStringLiteral("xrandr"),
                 {QStringLiteral("--newmode"), mode, clock, QString::number(m.width()),
                  QString::number(m.width() + 10), QString::number(m.width() + 20), QString::number(hTotal),
                  QString::number(m.height()), QString::number(m.height() + 3), QString::number(m.height() + 6),
                  QString::number(vTotal)}) ||
            !run(QStringLiteral("xrandr"), {QStringLiteral("--addmode"), output, mode})) {
            if (error)
                *error = QStringLiteral("xrandr could not add a mode to %1").arg(output);
            return false;
        }
        layout << QStringLiteral("--output") << output << QStringLiteral("--mode") << mode << QStringLiteral("--pos")
               << QStringLiteral("%1x%2").arg(m.x()).arg(m.y());
        // The first monitor in the list becomes the primary one.
        if (i == 0)
            layout << QStringLiteral("--primary");
    }
    if (!run(QStringLiteral("xrandr"), layout)) {
        if (error)
            *error = QStringLiteral("xrandr could not lay out the monitors");
        return false;
    }
    return true;
}

bool PrivateDisplay::run(const QString& program, const QStringList& arguments) const
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(m_name));
    process.setProcessEnvironment(env);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(program, arguments);
    // A program that is missing, crashes, takes over ten seconds or returns a nonzero code counts
    // as failed.
    return process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

std::unique_ptr<PrivateDisplay> PrivateDisplay::start(const DisplayOptions& options, QString* error)
{
    std::unique_ptr<PrivateDisplay> display(new PrivateDisplay);
    // Returning here destroys `display`, and its destructor stops a server that did start but
    // whose monitors could not be set up.
    if (!display->startServer(options, error))
        return nullptr;
    const QDeadlineTimer deadline(10000);
    if (options.windowManager) {
        display->m_windowManager = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(display->m_name));
        display->m_windowManager->setProcessEnvironment(env);
        display->m_windowManager->setStandardOutputFile(QProcess::nullDevice());
        display->m_windowManager->setStandardErrorFile(QProcess::nullDevice());
        display->m_windowManager->start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
        bool ready = false;
        // A running process isn't enough: the window manager must have announced itself on the
        // display. The loop gives up early if openbox exits.
        while (!ready && !deadline.hasExpired() && display->m_windowManager->state() != QProcess::NotRunning) {
            ready = windowManagerAnswers(display->m_name);
            if (!ready)
                QThread::msleep(50);
        }
        if (!ready) {
            if (error)
                *error = QStringLiteral("openbox did not start");
            return nullptr;
        }
        // openbox announces itself before it has finished starting; windows
        // mapped in between may wait for an expose that never comes.
        QThread::msleep(400);
    }
    if (!options.compositor.isEmpty()) {
        display->m_compositor = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(display->m_name));
        display->m_compositor->setProcessEnvironment(env);
        display->m_compositor->setStandardOutputFile(QProcess::nullDevice());
        display->m_compositor->setStandardErrorFile(QProcess::nullDevice());
        // The first entry of the list is the program and the rest are its arguments.
        display->m_compositor->start(options.compositor.first(), options.compositor.mid(1));
        // Neither xcompmgr nor picom announces anything a tool here can read;
        // they have redirected the screen well within this.
        QThread::msleep(500);
        // This catches a compositor that is not installed or that quit at once, not one that runs
        // without compositing.
        if (display->m_compositor->state() == QProcess::NotRunning) {
            if (error)
                *error = options.compositor.first() + QStringLiteral(" did not start");
            return nullptr;
        }
    }
    return display;
}

PrivateDisplay::~PrivateDisplay()
{
    // Stops in the reverse order of starting, so that the server goes last and its clients don't
    // lose their display while they shut down.
    stop(m_compositor);
    stop(m_windowManager);
    stop(m_server);
}

DisplayForSuite::DisplayForSuite(const char* suite, DisplayOptions options)
{
    // A second registration under the same suite name replaces the first.
    registry().insert(QString::fromLatin1(suite), std::move(options));
}

DisplayOptions displayOptionsFor(const QString& suite)
{
    // A suite that registered nothing gets default options.
    return registry().value(suite, DisplayOptions{});
}

qint64 PrivateDisplay::serverPid() const
{
    return m_server ? m_server->processId() : 0;
}

} // namespace nuvaro::test
