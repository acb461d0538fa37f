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

#include <modbus/modbus.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "engine.h"
#include "heap_store.h"
#include "loopback_peer.h"
#include "polling_client.h"
#include "raw_client.h"
#include "server.h"
#include "served_store.h"
#include "server_thread.h"
#include "wait_until.h"

using namespace KRV;
using krvtest::PollingClient;
using krvtest::accepted_socket;
using krvtest::connect_within;
using krvtest::RawClient;
using krvtest::wait_until;

namespace {

typedef std::chrono::steady_clock clock_type;

using krvtest::POLLED_ADDRESS;
using krvtest::POLLED_VALUE;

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
    // The same store, but a write of variable HELD holds the server's thread in its setter until release() (bounded):
    // what peers do meanwhile is all there when the server next looks.
    void startHeld(const DataStoreModbusServer::Limits &limits = DataStoreModbusServer::Limits(), int variables = 10)
    {
        ds.backingStore(false);
        for (int i = 0; i < variables; ++i) {
            VariableDescr vd(PLC_U32);
            vd.index = i;
            vd.name = "v" + std::to_string(i);
            if (i == HELD)
                vd.setter = [this](const DataStore &, const VariableDescr &, VariableValue &, VariableValue &) {
                    std::unique_lock<std::mutex> guard(holdLock);
                    held = true;
                    holdChanged.notify_all();
                    holdChanged.wait_for(guard, std::chrono::seconds(30), [&] { return released; });
                };
            ds.addVariable(vd);
        }
        ds._allocStorage();
        ds.setValue(1, uint32_t(POLLED_VALUE));
        server.reset(new krvtest::ServerThread(ds, 0, limits));
        ASSERT_TRUE(server->waitListening());
    }
    // A client of its own writes variable HELD; true once the server's thread is held in the setter. The client
    // stays connected until the test ends, so that its leaving frees no place meanwhile.
    bool hold()
    {
        holder = std::thread([this] {
            modbus_t *ctx = modbus_new_tcp("127.0.0.1", server->port());
            modbus_set_response_timeout(ctx, 40, 0);
            if (modbus_connect(ctx) == 0)
                modbus_write_register(ctx, 2 * HELD, 1);
            {
                std::unique_lock<std::mutex> guard(holdLock);
                holderAnswered = true;
                holdChanged.notify_all();
                holdChanged.wait_for(guard, std::chrono::seconds(60), [&] { return holderMayLeave; });
            }
            modbus_close(ctx);
            modbus_free(ctx);
        });
        std::unique_lock<std::mutex> guard(holdLock);
        return holdChanged.wait_for(guard, std::chrono::seconds(20), [&] { return held; });
    }
    // Lets the server's thread go on and waits for the holding client to have its reply.
    void release()
    {
        std::unique_lock<std::mutex> guard(holdLock);
        released = true;
        holdChanged.notify_all();
        if (holder.joinable())
            holdChanged.wait_for(guard, std::chrono::seconds(45), [&] { return holderAnswered; });
    }
    void TearDown() override
    {
        release();
        {
            std::lock_guard<std::mutex> guard(holdLock);
            holderMayLeave = true;
        }
        holdChanged.notify_all();
        if (holder.joinable())
            holder.join();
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

    static const int HELD = 9;
    std::mutex holdLock;
    std::condition_variable holdChanged;
    bool held = false;
    bool released = false;
    bool holderAnswered = false;
    bool holderMayLeave = false;
    std::thread holder;
    DataStore ds;
    std::unique_ptr<krvtest::ServerThread> server;
};

// ---- a connection flood

struct FloodCase {
    const char *name;
    int threads;    // each opens connections back to back, keeping its last few open
    int periodMs;   // of the polling client
};

std::ostream &operator<<(std::ostream &os, const FloodCase &c) { return os << c.name; }

class ConnectionFlood : public ServerBesidePeers, public ::testing::WithParamInterface<FloodCase> {};

// At the cap of 64 clients, newcomers take the places of the flood's connections, which never send a request:
// none of them takes the place of the polling client, which has.
TEST_P(ConnectionFlood, NeverEvictsAPollingClient)
{
    const FloodCase &c = GetParam();
    const int KEPT_OPEN = 160 / c.threads;   // per flooding thread: together far beyond the cap of 64
    DataStoreModbusServer::Limits limits;
    limits.maxClients = 64;
    start(limits);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    PollingClient poller(server->port(), POLLED_ADDRESS, c.periodMs);
    expectServing(poller);

    // Paced to at most FLOOD_CONNECTS in FLOOD_TIME, so that the flood holds few of the machine's ports.
    const int FLOOD_CONNECTS = 4000;
    const std::chrono::milliseconds FLOOD_TIME(3000);
    const clock_type::duration interval = clock_type::duration(FLOOD_TIME) * c.threads / FLOOD_CONNECTS;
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
    const bool lateServed =
        !krvtest::read_as_newcomer(server->port(), POLLED_ADDRESS, std::chrono::seconds(10)).empty();
    testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();

    report(std::string(c.name) + ", " + std::to_string(opened) + " connections opened", poller);
    EXPECT_GT(opened, 64) << "the flood never reached the cap";
    expectAnswered(poller);
    EXPECT_LT(poller.longestGapMs(), 2000);
    EXPECT_TRUE(lateServed);
    EXPECT_NE(err.find(" for a new one from "), std::string::npos) << err.substr(0, 2000);
}

INSTANTIATE_TEST_SUITE_P(
    Server, ConnectionFlood,
    ::testing::Values(FloodCase{"EightThreadsBesideA50msPoller", 8, 50}, FloodCase{"OneThreadBesideA50msPoller", 1, 50},
                      FloodCase{"EightThreadsBesideA250msPoller", 8, 250}),
    [](const ::testing::TestParamInfo<FloodCase> &info) { return std::string(info.param.name); });

// A connection that never sent a request has the idle bound to send one before a newcomer of another host takes
// its place: until then the connections that sent one request, most of those that do not poll, give way; after
// it the silent connection does.
TEST_F(ServerBesidePeers, ConnectionsThatNeverSpokeHaveTheBoundToSendARequest)
{
    DataStoreModbusServer::Limits limits;
    limits.maxClients = 8;
    limits.idleTimeoutMs = 1500;
    start(limits);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    PollingClient poller(server->port(), POLLED_ADDRESS, 50);
    expectServing(poller);
    auto asked = [](RawClient &c) { return c.send({0x03, 0x00, POLLED_ADDRESS, 0x00, 0x02}) && c.receive().size() == 13; };
    std::vector<std::unique_ptr<RawClient>> crowd;
    for (int k = 0; k < 6; ++k) {
        crowd.emplace_back(new RawClient(server->port(), 0, "127.0.0.2"));
        ASSERT_TRUE(asked(*crowd.back()));
    }
    RawClient silent(server->port(), 0, "127.0.0.3");
    ASSERT_TRUE(silent.connected());
    ASSERT_TRUE(wait_until([&] { return accepted_socket(silent.fd()) >= 0; }));
    const clock_type::time_point silentSince = clock_type::now();

    RawClient early(server->port(), 0, "127.0.0.4");
    const bool earlyServed = asked(early);
    const bool silentStayed = !silent.hungUp(0);
    int crowdClosed = 0;
    for (auto &c : crowd)
        crowdClosed += c->hungUp(0) ? 1 : 0;
    const bool beforeTheBound = clock_type::now() - silentSince < std::chrono::milliseconds(1400);

    std::this_thread::sleep_for(std::chrono::milliseconds(1600) - (clock_type::now() - silentSince));
    RawClient late(server->port(), 0, "127.0.0.4");
    const bool lateServed = asked(late);
    const bool silentClosed = silent.hungUp(0);
    poller.stop();
    testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();

    report("cap of 8 held by six connections of one host and a silent one of another", poller);
    EXPECT_TRUE(earlyServed);
    if (beforeTheBound) {   // a machine slow enough to pass the bound first has nothing to say about it
        EXPECT_TRUE(silentStayed) << "a newcomer took the place of a fresh connection of another host";
        EXPECT_EQ(crowdClosed, 1) << "no connection that sent one request gave way";
    }
    EXPECT_TRUE(lateServed);
    EXPECT_TRUE(silentClosed) << "the connection silent past the bound did not make room";
    expectAnswered(poller);
    EXPECT_NE(err.find("(no request, silent for "), std::string::npos) << err;
}

// ---- connections that stay silent

struct SilentCase {
    const char *name;
    int connections;   // opened before the polling client comes
    bool polledOnce;   // each made one request first: the stale connections of a master that reconnected
};

std::ostream &operator<<(std::ostream &os, const SilentCase &c) { return os << c.name; }

class SilentConnections : public ServerBesidePeers, public ::testing::WithParamInterface<SilentCase> {};

// However many connections sit silent, up to what the descriptors allow, a newcomer is served at once.
TEST_P(SilentConnections, LockNoNewcomerOut)
{
    const SilentCase &c = GetParam();
    start();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    std::vector<std::unique_ptr<RawClient>> silent;
    int connected = 0;
    int answered = 0;
    for (int k = 0; k < c.connections; ++k) {
        silent.emplace_back(new RawClient(server->port()));
        connected += silent.back()->connected() ? 1 : 0;
        if (c.polledOnce && silent.back()->send({0x03, 0x00, POLLED_ADDRESS, 0x00, 0x02}) &&
            silent.back()->receive().size() == 13u)
            ++answered;
    }
    PollingClient poller(server->port(), POLLED_ADDRESS, 50);
    const bool served = wait_until([&] { return poller.replies() > 0; }, std::chrono::seconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    poller.stop();
    int closed = 0;
    for (auto &s : silent)
        closed += s->hungUp(0) ? 1 : 0;
    testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();

    report(std::string(c.name), poller);
    EXPECT_EQ(connected, c.connections);
    EXPECT_EQ(answered, c.polledOnce ? c.connections : 0) << "a connection's one request went unanswered";
    EXPECT_TRUE(served) << "the newcomer was locked out";
    expectAnswered(poller);
    EXPECT_EQ(closed, 0) << "silent connections were closed though there was room";
    EXPECT_EQ(err.find("refusing"), std::string::npos) << err.substr(0, 2000);
}

INSTANTIATE_TEST_SUITE_P(Server, SilentConnections,
                         ::testing::Values(SilentCase{"TwoHundredOpenedBeforeA50msPoller", 200, false},
                                           SilentCase{"StaleConnectionsOfAMasterThatReconnected", 100, true}),
                         [](const ::testing::TestParamInfo<SilentCase> &info) { return std::string(info.param.name); });

// ---- a client that sends ahead

struct PipelineCase {
    const char *name;
    std::vector<uint8_t> pdu;   // each request, sent without waiting for the replies before it
    int requests;
    size_t replySize;
};

std::ostream &operator<<(std::ostream &os, const PipelineCase &c) { return os << c.name; }

std::vector<uint8_t> write_registers_pdu(int count)
{
    std::vector<uint8_t> pdu = {0x10, 0x00, 0x00, 0x00, uint8_t(count), uint8_t(2 * count)};
    for (int k = 0; k < count; ++k)
        pdu.insert(pdu.end(), {0x00, uint8_t(k)});
    return pdu;
}

class Pipelining : public ServerBesidePeers, public ::testing::WithParamInterface<PipelineCase> {};

// All requests in one burst, far more than the receive windows between hold, while another thread reads the
// replies: every one comes, in order.
TEST_P(Pipelining, EveryReplyComesInOrder)
{
    const PipelineCase &c = GetParam();
    start(DataStoreModbusServer::Limits(), 100);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    RawClient client(server->port());
    ASSERT_TRUE(client.connected());
    std::vector<uint8_t> burst;
    for (int k = 0; k < c.requests; ++k) {
        const uint8_t header[7] = {uint8_t(k >> 8), uint8_t(k), 0, 0, 0, uint8_t(c.pdu.size() + 1), 1};
        burst.insert(burst.end(), header, header + 7);
        burst.insert(burst.end(), c.pdu.begin(), c.pdu.end());
    }
    bool sent = false;
    std::thread sender([&] { sent = client.sendBytes(burst); });
    int inOrder = 0;
    for (int k = 0; k < c.requests; ++k) {
        const std::vector<uint8_t> rsp = client.receive();
        if (rsp.size() != c.replySize || ((rsp[0] << 8) | rsp[1]) != (k & 0xFFFF))
            break;
        ++inOrder;
    }
    sender.join();
    testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();

    std::cout << "[ measured ] " << c.name << ": " << inOrder << " of " << c.requests << " replies in order"
              << std::endl;
    EXPECT_TRUE(sent) << "the connection was cut while the requests went out";
    EXPECT_EQ(inOrder, c.requests) << err.substr(0, 2000);
}

INSTANTIATE_TEST_SUITE_P(
    Server, Pipelining,
    ::testing::Values(PipelineCase{"AThousandWritesOf257Bytes", write_registers_pdu(122), 1000, 12},
                      PipelineCase{"TwentyThousandSmallReads", {0x03, 0x00, POLLED_ADDRESS, 0x00, 0x02}, 20000, 13}),
    [](const ::testing::TestParamInfo<PipelineCase> &info) { return std::string(info.param.name); });

// Small replies to requests in flight go out at once, not after the client's acknowledgement of the one before.
TEST_F(ServerBesidePeers, RepliesWaitForNoAcknowledgement)
{
    start();
    RawClient client(server->port());
    ASSERT_TRUE(client.send({0x03, 0x00, POLLED_ADDRESS, 0x00, 0x02}));
    ASSERT_EQ(client.receive().size(), 13u);
    const int serverSide = accepted_socket(client.fd());
    ASSERT_GE(serverSide, 0);
    int noDelay = 0;
    socklen_t length = sizeof(noDelay);
    ASSERT_EQ(getsockopt(serverSide, IPPROTO_TCP, TCP_NODELAY, &noDelay, &length), 0);
    EXPECT_NE(noDelay, 0) << "the server's socket waits to gather small replies (Nagle)";
}

// ---- a client that never reads its replies

// A read of 125 registers: a 259-byte reply.
const std::vector<uint8_t> READ_125_REGISTERS = {0, 1, 0, 0, 0, 6, 1, 0x03, 0x00, 0x00, 0x00, 0x7D};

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
    greedy.sendUnread(READ_125_REGISTERS, 40000, 20000);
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

// ---- peers that reset their connection, or shut down their side, before their reply

// Peers that send a request and reset the connection at once: the reply to each fails on its first send. The
// slow reader after them, whose replies wait for room in its small window, must still be watched for that room.
TEST_F(ServerBesidePeers, PeersResettingBeforeTheirReplyLeaveSlowReadersServed)
{
    DataStoreModbusServer::Limits limits;
    limits.replyTimeoutMs = 4000;
    startHeld(limits, 100);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    std::vector<std::unique_ptr<RawClient>> resetting;
    for (int k = 0; k < 3; ++k) {
        resetting.emplace_back(new RawClient(server->port()));
        ASSERT_TRUE(resetting.back()->send({0x03, 0x00, 0x02, 0x00, 0x02}));
        ASSERT_EQ(resetting.back()->receive().size(), 13u);
    }
    // While the server is held, each sends a request and resets: the reset is there before the server reads.
    ASSERT_TRUE(hold());
    for (auto &peer : resetting) {
        ASSERT_TRUE(peer->send({0x03, 0x00, 0x00, 0x00, 0x7D}));
        const linger abortive{1, 0};
        setsockopt(peer->fd(), SOL_SOCKET, SO_LINGER, &abortive, sizeof(abortive));
        peer->close();
    }
    release();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    // The server's socket for the slow reader gets a small send buffer of fixed size (this test runs in the
    // server's process): far more replies than it and the reader's window hold, from few requests, so that most
    // replies wait for room while the server's window for the requests stays open.
    const int REPLIES = 200;
    RawClient slow(server->port(), 4096);
    ASSERT_TRUE(slow.connected());
    int serverSide = -1;
    ASSERT_TRUE(wait_until([&] { return (serverSide = accepted_socket(slow.fd())) >= 0; }, std::chrono::seconds(5)));
    const int small = 4096;
    ASSERT_EQ(setsockopt(serverSide, SOL_SOCKET, SO_SNDBUF, &small, sizeof(small)), 0);
    slow.sendUnread(READ_125_REGISTERS, REPLIES, 5000);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    int received = 0;
    while (received < REPLIES && slow.receive().size() == 259)
        ++received;
    testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();

    EXPECT_NE(err.find("not sent ("), std::string::npos) << "no reply to a resetting peer failed to go out: " << err;
    EXPECT_EQ(received, REPLIES) << "the slow reader was left unwatched";
    EXPECT_EQ(err.find("(Connection timed out)"), std::string::npos) << err.substr(0, 2000);
}

struct HalfCloseCase {
    const char *name;
    // A newcomer arrives while the server is at its cap of clients, so it looks for clients gone, while the
    // half-closed client still has requests unread and replies waiting for room (it reads them only later).
    bool atCap;
};

class HalfClosedClient : public ServerBesidePeers, public ::testing::WithParamInterface<HalfCloseCase> {};

// A client that sends reads and a write and shuts down its side still has all served: the write applied and
// every reply sent before the server closes its connection at the end of the stream.
TEST_P(HalfClosedClient, HasItsRequestsServed)
{
    const HalfCloseCase &c = GetParam();
    DataStoreModbusServer::Limits limits;
    limits.maxClients = 3;   // the holding client, the half-closed one and, at the cap, a silent one
    limits.idleTimeoutMs = 60000;   // the silent one makes room for the newcomer as one that never sent a request
    startHeld(limits, 100);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    RawClient half(server->port(), 4096);
    ASSERT_TRUE(half.send({0x03, 0x00, 0x02, 0x00, 0x02}));
    ASSERT_EQ(half.receive().size(), 13u);
    std::unique_ptr<RawClient> silent;
    int bigReads = 0;
    if (c.atCap) {
        silent.reset(new RawClient(server->port()));
        ASSERT_TRUE(wait_until([&] { return accepted_socket(silent->fd()) >= 0; }));
        // Far more reply bytes than the server's small send buffer and the client's window hold.
        const int serverSide = accepted_socket(half.fd());
        ASSERT_GE(serverSide, 0);
        const int small = 4096;
        ASSERT_EQ(setsockopt(serverSide, SOL_SOCKET, SO_SNDBUF, &small, sizeof(small)), 0);
        bigReads = 200;
    }
    ASSERT_TRUE(hold());
    // The requests in one go, then the end of the stream.
    std::vector<uint8_t> requests = {0, 1, 0, 0, 0, 6, 1, 0x03, 0x00, 0x02, 0x00, 0x02};
    for (int k = 0; k < bigReads; ++k)
        requests.insert(requests.end(), READ_125_REGISTERS.begin(), READ_125_REGISTERS.end());
    const std::vector<uint8_t> write = {0, 2, 0, 0, 0, 6, 1, 0x06, 0x00, 0x04, 0x00, 0x55};
    requests.insert(requests.end(), write.begin(), write.end());
    ASSERT_TRUE(half.sendBytes(requests));
    ASSERT_EQ(shutdown(half.fd(), SHUT_WR), 0);
    release();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    RawClient newcomer(server->port());
    const bool newcomerServed = newcomer.send({0x03, 0x00, 0x02, 0x00, 0x02}) && newcomer.receive().size() == 13u;

    const std::vector<uint8_t> readReply = half.receive();
    int bigReplies = 0;
    while (bigReplies < bigReads && half.receive().size() == 259)
        ++bigReplies;
    const std::vector<uint8_t> writeReply = half.receive();
    const bool closed = half.closedByServer(2000);
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();

    ASSERT_EQ(readReply.size(), 13u);
    EXPECT_EQ(readReply[10], POLLED_VALUE);
    EXPECT_EQ(bigReplies, bigReads);
    EXPECT_EQ(writeReply, write) << "the write was lost";
    EXPECT_EQ(ds.getValue(2).asU32(), 0x55u);
    EXPECT_TRUE(closed) << "the server kept a connection whose stream has ended";
    EXPECT_TRUE(newcomerServed);
    if (silent) {
        EXPECT_TRUE(silent->hungUp(0)) << "the newcomer took another place than the silent connection's";
    }
}

INSTANTIATE_TEST_SUITE_P(Server, HalfClosedClient,
                         ::testing::Values(HalfCloseCase{"BelowTheCap", false}, HalfCloseCase{"AtTheCap", true}),
                         [](const ::testing::TestParamInfo<HalfCloseCase> &info) { return std::string(info.param.name); });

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
    startHeld();
    testing::internal::CaptureStdout();
    PollingClient poller(server->port(), POLLED_ADDRESS, 50, 40000);
    expectServing(poller);

    ConnectStorm storm;
    std::vector<std::thread> clients;
    for (int t = 0; t < CONNECTING; ++t)
        clients.emplace_back(connect_and_read, server->port(), std::ref(storm), c.rounds);
    if (c.serverBusy) {
        EXPECT_TRUE(hold()) << "the write never reached the setter";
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
