// A PLC that accepts connections and never answers: every request to it waits out the response timeout. One
// such request holds its endpoint back for a pause, as a failed connect does, so the values waiting for it cost
// one request a pause, not one each, and the other PLC is read as before; what waits is delivered, once, when
// the PLC answers again.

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

// The scenario as it was seen, pass by pass on a test clock: four values wait for the mute PLC. The first
// pass sends one of them and no other request to that PLC; until the pause has passed no request reaches it,
// however many passes want to write to it or read its block, while every pass reads the answering PLC. The
// pause doubles with each unanswered request up to its cap, also over the reconnects that the error rules
// lead to (the PLC accepts connections). Once the PLC answers, the next pass delivers every waiting value,
// and later passes do not send them again.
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
        ++sent;
        ASSERT_EQ(silentRequests(sent), sent);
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
// a pause reaches the mute PLC, whatever the load of the machine, and the answering PLC keeps most of its reads
// (a request into the silence waits 0.5 s: one for each waiting value in every pass would leave a few).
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

} // namespace
