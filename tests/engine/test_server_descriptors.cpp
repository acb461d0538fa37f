// The Modbus/TCP server in a panel's process: the usual descriptor limit of 1 024, and a hundred descriptors of
// the process's own beside the server's (Qt, files, PLC connections). The server counts the descriptors really
// free; when they run out all the same, a newcomer is served or refused at once as at the cap, and the clients
// already connected are served throughout.
//
// The panel is a child process of the test, so that its limit is its own; the clients are the test's.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "announced_port.h"
#include "config_files.h"
#include "crowd.h"
#include "engine.h"
#include "heap_store.h"
#include "loopback_peer.h"
#include "polling_client.h"
#include "polling_masters.h"
#include "raw_client.h"
#include "served_store.h"
#include "server_thread.h"
#include "wait_until.h"

using namespace KRV;
using krvtest::PollingClient;
using krvtest::RawClient;
using krvtest::wait_until;

namespace {

const rlim_t PANEL_DESCRIPTORS = 1024;
const int OTHERS_OPEN = 100;
using krvtest::POLLED_ADDRESS;
using krvtest::POLLED_VALUE;
using krvtest::READ_POLLED;

// Commands of the test to the panel, one byte each, acknowledged with one byte.
const char TAKE_EVERY_FREE_DESCRIPTOR = 'T';

// The panel: under the limit, with OTHERS_OPEN descriptors open, it serves a store on 127.0.0.1 (at a port it
// announces on its output) until the command pipe closes. Never returns.
[[noreturn]] void panel_main(int commands, int acks, const std::string &outputPath)
{
    const int out = open(outputPath.c_str(), O_WRONLY | O_TRUNC);
    dup2(out, STDOUT_FILENO);
    dup2(out, STDERR_FILENO);
    close(out);
    rlimit limit;
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = std::min(limit.rlim_max, PANEL_DESCRIPTORS);
    setrlimit(RLIMIT_NOFILE, &limit);
    std::vector<int> others;
    for (int k = 0; k < OTHERS_OPEN; ++k)
        others.push_back(open("/dev/null", O_RDONLY));
    std::vector<int> taken;
    {
        DataStore ds;
        krvtest::fill_heap_store(ds, std::vector<plc_kind_t>(10, PLC_U32));
        ds.setValue(1, uint32_t(POLLED_VALUE));
        krvtest::ServerThread server(ds);
        char command = 0;
        while (read(commands, &command, 1) == 1) {
            if (command == TAKE_EVERY_FREE_DESCRIPTOR) {
                for (int fd = open("/dev/null", O_RDONLY); fd >= 0; fd = open("/dev/null", O_RDONLY))
                    taken.push_back(fd);
                std::printf("panel: %zu descriptors taken (%s)\n", taken.size(), std::strerror(errno));
                std::fflush(stdout);
            }
            const ssize_t acked = write(acks, &command, 1);
            (void)acked;
        }
        server.stop();
    }
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    _exit(0);
}

class PanelProcess {
public:
    PanelProcess()
    {
        char path[] = "/tmp/krv_panel_XXXXXX";
        const int out = mkstemp(path);
        close(out);
        m_outputPath = path;
        int commands[2];
        int acks[2];
        if (pipe(commands) != 0 || pipe(acks) != 0)
            return;
        m_pid = fork();
        if (m_pid == 0) {
            close(commands[1]);
            close(acks[0]);
            panel_main(commands[0], acks[1], m_outputPath);
        }
        close(commands[0]);
        close(acks[1]);
        m_commands = commands[1];
        m_acks = acks[0];
    }
    ~PanelProcess()
    {
        stop();
        std::remove(m_outputPath.c_str());
    }
    int port() const { return m_port; }
    // True once the panel has announced the port its server listens on (bounded wait).
    bool listening()
    {
        return m_pid > 0 &&
               wait_until([&] { return (m_port = krvtest::announced_port(krvtest::read_file(m_outputPath))) > 0; });
    }
    // Sends a command and waits (bounded) for the panel to have carried it out.
    bool command(char c)
    {
        if (write(m_commands, &c, 1) != 1)
            return false;
        pollfd p{m_acks, POLLIN, 0};
        char ack = 0;
        return poll(&p, 1, 30000) == 1 && read(m_acks, &ack, 1) == 1 && ack == c;
    }
    // Ends the panel (its server stops when the command pipe closes) and gives what it wrote.
    std::string stop()
    {
        if (m_pid > 0) {
            close(m_commands);
            close(m_acks);
            int status = 0;
            const bool ended =
                wait_until([&] { return waitpid(m_pid, &status, WNOHANG) == m_pid; }, std::chrono::seconds(20));
            if (!ended) {
                kill(m_pid, SIGKILL);
                waitpid(m_pid, &status, 0);
            }
            m_pid = -1;
        }
        std::ifstream in(m_outputPath);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    int m_port = 0;
    pid_t m_pid = -1;
    int m_commands = -1;
    int m_acks = -1;
    std::string m_outputPath;
};

// The test's own limit allows the clients it opens (below the hard limit only).
bool allow_descriptors(rlim_t wanted)
{
    rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return false;
    if (limit.rlim_cur >= wanted)
        return true;
    if (limit.rlim_max < wanted)
        return false;
    limit.rlim_cur = wanted;
    return setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

void expect_answered(const PollingClient &poller)
{
    EXPECT_EQ(poller.lost(), 0);
    EXPECT_EQ(poller.reconnects(), 0) << "the polling client lost its connection";
    EXPECT_EQ(poller.lastReply(), (std::vector<uint16_t>{POLLED_VALUE, 0}));
}

} // namespace

// A thousand connections from another host that never send anything, beyond what the panel's descriptors hold:
// the server stops taking them in before its descriptors run out, so a polling master keeps being served, a
// master connecting after them gets in, in the place of one of them, and the rest of the process still finds
// descriptors free.
TEST(ServerUnderADescriptorLimit, AThousandIdleConnectionsLeaveMastersServed)
{
    if (!allow_descriptors(1500))
        GTEST_SKIP() << "the test's own descriptor limit is too low for a thousand connections";
    PanelProcess panel;
    ASSERT_TRUE(panel.listening());
    PollingClient poller(panel.port(), POLLED_ADDRESS, 50);
    ASSERT_TRUE(wait_until([&] { return poller.replies() > 0; }, std::chrono::seconds(10)));

    std::vector<int> idle;
    for (int k = 0; k < 1000; ++k) {
        const int fd = krvtest::connect_within(panel.port(), 5000, "127.0.0.2");
        if (fd >= 0)
            idle.push_back(fd);
    }
    const bool newcomerServed = krvtest::read_as_newcomer(panel.port(), POLLED_ADDRESS, std::chrono::seconds(20)) ==
                                std::vector<uint16_t>{POLLED_VALUE, 0};
    ASSERT_TRUE(panel.command(TAKE_EVERY_FREE_DESCRIPTOR));
    poller.stop();
    for (int fd : idle)
        close(fd);
    const std::string output = panel.stop();
    const size_t at = output.find("panel: ");
    const int takenByTheRest = at == std::string::npos ? -1 : std::atoi(output.c_str() + at + 7);

    EXPECT_EQ(idle.size(), 1000u);
    EXPECT_TRUE(newcomerServed) << "a master connecting after the idle connections was never served";
    expect_answered(poller);
    EXPECT_GE(takenByTheRest, 32) << "the server left the rest of the process (almost) no descriptor";
    EXPECT_EQ(output.find("accept() error"), std::string::npos) << output.substr(output.find("accept() error"), 2000);
}

// Masters polling every second, every ten seconds and every minute (a second lasting 20 ms), beside a flood of
// connections that speak once from five hundred hosts, two each, beyond what the panel's descriptors hold: the
// masters' host holds the most connections of any. The flood goes on once the rest of the process has taken every
// free descriptor. No master is displaced, and every poll is answered.
TEST(ServerUnderADescriptorLimit, AFloodFromFiveHundredHostsLeavesMastersPolling)
{
    if (!allow_descriptors(1500))
        GTEST_SKIP() << "the test's own descriptor limit is too low for a thousand connections";
    PanelProcess panel;
    ASSERT_TRUE(panel.listening());
    krvtest::PollingMasters masters(panel.port(), POLLED_ADDRESS, {20, 200, 1200});
    ASSERT_TRUE(masters.waitReplies(1, std::chrono::seconds(10)));

    std::vector<std::string> hosts = krvtest::loopback_hosts("127.0.0.", 2, 254);
    for (const std::string &h : krvtest::loopback_hosts("127.0.1.", 1, 250))
        hosts.push_back(h);
    krvtest::Crowd flood(panel.port(), hosts, krvtest::Crowding::Redialing, 2 * static_cast<int>(hosts.size()),
                         READ_POLLED);
    const bool capMet = wait_until([&] { return flood.dropped() > 0; }, std::chrono::seconds(30));
    // Two periods of the slowest master at the cap, then one with no descriptor free.
    auto slowestPolls = [&](int more) {
        const int polls = masters[2].polls();
        wait_until([&] { return masters[2].polls() >= polls + more; }, std::chrono::seconds(30));
    };
    slowestPolls(2);
    ASSERT_TRUE(panel.command(TAKE_EVERY_FREE_DESCRIPTOR));
    const int droppedBefore = flood.dropped();
    slowestPolls(1);
    const int droppedWithoutDescriptors = flood.dropped() - droppedBefore;
    masters.stop();
    flood.stop();
    const std::string output = panel.stop();

    std::cout << "[ measured ] masters " << masters.polls() - masters.lost() << " of " << masters.polls()
              << " polls answered, " << masters.reconnects() << " connections lost; flood " << flood.opened()
              << " connections opened, " << flood.dropped() << " closed by the server, " << droppedWithoutDescriptors
              << " with no descriptor free" << std::endl;
    EXPECT_TRUE(capMet) << "the flood never met the cap";
    EXPECT_NE(output.find("descriptors taken (Too many open files)"), std::string::npos) << output.substr(0, 2000);
    EXPECT_GT(droppedWithoutDescriptors, 0) << "no newcomer came once no descriptor was free";
    EXPECT_EQ(masters.lost(), 0);
    EXPECT_EQ(masters.reconnects(), 0) << "a master lost its connection";
}

struct ShortageCase {
    const char *name;
    int idle;                // connections from 127.0.0.2 that never send anything, connected before
    const char *newcomer;    // the host of the connections that come once no descriptor is free
    bool served;             // each takes an idle one's place; else each is refused
};

std::ostream &operator<<(std::ostream &os, const ShortageCase &c) { return os << c.name; }

class DescriptorsRunOut : public ::testing::TestWithParam<ShortageCase> {};

// The rest of the panel's process takes every free descriptor (a burst of files, a leak): newcomers are
// served or refused at once, as at the cap, one after the other, and the polling master is served throughout.
TEST_P(DescriptorsRunOut, NewcomersAreServedOrRefusedAtOnce)
{
    const ShortageCase &c = GetParam();
    PanelProcess panel;
    ASSERT_TRUE(panel.listening());
    PollingClient poller(panel.port(), POLLED_ADDRESS, 50);
    // Polling: its requests spread past the server's burst bound.
    ASSERT_TRUE(poller.waitRepliesSpread(DataStoreModbusServer::Limits().burstMs, std::chrono::seconds(10)));
    std::vector<std::unique_ptr<RawClient>> idle;
    for (int k = 0; k < c.idle; ++k) {
        idle.emplace_back(new RawClient(panel.port(), 0, "127.0.0.2"));
        ASSERT_TRUE(idle.back()->connected());
    }
    // Answered only once the server has taken in every connection that came before it. It stays, polling (a
    // request, and another past the server's burst bound), so that no newcomer displaces it: a connection closed
    // now would free a descriptor after they are all taken.
    RawClient marker(panel.port(), 0, "127.0.0.3");
    for (int k = 0; k < 2; ++k) {
        if (k > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(DataStoreModbusServer::Limits().burstMs + 50));
        ASSERT_TRUE(marker.sendBytes(READ_POLLED));
        ASSERT_EQ(marker.receive().size(), 13u);
    }
    ASSERT_TRUE(panel.command(TAKE_EVERY_FREE_DESCRIPTOR));

    const int NEWCOMERS = 3;
    int served = 0;
    int refused = 0;
    for (int k = 0; k < NEWCOMERS; ++k) {
        RawClient newcomer(panel.port(), 0, c.newcomer);
        ASSERT_TRUE(newcomer.connected());
        if (c.served) {
            std::vector<uint8_t> reply;
            ASSERT_TRUE(newcomer.sendBytes(READ_POLLED));
            for (int tries = 0; tries < 5 && reply.empty() && !newcomer.hungUp(0); ++tries)
                reply = newcomer.receive();
            served += reply.size() == 13u ? 1 : 0;
        } else {
            refused += newcomer.closedByServer(10000) ? 1 : 0;
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    poller.stop();
    int idleClosed = 0;
    for (auto &i : idle)
        idleClosed += i->hungUp(0) ? 1 : 0;
    const std::string output = panel.stop();

    EXPECT_NE(output.find("descriptors taken (Too many open files)"), std::string::npos) << output.substr(0, 2000);
    if (c.served) {
        EXPECT_EQ(served, NEWCOMERS) << output.substr(0, 4000);
        EXPECT_GE(idleClosed, 1) << "no newcomer took the place of an idle connection";
    } else {
        EXPECT_EQ(refused, NEWCOMERS) << output.substr(0, 4000);
    }
    expect_answered(poller);
}

INSTANTIATE_TEST_SUITE_P(
    Server, DescriptorsRunOut,
    ::testing::Values(ShortageCase{"ANewcomerTakesAnIdlePlace", 50, "127.0.0.1", true},
                      ShortageCase{"ANewcomerWithNoPlaceToTakeIsRefused", 0, "127.0.0.2", false}),
    [](const ::testing::TestParamInfo<ShortageCase> &info) { return std::string(info.param.name); });
