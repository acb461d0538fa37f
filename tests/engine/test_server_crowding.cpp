// The Modbus/TCP server at its cap of clients, with its clients coming from several hosts (addresses of the
// loopback range): who makes room for a newcomer. A master that polls, at whatever period, is never displaced by
// connections that never sent a request, nor by those of a host holding more connections than its own.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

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
using krvtest::RawClient;
using krvtest::wait_until;

namespace {

typedef std::chrono::steady_clock clock_type;

using krvtest::POLLED_ADDRESS;
using krvtest::POLLED_VALUE;
using krvtest::READ_POLLED;

class ServerAtItsCap : public krvtest::ServedStore {
protected:
    void start(int cap, int idleTimeoutMs)
    {
        krvtest::fill_heap_store(ds, std::vector<plc_kind_t>(10, PLC_U32));
        ds.setValue(1, uint32_t(POLLED_VALUE));
        DataStoreModbusServer::Limits limits;
        limits.maxClients = cap;
        limits.idleTimeoutMs = idleTimeoutMs;
        serve(limits);
    }
};

// ---- who makes room, one newcomer at a time

struct Peer {
    const char *host;
    bool speaks;   // sends one request (and has its reply) before the next peer comes; else sends nothing
};

struct RoomCase {
    const char *name;
    int idleTimeoutMs;
    std::vector<Peer> peers;   // connected in this order, filling the cap
    const char *newcomer;      // the host of the connection that comes then
    int closed;                // the peer whose place it takes, -1 when it is refused
};

std::ostream &operator<<(std::ostream &os, const RoomCase &c) { return os << c.name; }

class MakingRoom : public ServerAtItsCap, public ::testing::WithParamInterface<RoomCase> {};

TEST_P(MakingRoom, TakesThePlaceThePolicyNames)
{
    const RoomCase &c = GetParam();
    start(static_cast<int>(c.peers.size()), c.idleTimeoutMs);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    std::vector<std::unique_ptr<RawClient>> peers;
    for (const Peer &p : c.peers) {
        peers.emplace_back(new RawClient(server->port(), 0, p.host));
        RawClient &peer = *peers.back();
        ASSERT_TRUE(peer.connected()) << p.host;
        // Accepted before the next one comes: the order of their connections and requests is the order here.
        ASSERT_TRUE(wait_until([&] { return krvtest::accepted_socket(peer.fd()) >= 0; }));
        if (p.speaks) {
            ASSERT_TRUE(peer.sendBytes(READ_POLLED));
            ASSERT_EQ(peer.receive().size(), 13u);
        }
    }
    RawClient newcomer(server->port(), 0, c.newcomer);
    ASSERT_TRUE(newcomer.connected());
    bool served = false;
    if (c.closed >= 0) {
        served = newcomer.sendBytes(READ_POLLED) && newcomer.receive().size() == 13u;
    } else {
        EXPECT_TRUE(newcomer.closedByServer(5000)) << "the newcomer was neither served nor refused";
    }
    // The server closes the connection whose place it gives before it serves or refuses the newcomer.
    std::vector<int> closed;
    for (size_t k = 0; k < peers.size(); ++k)
        if (peers[k]->hungUp(0))
            closed.push_back(static_cast<int>(k));
    testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();

    if (c.closed >= 0) {
        EXPECT_TRUE(served) << "the newcomer was not served";
        EXPECT_EQ(closed, std::vector<int>{c.closed}) << err;
    } else {
        EXPECT_TRUE(closed.empty()) << err;
        EXPECT_NE(err.find("refusing new connections"), std::string::npos) << err;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Server, MakingRoom,
    ::testing::Values(
        // A connection that never sent a request, once it has had its time to send one, goes first, whatever host
        // it is of and however long the others are silent.
        RoomCase{"AConnectionThatNeverSpokeGoesFirst", 0,
                 {{"127.0.0.1", true}, {"127.0.0.2", true}, {"127.0.0.3", false}}, "127.0.0.2", 2},
        // Within that time it is left to its own host: the newcomer's host, which then holds the most, gives way.
        RoomCase{"AFreshConnectionIsLeftTimeForItsFirstRequest", 60000,
                 {{"127.0.0.1", true}, {"127.0.0.2", true}, {"127.0.0.3", false}}, "127.0.0.2", 1},
        // The host holding the most connections gives its silent-longest one, though another host's is silent
        // longer.
        RoomCase{"TheHostHoldingTheMostGivesWay", 60000,
                 {{"127.0.0.1", true}, {"127.0.0.2", true}, {"127.0.0.2", true}}, "127.0.0.3", 1},
        RoomCase{"ANewcomerTakesThePlaceOfItsOwnHosts", 60000,
                 {{"127.0.0.1", true}, {"127.0.0.2", true}, {"127.0.0.3", true}}, "127.0.0.2", 1},
        // Hosts holding as many connections give way together: the silent-longest of them.
        RoomCase{"TiedHostsGiveTheirSilentLongest", 60000,
                 {{"127.0.0.1", true},
                  {"127.0.0.2", true},
                  {"127.0.0.3", true},
                  {"127.0.0.3", true},
                  {"127.0.0.2", true}},
                 "127.0.0.4", 1},
        // In the host that gives way, a connection that never spoke goes before one that did.
        RoomCase{"WithinAHostOneThatNeverSpokeGoesFirst", 60000,
                 {{"127.0.0.2", true}, {"127.0.0.2", false}, {"127.0.0.1", true}}, "127.0.0.3", 1},
        // No host holds more than the newcomer's would: nobody's place is taken.
        RoomCase{"AHostOfOneNeverDisplacesAnotherHostOfOne", 60000,
                 {{"127.0.0.1", true}, {"127.0.0.2", true}, {"127.0.0.3", true}}, "127.0.0.4", -1}),
    [](const ::testing::TestParamInfo<RoomCase> &info) { return std::string(info.param.name); });

// ---- a crowd from one host beside a master polling slower than the idle bound

enum class Crowding {
    Redialing,       // each connection sends one request, then nothing; dropped, it connects again
    Churning,        // each connection sends one request and closes after 300 ms, then connects again
    KeepingActive,   // each connection reads every 100 ms; dropped, it connects again
    NeverSpeaking,   // connections that never send anything; dropped, they connect again
};

// connections sockets of one host, kept connected the way its kind says on a thread of its own, until stopped.
class Crowd {
public:
    Crowd(int port, const char *host, Crowding how, int connections)
    {
        m_thread = std::thread([=] { run(port, host, how, connections); });
    }
    ~Crowd() { stop(); }
    void stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    int dropped() const { return m_dropped; }   // connections the server closed
    int opened() const { return m_opened; }

private:
    struct Slot {
        int fd = -1;
        clock_type::time_point sent;
    };

    void run(int port, const char *host, Crowding how, int connections)
    {
        // Connections are made at most one a millisecond: the crowd presses on the cap, not on the machine.
        const clock_type::duration pace = std::chrono::milliseconds(1);
        const clock_type::duration readEvery = std::chrono::milliseconds(100);
        const clock_type::duration lifetime = std::chrono::milliseconds(300);
        std::vector<Slot> slots(static_cast<size_t>(connections));
        clock_type::time_point nextConnect = clock_type::now();
        while (!m_stop) {
            clock_type::time_point now = clock_type::now();
            for (Slot &s : slots) {
                if (s.fd < 0 && now >= nextConnect) {
                    s.fd = krvtest::connect_within(port, 500, host);
                    nextConnect = now + pace;
                    if (s.fd >= 0) {
                        ++m_opened;
                        if (how != Crowding::NeverSpeaking)
                            send(s.fd, READ_POLLED.data(), READ_POLLED.size(), MSG_NOSIGNAL);
                        s.sent = now;
                    }
                } else if (s.fd >= 0 && how == Crowding::KeepingActive && now - s.sent >= readEvery) {
                    send(s.fd, READ_POLLED.data(), READ_POLLED.size(), MSG_NOSIGNAL);
                    s.sent = now;
                } else if (s.fd >= 0 && how == Crowding::Churning && now - s.sent >= lifetime) {
                    close(s.fd);
                    s.fd = -1;
                }
            }
            std::vector<pollfd> ready;
            std::vector<Slot *> readySlots;
            for (Slot &s : slots)
                if (s.fd >= 0) {
                    ready.push_back(pollfd{s.fd, POLLIN, 0});
                    readySlots.push_back(&s);
                }
            poll(ready.data(), ready.size(), 5);
            for (size_t k = 0; k < ready.size(); ++k) {
                if (ready[k].revents == 0)
                    continue;
                Slot &s = *readySlots[k];
                uint8_t buf[512];
                const ssize_t n = recv(s.fd, buf, sizeof(buf), MSG_DONTWAIT);
                if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
                    continue;
                if (n <= 0) {
                    ++m_dropped;
                    close(s.fd);
                    s.fd = -1;
                }
            }
        }
        for (Slot &s : slots)
            if (s.fd >= 0)
                close(s.fd);
    }

    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_dropped{0};
    std::atomic<int> m_opened{0};
};

struct CrowdCase {
    const char *name;
    const char *host;   // of the crowd; the master is 127.0.0.1
    Crowding how;
};

std::ostream &operator<<(std::ostream &os, const CrowdCase &c) { return os << c.name; }

class CrowdBesideAMaster : public ServerAtItsCap, public ::testing::WithParamInterface<CrowdCase> {};

// The crowd holds more connections than the cap, so that a newcomer of it is always waiting; the master polls
// at a period past the idle bound (as a SCADA master polls every few seconds against the default second). It
// loses no request and keeps its connection; and a master connecting meanwhile is served.
TEST_P(CrowdBesideAMaster, NeverDisplacesTheMaster)
{
    const CrowdCase &c = GetParam();
    const int CAP = 32;
    const int IDLE_MS = 200;
    const int PERIOD_MS = 500;
    start(CAP, IDLE_MS);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    PollingClient master(server->port(), POLLED_ADDRESS, PERIOD_MS);
    ASSERT_TRUE(wait_until([&] { return master.replies() > 0; }, std::chrono::seconds(10)));

    Crowd crowd(server->port(), c.host, c.how, CAP + 16);
    // Ten polls of the master with the crowd at the cap (which a starved crowd may take long to reach).
    const bool capMet = wait_until([&] { return crowd.dropped() > 0; }, std::chrono::seconds(60));
    const int pollsAtCap = master.polls();
    wait_until([&] { return master.polls() >= pollsAtCap + 10; }, std::chrono::seconds(60));
    const bool lateServed =
        !krvtest::read_as_newcomer(server->port(), POLLED_ADDRESS, std::chrono::seconds(10)).empty();
    master.stop();
    crowd.stop();
    testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();

    std::cout << "[ measured ] " << c.name << ": master " << master.replies() << " of " << master.polls()
              << " polls answered, " << master.reconnects() << " reconnects; crowd " << crowd.opened()
              << " connections opened, " << crowd.dropped() << " dropped by the server" << std::endl;
    EXPECT_TRUE(capMet) << "the crowd never met the cap";
    EXPECT_EQ(master.lost(), 0) << err.substr(0, 2000);
    EXPECT_EQ(master.reconnects(), 0) << "the master lost its connection";
    EXPECT_EQ(master.lastReply(), (std::vector<uint16_t>{POLLED_VALUE, 0}));
    EXPECT_TRUE(lateServed) << "a master connecting beside the crowd was shut out";
}

INSTANTIATE_TEST_SUITE_P(
    Server, CrowdBesideAMaster,
    ::testing::Values(CrowdCase{"AnotherHostRedialing", "127.0.0.2", Crowding::Redialing},
                      CrowdCase{"AnotherHostChurning", "127.0.0.2", Crowding::Churning},
                      CrowdCase{"AnotherHostKeepingItsConnectionsActive", "127.0.0.2", Crowding::KeepingActive},
                      CrowdCase{"TheSameHostNeverSpeaking", "127.0.0.1", Crowding::NeverSpeaking}),
    [](const ::testing::TestParamInfo<CrowdCase> &info) { return std::string(info.param.name); });

} // namespace
