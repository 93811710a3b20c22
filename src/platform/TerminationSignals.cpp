/*
 * Turns a termination signal into an orderly end of the event loop by way of a non-blocking pipe.
 */
#include "platform/TerminationSignals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace nuvaro::platform {
namespace {

int g_wakeFds[2] = {-1, -1};

void onSignal(int)
{
    // The handler can interrupt code that has yet to read errno, so write() must not change it.
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(g_wakeFds[1], &byte, 1);
    errno = saved;
}

} // namespace

void quitApplication()
{
    QCoreApplication::exit(0);
}

bool quitOnTerminationSignals()
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || g_wakeFds[0] >= 0)
        return false;
    // The pipe comes before the handlers, which write to it. Being non-blocking, it lets the
    // handler return when full and the drain loop below stop when empty.
    if (::pipe2(g_wakeFds, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    auto* notifier = new QSocketNotifier(g_wakeFds[0], QSocketNotifier::Read, app);
    QObject::connect(notifier, &QSocketNotifier::activated, app, [] {
        char drained[64];
        while (::read(g_wakeFds[0], drained, sizeof drained) > 0) {
        }
        quitApplication();
    });
    struct sigaction action = {};
    action.sa_handler = &onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP})
        if (::sigaction(signal, &action, nullptr) != 0)
            return false;
    return true;
}

} // namespace nuvaro::platform
