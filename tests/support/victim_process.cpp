/*
 * Forks a child that runs a callback, sends its one-byte result to the parent over a pipe, and
 * then pauses until killed. The constructor blocks until that byte arrives or the child's write
 * end closes. kill sends SIGKILL and reaps the child once, and the destructor calls it.
 */
#include "victim_process.h"

#include <cstdio>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace krvtest {

VictimProcess::VictimProcess(const std::function<char()>& work)
{
    int told[2];
    if (pipe(told) != 0)
        return;
    // Stdio buffers are flushed before fork, so the child's copy holds nothing already meant for
    // the parent's output.
    std::fflush(nullptr);
    m_pid = fork();
    if (m_pid == 0) {
        close(told[0]);
        const int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 1);
        dup2(devnull, 2);
        // 'E' is what the parent reads when work throws.
        char result = 'E';
        try {
            result = work();
        } catch (...) {
        }
        if (write(told[1], &result, 1) != 1)
            _exit(2);
        for (;;)
            pause();
    }
    close(told[1]);
    // The parent has closed its own write end, so read returns 0 when the child ends without
    // writing, and m_result becomes 0.
    if (m_pid > 0 && read(told[0], &m_result, 1) != 1)
        m_result = 0;
    close(told[0]);
}

VictimProcess::~VictimProcess()
{
    kill();
}

int VictimProcess::kill()
{
    if (m_pid <= 0)
        return -1;
    ::kill(m_pid, SIGKILL);
    int status = -1;
    if (waitpid(m_pid, &status, 0) != m_pid)
        status = -1;
    m_pid = -1;
    return status;
}

} // namespace krvtest
