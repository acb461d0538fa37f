// Whether a PLC is there, as the remote-update cycle finds it: a PLC that cannot be reached (its connects time
// out, or are refused) is tried again only after a pause and costs the other PLCs nothing in between; a PLC
// that answers, with values or with an exception, is there.

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <modbus/modbus.h>

#include "engine.h"
#include "held_port.h"
#include "plc_server.h"
#include "plc_store.h"
#include "quiet_stdout.h"
#include "shared_value_private.h"
#include "silent_plc.h"
#include "wait_until.h"

using namespace KRV;
using std::chrono::milliseconds;

namespace {

typedef ModbusConnector::clock_t TimePoint;

const milliseconds FIRST_PAUSE = ModbusConnector::FIRST_CONNECT_PAUSE;
const milliseconds MAX_PAUSE = ModbusConnector::MAX_CONNECT_PAUSE;

// A PLC that does not answer, in one of the two ways a connect fails.
enum class Unreachable { connectTimesOut, connectRefused };

const char* what(Unreachable u)
{
    return u == Unreachable::connectTimesOut ? "connects time out" : "connects refused";
}

class DeadPlc {
public:
    explicit DeadPlc(Unreachable how)
    {
        if (how == Unreachable::connectTimesOut) {
            m_silent.reset(new krvtest::SilentPlc("127.0.0.2"));
            m_host = m_silent->host();
            m_port = m_silent->port();
        } else {
            m_closed.reset(new krvtest::HeldPort("127.0.0.3"));  // bound, nothing listens there
            m_host = m_closed->host();
            m_port = m_closed->port();
        }
    }

    // The variable lives on this PLC.
    void owns(VariableDescr& vd) const
    {
        vd.remote.m_connection = m_host;
        vd.remote.m_port = m_port;
    }
    bool owns(const ModbusConnector::Connection& conn) const
    {
        return conn.remoteInfo().connection() == m_host && conn.remoteInfo().port() == m_port;
    }

    // The PLC answers at its address from now on, on the socket that held it.
    krvtest::PlcServer& revive()
    {
        m_back.reset(new krvtest::PlcServer(m_silent ? m_silent->release() : std::move(*m_closed)));
        return *m_back;
    }

private:
    std::unique_ptr<krvtest::SilentPlc> m_silent;
    std::unique_ptr<krvtest::HeldPort> m_closed;
    std::unique_ptr<krvtest::PlcServer> m_back;
    std::string m_host;
    int m_port = 0;
};

using krvtest::QuietStdout;

class Reachability : public ::testing::Test {
protected:
    krvtest::PlcServer plc;  // answers throughout
    krvtest::PlcStoreBuilder builder{plc.port()};
    TimePoint m_now = ModbusConnector::SteadyNow();  // read by the store's connections until the store goes
    std::unique_ptr<DataStore> ds;
    std::future<void> remoteCycle;

    void TearDown() override
    {
        if (ds)
            ds->stopRemoteUpdate();
        EXPECT_TRUE(!remoteCycle.valid() || remoteCycle.wait_for(milliseconds(10000)) == std::future_status::ready);
    }

    void build() { ds = builder.build(); }
    // The store's connections see a clock that moves only when the test says so.
    void buildWithTestClock()
    {
        build();
        ds->m_modbus.setTimeSource([this] { return m_now; });
    }
    void advance(std::chrono::nanoseconds d) { m_now += d; }

    // The answering PLC has a block read in every pass; the dead one a block read every 10th pass and a value
    // waiting for it.
    void buildTwoPlcs(const DeadPlc& dead, bool testClock)
    {
        builder = krvtest::PlcStoreBuilder(plc.port());
        builder.add("fast", PLC_U16, 4, 10, VARIABLE_MODE_RW, 1);
        dead.owns(builder.add("far", PLC_U16, 4, 10, VARIABLE_MODE_RW, 10));
        dead.owns(builder.add("far_cmd", PLC_U16, 4, 20, VARIABLE_MODE_W, 1));
        if (testClock)
            buildWithTestClock();
        else
            build();
        ds->setValue("far_cmd", static_cast<uint16_t>(7));
        plc.resetRequestCount();
    }

    VariableDescr& var(const std::string& name) { return ds->getDescription(name); }
    int at(const std::string& name) { return var(name).index; }
    variable_state_t state(const std::string& name) { return ds->variable_state[at(name)]; }

    // Connects tried to the dead PLC so far: each one that failed counts an error on its connection, and no
    // connection of it ever succeeded.
    int32_t connectsTo(const DeadPlc& dead) const
    {
        int32_t n = 0;
        for (const connection_sptr_t& conn : ds->m_modbus.connections())
            if (dead.owns(*conn))
                n += conn->nErrors();
        return n;
    }
};

// ---- a PLC that cannot be reached ------------------------------------------------------------------

// One PLC answers, the other cannot be reached; the dead one has a block of its own and a value waiting for
// it. The dead PLC is tried in the first pass, and then only once the pause since its last failed connect has
// passed, by whichever of its blocks, waiting values or idle connections comes first: the pause grows with
// each failure up to its cap. Every pass reads the answering PLC. When the dead PLC answers again, the next
// try delivers what waited for it and the store is online.
TEST_F(Reachability, UnreachablePlcIsTriedAgainOnlyAfterAPause)
{
    for (const Unreachable how : {Unreachable::connectTimesOut, Unreachable::connectRefused}) {
        SCOPED_TRACE(what(how));
        const QuietStdout quiet;
        DeadPlc dead(how);
        buildTwoPlcs(dead, true);

        uint64_t passes = 0;
        const auto pass = [&] {
            ds->_updateRemotesBlocksPass();
            ++passes;
        };
        pass();
        EXPECT_EQ(connectsTo(dead), 1);
        for (int k = 0; k < 30; ++k) {
            pass();  // the far block is due in the 11th and the 21st
            ASSERT_EQ(connectsTo(dead), 1) << "pass " << passes;
        }
        advance(FIRST_PAUSE - milliseconds(1));
        pass();
        EXPECT_EQ(connectsTo(dead), 1);
        advance(milliseconds(1));
        pass();
        EXPECT_EQ(connectsTo(dead), 2);
        pass();
        EXPECT_EQ(connectsTo(dead), 2);
        // The pause has doubled.
        advance(FIRST_PAUSE);
        pass();
        EXPECT_EQ(connectsTo(dead), 2);
        advance(FIRST_PAUSE);
        pass();
        EXPECT_EQ(connectsTo(dead), 3);
        // It stops growing at its cap.
        for (int32_t tries = 4; tries <= 5; ++tries) {
            advance(MAX_PAUSE - milliseconds(1));
            pass();
            advance(milliseconds(1));
            pass();
            EXPECT_EQ(connectsTo(dead), tries);
        }
        EXPECT_EQ(plc.requestCount(), passes);
        EXPECT_EQ(state("far_cmd"), VARIABLE_STATE_SET);
        EXPECT_FALSE(ds->online());

        krvtest::PlcServer& back = dead.revive();
        back.setRegister(10, 42);
        advance(MAX_PAUSE);
        pass();
        EXPECT_EQ(back.getRegister(20), 7);
        EXPECT_EQ(state("far_cmd"), VARIABLE_STATE_WRITTEN);
        EXPECT_TRUE(ds->online());
    }
}

// The same with the cycle running on its own thread and the real clock: between two tries of the dead PLC
// lies at least the first pause, whatever the load of the machine, and every pass reads the answering PLC.
TEST_F(Reachability, UnreachablePlcCostsTheRunningCycleAtMostOneConnectPerPause)
{
    for (const Unreachable how : {Unreachable::connectTimesOut, Unreachable::connectRefused}) {
        SCOPED_TRACE(what(how));
        const QuietStdout quiet;
        const DeadPlc dead(how);
        buildTwoPlcs(dead, false);

        const auto start = ModbusConnector::SteadyNow();
        remoteCycle = std::async(std::launch::async, [this] { ds->updateRemotesBlocks(5); });
        krvtest::wait_until([this] { return load_word(ds->remote_cycle_ctr) > 40; }, milliseconds(3000));
        ds->stopRemoteUpdate();
        ASSERT_EQ(remoteCycle.wait_for(milliseconds(10000)), std::future_status::ready);
        remoteCycle.get();
        const double seconds = std::chrono::duration<double>(ModbusConnector::SteadyNow() - start).count();

        const uint64_t passes = load_word(ds->remote_cycle_ctr) - 1;
        EXPECT_GT(passes, 0u);
        EXPECT_EQ(plc.requestCount(), passes);
        const double pauses = seconds / std::chrono::duration<double>(FIRST_PAUSE).count();
        EXPECT_LE(connectsTo(dead), 1 + static_cast<int32_t>(pauses)) << passes << " passes in " << seconds << " s";
        EXPECT_EQ(state("far_cmd"), VARIABLE_STATE_SET);
    }
}

// ---- a PLC that answers with exceptions ------------------------------------------------------------

// A variable that is only written is never read to tell whether its PLC is there (the PLC may refuse reads of
// it); with nothing readable on the PLC, the connects that succeeded tell it. Nothing is sent in the passes.
TEST_F(Reachability, WriteOnlyVariableIsNotReadToTellThePlcIsThere)
{
    krvtest::PlcServer small(10, 10, 10, 10);  // coil 20 lies beyond its table: reads there are refused
    const QuietStdout quiet;
    krvtest::PlcStoreBuilder b(small.port());
    b.add("lamp", PLC_BOOL, 0, 20, VARIABLE_MODE_W);
    ds = b.build();
    EXPECT_FALSE(ds->variableOnline(var("lamp")));  // both connections opened, nothing answered yet

    for (int pass = 0; pass < 40; ++pass)
        ds->_updateRemotesBlocksPass();

    EXPECT_EQ(small.requestCount(), 0u);
    EXPECT_TRUE(ds->online());
    EXPECT_TRUE(ds->variableOnline(var("lamp")));
    for (unsigned mode : {VARIABLE_MODE_R, VARIABLE_MODE_W})
        EXPECT_EQ(ds->getModbusConnection("lamp", mode, false)->sessions(), 1u) << "mode " << mode;
}

// An idle connection is tried with a read of what the store reads from the same PLC, never with a read of the
// write-only variable it was opened for; the exception that answers it shows the PLC is there, so it is sent
// once, not in every pass.
TEST_F(Reachability, IdleConnectionIsTriedOnceWithAReadOfAReadableVariable)
{
    krvtest::PlcServer small(10, 10, 10, 10);
    const QuietStdout quiet;
    krvtest::PlcStoreBuilder b(small.port());
    b.add("lamp", PLC_BOOL, 0, 20, VARIABLE_MODE_W);
    b.add("level", PLC_U16, 4, 30, VARIABLE_MODE_R, -1);  // never read by the cycle; refused by the PLC
    ds = b.build();
    EXPECT_FALSE(ds->variableOnline(var("lamp")));

    for (int pass = 0; pass < 40; ++pass)
        ds->_updateRemotesBlocksPass();

    EXPECT_EQ(small.requestCount(), 2u);  // one for each connection
    EXPECT_EQ(small.lastFunction(), MODBUS_FC_READ_HOLDING_REGISTERS);
    EXPECT_TRUE(ds->online());
    for (unsigned mode : {VARIABLE_MODE_R, VARIABLE_MODE_W})
        EXPECT_EQ(ds->getModbusConnection("lamp", mode, false)->sessions(), 1u) << "mode " << mode;
}

// A block read, a single read and a write that the PLC answers with an exception fail (nothing stored, the
// value left waiting), but the PLC answered: its connection is online, counts no error and keeps its session
// however often it is asked. A gateway that answers for a silent device is no answer of the PLC.
TEST_F(Reachability, ExceptionRepliesShowThePlcIsThere)
{
    struct Case {
        const char* what;
        int exception;
        bool answered;
    };
    const Case cases[] = {
        {"illegal data address", MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS, true},
        {"server device failure", MODBUS_EXCEPTION_SLAVE_OR_SERVER_FAILURE, true},
        {"busy", MODBUS_EXCEPTION_SLAVE_OR_SERVER_BUSY, true},
        {"gateway target device failed to respond", MODBUS_EXCEPTION_GATEWAY_TARGET, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QuietStdout quiet;
        builder = krvtest::PlcStoreBuilder(plc.port());
        builder.add("block", PLC_U16, 4, 10);
        builder.add("single", PLC_U16, 3, 20);
        builder.add("cmd", PLC_U16, 4, 30, VARIABLE_MODE_W);
        build();
        plc.setRegister(10, 5);
        plc.setInputRegister(20, 6);
        plc.failRequests(true, c.exception);
        ds->setValue("cmd", static_cast<uint16_t>(9));
        const std::function<bool()> requests[] = {
            [&] { return ds->_fetchModbusBlock(*var("block").getVariableBlock()); },
            [&] { return ds->fetchRemoteVariable("single"); },
            [&] { return ds->pushRemoteVariable("cmd"); },
        };
        const unsigned modes[] = {VARIABLE_MODE_R, VARIABLE_MODE_R, VARIABLE_MODE_W};
        const char* names[] = {"block", "single", "cmd"};
        for (size_t r = 0; r < 3; ++r) {
            SCOPED_TRACE(names[r]);
            plc.resetRequestCount();
            for (int k = 0; k < 40; ++k)
                EXPECT_FALSE(requests[r]());
            EXPECT_EQ(plc.requestCount(), 40u);
            const connection_sptr_t conn = ds->getModbusConnection(names[r], modes[r], false);
            EXPECT_EQ(conn->online(), c.answered);
            if (c.answered) {
                EXPECT_EQ(conn->nErrors(), 0);
                EXPECT_EQ(conn->sessions(), 1u);
            } else {
                EXPECT_GT(conn->sessions(), 1u);  // closed after its errors and reopened, as before
            }
        }
        EXPECT_EQ(ds->getRawValue("block").getU16(), 0);
        EXPECT_EQ(ds->getRawValue("single").getU16(), 0);
        EXPECT_EQ(state("cmd"), VARIABLE_STATE_SET);

        plc.failRequests(false);
        EXPECT_TRUE(ds->pushRemoteVariable("cmd"));
        EXPECT_EQ(plc.getRegister(30), 9);
        ds.reset();
    }
}

} // namespace
