/*
 * Pauses another process for a set time, with a helper thread to resume it, and finds child
 * processes by name through /proc.
 */
#include "support/PausedProcess.h"

#include <QDir>
#include <QFile>

#include <csignal>
#include <unistd.h>

namespace nuvaro::test {

PausedProcess::PausedProcess(pid_t pid, std::chrono::milliseconds pause) : m_pid(pid)
{
    // kill() treats zero and negative ids as process groups, and zero would stop the test itself.
    if (pid <= 0 || ::kill(pid, SIGSTOP) != 0)
        return;
    m_paused = true;
    // The thread captures plain values and doesn't touch the object.
    m_resume = std::thread([pid, pause] {
        std::this_thread::sleep_for(pause);
        ::kill(pid, SIGCONT);
    });
}

PausedProcess::~PausedProcess()
{
    // Destroying a joinable std::thread would terminate the program. No thread was started if the
    // stop failed.
    if (m_resume.joinable())
        m_resume.join();
}

pid_t PausedProcess::childNamed(const QString& program)
{
    const QString self = QString::number(::getpid());
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool isPid = false;
        const pid_t pid = entry.toInt(&isPid);
        if (!isPid)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        // A process can end between the listing and this open.
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // "<pid> (<comm>) <state> <ppid> ...": the name may hold spaces and
        // parentheses, so the fields after it are found from the last ')'.
        const QByteArray line = stat.readAll();
        const qsizetype open = line.indexOf('('), close = line.lastIndexOf(')');
        if (open < 0 || close < open)
            continue;
        // Skipping ") " leaves the state first and the parent second: "12 (a b) S 7 ..." gives
        // "S", "7". The kernel cuts names to 15 characters, so a longer `program` finds no match.
        const QList<QByteArray> rest = line.mid(close + 2).split(' ');
        if (rest.size() > 1 && rest.at(1) == self.toLatin1()
            && QString::fromUtf8(line.mid(open + 1, close - open - 1)) == program)
            return pid;
    }
    return 0;
}

} // namespace nuvaro::test
