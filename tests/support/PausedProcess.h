#pragma once

#include <QString>

#include <chrono>
#include <thread>

#include <sys/types.h>

namespace nuvaro::test {

// Stops a process (SIGSTOP) for a while and lets it go on (SIGCONT) from a
// thread of its own, so that the test's thread can wait on its answer
// meanwhile: what another process's answers look like on a machine busy
// elsewhere. The destructor waits for the pause to end.
class PausedProcess {
public:
    PausedProcess(pid_t pid, std::chrono::milliseconds pause);
    ~PausedProcess();
    PausedProcess(const PausedProcess&) = delete;
    PausedProcess& operator=(const PausedProcess&) = delete;

    // False when the process could not be stopped.
    bool isPaused() const { return m_paused; }

    // The process id of this process's child running `program` (its
    // command name, as /proc/<pid>/comm shows it); 0 when there is none.
    static pid_t childNamed(const QString& program);

private:
    pid_t m_pid;
    bool m_paused = false;
    std::thread m_resume;
};

} // namespace nuvaro::test
