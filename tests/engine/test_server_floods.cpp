// The Modbus/TCP server at its cap of clients, its masters on 127.0.0.1 polling at the periods of a second, ten
// seconds and a minute beside floods from the 250 hosts 127.0.1.1-250, a hundred masters behind one address
// beside a flood from another host, and a master alone on its host that comes when a flood from one or a few
// hosts holds every place. Time is compressed, the server's polling bound with it. No master is ever displaced
// and every poll is answered; a master that connects again in the flood gets in and keeps its place, and a new
// connection of the masters' host keeps its grace for its first request.

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "crowd.h"
#include "engine.h"
#include "polling_client.h"
#include "polling_masters.h"
#include "raw_client.h"
#include "server.h"
#include "served_store.h"
#include "wait_until.h"

using namespace KRV;
using namespace krvtest;

namespace {

// A second of the field lasts this long here.
const int FIELD_SECOND_MS = 20;
// Masters polling every second, every ten seconds and every minute, and the bound of two field minutes.
const std::vector<int> MASTER_PERIODS_MS = {FIELD_SECOND_MS, 10 * FIELD_SECOND_MS, 60 * FIELD_SECOND_MS};
const int POLL_BOUND_MS = 120 * FIELD_SECOND_MS;
// How long a new connection of the masters' host waits before its first request: well within the grace.
const int FIRST_REQUEST_AFTER_MS = 300;

class MastersBesideAFlood : public ServedStore {
protected:
    void start(int cap)
    {
        DataStoreModbusServer::Limits limits;
        limits.maxClients = cap;
        limits.pollBoundMs = POLL_BOUND_MS;
        servePolled(limits);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
    }
    // The server's lines on the masters' host, on refusals and on failed requests or replies.
    std::string finish(const std::string &mastersHost = "127.0.0.1")
    {
        testing::internal::GetCapturedStdout();
        std::istringstream err(testing::internal::GetCapturedStderr());
        std::string lines;
        for (std::string line; std::getline(err, line) && lines.size() < 4000;)
            if (line.find(" of " + mastersHost + " (") != std::string::npos ||
                line.find("refusing") != std::string::npos || line.find("not sent") != std::string::npos ||
                line.find("incomplete") != std::string::npos)
                lines += line + "\n";
        return lines;
    }
    // A new connection of the masters' host that asks only after a while, in the flood: answered, not displaced.
    static bool askedAfterAWhile(int port)
    {
        RawClient late(port, 0, "127.0.0.1");
        std::this_thread::sleep_for(std::chrono::milliseconds(FIRST_REQUEST_AFTER_MS));
        return late.sendBytes(READ_POLLED) && late.receive().size() == 13u;
    }
    static void report(const std::string &what, const PollingMasters &masters, const Crowd &flood)
    {
        std::cout << "[ measured ] " << what << ": masters " << masters.polls() - masters.lost() << " of "
                  << masters.polls() << " polls answered, " << masters.reconnects() << " connections lost; flood "
                  << flood.opened() << " connections opened, " << flood.dropped() << " closed by the server"
                  << std::endl;
    }
};

struct FloodCase {
    const char *name;
    Crowding how;
    bool allReconnect;   // every master leaves and comes again at once in the flood, not one
};

std::ostream &operator<<(std::ostream &os, const FloodCase &c) { return os << c.name; }

class FloodFromManyHosts : public MastersBesideAFlood, public ::testing::WithParamInterface<FloodCase> {};

// The masters' host holds three connections, each host of the flood one: the flood comes as soon as the masters
// had their first replies, the slower ones still short of their second request. The flood, one connection per
// host, holds more than the cap, so that a newcomer of it is always waiting.
TEST_P(FloodFromManyHosts, NeverDisplacesAMaster)
{
    const FloodCase &c = GetParam();
    const int CAP = 40;
    start(CAP);
    PollingMasters masters(server->port(), POLLED_ADDRESS, MASTER_PERIODS_MS);
    ASSERT_TRUE(masters.waitReplies(1, std::chrono::seconds(10)));

    Crowd flood(server->port(), loopback_hosts("127.0.1.", 1, 250), c.how, 250, READ_POLLED);
    const bool capMet = wait_until([&] { return flood.dropped() > 0; }, std::chrono::seconds(30));
    // Once the fastest master polls (its requests spread past the burst bound), the ten-second master leaves and
    // connects again (or all three leave and come again together), and a new connection of their host asks only
    // after a while.
    ASSERT_TRUE(masters[0].waitRepliesSpread(DataStoreModbusServer::Limits().burstMs, std::chrono::seconds(30)));
    if (c.allReconnect)
        masters.reconnectAll();
    else
        masters.reconnect(1);
    const bool lateServed = askedAfterAWhile(server->port());
    // Two more periods of the slowest master, the master that came again polling meanwhile.
    const int slowestPolls = masters[2].polls();
    wait_until([&] { return masters[2].polls() >= slowestPolls + 2 && masters[1].replies() >= 3; },
               std::chrono::seconds(30));
    masters.stop();
    flood.stop();
    const std::string err = finish();

    report(c.name, masters, flood);
    EXPECT_TRUE(capMet) << "the flood never met the cap";
    EXPECT_EQ(masters.lost(), 0) << err;
    EXPECT_EQ(masters.reconnects(), 0) << "a master lost its connection: " << err;
    EXPECT_GE(masters[1].replies(), 3) << "the master that came again was not served";
    EXPECT_TRUE(lateServed) << "a new connection of the masters' host lost its place before its first request";
}

INSTANTIATE_TEST_SUITE_P(Server, FloodFromManyHosts,
                         ::testing::Values(FloodCase{"SpeakingOnce", Crowding::Redialing, false},
                                           FloodCase{"NeverSpeaking", Crowding::NeverSpeaking, false},
                                           FloodCase{"SpeakingOnceAllMastersAgain", Crowding::Redialing, true},
                                           FloodCase{"NeverSpeakingAllMastersAgain", Crowding::NeverSpeaking, true}),
                         [](const ::testing::TestParamInfo<FloodCase> &info) { return std::string(info.param.name); });

// A hundred masters behind one address (a NAT), polling every field second, hold most of the places; a flood
// that speaks once comes from another host. Its host holds far fewer connections than theirs.
TEST_F(MastersBesideAFlood, AHundredMastersBehindOneAddressKeepTheirPlaces)
{
    const int MASTERS = 100;
    const int PERIOD_MS = 10 * FIELD_SECOND_MS;   // a hundred masters a second each would load the machine
    start(MASTERS + 20);
    PollingMasters masters(server->port(), POLLED_ADDRESS, std::vector<int>(MASTERS, PERIOD_MS));
    ASSERT_TRUE(masters.waitReplies(1, std::chrono::seconds(20)));

    Crowd flood(server->port(), {"127.0.0.2"}, Crowding::Redialing, 60, READ_POLLED);
    const bool capMet = wait_until([&] { return flood.dropped() > 0; }, std::chrono::seconds(30));
    // Once they poll, one of them leaves and connects again, and a new connection of their host asks after a while.
    ASSERT_TRUE(masters[1].waitRepliesSpread(DataStoreModbusServer::Limits().burstMs, std::chrono::seconds(30)));
    masters.reconnect(0);
    const bool lateServed = askedAfterAWhile(server->port());
    const int polls = masters.polls();
    wait_until([&] { return masters.polls() >= polls + 5 * MASTERS && masters[0].replies() >= 3; },
               std::chrono::seconds(30));
    masters.stop();
    flood.stop();
    const std::string err = finish();

    report("a hundred masters behind one address", masters, flood);
    EXPECT_TRUE(capMet) << "the flood never met the cap";
    EXPECT_EQ(masters.lost(), 0) << err;
    EXPECT_EQ(masters.reconnects(), 0) << "a master lost its connection: " << err;
    EXPECT_GE(masters[0].replies(), 3) << "the master that came again was not served";
    EXPECT_TRUE(lateServed) << "a new connection of the masters' host lost its place before its first request";
}

// ---- a master alone on its host, coming into a flood

struct LoneMasterCase {
    const char *name;
    std::vector<std::string> hosts;   // of the flood
    Crowding how;
};

std::ostream &operator<<(std::ostream &os, const LoneMasterCase &c) { return os << c.name; }

class ALoneMasterInAFlood : public MastersBesideAFlood, public ::testing::WithParamInterface<LoneMasterCase> {};

const char *const LONE_MASTER_HOST = "127.0.0.5";

// The flood holds every place and more connections than the cap when the master comes, polling every field
// second. Until its requests spread past the burst bound it is as fresh as a connection of the flood, and it began
// after all of them; a flood newcomer then takes the place of one of the flood's own.
TEST_P(ALoneMasterInAFlood, KeepsItsPlace)
{
    const LoneMasterCase &c = GetParam();
    const int CAP = 40;
    start(CAP);
    Crowd flood(server->port(), c.hosts, c.how, 60, READ_POLLED);
    ASSERT_TRUE(wait_until([&] { return flood.dropped() > 0; }, std::chrono::seconds(30)))
        << "the flood never met the cap";

    PollingClient master(server->port(), POLLED_ADDRESS, FIELD_SECOND_MS, 5000, LONE_MASTER_HOST);
    // Past the burst bound, so that it polls, then ten field seconds more.
    const int polls = 3 + DataStoreModbusServer::Limits().burstMs / FIELD_SECOND_MS + 10;
    wait_until([&] { return master.polls() >= polls; }, std::chrono::seconds(30));
    master.stop();
    flood.stop();
    const std::string err = finish(LONE_MASTER_HOST);

    std::cout << "[ measured ] " << c.name << ": master " << master.replies() << " of " << master.polls()
              << " polls answered, " << master.reconnects() << " connections lost; flood " << flood.opened()
              << " connections opened, " << flood.dropped() << " closed by the server" << std::endl;
    EXPECT_GE(master.polls(), polls);
    EXPECT_EQ(master.lost(), 0) << err;
    EXPECT_EQ(master.reconnects(), 0) << "the master lost its connection: " << err;
}

INSTANTIATE_TEST_SUITE_P(
    Server, ALoneMasterInAFlood,
    ::testing::Values(
        LoneMasterCase{"SpeakingOnceFromOneHost", {"127.0.1.1"}, Crowding::Redialing},
        LoneMasterCase{"SpeakingOnceFromEightHosts", loopback_hosts("127.0.1.", 1, 8), Crowding::Redialing},
        LoneMasterCase{"NeverSpeakingFromOneHost", {"127.0.1.1"}, Crowding::NeverSpeaking}),
    [](const ::testing::TestParamInfo<LoneMasterCase> &info) { return std::string(info.param.name); });

} // namespace
