// A PLC that accepts connections and never answers: every request to it waits out the response timeout. One
// such request holds it back for a pause, as a failed connect does, so the values waiting for it cost one
// request a pause, not one each nor one for each of its unit ids, and the other PLC is read as before; what
// waits is delivered, once, when the PLC answers again. A PLC that leaves only some requests unanswered (one
// unit behind a gateway, one address) is asked the others in between, and a reply that comes late is not taken
// for the next one's, nor are the replies after it.

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "config_files.h"
#include "engine.h"
#include "plc_server.h"
#include "plc_store.h"
#include "quiet_stdout.h"
#include "shared_value_private.h"
#include "wait_until.h"

using namespace KRV;
using std::chrono::milliseconds;

namespace {

// The pause after an unanswered request is the one after a failed connect.
const milliseconds FIRST_PAUSE = ModbusConnector::FIRST_CONNECT_PAUSE;
const milliseconds MAX_PAUSE = ModbusConnector::MAX_CONNECT_PAUSE;
const char* const WAITING[] = {"cmd0", "cmd1", "cmd2", "cmd_unit2"};

// One PLC answers throughout (127.0.0.1); the other (127.0.0.4) has a block of its own read every 10th pass
// and four values to write, one of them to another unit behind the same address.
class MutePlc : public ::testing::Test {
protected:
    krvtest::PlcServer plc;
    krvtest::PlcServer mute{"127.0.0.4", 0};
    // Read by the store's connections until the store goes.
    ModbusConnector::clock_t m_now = ModbusConnector::SteadyNow();
    std::unique_ptr<DataStore> ds;
    const krvtest::QuietStdout quiet;

    void SetUp() override
    {
        krvtest::PlcStoreBuilder b(plc.port());
        b.add("fast", PLC_U16, 4, 10, VARIABLE_MODE_RW, 1);
        onMute(b.add("far", PLC_U16, 4, 10, VARIABLE_MODE_RW, 10));
        for (int k = 0; k < 3; ++k) {
            VariableDescr& vd = b.add("cmd" + std::to_string(k), PLC_U16, 4, 20 + k, VARIABLE_MODE_W, 1);
            vd.recipes = {"R"};
            onMute(vd);
        }
        onMute(b.add("cmd_unit2", PLC_U16, 4, 30, VARIABLE_MODE_W, 1)).remote.m_slave = 2;
        ds = b.build();
    }

    VariableDescr& onMute(VariableDescr& vd)
    {
        vd.remote.m_connection = mute.host();
        vd.remote.m_port = mute.port();
        return vd;
    }

    // The store's connections see a clock that moves only when the test says so.
    void useTestClock()
    {
        ds->m_modbus.setTimeSource([this] { return m_now; });
    }
    void advance(std::chrono::nanoseconds d) { m_now += d; }

    void setWaiting(uint16_t base)
    {
        for (const char* name : WAITING)
            ds->setValue(name, static_cast<uint16_t>(base + at(name)));
    }
    int at(const std::string& name) { return ds->getDescription(name).index; }
    variable_state_t state(const std::string& name) { return load_word(ds->variable_state[at(name)]); }
    // The register of the variable on the mute PLC.
    uint16_t onThePlc(const std::string& name)
    {
        return mute.getRegister(static_cast<int>(ds->getDescription(name).remote.address()));
    }

    // The requests that reached the mute PLC, once it has read the expected number (a request the engine
    // sends waits out its response timeout, long enough for the PLC to read it).
    uint64_t silentRequests(uint64_t expected)
    {
        krvtest::wait_until([&] { return mute.unansweredCount() >= expected; });
        return mute.unansweredCount();
    }

    void pass() { ds->_updateRemotesBlocksPass(); }
};

// The scenario as it was seen, pass by pass on a test clock: four values wait for the mute PLC, three for
// unit 1 and one for unit 2. The first pass sends one of them and no other request to that PLC: it has never
// answered, so it is held back as a whole. Until the pause has passed no request reaches it, however many
// passes want to write to it or read its block, while every pass reads the answering PLC; then one request
// again, the first to unit 2, which was held back behind unit 1. The pause doubles with each unanswered
// request up to its cap, also over the reconnects that the error rules lead to (the PLC accepts connections).
// Once the PLC answers, the next pass delivers every waiting value, and later passes do not send them again.
TEST_F(MutePlc, WaitingWritesCostOneRequestPerPause)
{
    useTestClock();
    mute.mute(true);
    setWaiting(100);
    plc.resetRequestCount();

    uint64_t passes = 0;
    const auto passAndCount = [&] {
        pass();
        ++passes;
    };
    passAndCount();
    ASSERT_EQ(silentRequests(1), 1u);
    for (int k = 0; k < 25; ++k) {
        passAndCount();  // the far block is due in the 11th and the 21st
        ASSERT_EQ(mute.unansweredCount(), 1u) << "pass " << passes;
    }

    uint64_t sent = 1;
    for (const milliseconds pause : {FIRST_PAUSE, 2 * FIRST_PAUSE, MAX_PAUSE, MAX_PAUSE}) {
        SCOPED_TRACE(pause.count());
        advance(pause - milliseconds(1));
        passAndCount();
        ASSERT_EQ(mute.unansweredCount(), sent);
        advance(milliseconds(1));
        passAndCount();
        passAndCount();
        ASSERT_EQ(silentRequests(++sent), sent);
    }
    EXPECT_EQ(plc.requestCount(), passes);
    for (const char* name : WAITING)
        EXPECT_EQ(state(name), VARIABLE_STATE_SET) << name;

    mute.mute(false);
    advance(MAX_PAUSE);
    passAndCount();
    for (const char* name : WAITING) {
        EXPECT_EQ(state(name), VARIABLE_STATE_WRITTEN) << name;
        EXPECT_EQ(onThePlc(name), 100 + at(name)) << name;
    }
    // Written once: registers the PLC changes afterwards keep its values.
    mute.setRegisters(20, {0, 0, 0});
    mute.setRegister(30, 0);
    for (int k = 0; k < 3; ++k)
        passAndCount();
    EXPECT_EQ(mute.getRegisters(20, 3), std::vector<uint16_t>({0, 0, 0}));
    EXPECT_EQ(mute.getRegister(30), 0);
    EXPECT_TRUE(ds->online());
}

// Reads held back as well, and the calls other threads make: the PLC answered in both directions before it
// fell silent, and a read of its block is what goes unanswered. Until the pause has passed, a push of a value
// (as a push button does) fails at once, and a recipe applied meanwhile sends nothing to that PLC: its values
// stay waiting, and the cycle delivers each once when the PLC answers again.
TEST_F(MutePlc, ReadThatGoesUnansweredHoldsBackPushesFromOtherThreads)
{
    useTestClock();
    krvtest::TempDir dir;
    const std::string recipe = dir.file("r.rcp");
    setWaiting(200);
    ASSERT_TRUE(ds->saveRecipe(recipe, "R"));
    pass();
    ASSERT_TRUE(ds->variableOnline(ds->getDescription("cmd0")));
    ASSERT_TRUE(ds->variableOnline(ds->getDescription("far")));

    mute.mute(true);
    EXPECT_FALSE(ds->_fetchModbusBlock(*ds->getDescription("far").getVariableBlock()));
    ASSERT_EQ(silentRequests(1), 1u);
    EXPECT_TRUE(ds->variableOnline(ds->getDescription("cmd0"), VARIABLE_MODE_W));  // no request failed on it

    setWaiting(300);
    std::future<bool> pushed = std::async(std::launch::async, [this] { return ds->pushRemoteVariable("cmd1"); });
    EXPECT_FALSE(pushed.get());
    std::future<bool> loaded = std::async(std::launch::async, [&] { return ds->loadRecipe(recipe, "R"); });
    EXPECT_TRUE(loaded.get());  // applied to the store, and left for the cycle to deliver
    EXPECT_EQ(mute.unansweredCount(), 1u);
    for (const char* name : {"cmd0", "cmd1", "cmd2"}) {
        EXPECT_EQ(ds->getRawValue(name).getU16(), 200 + at(name)) << name;
        EXPECT_EQ(state(name), VARIABLE_STATE_SET) << name;
    }

    mute.mute(false);
    advance(FIRST_PAUSE);
    pass();
    for (const char* name : {"cmd0", "cmd1", "cmd2"}) {
        EXPECT_EQ(state(name), VARIABLE_STATE_WRITTEN) << name;
        EXPECT_EQ(onThePlc(name), 200 + at(name)) << name;
    }
    mute.setRegisters(20, {0, 0, 0});
    pass();
    EXPECT_EQ(mute.getRegisters(20, 3), std::vector<uint16_t>({0, 0, 0}));
    EXPECT_EQ(mute.unansweredCount(), 1u);
}

// The same scenario with the cycle on its own thread, the real clock and its 50 ms period: at most one request
// a pause reaches the mute PLC, whatever the load of the machine and the units its values wait for, and the
// answering PLC keeps most of its reads (a request into the silence waits 0.5 s: one for each waiting value,
// or each unit, in every pass would leave a few).
TEST_F(MutePlc, RunningCycleKeepsReadingTheOtherPlc)
{
    const long PERIOD_MS = 50;
    const milliseconds RUN(6000);
    mute.mute(true);
    setWaiting(400);
    plc.resetRequestCount();

    const auto start = std::chrono::steady_clock::now();
    std::future<void> cycle = std::async(std::launch::async, [this, PERIOD_MS] { ds->updateRemotesBlocks(PERIOD_MS); });
    std::this_thread::sleep_for(RUN);
    const uint64_t reads = plc.requestCount();
    const uint64_t silent = mute.unansweredCount();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ds->stopRemoteUpdate();
    ASSERT_EQ(cycle.wait_for(krvtest::WAIT_BOUND), std::future_status::ready);
    cycle.get();

    const double pauses = seconds / std::chrono::duration<double>(FIRST_PAUSE).count();
    EXPECT_LE(silent, 1 + static_cast<uint64_t>(pauses)) << seconds << " s";
    // 120 periods in the 6 s; a pass that waits lets the passes after it catch up.
    EXPECT_GE(reads, 60u) << seconds << " s, " << silent << " requests into the silence";
    for (const char* name : WAITING)
        EXPECT_EQ(state(name), VARIABLE_STATE_SET) << name;
}

// ---- a PLC that leaves some requests unanswered ----------------------------------------------------

// One PLC (or gateway) that answers some requests and not others, on a test clock.
class PartlyMutePlc : public ::testing::Test {
protected:
    krvtest::PlcServer plc;
    krvtest::PlcStoreBuilder builder{plc.port()};
    ModbusConnector::clock_t m_now = ModbusConnector::SteadyNow();  // read by the store's connections
    std::unique_ptr<DataStore> ds;
    const krvtest::QuietStdout quiet;

    void build()
    {
        ds = builder.build();
        ds->m_modbus.setTimeSource([this] { return m_now; });
    }
    void advance(std::chrono::nanoseconds d) { m_now += d; }
    void pass() { (ds.get()->*m_pass)(); }
    void (DataStore::*m_pass)() = &DataStore::_updateRemotesBlocksPass;

    uint16_t value(const std::string& name) { return ds->getRawValue(name).getU16(); }
    variable_state_t state(const std::string& name) { return load_word(ds->variable_state[ds->getDescription(name).index]); }
    // The requests the PLC left unanswered, once it has read the expected number.
    uint64_t unanswered(uint64_t expected)
    {
        krvtest::wait_until([&] { return plc.unansweredCount() >= expected; });
        return plc.unansweredCount();
    }
    // A pass reads the block of the variable: what the PLC holds now becomes its value.
    bool passReads(const std::string& name, uint16_t fresh)
    {
        plc.setRegister(static_cast<int>(ds->getDescription(name).remote.address()), fresh);
        pass();
        return value(name) == fresh;
    }
};

// A gateway whose unit 2 is silent (no answer, no exception) while unit 1 answers, on the same address and
// port: a value waits for unit 2. Unit 2 is asked once a pause; unit 1 is read in every pass, and its values
// go out, from the cycle and from other threads, as if unit 2 were not there. Unit 2 gets its value once it
// answers. Nothing of the gateway has answered when unit 2 first leaves the value unanswered, so the gateway
// is held back as a whole for the first pause, as a mute PLC; after it unit 1 is asked first, though unit 2's
// value comes first in the pass, and from then on unit 2 holds back only itself.
TEST_F(PartlyMutePlc, SilentUnitBehindAGatewayHoldsBackOnlyItself)
{
    builder.add("level", PLC_U16, 4, 10, VARIABLE_MODE_RW, 1);
    builder.add("cmd", PLC_U16, 4, 20, VARIABLE_MODE_W, 1);
    builder.add("level2", PLC_U16, 4, 40, VARIABLE_MODE_RW, 1).remote.m_slave = 2;
    builder.add("cmd2", PLC_U16, 4, 30, VARIABLE_MODE_W, 1).remote.m_slave = 2;
    build();
    plc.muteUnit(2);
    ds->setValue("cmd2", static_cast<uint16_t>(5));

    pass();
    ASSERT_EQ(unanswered(1), 1u);
    advance(FIRST_PAUSE);
    ASSERT_TRUE(passReads("level", 101));  // and unit 2's block is asked, once unit 1 has answered
    ASSERT_EQ(unanswered(2), 2u);
    for (uint16_t k = 1; k <= 5; ++k) {
        SCOPED_TRACE(k);
        ds->setValue("cmd", k);
        ASSERT_TRUE(passReads("level", 100 + k));
        EXPECT_EQ(plc.getRegister(20), k);
        EXPECT_EQ(state("cmd"), VARIABLE_STATE_WRITTEN);
        ds->setValue("cmd", static_cast<uint16_t>(200 + k));
        std::future<bool> pushed = std::async(std::launch::async, [this] { return ds->pushRemoteVariable("cmd"); });
        EXPECT_TRUE(pushed.get());
        EXPECT_EQ(plc.getRegister(20), 200 + k);
    }
    EXPECT_EQ(plc.unansweredCount(), 2u);
    advance(2 * FIRST_PAUSE);
    EXPECT_TRUE(passReads("level", 300));
    EXPECT_EQ(unanswered(3), 3u);
    EXPECT_EQ(state("cmd2"), VARIABLE_STATE_SET);

    plc.muteUnit(-1);
    advance(MAX_PAUSE);
    EXPECT_TRUE(passReads("level2", 7));
    EXPECT_EQ(plc.getRegister(30), 5);
    EXPECT_EQ(state("cmd2"), VARIABLE_STATE_WRITTEN);
    EXPECT_TRUE(ds->online());
}

// A gateway that has answered: its unit 1 is asked only now and then (a push button's writes), while a value
// waits for its silent unit 2, asked once a pause. Two tries of unit 2 one after the other, with nothing between,
// tell only of unit 2: a push to unit 1 right after them goes out.
TEST_F(PartlyMutePlc, SilentUnitHoldsBackNoSeldomAskedUnitOfAGatewayThatAnswered)
{
    builder.add("cmd", PLC_U16, 4, 20, VARIABLE_MODE_W, 1);
    builder.add("cmd2", PLC_U16, 4, 30, VARIABLE_MODE_W, 1).remote.m_slave = 2;
    build();
    ds->setValue("cmd", static_cast<uint16_t>(1));
    ASSERT_TRUE(ds->pushRemoteVariable("cmd"));
    plc.muteUnit(2);
    ds->setValue("cmd2", static_cast<uint16_t>(5));
    uint64_t tries = 0;
    for (uint16_t k = 2; k <= 5; ++k) {
        SCOPED_TRACE(k);
        for (int t = 0; t < 2; ++t) {
            advance(MAX_PAUSE);
            pass();
            ASSERT_EQ(unanswered(++tries), tries);
        }
        ds->setValue("cmd", k);
        std::future<bool> pushed = std::async(std::launch::async, [this] { return ds->pushRemoteVariable("cmd"); });
        EXPECT_TRUE(pushed.get());
        EXPECT_EQ(plc.getRegister(20), k);
    }
    EXPECT_EQ(state("cmd2"), VARIABLE_STATE_SET);
}

// A PLC that drops every write to one address and answers the rest: the write waiting for it comes first in
// every pass, before the reads (in the blocks' pass writes come first; in the per-variable pass it is the first
// variable). Once the pauses it started have passed, the pass reads the value first and tries the write after
// it, so the value goes on being read between the write's tries.
class UnansweredWriteFirst : public PartlyMutePlc, public ::testing::WithParamInterface<bool> {};

TEST_P(UnansweredWriteFirst, LeavesTheReadsTheirTurn)
{
    if (!GetParam())
        m_pass = &DataStore::_updateRemotesPass;
    builder.add("cmd", PLC_U16, 4, 5, VARIABLE_MODE_W, 1);
    builder.add("a", PLC_U16, 4, 10, VARIABLE_MODE_RW, 1);
    build();
    plc.muteAddress(5);
    uint16_t fresh = 1;
    ASSERT_TRUE(passReads("a", fresh));
    ds->setValue("cmd", static_cast<uint16_t>(5));
    pass();
    ASSERT_EQ(unanswered(1), 1u);
    for (uint64_t tries = 2; tries <= 5; ++tries) {
        SCOPED_TRACE(tries);
        advance(MAX_PAUSE);
        EXPECT_TRUE(passReads("a", ++fresh));
        ASSERT_EQ(unanswered(tries), tries);
        EXPECT_EQ(state("cmd"), VARIABLE_STATE_SET);
    }
    plc.muteAddress(-1);
    advance(MAX_PAUSE);
    EXPECT_TRUE(passReads("a", ++fresh));
    EXPECT_EQ(plc.getRegister(5), 5);
    EXPECT_EQ(state("cmd"), VARIABLE_STATE_WRITTEN);
}

INSTANTIATE_TEST_SUITE_P(PartlyMutePlc, UnansweredWriteFirst, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "BlocksPass" : "PerVariablePass");
                         });

// A PLC that drops every request for one address and answers the others: of the blocks at 10, 100 and 200,
// the middle one is never answered. It is asked again only once its own pause has passed (1 s, doubled by each
// try up to 4 s), each try holding back the unit for the first pause; in between the blocks after it are read
// in every pass and the store is online. Once answered, it is read in every pass again.
TEST_F(PartlyMutePlc, RequestThatIsNeverAnsweredIsHeldBackOnItsOwn)
{
    builder.add("a", PLC_U16, 4, 10, VARIABLE_MODE_RW, 1);
    builder.add("m", PLC_U16, 4, 100, VARIABLE_MODE_RW, 1);
    builder.add("c", PLC_U16, 4, 200, VARIABLE_MODE_RW, 1);
    build();
    plc.muteAddress(100);

    pass();
    ASSERT_EQ(unanswered(1), 1u);
    uint64_t tries = 1;
    uint16_t fresh = 1;
    advance(FIRST_PAUSE);  // the unit's pause and the block's first one have passed
    pass();
    ASSERT_EQ(unanswered(++tries), tries);
    for (const milliseconds ownPause : {2 * FIRST_PAUSE, MAX_PAUSE, MAX_PAUSE}) {
        SCOPED_TRACE(ownPause.count());
        advance(FIRST_PAUSE);
        for (int k = 0; k < 2; ++k) {
            ASSERT_TRUE(passReads("c", ++fresh));
            EXPECT_TRUE(passReads("a", ++fresh));
            EXPECT_TRUE(ds->online());
        }
        advance(ownPause - FIRST_PAUSE - milliseconds(1));
        EXPECT_TRUE(passReads("c", ++fresh));
        EXPECT_EQ(plc.unansweredCount(), tries);
        advance(milliseconds(1));
        pass();
        ASSERT_EQ(unanswered(++tries), tries);
        EXPECT_FALSE(ds->online());
    }

    plc.muteAddress(-1);
    advance(MAX_PAUSE);
    for (int k = 0; k < 3; ++k) {
        EXPECT_TRUE(passReads("m", ++fresh));
        EXPECT_TRUE(ds->online());
    }
    EXPECT_EQ(plc.unansweredCount(), tries);
}

// A PLC that stalls once: its reply to one read comes after the read timed out, and it answers at once again.
// The late reply is not taken for the next request's: the first pass after the pause reads the value the PLC
// holds then, over the same connection, and the store is online again.
TEST_F(PartlyMutePlc, LateReplyIsNotTakenForTheNextRequest)
{
    builder.add("level", PLC_U16, 4, 10, VARIABLE_MODE_RW, 1);
    build();
    plc.setRegister(10, 1);
    // Well after the response timeout (0.5 s), also for a client that a loaded machine lets run late.
    plc.answerNextLate(milliseconds(1500));

    pass();
    EXPECT_EQ(value("level"), 0);
    ASSERT_TRUE(krvtest::wait_until([this] { return plc.lateRepliesTaken() == 1; }));
    EXPECT_FALSE(ds->online());

    advance(FIRST_PAUSE);
    for (uint16_t k = 2; k < 5; ++k) {
        ASSERT_TRUE(passReads("level", k)) << k;
        EXPECT_TRUE(ds->online());
    }
    EXPECT_EQ(ds->getModbusConnection("level", VARIABLE_MODE_R, false)->sessions(), 1u);
}

// A PLC that answers each request a few ms after it came, in order, and one reply only after its request timed
// out, as the next request on that connection goes out: that request reads the late reply, and its own reply
// is still on its way. It fails, and the requests after it, sent at once, are not taken in by the replies of
// the ones before: every other block of the pass is read (the one that went unanswered after the others), every
// other push is reported done, and none of them is sent again. The one that met the late reply goes again: a
// block in the next pass, a write as it stays set.
TEST_F(PartlyMutePlc, RequestsAfterALateReplyTakeTheirOwnReplies)
{
    const int N = 5;
    const auto name = [](const char* prefix, int k) { return prefix + std::to_string(k); };
    for (int k = 0; k < N; ++k)
        builder.add(name("b", k), PLC_U16, 4, 100 * (k + 1), VARIABLE_MODE_RW, 1);  // a block each
    for (int k = 0; k < N; ++k)
        builder.add(name("w", k), PLC_U16, 4, 1000 + 10 * k, VARIABLE_MODE_W, 1);
    build();
    plc.answerAfter(milliseconds(10));
    pass();
    ASSERT_TRUE(ds->online());

    // Reads: the first block of a pass goes unanswered, and its reply comes with the next pass's first request.
    plc.answerNextWhenAskedAgain();
    pass();
    ASSERT_FALSE(ds->online());
    advance(FIRST_PAUSE);
    for (int k = 0; k < N; ++k)
        plc.setRegister(100 * (k + 1), static_cast<uint16_t>(500 + k));
    pass();
    // The block that went unanswered is read after the others; the first one sent meets the late reply.
    int read = 0;
    for (int k = 0; k < N; ++k)
        read += value(name("b", k)) == 500 + k;
    EXPECT_EQ(read, N - 1);
    EXPECT_EQ(value("b0"), 500);
    pass();
    for (int k = 0; k < N; ++k)
        EXPECT_EQ(value(name("b", k)), 500 + k) << k;
    EXPECT_TRUE(ds->online());

    // Writes, pushed at once as push buttons do: the first goes unanswered, its reply comes with the next push.
    plc.answerNextWhenAskedAgain();
    ds->setValue("w0", static_cast<uint16_t>(1));
    ASSERT_FALSE(ds->pushRemoteVariable("w0"));
    advance(FIRST_PAUSE);
    for (int k = 0; k < N; ++k)
        ds->setValue(name("w", k), static_cast<uint16_t>(50 + k));
    EXPECT_FALSE(ds->pushRemoteVariable("w0"));
    for (int k = 1; k < N; ++k) {
        EXPECT_TRUE(ds->pushRemoteVariable(name("w", k))) << k;
        EXPECT_EQ(state(name("w", k)), VARIABLE_STATE_WRITTEN) << k;
    }
    for (int k = 0; k < N; ++k) {
        EXPECT_EQ(plc.getRegister(1000 + 10 * k), 50 + k) << k;
        plc.setRegister(1000 + 10 * k, 0);
    }
    pass();
    EXPECT_EQ(plc.getRegister(1000), 50);
    EXPECT_EQ(state("w0"), VARIABLE_STATE_WRITTEN);
    for (int k = 1; k < N; ++k)
        EXPECT_EQ(plc.getRegister(1000 + 10 * k), 0) << k;
    EXPECT_TRUE(ds->online());
}

// Beside the PLC that answers, a mute one with a value waiting for each of several unit ids behind it.
class MutePlcUnits : public PartlyMutePlc {
protected:
    static constexpr int UNITS = 8;
    krvtest::PlcServer mute{"127.0.0.4", 0};

    static std::string cmd(int unit) { return "cmd" + std::to_string(unit); }

    void SetUp() override
    {
        builder.add("level", PLC_U16, 4, 10, VARIABLE_MODE_RW, 1);
        for (int u = 1; u <= UNITS; ++u) {
            VariableRemoteInfo& ri = builder.add(cmd(u), PLC_U16, 4, 20 + u, VARIABLE_MODE_W, 1).remote;
            ri.m_connection = mute.host();
            ri.m_port = mute.port();
            ri.m_slave = u;
        }
        build();
    }

    uint64_t silentRequests(uint64_t expected)
    {
        krvtest::wait_until([&] { return mute.unansweredCount() >= expected; });
        return mute.unansweredCount();
    }
};

// None of the mute PLC's units has answered since its first unanswered request, so the PLC is held back as a
// whole: one request a pause reaches it, however many of its units have a value waiting, each pause another
// unit's, and the answering PLC is read in every pass. Once the PLC answers, each value is delivered, once.
TEST_F(MutePlcUnits, OneRequestPerPauseWhateverTheUnitsWaiting)
{
    mute.mute(true);
    for (int u = 1; u <= UNITS; ++u)
        ds->setValue(cmd(u), static_cast<uint16_t>(100 + u));
    uint16_t fresh = 0;
    ASSERT_TRUE(passReads("level", ++fresh));
    ASSERT_EQ(silentRequests(1), 1u);
    for (int k = 0; k < 3; ++k)
        ASSERT_TRUE(passReads("level", ++fresh));
    EXPECT_EQ(mute.unansweredCount(), 1u);

    uint64_t sent = 1;
    for (const milliseconds pause : {FIRST_PAUSE, 2 * FIRST_PAUSE, MAX_PAUSE, MAX_PAUSE}) {
        SCOPED_TRACE(pause.count());
        advance(pause - milliseconds(1));
        ASSERT_TRUE(passReads("level", ++fresh));
        ASSERT_EQ(mute.unansweredCount(), sent);
        advance(milliseconds(1));
        ASSERT_TRUE(passReads("level", ++fresh));
        ASSERT_TRUE(passReads("level", ++fresh));
        ASSERT_EQ(silentRequests(++sent), sent);
    }
    for (int u = 1; u <= UNITS; ++u)
        EXPECT_EQ(state(cmd(u)), VARIABLE_STATE_SET) << u;

    mute.mute(false);
    advance(MAX_PAUSE);
    pass();
    pass();
    for (int u = 1; u <= UNITS; ++u) {
        EXPECT_EQ(state(cmd(u)), VARIABLE_STATE_WRITTEN) << u;
        EXPECT_EQ(mute.getRegister(20 + u), 100 + u) << u;
        mute.setRegister(20 + u, 0);
    }
    pass();
    for (int u = 1; u <= UNITS; ++u)
        EXPECT_EQ(mute.getRegister(20 + u), 0) << u;
    EXPECT_TRUE(ds->online());
    EXPECT_EQ(mute.unansweredCount(), sent);
}

} // namespace
