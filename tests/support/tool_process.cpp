/*
 * Starts programs as child processes with fork and execv. run_process pipes the child's standard
 * output and error back, polls both pipes until they close or a deadline passes, then reaps the
 * child and reports how it ended. BackgroundProcess sends the output to files instead, so
 * waitOutput can reread the output file while the child runs. end or wait reap the child, after
 * which m_pid is -1 and further calls do nothing. text_lines splits captured output into lines.
 */
#include "tool_process.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace krvtest {

namespace {

// The argument vector of execv for program and args; text holds the strings it points into.
std::vector<char*> argv_of(const std::string& program, const std::vector<std::string>& args,
                           std::vector<std::string>& text)
{
    // argv points into the buffers of text, so text must outlive argv and must not change in
    // between. For example, program "/bin/echo" with args {"a"} gives argv {"/bin/echo", "a",
    // nullptr}.
    text.assign(1, program);
    text.insert(text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : text)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    return argv;
}

} // namespace

ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const std::string& workDir, int timeoutSeconds)
{
    int outPipe[2];
    int errPipe[2];
    if (::pipe(outPipe) != 0)
        throw std::runtime_error("pipe failed");
    if (::pipe(errPipe) != 0) {
        ::close(outPipe[0]);
        ::close(outPipe[1]);
        throw std::runtime_error("pipe failed");
    }

    std::vector<std::string> argvText;
    const std::vector<char*> argv = argv_of(program, args, argvText);

    const pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        ::dup2(outPipe[1], STDOUT_FILENO);
        ::dup2(errPipe[1], STDERR_FILENO);
        ::close(outPipe[0]);
        ::close(outPipe[1]);
        ::close(errPipe[0]);
        ::close(errPipe[1]);
        // Standard input comes from /dev/null, so a child that reads input sees end of file
        // instead of sharing the test's standard input.
        const int devNull = ::open("/dev/null", O_RDONLY);
        if (devNull >= 0)
            ::dup2(devNull, STDIN_FILENO);
        // Status 126 reports a failed chdir and 127 a failed execv. Both go through _exit, so the
        // child runs none of the test process's exit handlers.
        if (!workDir.empty() && ::chdir(workDir.c_str()) != 0)
            ::_exit(126);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(outPipe[1]);
    ::close(errPipe[1]);

    ProcessResult result;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    struct pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    // open counts the pipes not yet at end of file. read returns 0 only once every write end is
    // closed, which is why the parent dropped its own write ends above.
    int open = 2;
    while (open > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Once the deadline passes, the child is killed. The output read so far is kept, and
        // whatever is still in the pipes is not read.
        if (left.count() <= 0) {
            result.timedOut = true;
            ::kill(pid, SIGKILL);
            break;
        }
        const int n = ::poll(fds, 2, static_cast<int>(left.count()));
        // A signal interrupted poll, so it is retried with the time left computed again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        for (int i = 0; i < 2; ++i) {
            // A closed pipe is marked with fd -1. poll ignores negative descriptors and leaves
            // their revents at 0.
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            char buf[4096];
            // Each ready pipe gets one read of up to 4096 bytes per round, so a larger burst takes
            // several polls. A read of 0 (end of file) or an error other than EINTR closes that
            // pipe.
            const ssize_t got = ::read(fds[i].fd, buf, sizeof(buf));
            if (got > 0)
                sinks[i]->append(buf, static_cast<size_t>(got));
            else if (got == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    // Pipes are still open here only after a timeout or a poll error.
    for (struct pollfd& f : fds)
        if (f.fd >= 0)
            ::close(f.fd);

    int status = 0;
    // After a timeout, the SIGKILL sent above makes this reap the child promptly. WIFSIGNALED then
    // holds, and signal becomes SIGKILL.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child that failed to chdir or execv shows here as exited, with status 126 or 127.
    if (WIFEXITED(status)) {
        result.exited = true;
        result.status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status))
        result.signal = WTERMSIG(status);
    return result;
}

BackgroundProcess::BackgroundProcess(const std::string& program, const std::vector<std::string>& args,
                                     const std::string& outPath, const std::string& errPath,
                                     const std::vector<std::string>& env)
    : m_pid(-1), m_out(outPath)
{
    std::vector<std::string> argvText;
    const std::vector<char*> argv = argv_of(program, args, argvText);
    // putenv in the child keeps pointers into these strings rather than copies, so they live in
    // this local copy until execv.
    std::vector<std::string> envText(env);
    // Emptied before the program starts: what an earlier process wrote there is never taken for its output.
    const int o = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // With O_CLOEXEC, o and e close at execv, while the dup2 copies on descriptors 1 and 2 do not
    // carry the flag and survive into the program.
    const int e = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (o < 0 || e < 0) {
        if (o >= 0)
            ::close(o);
        if (e >= 0)
            ::close(e);
        throw std::runtime_error("can't create '" + outPath + "' and '" + errPath + "'");
    }
    m_pid = ::fork();
    if (m_pid < 0) {
        ::close(o);
        ::close(e);
        throw std::runtime_error("fork failed");
    }
    if (m_pid == 0) {
        // Only the dup2 copy on descriptor 0 survives execv; the original descriptor closes there.
        const int devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (devNull < 0 || ::dup2(o, STDOUT_FILENO) < 0 || ::dup2(e, STDERR_FILENO) < 0 ||
            ::dup2(devNull, STDIN_FILENO) < 0)
            ::_exit(126);
        // The entries are added to, or replace, the variables the child inherited, and execv
        // passes that environment on.
        for (std::string& entry : envText)
            ::putenv(&entry[0]);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(o);
    ::close(e);
}

BackgroundProcess::~BackgroundProcess()
{
    // A child still running is killed with SIGKILL and reaped through end.
    if (m_pid > 0)
        end(SIGKILL);
}

bool BackgroundProcess::waitOutput(const std::string& text, int timeoutMs) const
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Ended (not yet reaped) before the read: the output read is all there will be.
        siginfo_t info;
        // With WNOHANG, waitid may return 0 without filling info when the child has not ended, so
        // a nonzero si_pid is what shows that it ended.
        info.si_pid = 0;
        // WNOWAIT leaves the ended child waitable, so end or wait can still reap it.
        const bool ended = m_pid <= 0 || (::waitid(P_PID, static_cast<id_t>(m_pid), &info,
                                                   WEXITED | WNOHANG | WNOWAIT) == 0 &&
                                          info.si_pid == m_pid);
        // The whole file is reread each round, about once per millisecond.
        std::ifstream in(m_out, std::ios::binary);
        const std::string out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (out.find(text) != std::string::npos)
            return true;
        if (ended || std::chrono::steady_clock::now() >= deadline)
            return false;
        ::usleep(1000);
    }
}

bool BackgroundProcess::end(int signal)
{
    // m_pid is -1 once the child is reaped, so a second end returns false without sending
    // anything.
    if (m_pid <= 0)
        return false;
    ::kill(m_pid, signal);
    int status = 0;
    while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
    m_pid = -1;
    // A child that had already exited, or that handled the signal and then exited, gives false.
    return WIFSIGNALED(status) && WTERMSIG(status) == signal;
}

int BackgroundProcess::wait(int timeoutMs)
{
    if (m_pid <= 0)
        return -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int status = 0;
    for (;;) {
        // Without WNOHANG this would block past the deadline; the child is polled about every
        // millisecond instead.
        const pid_t got = ::waitpid(m_pid, &status, WNOHANG);
        if (got == m_pid)
            break;
        if (std::chrono::steady_clock::now() >= deadline) {
            // end kills and reaps the child and sets m_pid to -1.
            end(SIGKILL);
            return -1;
        }
        ::usleep(1000);
    }
    m_pid = -1;
    // An exit status of 255 stays 255, and only a signal, or a timeout before this, gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::string> text_lines(const std::string& text)
{
    // "a\nb" gives {"a", "b"}; "a\n" gives {"a"}; "a\n\nb" gives {"a", "", "b"}; an empty text
    // gives no lines. A "\r" before "\n" is kept.
    std::vector<std::string> lines;
    std::string::size_type start = 0;
    while (start < text.size()) {
        const std::string::size_type end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

} // namespace krvtest
