#ifndef KRV_TEST_TOOL_PROCESS_H
#define KRV_TEST_TOOL_PROCESS_H

// Runs a program as a real process, with its standard output and error captured.

#include <string>
#include <vector>

#include <sys/types.h>

namespace krvtest {

struct ProcessResult {
    bool exited = false;    // ended by exit (status valid)
    int status = -1;        // exit status
    int signal = 0;         // signal that ended it, when not exited
    bool timedOut = false;  // killed after the time limit
    std::string out;
    std::string err;
};

// program run with args (argv[0] is the program path as given) in workDir (the current folder when
// empty); killed after timeoutSeconds.
ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const std::string& workDir = std::string(), int timeoutSeconds = 60);

// A program started in the background, its standard output and error going to files, for the tests that end
// it with a signal; killed when the object goes, if it still runs. env adds NAME=VALUE entries to the
// environment the program gets.
class BackgroundProcess {
public:
    BackgroundProcess(const std::string& program, const std::vector<std::string>& args, const std::string& outPath,
                      const std::string& errPath, const std::vector<std::string>& env = {});
    ~BackgroundProcess();
    BackgroundProcess(const BackgroundProcess&) = delete;
    BackgroundProcess& operator=(const BackgroundProcess&) = delete;

    // True once its standard output holds text; false when it ends or the time passes first.
    bool waitOutput(const std::string& text, int timeoutMs = 30000) const;
    // Ends it with the signal and waits for it; true when the signal ended it.
    bool end(int signal);
    // Waits for it to end by itself; the exit status, or -1 when a signal ended it or the time passed (it is
    // killed then).
    int wait(int timeoutMs = 60000);

private:
    pid_t m_pid;
    std::string m_out;
};

// The lines of a text, without their line ends; a last line without an end counts too.
std::vector<std::string> text_lines(const std::string& text);

} // namespace krvtest

#endif
