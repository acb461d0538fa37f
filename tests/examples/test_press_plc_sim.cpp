// The example press line's PLC simulation as the main job and a developer run it: a process of its own,
// asked by a stock libmodbus client, stopped and continued by signals as Ctrl-Z and fg (or a debugger) do.

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <modbus.h>

#include "config_files.h"
#include "wait_until.h"

namespace {

using namespace std::chrono_literals;

// press_plc_sim --lifetime SECONDS in a process group of its own, its standard output in a file; killed at the end
// of the test if still there.
class PressPlcSim {
public:
    explicit PressPlcSim(long lifetimeSeconds) : m_out(m_dir.file("out.txt"))
    {
        const std::string lifetime = std::to_string(lifetimeSeconds);
        m_pid = ::fork();
        if (m_pid == 0) {
            // A job of its own, as a shell with job control runs it: a stopped process whose group has no
            // parent outside it gets SIGHUP from the kernel when another member of the group exits.
            ::setpgid(0, 0);
            const int fd = ::open(m_out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fd < 0)
                ::_exit(126);
            ::dup2(fd, STDOUT_FILENO);
            ::execl(KRV_PRESS_PLC_SIM, KRV_PRESS_PLC_SIM, "--lifetime", lifetime.c_str(), nullptr);
            ::_exit(127);
        }
    }
    ~PressPlcSim()
    {
        if (m_pid > 0 && !m_ended) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }

    pid_t pid() const { return m_pid; }
    std::string output() const { return krvtest::read_file(m_out); }

    // The port of its "press PLC on 127.0.0.1:PORT" line, 0 when none came in time.
    int port() const
    {
        const std::string prefix = "press PLC on 127.0.0.1:";
        int port = 0;
        krvtest::wait_until(
            [&] {
                const std::string text = output();
                const size_t at = text.find(prefix);
                if (at == std::string::npos || text.find('\n', at) == std::string::npos)
                    return false;
                port = std::stoi(text.substr(at + prefix.size()));
                return true;
            },
            30s);
        return port;
    }

    // "exit 0" once it has ended by exit with status 0 within the timeout; else how it ended, or that it did not.
    std::string end(std::chrono::milliseconds timeout)
    {
        int status = 0;
        m_ended = krvtest::wait_until([&] { return ::waitpid(m_pid, &status, WNOHANG) == m_pid; }, timeout);
        if (!m_ended)
            return "still running";
        if (WIFEXITED(status))
            return "exit " + std::to_string(WEXITSTATUS(status));
        return "signal " + std::to_string(WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    }

    // The state letter of /proc/PID/stat ('T' while stopped).
    char state() const
    {
        std::ifstream stat("/proc/" + std::to_string(m_pid) + "/stat");
        std::string line;
        std::getline(stat, line);
        const size_t close = line.rfind(')');
        return close != std::string::npos && close + 2 < line.size() ? line[close + 2] : '?';
    }

private:
    krvtest::TempDir m_dir;
    std::string m_out;
    pid_t m_pid = -1;
    bool m_ended = false;
};

// The line's mode (holding register 100, automatic = 2) as a stock libmodbus client reads it; -1 when no
// answer comes.
int read_mode(int port)
{
    modbus_t* ctx = modbus_new_tcp("127.0.0.1", port);
    if (ctx == nullptr)
        return -1;
    modbus_set_response_timeout(ctx, 5, 0);
    uint16_t mode = 0;
    const bool read = modbus_connect(ctx) == 0 && modbus_read_registers(ctx, 100, 1, &mode) == 1;
    modbus_close(ctx);
    modbus_free(ctx);
    return read ? mode : -1;
}

TEST(PressPlcSim, StoppedLongerThanItsLifetimeItStillAnswersWhenContinued)
{
    // Long enough that its start and two requests never use it up, however loaded the machine.
    const long lifetime = 10;
    PressPlcSim sim(lifetime);
    ASSERT_GT(sim.pid(), 0);
    const int port = sim.port();
    ASSERT_GT(port, 0) << sim.output();
    ASSERT_EQ(2, read_mode(port));

    ASSERT_EQ(0, ::kill(sim.pid(), SIGSTOP));
    ASSERT_TRUE(krvtest::wait_until([&] { return sim.state() == 'T'; }, 30s));
    std::this_thread::sleep_for(std::chrono::seconds(lifetime + 1));
    ASSERT_EQ(0, ::kill(sim.pid(), SIGCONT));

    EXPECT_EQ(2, read_mode(port)) << sim.output();
    ASSERT_EQ(0, ::kill(sim.pid(), SIGTERM));
    ASSERT_EQ("exit 0", sim.end(30s)) << sim.output();
    EXPECT_NE(std::string::npos, sim.output().find("press PLC stopped after 2 requests\n")) << sim.output();
}

TEST(PressPlcSim, EndsByItselfOnceItHasRunForItsLifetime)
{
    PressPlcSim sim(1);
    ASSERT_GT(sim.pid(), 0);
    ASSERT_GT(sim.port(), 0) << sim.output();
    ASSERT_EQ("exit 0", sim.end(60s)) << sim.output();
    EXPECT_NE(std::string::npos, sim.output().find("press PLC stopped after 0 requests (lifetime over)\n"))
        << sim.output();
}

} // namespace
