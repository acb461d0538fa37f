// The Modbus/TCP server at its cap of clients, with its clients coming from several hosts (addresses of the
// loopback range): who makes room for a newcomer. A master that polls, at whatever period within the polling
// bound, is never displaced, whichever hosts its crowd comes from.

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "crowd.h"
#include "engine.h"
#include "loopback_peer.h"
#include "polling_client.h"
#include "raw_client.h"
#include "server.h"
#include "served_store.h"
#include "server_thread.h"
#include "wait_until.h"

using namespace KRV;
using krvtest::Crowd;
using krvtest::Crowding;
using krvtest::PollingClient;
using krvtest::RawClient;
using krvtest::wait_until;

namespace {

using krvtest::POLLED_ADDRESS;
using krvtest::POLLED_VALUE;
using krvtest::READ_POLLED;

class ServerAtItsCap : public krvtest::ServedStore {
protected:
    void start(int cap, int idleTimeoutMs)
    {
        DataStoreModbusServer::Limits limits;
        limits.maxClients = cap;
        limits.idleTimeoutMs = idleTimeoutMs;
        servePolled(limits);
    }
};

// ---- who makes room, one newcomer at a time

enum class Speech {
    None,    // sends nothing
    Once,    // one request, answered
    Burst,   // three requests in one send, all answered
    Polls,   // one request, and another once the burst bound has passed
};

struct Peer {
    const char *host;
    Speech speech;
};

const int BURST_MS = 100;
const int WIDE_MS = 60000;   // a grace or polling bound that no case reaches

struct RoomCase {
    const char *name;
    int idleTimeoutMs;
    int pollBoundMs;           // every peer is silent for longer than this when it is below WIDE_MS
    std::vector<Peer> peers;   // connected in this order, filling the cap; then those that poll ask again
    const char *newcomer;      // the host of the connection that comes then
    int closed;                // the peer whose place it takes, -1 when it is refused
};

std::ostream &operator<<(std::ostream &os, const RoomCase &c) { return os << c.name; }

class MakingRoom : public ServerAtItsCap, public ::testing::WithParamInterface<RoomCase> {};

TEST_P(MakingRoom, TakesThePlaceThePolicyNames)
{
    const RoomCase &c = GetParam();
    DataStoreModbusServer::Limits limits;
    limits.maxClients = static_cast<int>(c.peers.size());
    limits.idleTimeoutMs = c.idleTimeoutMs;
    limits.pollBoundMs = c.pollBoundMs;
    limits.burstMs = BURST_MS;
    servePolled(limits);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    auto asked = [](RawClient &peer, int requests) {
        std::vector<uint8_t> frames;
        for (int k = 0; k < requests; ++k)
            frames.insert(frames.end(), READ_POLLED.begin(), READ_POLLED.end());
        bool answered = peer.sendBytes(frames);
        for (int k = 0; k < requests; ++k)
            answered = answered && peer.receive().size() == 13u;
        return answered;
    };
    std::vector<std::unique_ptr<RawClient>> peers;
    for (const Peer &p : c.peers) {
        peers.emplace_back(new RawClient(server->port(), 0, p.host));
        RawClient &peer = *peers.back();
        ASSERT_TRUE(peer.connected()) << p.host;
        // Accepted before the next one comes: the order of their connections and requests is the order here.
        ASSERT_TRUE(wait_until([&] { return krvtest::accepted_socket(peer.fd()) >= 0; }));
        if (p.speech != Speech::None) {
            ASSERT_TRUE(asked(peer, p.speech == Speech::Burst ? 3 : 1));
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(BURST_MS + 50));
    for (size_t k = 0; k < peers.size(); ++k) {
        if (c.peers[k].speech == Speech::Polls) {
            ASSERT_TRUE(asked(*peers[k], 1));
        }
    }
    if (c.pollBoundMs < WIDE_MS)
        std::this_thread::sleep_for(std::chrono::milliseconds(c.pollBoundMs + 200));
    RawClient newcomer(server->port(), 0, c.newcomer);
    ASSERT_TRUE(newcomer.connected());
    bool served = false;
    if (c.closed >= 0) {
        served = asked(newcomer, 1);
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

const Speech NONE = Speech::None;
const Speech ONCE = Speech::Once;
const Speech POLLS = Speech::Polls;

INSTANTIATE_TEST_SUITE_P(
    Server, MakingRoom,
    ::testing::Values(
        // A connection that never sent a request, once it has had its time to send one, goes first, whatever host
        // it is of and however long the others are silent.
        RoomCase{"AConnectionThatNeverSpokeGoesFirst", 0, WIDE_MS,
                 {{"127.0.0.1", POLLS}, {"127.0.0.2", ONCE}, {"127.0.0.3", NONE}}, "127.0.0.2", 2},
        // Connections that poll give way to nobody, though their host holds all the places.
        RoomCase{"PollingConnectionsGiveWayToNobody", WIDE_MS, WIDE_MS,
                 {{"127.0.0.1", POLLS}, {"127.0.0.1", POLLS}, {"127.0.0.2", POLLS}}, "127.0.0.3", -1},
        // Requests sent in one go are one exchange, not polling.
        RoomCase{"ABurstOfRequestsIsNoPolling", WIDE_MS, WIDE_MS,
                 {{"127.0.0.1", POLLS}, {"127.0.0.2", Speech::Burst}, {"127.0.0.3", POLLS}}, "127.0.0.4", 1},
        // The host of the masters holds the most connections: a connection of one request from anywhere gives way.
        RoomCase{"ASpeakOnceGivesWayBesideTheHostHoldingTheMost", WIDE_MS, WIDE_MS,
                 {{"127.0.0.1", POLLS}, {"127.0.0.1", POLLS}, {"127.0.0.1", POLLS}, {"127.0.0.2", ONCE}},
                 "127.0.0.3", 3},
        // Most fresh connections spoke once: of those the one that spoke last gives way, and the one that has not
        // spoken yet keeps its grace.
        RoomCase{"OfMostlySpeakOnceTheLatestGoes", WIDE_MS, WIDE_MS,
                 {{"127.0.0.1", POLLS}, {"127.0.0.2", ONCE}, {"127.0.0.2", ONCE}, {"127.0.0.3", NONE}}, "127.0.0.4",
                 2},
        // Most never spoke: of those the oldest gives way, and the one that sent a request stays.
        RoomCase{"OfMostlyNeverSpokenTheOldestGoes", WIDE_MS, WIDE_MS,
                 {{"127.0.0.2", ONCE}, {"127.0.0.3", NONE}, {"127.0.0.4", NONE}}, "127.0.0.5", 1},
        // A fresh connection of a host whose masters poll goes after those of hosts without, though it is older.
        RoomCase{"AFreshConnectionOfTheMastersHostGoesLast", WIDE_MS, WIDE_MS,
                 {{"127.0.0.1", POLLS}, {"127.0.0.1", NONE}, {"127.0.0.2", NONE}}, "127.0.0.3", 2},
        // Of hosts whose masters poll, the one holding the most gives its fresh connection first.
        RoomCase{"TheHostHoldingTheMostPollingGivesItsFreshFirst", WIDE_MS, WIDE_MS,
                 {{"127.0.0.1", POLLS},
                  {"127.0.0.2", POLLS},
                  {"127.0.0.2", POLLS},
                  {"127.0.0.2", ONCE},
                  {"127.0.0.1", ONCE}},
                 "127.0.0.1", 3},
        // A newcomer never takes the fresh connection of a host holding fewer polling connections than its own.
        RoomCase{"ANewcomerLeavesTheFreshOfAHostPollingLess", WIDE_MS, WIDE_MS,
                 {{"127.0.0.2", POLLS}, {"127.0.0.2", POLLS}, {"127.0.0.1", POLLS}, {"127.0.0.1", ONCE}},
                 "127.0.0.2", -1},
        // Of hosts without polling connections, the one holding the most fresh ones gives way first, though another
        // began last: a flood's newcomer makes room from its own host.
        RoomCase{"AFloodMakesRoomFromItsOwnHost", WIDE_MS, WIDE_MS,
                 {{"127.0.0.2", ONCE}, {"127.0.0.2", ONCE}, {"127.0.0.3", ONCE}}, "127.0.0.2", 1},
        // A host counts no more than the newcomer's own host holds: masters there before a flood, several behind one
        // address, stand level with the flood's host, and the one that began last goes.
        RoomCase{"AHostCountsNoMoreThanTheNewcomersOwn", WIDE_MS, WIDE_MS,
                 {{"127.0.0.2", ONCE}, {"127.0.0.2", ONCE}, {"127.0.0.2", ONCE}, {"127.0.0.3", ONCE}}, "127.0.0.3",
                 3},
        // Level with another host, a newcomer whose host holds other fresh connections takes one of those: masters
        // that have not polled yet (spoke once) and outnumber a flood whose connections have not spoken keep
        // their places.
        RoomCase{"LevelWithAnotherHostTheNewcomersOwnHostGivesWay", WIDE_MS, WIDE_MS,
                 {{"127.0.0.2", ONCE}, {"127.0.0.2", ONCE}, {"127.0.0.2", ONCE}, {"127.0.0.3", NONE},
                  {"127.0.0.3", NONE}},
                 "127.0.0.3", 3},
        // A connection silent past the polling bound has lapsed and goes before a fresh one.
        RoomCase{"ALapsedPollerGoesBeforeAFreshConnection", WIDE_MS, 300,
                 {{"127.0.0.1", POLLS}, {"127.0.0.2", NONE}}, "127.0.0.3", 0}),
    [](const ::testing::TestParamInfo<RoomCase> &info) { return std::string(info.param.name); });

// ---- a crowd from one host beside a master polling slower than the idle bound

struct CrowdCase {
    const char *name;
    const char *host;   // of the crowd; the master is 127.0.0.1
    Crowding how;
};

// A crowd that polls holds its places as the master does: the master has polled before it comes, and a newcomer
// may then find every place held by a connection that polls.
bool polls(Crowding how) { return how == Crowding::KeepingActive; }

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
    const std::chrono::seconds within(10);
    ASSERT_TRUE(polls(c.how) ? master.waitRepliesSpread(DataStoreModbusServer::Limits().burstMs, within)
                             : wait_until([&] { return master.replies() > 0; }, within));

    Crowd crowd(server->port(), {c.host}, c.how, CAP + 16, READ_POLLED);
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
    if (!polls(c.how)) {
        EXPECT_TRUE(lateServed) << "a master connecting beside the crowd was shut out";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Server, CrowdBesideAMaster,
    ::testing::Values(CrowdCase{"AnotherHostRedialing", "127.0.0.2", Crowding::Redialing},
                      CrowdCase{"AnotherHostChurning", "127.0.0.2", Crowding::Churning},
                      CrowdCase{"AnotherHostKeepingItsConnectionsActive", "127.0.0.2", Crowding::KeepingActive},
                      CrowdCase{"TheSameHostNeverSpeaking", "127.0.0.1", Crowding::NeverSpeaking}),
    [](const ::testing::TestParamInfo<CrowdCase> &info) { return std::string(info.param.name); });

} // namespace
