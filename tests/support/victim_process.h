#ifndef KRV_TEST_VICTIM_PROCESS_H
#define KRV_TEST_VICTIM_PROCESS_H

// A forked process to be killed: it does its work, tells the test how it went, and waits for the signal.

#include <functional>
#include <sys/types.h>

namespace krvtest {

class VictimProcess {
public:
    // Forks. The child, its standard output and error sent to /dev/null, runs work, tells its result to the
    // parent and pauses until it is killed.
    explicit VictimProcess(const std::function<char()>& work);
    // Kills the child, if that was not done yet.
    ~VictimProcess();
    VictimProcess(const VictimProcess&) = delete;
    VictimProcess& operator=(const VictimProcess&) = delete;

    // What work returned; 0 when the child ended without telling.
    char result() const { return m_result; }
    // SIGKILL, and the child reaped: its wait status, or -1 when it was killed already or never forked.
    int kill();

private:
    pid_t m_pid = -1;
    char m_result = 0;
};

} // namespace krvtest

#endif
