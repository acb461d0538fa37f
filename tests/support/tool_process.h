#ifndef KRV_TEST_TOOL_PROCESS_H
#define KRV_TEST_TOOL_PROCESS_H

// Runs a program as a real process, with its standard output and error captured.

#include <string>
#include <vector>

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

// The lines of a text, without their line ends; a last line without an end counts too.
std::vector<std::string> text_lines(const std::string& text);

} // namespace krvtest

#endif
