// The observer and remote-update cycles, their pause, and the one-variable calls, against a stock-libmodbus PLC.

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "config_files.h"
#include "cycle_timer_private.h"
#include "engine.h"
#include "plc_server.h"
#include "plc_store.h"
#include "quiet_load.h"
#include "shared_value_private.h"
#include "wait_until.h"

using namespace KRV;
using std::chrono::milliseconds;

namespace {

const milliseconds BOUND(5000);  // every wait in these tests ends by then

using krvtest::wait_until;

bool finished(std::future<void>& f, milliseconds timeout = BOUND)
{
    return f.valid() && f.wait_for(timeout) == std::future_status::ready;
}

// ---- fixed-rate timing, on a clock the test moves -------------------------------------------------

class FakeClock {
public:
    typedef CycleTimer::time_point time_point;
    time_point now = time_point(std::chrono::seconds(100));
    std::vector<time_point> sleeps;

    CycleTimer timer(long ms)
    {
        return CycleTimer(
            ms, [this] { return now; },
            [this](time_point t) {
                sleeps.push_back(t);
                now = t;
            });
    }
};

TEST(CycleTimer, DeadlinesDoNotDriftWithTheWork)
{
    FakeClock clock;
    const FakeClock::time_point t0 = clock.now;
    CycleTimer timer = clock.timer(50);
    for (int pass = 0; pass < 3; ++pass) {
        timer.wait();
        clock.now += milliseconds(10 + 15 * pass);  // the work of the pass
        timer.advance();
    }
    timer.wait();
    EXPECT_EQ(clock.sleeps, (std::vector<FakeClock::time_point>{t0 + milliseconds(50), t0 + milliseconds(100),
                                                                 t0 + milliseconds(150), t0 + milliseconds(200)}));
}

TEST(CycleTimer, OverrunIsCaughtUpWithoutSleeping)
{
    FakeClock clock;
    const FakeClock::time_point t0 = clock.now;
    CycleTimer timer = clock.timer(50);
    timer.wait();                        // first pass one period after the start
    clock.now += milliseconds(175);      // a pass that takes three and a half periods
    timer.advance();
    int passesWithoutSleep = 0;
    while (clock.sleeps.size() == 1 && passesWithoutSleep < 10) {
        timer.wait();
        if (clock.sleeps.size() == 1)
            ++passesWithoutSleep;
        timer.advance();
    }
    EXPECT_EQ(passesWithoutSleep, 3);    // deadlines t0+100, +150, +200 had passed
    EXPECT_EQ(clock.sleeps, (std::vector<FakeClock::time_point>{t0 + milliseconds(50), t0 + milliseconds(250)}));
}

// ---- fixture -------------------------------------------------------------------------------------

struct ObserverCall {
    std::string name;
    VariableValue old;
    VariableValue current;
};

class Cycles : public ::testing::Test {
protected:
    krvtest::PlcServer plc;
    krvtest::PlcStoreBuilder builder{plc.port()};
    std::unique_ptr<DataStore> ds;
    std::mutex callsMutex;
    std::vector<ObserverCall> calls;
    // Destroyed before the store: TearDown has ended the cycles they run.
    std::future<void> observersCycle;
    std::future<void> remoteCycle;

    void TearDown() override
    {
        if (ds) {
            ds->stopUpdateObserver();
            ds->stopRemoteUpdate();
            ds->pauseRemoteUpdate(false);
        }
        EXPECT_TRUE(!observersCycle.valid() || finished(observersCycle));
        EXPECT_TRUE(!remoteCycle.valid() || finished(remoteCycle));
    }

    void build() { ds = builder.build(); }
    VariableDescr& var(const std::string& name) { return ds->getDescription(name); }
    int at(const std::string& name) { return var(name).index; }
    VariableBlock& blockOf(const std::string& name) { return *var(name).getVariableBlock(); }
    uint32_t stamp(const std::string& name) { return load_word(ds->remote_cycle_block[blockOf(name).index]); }

    ouid_t record(const std::string& name)
    {
        return ds->addVariableObserver(name, [this](DataStore&, VariableDescr& vd, VariableValue& old,
                                                     VariableValue& current) {
            std::lock_guard<std::mutex> lock(callsMutex);
            calls.push_back({vd.name, old, current});
            return true;
        });
    }
    size_t nCalls()
    {
        std::lock_guard<std::mutex> lock(callsMutex);
        return calls.size();
    }
    void observersPass() { ds->_updateObserversPass(ds->descr_v.size()); }

    void startObservers(long ms)
    {
        observersCycle = std::async(std::launch::async, [this, ms] { ds->updateObservers(ms); });
    }
    void startRemotes(long ms)
    {
        remoteCycle = std::async(std::launch::async, [this, ms] { ds->updateRemotesBlocks(ms); });
    }
};

// ---- observers cycle -----------------------------------------------------------------------------

TEST_F(Cycles, BothCyclesEndAtOnceWithoutAConfiguration)
{
    ds.reset(new DataStore());
    startObservers(5);
    startRemotes(5);
    EXPECT_TRUE(finished(observersCycle));
    EXPECT_TRUE(finished(remoteCycle));
}

TEST_F(Cycles, EachChangeIsReportedOnceWithTheShadowAsOldValue)
{
    builder.addLocal("a", PLC_U16);
    builder.addLocal("b", PLC_U16);
    build();
    record("a");
    record("b");

    observersPass();
    ds->setValue("a", static_cast<uint16_t>(0));  // the value it had: not dirty
    observersPass();
    EXPECT_EQ(nCalls(), 0u);

    ds->setValue("a", static_cast<uint16_t>(5));
    observersPass();
    observersPass();
    ASSERT_EQ(nCalls(), 1u);
    EXPECT_EQ(calls[0].name, "a");
    EXPECT_EQ(calls[0].old.getU16(), 0);
    EXPECT_EQ(calls[0].current.getU16(), 5);
    EXPECT_EQ(ds->shadow[at("a")].getU16(), 5);
    EXPECT_FALSE(ds->dirty[at("a")]);

    // A raw store (as a recipe writes) is found by the comparison.
    ds->data[at("b")]._set(static_cast<uint16_t>(3));
    observersPass();
    ASSERT_EQ(nCalls(), 2u);
    EXPECT_EQ(calls[1].name, "b");
    EXPECT_EQ(calls[1].current.getU16(), 3);

    // A dirty flag alone is reported too, with equal values.
    ds->setDirty(at("a"), true);
    observersPass();
    ASSERT_EQ(nCalls(), 3u);
    EXPECT_EQ(calls[2].old.getU16(), 5);
    EXPECT_EQ(calls[2].current.getU16(), 5);
}

// Far more changes than the pass looks ahead, scattered, in runs and at both ends: each is reported once, in
// index order, and a flag that an earlier observer clears is not reported.
TEST_F(Cycles, ManyScatteredChangesAreEachReportedOnceInOrder)
{
    const int n = 1000;
    for (int k = 0; k < n; ++k)
        builder.addLocal("v" + std::to_string(k), PLC_U16);
    build();
    for (int k = 0; k < n; ++k)
        record("v" + std::to_string(k));
    // v0's observer clears the flag of v42, which the pass has already found by then.
    ds->addVariableObserver("v0", [](DataStore& store, VariableDescr&, VariableValue&, VariableValue&) {
        store.setDirty(42, false);
        return true;
    });
    observersPass();

    std::vector<int> changed;
    for (int k = 0; k < n; ++k)
        if (k % 7 == 0 || (k >= 500 && k < 540) || k == n - 1)
            changed.push_back(k);
    for (int k : changed)
        ds->setValue(k, static_cast<uint16_t>(k + 1));
    observersPass();

    std::vector<std::string> expected;
    for (int k : changed)
        if (k != 42)
            expected.push_back("v" + std::to_string(k));
    std::vector<std::string> reported;
    for (const ObserverCall& call : calls) {
        reported.push_back(call.name);
        const int k = std::stoi(call.name.substr(1));
        EXPECT_EQ(call.old.getU16(), 0) << call.name;
        EXPECT_EQ(call.current.getU16(), k + 1) << call.name;
    }
    EXPECT_EQ(reported, expected);
    EXPECT_FALSE(ds->dirty[42]);
    EXPECT_EQ(ds->shadow[42].getU16(), 0) << "a cleared flag leaves the shadow as it was";
}

TEST_F(Cycles, StringChangesAreComparedByText)
{
    builder.addLocal("s", PLC_STRING);
    build();
    record("s");
    ds->setValue("s", std::string("abc"));
    observersPass();
    ASSERT_EQ(nCalls(), 1u);
    EXPECT_EQ(calls[0].current.getStr(), "abc");

    // Same text under another string id: no change.
    ds->data[at("s")] = VariableValue(std::string("abc"));
    observersPass();
    EXPECT_EQ(nCalls(), 1u);
}

// A writer that lands while the observers run must not be lost: the flag is cleared before the value is taken.
TEST_F(Cycles, WriteDuringTheObserverCallIsReportedNextPass)
{
    builder.addLocal("a", PLC_I32);
    build();
    ds->addVariableObserver("a", [this](DataStore& store, VariableDescr& vd, VariableValue& old,
                                        VariableValue& current) {
        {
            std::lock_guard<std::mutex> lock(callsMutex);
            calls.push_back({vd.name, old, current});
        }
        if (current.getI32() == 1)
            store.setValue(vd.index, static_cast<int32_t>(2));
        return true;
    });

    ds->setValue("a", static_cast<int32_t>(1));
    observersPass();
    observersPass();
    observersPass();

    ASSERT_EQ(nCalls(), 2u);
    EXPECT_EQ(calls[0].old.getI32(), 0);
    EXPECT_EQ(calls[0].current.getI32(), 1);
    EXPECT_EQ(calls[1].old.getI32(), 1);
    EXPECT_EQ(calls[1].current.getI32(), 2);
    EXPECT_EQ(ds->shadow[at("a")].getI32(), 2);
}

TEST_F(Cycles, AnObserverMayRemoveItselfAndFalseEndsTheCalls)
{
    builder.addLocal("a", PLC_BOOL);
    build();
    std::vector<std::string> order;
    ouid_t selfRemoving = 0;
    selfRemoving = ds->addVariableObserver("a", [&](DataStore& store, VariableDescr& vd, VariableValue&, VariableValue&) {
        order.push_back("once");
        store.removeVariableObserver(vd.index, selfRemoving);
        return true;
    });
    ds->addVariableObserver("a", [&](DataStore&, VariableDescr&, VariableValue&, VariableValue& current) {
        order.push_back("stopper");
        return !current.getB();  // false for true: the last observer is skipped then
    });
    ds->addVariableObserver("a", [&](DataStore&, VariableDescr&, VariableValue&, VariableValue&) {
        order.push_back("last");
        return true;
    });

    ds->setValue("a", true);
    observersPass();
    ds->setValue("a", false);
    observersPass();

    EXPECT_EQ(order, (std::vector<std::string>{"once", "stopper", "stopper", "last"}));
}

// Observers added and removed from this thread while the running cycle sees every variable change on
// every pass: none may run once its removal has returned.
TEST_F(Cycles, NoObserverRunsOnceItsRemovalHasReturnedWhileThePassesRun)
{
    const int nVars = 64;
    for (int k = 0; k < nVars; ++k)
        builder.addLocal("v" + std::to_string(k), PLC_I32);
    build();
    std::atomic<long> calls{0};
    for (int k = 0; k < nVars; ++k)
        ds->addVariableObserver(k, [&calls](DataStore&, VariableDescr&, VariableValue&, VariableValue&) {
            ++calls;
            return true;
        });
    std::atomic<bool> stop{false};
    auto writer = std::async(std::launch::async, [&] {
        for (int32_t round = 1; !stop.load(); ++round) {
            for (int k = 0; k < nVars; ++k)
                ds->setValue(k, round);
            std::this_thread::yield();
        }
    });
    startObservers(1);

    std::atomic<int> lateCalls{0};
    const int kRounds = 200;
    for (int round = 0; round < kRounds; ++round) {
        auto removed = std::make_shared<std::atomic<bool>>(false);
        const int k = (round * 7) % nVars;
        const ouid_t uid = ds->addVariableObserver(
            k, [removed, &lateCalls](DataStore&, VariableDescr&, VariableValue&, VariableValue&) {
                // Widens the window in which a removal could overlap this call.
                std::this_thread::yield();
                if (removed->load())
                    ++lateCalls;
                return true;
            });
        const long before = calls.load();
        // Let a pass or two run the new observer before it goes.
        wait_until([&] { return calls.load() > before + nVars; }, BOUND);
        ds->removeVariableObserver(k, uid);
        removed->store(true);
    }
    stop.store(true);
    EXPECT_TRUE(finished(writer));
    ds->stopUpdateObserver();
    EXPECT_TRUE(finished(observersCycle));
    EXPECT_EQ(lateCalls.load(), 0);
    EXPECT_GT(calls.load(), static_cast<long>(kRounds) * nVars);
}

TEST_F(Cycles, RunningObserversCycleReportsAndStops)
{
    builder.addLocal("a", PLC_U16);
    build();
    record("a");
    startObservers(2);

    ds->setValue("a", static_cast<uint16_t>(7));
    ASSERT_TRUE(wait_until([&] { return nCalls() == 1; }));
    ds->stopUpdateObserver();
    EXPECT_TRUE(finished(observersCycle));
    ds->setValue("a", static_cast<uint16_t>(8));
    EXPECT_EQ(nCalls(), 1u);
    EXPECT_TRUE(ds->dirty[at("a")]);
}

TEST_F(Cycles, ObserverExceptionLeavesTheCycle)
{
    builder.addLocal("a", PLC_U16);
    build();
    ds->addVariableObserver("a", [](DataStore&, VariableDescr&, VariableValue&, VariableValue&) -> bool {
        throw std::runtime_error("observer failed");
    });
    startObservers(2);
    ds->setValue("a", static_cast<uint16_t>(1));
    ASSERT_TRUE(finished(observersCycle));
    EXPECT_THROW(observersCycle.get(), std::runtime_error);
}

TEST_F(Cycles, ClearDirtyClearsEveryFlag)
{
    builder.addLocal("a", PLC_U16);
    builder.addLocal("b", PLC_U16);
    build();
    ds->setDirty(0, true);
    ds->setDirty(1, true);
    ds->clearDirty();
    EXPECT_FALSE(ds->isDirty(0));
    EXPECT_FALSE(ds->isDirty(1));
}

// ---- remote-update passes ------------------------------------------------------------------------

TEST_F(Cycles, RefreshDecidesWhichPassesReadABlock)
{
    const int refreshes[] = {1, 2, 3, 0, -2, -1};
    const char* names[] = {"r1", "r2", "r3", "r0", "rm2", "rm1"};
    for (int k = 0; k < 6; ++k)
        builder.add(names[k], PLC_U16, 4, 100 * (k + 1), VARIABLE_MODE_RW, refreshes[k]);
    build();
    ASSERT_EQ(ds->remote_cycle_ctr, 1u);

    // Counter of the pass -> blocks read in it, and requests sent.
    const std::vector<std::vector<std::string>> expected = {
        {"r1", "r2", "r3", "r0", "rm2"}, {"r1"}, {"r1", "r2"}, {"r1", "r3"}, {"r1", "r2"}, {"r1"}, {"r1", "r2", "r3"},
    };
    for (size_t pass = 0; pass < expected.size(); ++pass) {
        const uint32_t ctr = ds->remote_cycle_ctr;
        EXPECT_EQ(ctr, pass + 1);
        plc.resetRequestCount();
        ds->_updateRemotesBlocksPass();
        std::vector<std::string> read;
        for (const char* name : names)
            if (stamp(name) == ctr)
                read.push_back(name);
        EXPECT_EQ(read, expected[pass]) << "pass with counter " << ctr;
        EXPECT_EQ(plc.requestCount(), expected[pass].size()) << "pass with counter " << ctr;
    }
    EXPECT_EQ(stamp("rm1"), 0u);
}

// A block is read as often as the most frequent of its variables asks, with one request: the value of a
// variable behind one that is read once (or never) still follows the PLC.
struct SharedBlockCase {
    const char* what;
    int first, second;            // refresh values of the block's two variables, in address order
    std::vector<uint32_t> reads;  // counters of the passes 1 to 7 that read the block
};

TEST_F(Cycles, EachVariableOfABlockIsReadAsOftenAsItsRefreshAsks)
{
    const SharedBlockCase cases[] = {
        {"read once, then every 2nd pass", -2, 2, {1, 3, 5, 7}},
        {"0 (read once), then every 2nd pass", 0, 2, {1, 3, 5, 7}},
        {"never, then every 3rd pass", -1, 3, {1, 4, 7}},
        {"every 5th, then every 2nd pass", 5, 2, {1, 3, 5, 7}},
        {"every 3rd, then every 2nd pass", 3, 2, {1, 3, 5, 7}},
        {"every 2nd pass, then never", 2, -1, {1, 3, 5, 7}},
        {"never, then read once", -1, -2, {1}},
        {"read once, then never", -2, -1, {1}},
        {"never and never", -1, -5, {}},
    };
    for (const SharedBlockCase& c : cases) {
        SCOPED_TRACE(c.what);
        krvtest::PlcStoreBuilder b(plc.port());
        b.add("a", PLC_U16, 4, 10, VARIABLE_MODE_RW, c.first);
        b.add("b", PLC_U16, 4, 11, VARIABLE_MODE_R, c.second);
        ds = b.build();
        ASSERT_EQ(ds->blocks().size(), 1u);
        ASSERT_EQ(blockOf("a").first().name, "a");

        std::vector<uint32_t> reads;
        for (uint32_t pass = 1; pass <= 7; ++pass) {
            ASSERT_EQ(ds->remote_cycle_ctr, pass);
            plc.setRegisters(10, {static_cast<uint16_t>(100 + pass), static_cast<uint16_t>(200 + pass)});
            plc.resetRequestCount();
            ds->_updateRemotesBlocksPass();
            if (plc.requestCount() == 0)
                continue;
            EXPECT_EQ(plc.requestCount(), 1u);
            EXPECT_EQ(ds->getRawValue("b").getU16(), 200 + pass);
            reads.push_back(pass);
        }
        EXPECT_EQ(reads, c.reads);
    }
}

// A shown widget switches its variable's current refresh to the visible one, a hidden one back: the block
// follows the switch, whichever of its variables the widget shows.
TEST_F(Cycles, BlockFollowsTheCurrentRefreshOfEachOfItsVariables)
{
    builder.add("setpoint", PLC_U16, 4, 10, VARIABLE_MODE_RW, -2);
    VariableDescr& temp = builder.add("temp", PLC_U16, 4, 11, VARIABLE_MODE_R, 10);
    temp.refresh_visible = 1;
    build();
    const auto readsIn = [this](int nPasses) {
        plc.resetRequestCount();
        for (int k = 0; k < nPasses; ++k)
            ds->_updateRemotesBlocksPass();
        return plc.requestCount();
    };
    EXPECT_EQ(readsIn(3), 1u);  // counters 1 to 3: the first pass only
    // Stored as the widget's show event does, while the remote-update thread may read it.
    __atomic_store_n(&var("temp").refresh_current, var("temp").refresh_visible, __ATOMIC_RELAXED);
    EXPECT_EQ(readsIn(3), 3u);
    plc.setRegister(11, 77);
    EXPECT_EQ(readsIn(1), 1u);
    EXPECT_EQ(ds->getRawValue("temp").getU16(), 77);
    __atomic_store_n(&var("temp").refresh_current, var("temp").refresh, __ATOMIC_RELAXED);
    EXPECT_EQ(readsIn(4), 1u);  // counters 8 to 11: every 10th pass, the 11th
}

TEST_F(Cycles, ReadOnceBlockIsReadUntilAReadStoresAValue)
{
    builder.add("x", PLC_U16, 4, 10, VARIABLE_MODE_RW, -2);
    build();
    ds->setValue("x", static_cast<uint16_t>(4));  // a pending write: the read stores nothing

    EXPECT_TRUE(ds->_updateRemoteBlock(blockOf("x"), -2));
    EXPECT_TRUE(ds->_updateRemoteBlock(blockOf("x"), 0));
    EXPECT_EQ(plc.requestCount(), 2u);
    EXPECT_EQ(stamp("x"), 0u);

    ds->variable_state[at("x")] = VARIABLE_STATE_WRITTEN;
    EXPECT_TRUE(ds->_updateRemoteBlock(blockOf("x"), -2));
    EXPECT_EQ(stamp("x"), 1u);
    EXPECT_TRUE(ds->_updateRemoteBlock(blockOf("x"), -2));
    EXPECT_EQ(plc.requestCount(), 3u);
}

TEST_F(Cycles, OnePassSendsOneRequestPerBlock)
{
    builder.addRun("r", PLC_U16, 4, 0, 300);
    builder.addRun("b", PLC_BOOL, 0, 0, 10);
    builder.addRun("f", PLC_FLOAT, 3, 0, 70);
    build();
    ASSERT_EQ(ds->blocks().size(), 6u);  // 125 + 125 + 50 registers, 10 bits, 62 + 8 floats

    ds->_updateRemotesBlocksPass();
    EXPECT_EQ(plc.requestCount(), 6u);
    for (int k = 0; k < 300; ++k)
        EXPECT_EQ(ds->variable_state[at("r" + std::to_string(k))], VARIABLE_STATE_READ);
}

TEST_F(Cycles, WritesGoOutBeforeTheReadsOfTheSamePass)
{
    builder.addRun("w", PLC_U16, 4, 10, 2);
    build();
    plc.setRegisters(10, {0, 6});
    ds->setValue("w0", static_cast<uint16_t>(42));

    ds->_updateRemotesBlocksPass();

    EXPECT_EQ(plc.requestCount(), 2u);
    EXPECT_EQ(plc.lastFunction(), 3);  // the read came last
    EXPECT_EQ(plc.getRegister(10), 42);
    EXPECT_EQ(ds->variable_state[at("w0")], VARIABLE_STATE_READ);
    EXPECT_EQ(ds->remote[at("w0")].getU16(), 42);
    EXPECT_EQ(ds->getRawValue(at("w1")).getU16(), 6);
}

TEST_F(Cycles, FailedWriteIsTriedAgainNextPass)
{
    builder.add("w", PLC_I16, 4, 10);
    build();
    ds->setValue("w", static_cast<int16_t>(-3));
    plc.failRequests(true);
    testing::internal::CaptureStdout();
    ds->_updateRemotesBlocksPass();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(ds->variable_state[at("w")], VARIABLE_STATE_SET);
    EXPECT_EQ(ds->getRawValue(at("w")).getI16(), -3);

    plc.failRequests(false);
    ds->_updateRemotesBlocksPass();
    EXPECT_EQ(plc.getRegister(10), 0xFFFD);
    EXPECT_EQ(ds->variable_state[at("w")], VARIABLE_STATE_READ);
}

// Values waiting for a PLC that cannot be reached (a recipe applied during an outage leaves one per value):
// one connect is tried for all of them, not one per value, each of which may wait for the connect timeout, and
// the next only once the pool's pause after the failure has passed; once the PLC is back every value goes out
// in one pass.
TEST_F(Cycles, WritesWaitingForAnUnreachablePlcTryOneConnectPerPause)
{
    builder.addRun("w", PLC_U16, 4, 10, 5, VARIABLE_MODE_W);
    build();
    // Shared with the store's connections, which read it until the store goes.
    const auto now = std::make_shared<ModbusConnector::clock_t>(ModbusConnector::SteadyNow());
    ds->m_modbus.setTimeSource([now] { return *now; });
    plc.stop();
    for (int k = 0; k < 5; ++k)
        ds->setValue("w" + std::to_string(k), static_cast<uint16_t>(100 + k));
    ds->_updateRemotesBlocksPass();
    const connection_sptr_t conn = ds->getModbusConnection("w0", VARIABLE_MODE_W, false);
    ASSERT_FALSE(conn->connected());
    EXPECT_EQ(conn->nErrors(), 1);  // each failed connect counts one
    for (int pass = 0; pass < 3; ++pass) {
        const int32_t tries = conn->nErrors();
        ds->_updateRemotesBlocksPass();
        EXPECT_EQ(conn->nErrors(), tries) << "pass " << pass << " within the pause";
        *now += ModbusConnector::MAX_CONNECT_PAUSE;
        ds->_updateRemotesBlocksPass();
        EXPECT_EQ(conn->nErrors(), tries + 1) << "pass " << pass << " after the pause";
    }
    for (int k = 0; k < 5; ++k)
        EXPECT_EQ(ds->variable_state[at("w" + std::to_string(k))], VARIABLE_STATE_SET);

    plc.start();
    *now += ModbusConnector::MAX_CONNECT_PAUSE;
    ds->_updateRemotesBlocksPass();
    EXPECT_EQ(plc.getRegisters(10, 5), (std::vector<uint16_t>{100, 101, 102, 103, 104}));
    for (int k = 0; k < 5; ++k)
        EXPECT_EQ(ds->variable_state[at("w" + std::to_string(k))], VARIABLE_STATE_WRITTEN);
}

// Never written, and not left set for ever: the PLC's value replaces the local one.
TEST_F(Cycles, SetVariableWithoutWriteBitIsNeverWritten)
{
    builder.add("r", PLC_U16, 4, 10, VARIABLE_MODE_R);
    builder.add("i", PLC_U16, 3, 10, VARIABLE_MODE_RW);
    build();
    plc.setRegister(10, 3);
    plc.setInputRegister(10, 4);
    ds->setValue("r", static_cast<uint16_t>(9));
    ds->setValue("i", static_cast<uint16_t>(9));

    ds->_updateRemotesBlocksPass();

    EXPECT_EQ(plc.requestCount(), 2u);  // the two reads
    EXPECT_EQ(plc.getRegister(10), 3);
    EXPECT_EQ(ds->getRawValue(at("r")).getU16(), 3);
    EXPECT_EQ(ds->getRawValue(at("i")).getU16(), 4);
    EXPECT_EQ(ds->variable_state[at("r")], VARIABLE_STATE_READ);
    EXPECT_EQ(ds->variable_state[at("i")], VARIABLE_STATE_READ);
}

TEST_F(Cycles, RemoteBlockLinesForACounterOfZeroAndTheTrace)
{
    builder.add("x", PLC_U16, 4, 10, VARIABLE_MODE_RW, 2);
    build();
    const std::string index = std::to_string(blockOf("x").index);

    blockOf("x").trace(true);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(ds->_updateRemoteBlock(blockOf("x"), 2));
    ds->remote_cycle_ctr = 2;
    EXPECT_TRUE(ds->_updateRemoteBlock(blockOf("x"), 2));
    ds->remote_cycle_ctr = 0;
    EXPECT_FALSE(ds->_updateRemoteBlock(blockOf("x"), 0));
    const std::string out = testing::internal::GetCapturedStdout();

    EXPECT_EQ(out, "BLOCK " + index + " refresh:2 cycle:0 do_update:1\n" + "BLOCK " + index +
                       " refresh:2 cycle:1 do_update:0\n" + "remote_cycle_ctr: 0 BLOCK " + index + " refresh:-2\n");
    EXPECT_EQ(plc.requestCount(), 1u);
}

TEST_F(Cycles, CounterSkipsZeroWhenItWraps)
{
    builder.add("x", PLC_U16, 4, 10, VARIABLE_MODE_RW, 5);
    build();
    ds->remote_cycle_ctr = 0xFFFFFFFFu;
    ds->_updateRemotesBlocksPass();
    EXPECT_EQ(ds->remote_cycle_ctr, 1u);
    ds->_updateRemotesBlocksPass();  // counter 1: every block is due
    EXPECT_EQ(stamp("x"), 1u);
}

// ---- the per-variable cycle ----------------------------------------------------------------------

TEST_F(Cycles, PerVariablePassReadsByRefreshAndOffsetAndWritesPending)
{
    builder.add("every3", PLC_U16, 4, 10, VARIABLE_MODE_RW, 3);
    builder.add("once", PLC_U16, 4, 20, VARIABLE_MODE_RW, -2);
    builder.add("out", PLC_U16, 4, 30, VARIABLE_MODE_RW, 4);
    builder.add("in", PLC_U16, 3, 40, VARIABLE_MODE_RW, 4);
    build();
    const uint32_t offset = static_cast<uint32_t>(var("every3").refresh_offset);
    ASSERT_LT(offset, 3u);
    plc.setInputRegister(40, 8);

    std::vector<uint32_t> every3Reads;
    for (int pass = 0; pass < 7; ++pass) {
        if (pass == 2) {
            ds->setValue("out", static_cast<uint16_t>(11));
            ds->setValue("in", static_cast<uint16_t>(12));
        }
        const uint32_t ctr = ds->remote_cycle_ctr;
        ds->_updateRemotesPass();
        if (ds->remote_cycle[at("every3")] == ctr)
            every3Reads.push_back(ctr);
    }

    std::vector<uint32_t> expected{1};
    for (uint32_t c = 2; c <= 7; ++c)
        if ((c + offset - 1) % 3 == 0)
            expected.push_back(c);
    EXPECT_EQ(every3Reads, expected);
    EXPECT_EQ(ds->remote_cycle[at("once")], 1u);
    EXPECT_EQ(plc.getRegister(30), 11);
    EXPECT_NE(ds->variable_state[at("out")], VARIABLE_STATE_SET);
    // Input registers cannot be written: the set value gives way to the PLC's.
    EXPECT_EQ(ds->getRawValue(at("in")).getU16(), 8);
    EXPECT_EQ(ds->variable_state[at("in")], VARIABLE_STATE_READ);
}

// The per-variable cycle shares the blocks cycle's loop: it must run its own pass, which reads variables
// alone (their own stamp, not their block's), and end on the same stop flag.
TEST_F(Cycles, PerVariableCycleRunsItsOwnPassUntilStopped)
{
    builder.add("v", PLC_U16, 4, 10);
    build();
    plc.setRegister(10, 7);
    remoteCycle = std::async(std::launch::async, [this] { ds->updateRemotes(2); });

    // The cycle's thread writes the stamp: read as the engine's other threads read it.
    ASSERT_TRUE(wait_until([&] { return load_word(ds->remote_cycle[at("v")]) != 0; }));
    EXPECT_EQ(ds->getValue(at("v")).getU16(), 7);
    EXPECT_EQ(stamp("v"), 0u);
    ds->stopRemoteUpdate();
    EXPECT_TRUE(finished(remoteCycle));
}

// ---- pause -----------------------------------------------------------------------------------------

TEST_F(Cycles, PauseReturnsThePreviousFlag)
{
    ds.reset(new DataStore());
    EXPECT_FALSE(ds->pauseRemoteUpdate(true));
    EXPECT_TRUE(ds->pauseRemoteUpdate(true));
    EXPECT_TRUE(ds->remoteUpdatePauseStatus());
    EXPECT_TRUE(ds->pauseRemoteUpdate(false));
    EXPECT_FALSE(ds->remoteUpdatePauseStatus());
}

TEST_F(Cycles, StopWhilePausedRunsTheHeldPassAfterTheResume)
{
    builder.add("w", PLC_U16, 4, 10);
    build();
    ds->setValue("w", static_cast<uint16_t>(5));
    ds->pauseRemoteUpdate(true);
    startRemotes(2);

    ASSERT_TRUE(wait_until([&] { return ds->remoteUpdateHeld(); }));
    ds->stopRemoteUpdate();
    EXPECT_FALSE(finished(remoteCycle, milliseconds(50)));  // still held in the pause
    EXPECT_EQ(plc.requestCount(), 0u);

    ds->pauseRemoteUpdate(false);
    ASSERT_TRUE(finished(remoteCycle));
    EXPECT_EQ(plc.requestCount(), 2u);  // the held pass: its write and its read
    EXPECT_EQ(plc.getRegister(10), 5);
    EXPECT_EQ(ds->remote_cycle_ctr, 2u);
}

TEST_F(Cycles, PauseGuardResumesOnEveryPath)
{
    builder.add("x", PLC_U16, 4, 10);
    build();
    startRemotes(2);
    ASSERT_TRUE(plc.waitForRequests(1));

    try {
        RemoteUpdatePause pause(*ds);
        EXPECT_FALSE(pause.wasPaused());
        ASSERT_TRUE(wait_until([&] { return ds->remoteUpdateHeld(); }));
        const uint64_t held = plc.requestCount();
        EXPECT_FALSE(wait_until([&] { return plc.requestCount() > held; }, milliseconds(30)));
        throw std::runtime_error("recipe failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(ds->remoteUpdatePauseStatus());
    const uint64_t after = plc.requestCount();
    EXPECT_TRUE(wait_until([&] { return plc.requestCount() > after; }));

    // The shutdown path: the cycle ends although the guarded code threw after the stop.
    try {
        RemoteUpdatePause pause(*ds);
        ds->stopRemoteUpdate();
        throw std::runtime_error("shutdown during a recipe");
    } catch (const std::runtime_error&) {
    }
    EXPECT_TRUE(finished(remoteCycle));
}

TEST_F(Cycles, NestedPauseGuardsEndInReverseOrder)
{
    ds.reset(new DataStore());
    {
        RemoteUpdatePause outer(*ds);
        {
            RemoteUpdatePause inner(*ds);
            EXPECT_TRUE(inner.wasPaused());
        }
        EXPECT_TRUE(ds->remoteUpdatePauseStatus());
        outer.release();
        EXPECT_FALSE(ds->remoteUpdatePauseStatus());
        ds->pauseRemoteUpdate(true);  // someone else's pause, after the release
    }
    EXPECT_TRUE(ds->remoteUpdatePauseStatus());
}

// A pass that overruns its period delays the schedule but not the counting: refresh counts passes.
TEST_F(Cycles, OverrunningPassKeepsTheRefreshCountingPasses)
{
    builder.add("every", PLC_U16, 4, 10, VARIABLE_MODE_RW, 1);
    builder.add("third", PLC_U16, 4, 20, VARIABLE_MODE_RW, 3);
    build();
    startRemotes(5);

    ASSERT_TRUE(plc.waitForRequests(1));
    plc.withMapping([](modbus_mapping_t&) { std::this_thread::sleep_for(milliseconds(60)); });
    const uint64_t afterOverrun = plc.requestCount();
    ASSERT_TRUE(plc.waitForRequests(afterOverrun + 8));
    ds->stopRemoteUpdate();
    ASSERT_TRUE(finished(remoteCycle));

    const uint32_t passes = ds->remote_cycle_ctr - 1;
    const uint32_t thirdReads = (passes - 1) / 3 + 1;  // passes 1, 4, 7, ...
    EXPECT_EQ(plc.requestCount(), passes + thirdReads);
    EXPECT_EQ(stamp("every"), passes);
    EXPECT_EQ(stamp("third"), 3 * (thirdReads - 1) + 1);
}

// ---- both cycles, end to end -----------------------------------------------------------------------

TEST_F(Cycles, PlcValuesReachTheObserversAndLocalWritesReachThePlc)
{
    builder.add("speed", PLC_U16, 4, 10);
    builder.add("lamp", PLC_BOOL, 0, 3);
    build();
    record("speed");
    plc.setRegister(10, 1500);
    startRemotes(2);
    startObservers(2);

    ASSERT_TRUE(wait_until([&] { return nCalls() >= 1; }));
    {
        std::lock_guard<std::mutex> lock(callsMutex);
        EXPECT_EQ(calls[0].current.getU16(), 1500);
    }
    ds->setValue("lamp", true);
    EXPECT_TRUE(wait_until([&] { return plc.getBit(3); }));
    ds->setValue("speed", static_cast<uint16_t>(900));
    EXPECT_TRUE(wait_until([&] { return plc.getRegister(10) == 900; }));

    ds->stopRemoteUpdate();
    ds->stopUpdateObserver();
    EXPECT_TRUE(finished(remoteCycle));
    EXPECT_TRUE(finished(observersCycle));
}

// Writes from another thread while the block they are in is read again and again: none may be lost to the
// PLC's old value (a write that lands between a block read's state test and its store keeps its value).
TEST_F(Cycles, NoLocalWriteIsLostToAConcurrentBlockRead)
{
    builder.addRun("w", PLC_U16, 4, 10, 40);
    build();
    startRemotes(0);  // back-to-back passes
    for (uint16_t k = 1; k <= 300; ++k) {
        ds->setValue("w7", k);
        ASSERT_TRUE(wait_until([&] { return plc.getRegister(17) == k; })) << "write " << k << " lost";
    }
    ds->stopRemoteUpdate();
    EXPECT_TRUE(finished(remoteCycle));
}

TEST_F(Cycles, PlcRestartIsSurvivedByTheCycle)
{
    builder.add("x", PLC_U16, 4, 10);
    build();
    plc.setRegister(10, 1);
    testing::internal::CaptureStdout();
    startRemotes(2);
    ASSERT_TRUE(wait_until([&] { return ds->getRawValueAsInt("x") == 1; }));

    plc.stop();
    ASSERT_TRUE(wait_until([&] { return ds->m_modbus.nErrors() > 0; }));
    plc.setRegister(10, 2);
    plc.start();
    EXPECT_TRUE(wait_until([&] { return ds->getRawValueAsInt("x") == 2; }, milliseconds(20000)));
    ds->stopRemoteUpdate();
    EXPECT_TRUE(finished(remoteCycle));
    testing::internal::GetCapturedStdout();
}

// A read-once block is read again when its PLC comes back after a restart: the PLC may hold other values.
TEST_F(Cycles, ReadOnceBlockIsReadAgainAfterThePlcComesBack)
{
    builder.add("x", PLC_U16, 4, 10);
    builder.add("recipe_no", PLC_U16, 4, 20, VARIABLE_MODE_RW, -2);
    build();
    plc.setRegister(10, 1);
    plc.setRegister(20, 5);
    testing::internal::CaptureStdout();
    startRemotes(2);
    ASSERT_TRUE(wait_until([&] { return ds->getRawValueAsInt("recipe_no") == 5 && ds->getRawValueAsInt("x") == 1; }));
    plc.setRegister(20, 6);
    std::this_thread::sleep_for(milliseconds(50));
    EXPECT_EQ(ds->getRawValueAsInt("recipe_no"), 5) << "read once, while the PLC stays up";

    plc.stop();
    ASSERT_TRUE(wait_until([&] { return ds->m_modbus.nErrors() > 0; }));
    plc.setRegister(20, 7);
    plc.start();
    EXPECT_TRUE(wait_until([&] { return ds->getRawValueAsInt("recipe_no") == 7; }, milliseconds(20000)));
    ds->stopRemoteUpdate();
    EXPECT_TRUE(finished(remoteCycle));
    testing::internal::GetCapturedStdout();
}

// ---- one variable now, online status, dependents ---------------------------------------------------

TEST_F(Cycles, FetchAndPushOneVariable)
{
    builder.addLocal("local", PLC_U16);
    builder.add("rw", PLC_U16, 4, 10);
    builder.add("wo", PLC_U16, 4, 20, VARIABLE_MODE_W);
    builder.add("ro", PLC_U16, 4, 30, VARIABLE_MODE_R);
    build();
    plc.setRegister(10, 77);

    EXPECT_FALSE(ds->fetchRemoteVariable("local"));
    EXPECT_FALSE(ds->pushRemoteVariable(at("local")));
    EXPECT_FALSE(ds->fetchRemoteVariable("wo"));
    EXPECT_FALSE(ds->pushRemoteVariable("ro"));
    EXPECT_EQ(ds->m_modbus.nConnections(), 0);
    EXPECT_EQ(plc.requestCount(), 0u);

    EXPECT_TRUE(ds->fetchRemoteVariable("rw"));
    EXPECT_EQ(ds->getRawValue(at("rw")).getU16(), 77);
    ds->setValue("wo", static_cast<uint16_t>(5));
    EXPECT_TRUE(ds->pushRemoteVariable(at("wo")));
    EXPECT_EQ(plc.getRegister(20), 5);
    EXPECT_TRUE(ds->fetchRemoteVariable(var("ro")));

    EXPECT_THROW(ds->fetchRemoteVariable("missing"), std::runtime_error);
    EXPECT_THROW(ds->pushRemoteVariable(99), std::runtime_error);
}

TEST_F(Cycles, OnlineStatusAsksBothConnections)
{
    builder.addLocal("local", PLC_U16);
    builder.add("x", PLC_U16, 4, 10);
    build();

    EXPECT_FALSE(ds->variableOnline(var("local")));
    EXPECT_EQ(ds->m_modbus.nConnections(), 0);

    EXPECT_FALSE(ds->variableOnline(var("x")));  // connected, no request answered yet
    EXPECT_EQ(ds->m_modbus.nConnections(), 2);
    EXPECT_FALSE(ds->online());

    EXPECT_TRUE(ds->fetchRemoteVariable("x"));
    EXPECT_TRUE(ds->variableOnline("x", VARIABLE_MODE_R));
    EXPECT_FALSE(ds->variableOnline(at("x"), VARIABLE_MODE_W));
    EXPECT_TRUE(ds->pushRemoteVariable("x"));
    EXPECT_TRUE(ds->variableOnline(var("x")));
    EXPECT_TRUE(ds->online());
    EXPECT_EQ(ds->getModbusConnection("x", VARIABLE_MODE_R, false),
              ds->getModbusConnection(var("x"), VARIABLE_MODE_R, false));
}

// A write tried while the PLC was gone (a push button's, not left waiting) leaves a write connection that
// nothing uses again: the cycle tries it once the PLC answers, so the store comes online, and writes nothing.
TEST_F(Cycles, ConnectionLeftOfflineByAnOutageComesBackOnline)
{
    builder.add("x", PLC_U16, 4, 10);
    builder.add("button", PLC_U16, 4, 20, VARIABLE_MODE_W);  // no block read touches it while the cycle runs
    build();
    plc.setRegister(10, 1);
    plc.setRegister(20, 3);
    testing::internal::CaptureStdout();
    startRemotes(2);
    ASSERT_TRUE(wait_until([&] { return ds->getRawValueAsInt("x") == 1; }));

    plc.stop();
    ds->getRawValue("button")._set(uint16_t(5));  // not set: nothing waits for the PLC after this write
    EXPECT_FALSE(ds->pushRemoteVariable("button"));
    const connection_sptr_t writes = ds->getModbusConnection("button", VARIABLE_MODE_W, false);
    ASSERT_FALSE(writes->connected());
    EXPECT_FALSE(ds->online());

    plc.start();
    EXPECT_TRUE(wait_until([&] { return ds->online(); }));
    EXPECT_TRUE(writes->online());
    EXPECT_EQ(plc.getRegisters(10, 11), (std::vector<uint16_t>{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3}));
    ds->stopRemoteUpdate();
    EXPECT_TRUE(finished(remoteCycle));
    testing::internal::GetCapturedStdout();
}

// While the pass's own reads find the PLC unreachable, its idle write connection costs no connect of its own.
TEST_F(Cycles, IdleConnectionIsNotTriedWhileThePassFindsItsPlcUnreachable)
{
    builder.add("x", PLC_U16, 4, 10);
    builder.add("button", PLC_U16, 4, 20, VARIABLE_MODE_W);
    build();
    ds->_updateRemotesBlocksPass();
    plc.stop();
    testing::internal::CaptureStdout();
    EXPECT_FALSE(ds->pushRemoteVariable("button"));
    const connection_sptr_t writes = ds->getModbusConnection("button", VARIABLE_MODE_W, false);
    const connection_sptr_t reads = ds->getModbusConnection("x", VARIABLE_MODE_R, false);
    const int32_t tries = writes->nErrors();  // each failed connect counts one
    for (int pass = 0; pass < 3; ++pass) {
        const int32_t readErrors = reads->nErrors();
        ds->_updateRemotesBlocksPass();
        EXPECT_GT(reads->nErrors(), readErrors) << "pass " << pass;
    }
    EXPECT_EQ(writes->nErrors(), tries);
    testing::internal::GetCapturedStdout();
}

TEST_F(Cycles, DependentsOfALimitAreReadOnce)
{
    builder.addLocal("limit", PLC_U16);
    builder.add("a", PLC_U16, 4, 100);
    builder.add("a2", PLC_U16, 4, 101);
    builder.add("b", PLC_U16, 4, 200, VARIABLE_MODE_RW, 0);
    builder.add("never", PLC_U16, 4, 300, VARIABLE_MODE_RW, -2);
    build();
    const int limit = at("limit");
    ds->m_minRef_dependents[limit] = {ds->getDescriptionPtr("a"), ds->getDescriptionPtr("a2"),
                                      ds->getDescriptionPtr("never")};
    ds->m_maxRef_dependents[limit] = {ds->getDescriptionPtr("b")};

    EXPECT_EQ(ds->_computeAffectedBlocks(ds->m_minRef_dependents[limit]).size(), 2u);

    block_set_t fetched;
    ds->_fetchDependents(var("limit"), fetched);
    EXPECT_EQ(plc.requestCount(), 2u);
    EXPECT_EQ(fetched, (block_set_t{var("a").getVariableBlock(), var("b").getVariableBlock()}));

    ds->_fetchDependents(var("limit"), fetched);
    EXPECT_EQ(plc.requestCount(), 2u);

    // A variable that no limit names has no dependents.
    block_set_t none;
    ds->_fetchDependents(var("a"), none);
    EXPECT_TRUE(none.empty());
}

// ---- a configuration load while the cycles run ----------------------------------------------------

// A load into a store whose cycles run on other threads is refused before it frees anything: the cycles and a
// writer go on over the same storage, and a new PLC value still arrives.
TEST(CyclesAndLoads, ALoadIntoARunningStoreIsRefusedAndTheCyclesGoOn)
{
    krvtest::PlcServer plc;
    plc.setRegister(100, 77);
    krvtest::TempDir dir;
    const std::string cfg = dir.file("plant.cfg");
    const std::string other = dir.file("other.cfg");
    krvtest::write_file(cfg, R"(variables = (
      { name = "speed"; kind = "u16"; description = "Speed"; refresh = 1; remote = { protocol = "modbus/tcp";
        connection = "127.0.0.1"; port = )" + std::to_string(plc.port()) + R"(; slave = 1; area = 4; address = 100; }; },
      { name = "count"; kind = "u16"; description = "Count"; } );)");
    krvtest::write_file(other, R"(variables = ( { name = "x"; kind = "u32"; description = "X"; } );)");
    DataStore ds;
    ds.backingStore(false);
    krvtest::load_config_quietly(ds, cfg);

    std::atomic<bool> done{false};
    std::atomic<uint16_t> written{0};
    std::future<void> observers = std::async(std::launch::async, [&ds] { ds.updateObservers(5); });
    std::future<void> remotes = std::async(std::launch::async, [&ds] { ds.updateRemotesBlocks(5); });
    std::future<void> writer = std::async(std::launch::async, [&ds, &done, &written] {
        for (uint16_t k = 1; !done; k = static_cast<uint16_t>(k % 60000 + 1)) {
            ds.setValue("count", k);
            written = k;
        }
    });
    // Ends the threads on every path, before the futures wait for them and before the store goes.
    struct Stop {
        DataStore& ds;
        std::atomic<bool>& done;
        ~Stop()
        {
            done = true;
            ds.stopUpdateObserver();
            ds.stopRemoteUpdate();
        }
    } stop{ds, done};

    ASSERT_TRUE(wait_until([&ds] { return ds.getValue("speed").getU16() == 77; }, BOUND));
    const VariableValue* data = ds.data;
    const std::function<void()> loads[] = {
        [&] { ds.loadConfig(other); },
        [&] { ds._loadConfigTxt(cfg); },
        [&] { ds._loadConfigBin(cfg); },
        [&] { ds.setupDefault(other, DataStoreInitializer()); },
    };
    for (const auto& load : loads) {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_THROW(load(), std::runtime_error);
        testing::internal::GetCapturedStderr();
        testing::internal::GetCapturedStdout();
    }
    EXPECT_EQ(ds.data, data);
    EXPECT_EQ(ds.getNVariables(), 2u);

    plc.setRegister(100, 78);
    EXPECT_TRUE(wait_until([&ds] { return ds.getValue("speed").getU16() == 78; }, BOUND));
    done = true;
    EXPECT_TRUE(finished(writer));
    EXPECT_EQ(ds.getValue("count").getU16(), written.load());
    ds.stopUpdateObserver();
    ds.stopRemoteUpdate();
    EXPECT_TRUE(finished(observers));
    EXPECT_TRUE(finished(remotes));
}

} // namespace
