// The Modbus/TCP server with a client polling it beside hostile or crowding peers: a connection flood, a client
// that never reads its replies, sixteen clients connecting at once. The polling client must lose no request and
// wait no longer than a loaded machine explains; each test prints what it measured.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <modbus/modbus.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "engine.h"
#include "heap_store.h"
#include "polling_client.h"
#include "raw_client.h"
#include "server.h"
#include "server_thread.h"
#include "wait_until.h"

using namespace KRV;
using krvtest::PollingClient;
using krvtest::RawClient;
using krvtest::wait_until;

namespace {

typedef std::chrono::steady_clock clock_type;

const int POLLED_ADDRESS = 2;     // variable 1
const uint16_t POLLED_VALUE = 77;

void report(const std::string &what, const PollingClient &poller)
{
    std::cout << "[ measured ] " << what << ": polling client " << poller.replies() << " of " << poller.polls()
              << " polls answered, " << poller.lost() << " lost, " << poller.reconnects() << " reconnects, longest gap "
              << poller.longestGapMs() << " ms" << std::endl;
}

class ServerBesidePeers : public ::testing::Test {
protected:
    void start(const DataStoreModbusServer::Limits &limits = DataStoreModbusServer::Limits(), int variables = 10)
    {
        krvtest::fill_heap_store(ds, std::vector<plc_kind_t>(static_cast<size_t>(variables), PLC_U32));
        ds.setValue(1, uint32_t(POLLED_VALUE));
        server.reset(new krvtest::ServerThread(ds, 0, limits));
        ASSERT_TRUE(server->waitListening());
    }
    void TearDown() override
    {
        if (server) {
            EXPECT_TRUE(server->stop());
        }
    }
    // The polling client's first reply has come (the server serves it before the peers arrive).
    void expectServing(const PollingClient &poller)
    {
        ASSERT_TRUE(wait_until([&] { return poller.replies() > 0; }, std::chrono::seconds(10)));
    }
    void expectAnswered(const PollingClient &poller)
    {
        EXPECT_EQ(poller.lost(), 0);
        EXPECT_EQ(poller.reconnects(), 0) << "the polling client lost its connection";
        EXPECT_EQ(poller.lastReply(), (std::vector<uint16_t>{POLLED_VALUE, 0}));
    }

    DataStore ds;
    std::unique_ptr<krvtest::ServerThread> server;
};

// A connection to 127.0.0.1:port, or -1 when it is not made within timeoutMs.
int connect_within(int port, int timeoutMs)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) == 0)
        return fd;
    pollfd p{fd, POLLOUT, 0};
    int error = 0;
    socklen_t length = sizeof(error);
    if (errno == EINPROGRESS && poll(&p, 1, timeoutMs) == 1 &&
        getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0)
        return fd;
    close(fd);
    return -1;
}

// ---- a connection flood

struct FloodCase {
    const char *name;
    int threads;    // each opens connections back to back, keeping its last few open
    int periodMs;   // of the polling client
};

std::ostream &operator<<(std::ostream &os, const FloodCase &c) { return os << c.name; }

class ConnectionFlood : public ServerBesidePeers, public ::testing::WithParamInterface<FloodCase> {};

// At the cap of 64 clients, newcomers are turned away: none of them takes the place of the polling client,
// which asks every period and so is never idle for long.
TEST_P(ConnectionFlood, NeverEvictsAPollingClient)
{
    const FloodCase &c = GetParam();
    const int KEPT_OPEN = 160 / c.threads;   // per flooding thread: together far beyond the cap of 64
    start();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    PollingClient poller(server->port(), POLLED_ADDRESS, c.periodMs);
    expectServing(poller);

    // Paced to at most FLOOD_CONNECTS in FLOOD_TIME, so that the flood holds few of the machine's ports.
    const int FLOOD_CONNECTS = 4000;
    const std::chrono::milliseconds FLOOD_TIME(3000);
    const clock_type::duration interval = FLOOD_TIME * c.threads / FLOOD_CONNECTS;
    const clock_type::time_point floodStart = clock_type::now();
    std::atomic<bool> flooding{true};
    std::atomic<int> opened{0};
    std::vector<std::thread> flood;
    for (int t = 0; t < c.threads; ++t)
        flood.emplace_back([&] {
            std::deque<int> open;
            for (int k = 1; flooding && k <= FLOOD_CONNECTS / c.threads; ++k) {
                std::this_thread::sleep_until(floodStart + k * interval);
                const int fd = connect_within(server->port(), 500);
                if (fd >= 0) {
                    open.push_back(fd);
                    ++opened;
                }
                if (open.size() > static_cast<size_t>(KEPT_OPEN) || (fd < 0 && !open.empty())) {
                    close(open.front());
                    open.pop_front();
                }
            }
            for (int fd : open)
                close(fd);
        });
    std::this_thread::sleep_until(floodStart + FLOOD_TIME);
    flooding = false;
    for (std::thread &t : flood)
        t.join();
    std::this_thread::sleep_for(std::chrono::milliseconds(3 * c.periodMs));
    poller.stop();

    // The flood gone, a newcomer is served again.
    modbus_t *late = modbus_new_tcp("127.0.0.1", server->port());
    modbus_set_response_timeout(late, 5, 0);
    uint16_t regs[2] = {0, 0};
    const bool lateServed = wait_until(
        [&] {
            modbus_close(late);
            return modbus_connect(late) == 0 && modbus_read_registers(late, POLLED_ADDRESS, 2, regs) == 2;
        },
        std::chrono::seconds(10));
    modbus_close(late);
    modbus_free(late);
    testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();

    report(std::string(c.name) + ", " + std::to_string(opened) + " connections opened", poller);
    EXPECT_GT(opened, 64) << "the flood never reached the cap";
    expectAnswered(poller);
    EXPECT_LT(poller.longestGapMs(), 2000);
    EXPECT_TRUE(lateServed);
    EXPECT_NE(err.find("clients connected, refusing"), std::string::npos) << err.substr(0, 2000);
}

INSTANTIATE_TEST_SUITE_P(
    Server, ConnectionFlood,
    ::testing::Values(FloodCase{"EightThreadsBesideA50msPoller", 8, 50}, FloodCase{"OneThreadBesideA50msPoller", 1, 50},
                      FloodCase{"EightThreadsBesideA250msPoller", 8, 250}),
    [](const ::testing::TestParamInfo<FloodCase> &info) { return std::string(info.param.name); });

// Connections idle past the bound do make room: with the cap reached by silent connections, a newcomer is
// refused until one of them has been idle that long, then takes its place; a client that keeps asking stays.
TEST_F(ServerBesidePeers, OnlyConnectionsIdlePastTheBoundMakeRoom)
{
    DataStoreModbusServer::Limits limits;
    limits.maxClients = 8;
    limits.idleTimeoutMs = 1500;
    start(limits);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    PollingClient poller(server->port(), POLLED_ADDRESS, 50);
    expectServing(poller);
    std::vector<std::unique_ptr<RawClient>> silent;
    for (int k = 0; k < 7; ++k) {
        silent.emplace_back(new RawClient(server->port()));
        ASSERT_TRUE(silent.back()->connected());
    }
    const clock_type::time_point capReached = clock_type::now();
    // Let the server take the seven in before a newcomer arrives.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    RawClient early(server->port());
    ASSERT_TRUE(early.connected());
    const bool earlyRefused = early.closedByServer(1000);
    const bool beforeTheBound = clock_type::now() - capReached < std::chrono::milliseconds(1400);

    // Once past the bound, a newcomer gets in and is answered.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500) - (clock_type::now() - capReached));
    std::vector<uint8_t> answer;
    const bool lateServed = wait_until(
        [&] {
            RawClient late(server->port());
            return late.send({0x03, 0x00, 0x02, 0x00, 0x02}) && (answer = late.receive()).size() == 13;
        },
        std::chrono::seconds(10));
    int silentClosed = 0;
    for (auto &c : silent)
        silentClosed += c->hungUp(100) ? 1 : 0;
    poller.stop();
    testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();

    report("cap of 8 held by 7 silent connections", poller);
    if (beforeTheBound) {   // a machine slow enough to pass the bound first has nothing to say about it
        EXPECT_TRUE(earlyRefused) << "a newcomer took a place before anyone was idle past the bound";
    }
    EXPECT_TRUE(lateServed);
    ASSERT_EQ(answer.size(), 13u);
    EXPECT_EQ(answer[10], POLLED_VALUE);
    EXPECT_GE(silentClosed, 1) << "no silent connection made room";
    expectAnswered(poller);
    EXPECT_NE(err.find("idle for more than 1500 ms"), std::string::npos) << err;
}

// ---- a client that never reads its replies

// It queues reads until every buffer between it and the server is full. Its replies wait in its own buffer,
// nobody else's: the polling client is answered every period, and the greedy one is dropped once a reply of
// its has waited past the bound.
TEST_F(ServerBesidePeers, AClientNeverReadingItsRepliesStallsNobody)
{
    DataStoreModbusServer::Limits limits;
    limits.replyTimeoutMs = 4000;   // far beyond what the polling client may wait
    start(limits, 100);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    PollingClient poller(server->port(), POLLED_ADDRESS, 50);
    expectServing(poller);

    RawClient greedy(server->port(), 4096);
    ASSERT_TRUE(greedy.connected());
    // 125-register reads: 259-byte replies, far more of them (10 MB) than the buffers between hold.
    const clock_type::time_point began = clock_type::now();
    greedy.sendUnread({0, 1, 0, 0, 0, 6, 1, 0x03, 0x00, 0x00, 0x00, 0x7D}, 40000, 20000);
    const bool dropped = greedy.hungUp(20000);
    const long droppedAfterMs =
        static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - began).count());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    poller.stop();
    testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();

    report("client not reading its replies, dropped after " + std::to_string(droppedAfterMs) + " ms", poller);
    EXPECT_TRUE(dropped) << "the client that does not read stays connected";
    EXPECT_GE(droppedAfterMs, 4000 - 100) << "dropped before a reply had waited the bound";
    EXPECT_NE(err.find("not sent (Connection timed out)"), std::string::npos) << err;
    expectAnswered(poller);
    EXPECT_LT(poller.longestGapMs(), 2000) << "a reply waited for the client that does not read";
    EXPECT_GT(poller.replies(), 20);
}

// ---- sixteen clients connecting at once

// Each of them connects with a bound below the system's first retry of a lost connect (1 s), so a connect
// dropped because the server's queue of pending connections was full is a lost connect, not a late one.
const int CONNECT_BOUND_MS = 900;
const int CONNECTING = 16;

struct ConnectStorm {
    std::mutex lock;
    std::condition_variable changed;
    int round = 0;                   // set by the test: every thread connects once per round
    int finished = 0;                // connects tried in all, counted by the threads
    std::atomic<int> lostConnects{0};
    std::atomic<int> lostReplies{0};
};

void connect_and_read(int port, ConnectStorm &storm, int rounds)
{
    for (int r = 1; r <= rounds; ++r) {
        {
            std::unique_lock<std::mutex> guard(storm.lock);
            if (!storm.changed.wait_for(guard, std::chrono::seconds(30), [&] { return storm.round >= r; }))
                return;
        }
        modbus_t *ctx = modbus_new_tcp("127.0.0.1", port);
        modbus_set_response_timeout(ctx, 0, CONNECT_BOUND_MS * 1000);
        const bool connected = modbus_connect(ctx) == 0;
        {
            std::lock_guard<std::mutex> guard(storm.lock);
            ++storm.finished;
        }
        storm.changed.notify_all();
        if (!connected) {
            ++storm.lostConnects;
        } else {
            modbus_set_response_timeout(ctx, 10, 0);
            uint16_t regs[2];
            if (modbus_read_registers(ctx, POLLED_ADDRESS, 2, regs) != 2 || regs[0] != POLLED_VALUE)
                ++storm.lostReplies;
        }
        modbus_close(ctx);
        modbus_free(ctx);
    }
}

struct StormCase {
    const char *name;
    int rounds;
    bool serverBusy;   // the server's thread is held in a write of a client while the others connect
};

std::ostream &operator<<(std::ostream &os, const StormCase &c) { return os << c.name; }

class SimultaneousConnects : public ServerBesidePeers, public ::testing::WithParamInterface<StormCase> {};

TEST_P(SimultaneousConnects, AllGetIn)
{
    const StormCase &c = GetParam();
    // Variable 9 holds the server's thread in its setter until the test lets it go (bounded).
    std::mutex holdLock;
    std::condition_variable holdChanged;
    bool held = false;
    bool released = false;
    {
        ds.backingStore(false);
        for (int i = 0; i < 10; ++i) {
            VariableDescr vd(PLC_U32);
            vd.index = i;
            vd.name = "v" + std::to_string(i);
            if (i == 9)
                vd.setter = [&](const DataStore &, const VariableDescr &, VariableValue &, VariableValue &) {
                    std::unique_lock<std::mutex> guard(holdLock);
                    held = true;
                    holdChanged.notify_all();
                    holdChanged.wait_for(guard, std::chrono::seconds(30), [&] { return released; });
                };
            ds.addVariable(vd);
        }
        ds._allocStorage();
        ds.setValue(1, uint32_t(POLLED_VALUE));
        server.reset(new krvtest::ServerThread(ds));
        ASSERT_TRUE(server->waitListening());
    }
    testing::internal::CaptureStdout();
    PollingClient poller(server->port(), POLLED_ADDRESS, 50, 40000);
    expectServing(poller);

    ConnectStorm storm;
    std::vector<std::thread> clients;
    for (int t = 0; t < CONNECTING; ++t)
        clients.emplace_back(connect_and_read, server->port(), std::ref(storm), c.rounds);
    std::thread holder;
    auto release = [&] {
        {
            std::lock_guard<std::mutex> guard(holdLock);
            released = true;
        }
        holdChanged.notify_all();
        if (holder.joinable())
            holder.join();
    };
    if (c.serverBusy) {
        holder = std::thread([&] {
            modbus_t *ctx = modbus_new_tcp("127.0.0.1", server->port());
            modbus_set_response_timeout(ctx, 40, 0);
            if (modbus_connect(ctx) == 0)
                modbus_write_register(ctx, 18, 1);
            modbus_close(ctx);
            modbus_free(ctx);
        });
        std::unique_lock<std::mutex> guard(holdLock);
        EXPECT_TRUE(holdChanged.wait_for(guard, std::chrono::seconds(20), [&] { return held; }))
            << "the write never reached the setter";
    }
    bool allTried = true;
    for (int r = 1; r <= c.rounds && allTried; ++r) {
        std::unique_lock<std::mutex> guard(storm.lock);
        storm.round = r;
        storm.changed.notify_all();
        allTried = storm.changed.wait_for(guard, std::chrono::seconds(30),
                                          [&] { return storm.finished >= r * CONNECTING; });
    }
    release();
    for (std::thread &t : clients)
        t.join();
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    poller.stop();
    testing::internal::GetCapturedStdout();

    const int connects = c.rounds * CONNECTING;
    std::cout << "[ measured ] " << c.name << ": " << storm.lostConnects << " of " << connects << " connects lost"
              << std::endl;
    report(c.name, poller);
    EXPECT_TRUE(allTried);
    EXPECT_EQ(storm.lostConnects, 0) << "of " << connects << " connects";
    EXPECT_EQ(storm.lostReplies, 0);
    expectAnswered(poller);
    if (!c.serverBusy) {
        EXPECT_LT(poller.longestGapMs(), 2000);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Server, SimultaneousConnects,
    ::testing::Values(StormCase{"FifteenRoundsOfSixteen", 15, false}, StormCase{"SixteenWhileTheServerIsBusy", 1, true}),
    [](const ::testing::TestParamInfo<StormCase> &info) { return std::string(info.param.name); });

} // namespace
