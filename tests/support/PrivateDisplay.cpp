#include "support/PrivateDisplay.h"

#include <QDeadlineTimer>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>

namespace nuvaro::test {

namespace {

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
    return xprop.readAllStandardOutput().contains("window id");
}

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

} // namespace

std::unique_ptr<PrivateDisplay> PrivateDisplay::start(const DisplayOptions& options, QString* error)
{
    std::unique_ptr<PrivateDisplay> display(new PrivateDisplay);
    display->m_server = std::make_unique<QProcess>();
    QProcess& server = *display->m_server;
    server.setProcessChannelMode(QProcess::SeparateChannels);
    server.setStandardErrorFile(QProcess::nullDevice());
    // -displayfd 1: the server picks a free display and writes its number to
    // our pipe once it accepts connections.
    server.start(QStringLiteral("Xvfb"),
                 {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
                  QStringLiteral("%1x%2x24").arg(options.size.width()).arg(options.size.height()),
                  QStringLiteral("-nolisten"), QStringLiteral("tcp"), QStringLiteral("-noreset")});
    QByteArray number;
    const QDeadlineTimer deadline(10000);
    while (!number.contains('\n') && !deadline.hasExpired() && server.state() != QProcess::NotRunning) {
        server.waitForReadyRead(100);
        number += server.readAllStandardOutput();
    }
    if (!number.contains('\n')) {
        if (error)
            *error = QStringLiteral("Xvfb did not start");
        return nullptr;
    }
    display->m_name = ':' + number.trimmed();

    if (options.windowManager) {
        display->m_windowManager = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(display->m_name));
        display->m_windowManager->setProcessEnvironment(env);
        display->m_windowManager->setStandardOutputFile(QProcess::nullDevice());
        display->m_windowManager->setStandardErrorFile(QProcess::nullDevice());
        display->m_windowManager->start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
        bool ready = false;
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
        display->m_compositor->start(options.compositor.first(), options.compositor.mid(1));
        // Neither xcompmgr nor picom announces anything a tool here can read;
        // they have redirected the screen well within this.
        QThread::msleep(500);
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
    stop(m_compositor);
    stop(m_windowManager);
    stop(m_server);
}

DisplayForSuite::DisplayForSuite(const char* suite, DisplayOptions options)
{
    registry().insert(QString::fromLatin1(suite), std::move(options));
}

DisplayOptions displayOptionsFor(const QString& suite)
{
    return registry().value(suite, DisplayOptions{});
}

} // namespace nuvaro::test
