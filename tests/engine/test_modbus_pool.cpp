#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "modbus_pool.h"
#include "plc_server.h"

using KRV::ModbusConnector;
using KRV::VariableRemoteInfo;
using Connection = ModbusConnector::Connection;
using Guard = ModbusConnector::Connection::Guard;
using TimePoint = ModbusConnector::clock_t;

namespace {

const int NO_CONTEXT = -2;

VariableRemoteInfo endpoint(int port, int slave = 1, const std::string& host = "127.0.0.1")
{
    return VariableRemoteInfo("modbus/tcp", host, port, -1, slave, 4, 0);
}

// One read of holding register 0 the way the transfers do it: context, request and outcome under one lock.
int request(const KRV::connection_sptr_t& conn, uint16_t* value = nullptr)
{
    Guard guard(conn);
    modbus_t* mb = guard.modbusPtr();
    if (mb == nullptr)
        return NO_CONTEXT;
    uint16_t reg = 0;
    const int rc = modbus_read_registers(mb, 0, 1, &reg);
    guard.setError(rc == -1);
    if (value != nullptr)
        *value = reg;
    return rc;
}

const int HELD = -3;

// A read the way the transfers send one: the request asked first, a timeout recorded as unanswered. NO_CONTEXT
// when the unit is held back, HELD when the request itself is.
int ask_and_read(const KRV::connection_sptr_t& conn, uint16_t address)
{
    Guard guard(conn);
    modbus_t* mb = guard.modbusPtr();
    if (mb == nullptr)
        return NO_CONTEXT;
    if (!guard.ask({false, 4, address, 1}))
        return HELD;
    uint16_t reg = 0;
    const int rc = modbus_read_registers(mb, address, 1, &reg);
    const int err = errno;
    guard.setError(rc == -1);
    if (rc == -1 && err == ETIMEDOUT)
        guard.unanswered();
    return rc;
}

std::string stop_capture_stdout()
{
    std::cout.flush();
    std::fflush(stdout);
    return ::testing::internal::GetCapturedStdout();
}

bool has_line(const std::string& out, const std::string& line)
{
    return ("\n" + out).find("\n" + line + "\n") != std::string::npos;
}

std::chrono::nanoseconds ms(int n)
{
    return std::chrono::milliseconds(n);
}

// A pool against the test PLC, with a clock that moves only when the test says so.
class PoolTest : public ::testing::Test {
protected:
    PoolTest()
    {
        pool.setTimeSource(clock());
    }

    ModbusConnector::time_source_t clock()
    {
        return [this]() { return m_now; };
    }
    void advance(std::chrono::nanoseconds d) { m_now += d; }
    TimePoint now() const { return m_now; }
    TimePoint resetTime() const { return m_now + std::chrono::hours(1000); }

    krvtest::PlcServer plc;
    TimePoint m_now = ModbusConnector::SteadyNow();
    ModbusConnector pool;
};

} // namespace

// ---- signatures

TEST(ModbusSignature, LetterConnectionPortAndSlave)
{
    struct Case {
        unsigned mode;
        VariableRemoteInfo ri;
        const char* signature;
    };
    const Case cases[] = {
        {1, endpoint(502, 1, "10.0.0.5"), "R10.0.0.5:502:1"},
        {2, endpoint(502, 1, "10.0.0.5"), "W10.0.0.5:502:1"},
        {3, endpoint(502, 1, "10.0.0.5"), "W10.0.0.5:502:1"},
        {0, endpoint(502, 1, "10.0.0.5"), "R10.0.0.5:502:1"},
        {1, endpoint(0, 1, "10.0.0.5"), "R10.0.0.5:0:1"},       // the default port is not substituted here
        {1, endpoint(1502, 1, "10.0.0.5"), "R10.0.0.5:1502:1"},
        {1, endpoint(-1, -1, "plc-a"), "Rplc-a:-1:-1"},
        {2, endpoint(65535, 247, "plc-a"), "Wplc-a:65535:247"},
        {1, VariableRemoteInfo(), "--"},
        {2, VariableRemoteInfo(), "--"},
        {1, VariableRemoteInfo("Modbus/TCP", "10.0.0.5", 502, -1, 1, 4, 0), "--"},
        {2, VariableRemoteInfo("modbus/tcp", "", 502, -1, 1, 4, 0), "--"},
        {1, VariableRemoteInfo("opc", "10.0.0.5", 502, -1, 1, 4, 0), "--"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ModbusConnector::GetVariableRemoteInfoSignature(c.mode, c.ri), c.signature) << c.ri.repr();
}

// ---- pool against the PLC

TEST_F(PoolTest, ConnectsOnFirstUseAndSharesEntriesPerDirection)
{
    plc.setRegister(0, 1234);
    auto r = pool.getConnection(1, endpoint(plc.port(), 7), false);
    EXPECT_TRUE(r->connected());
    EXPECT_FALSE(r->online());  // connecting alone does not make it online
    EXPECT_EQ(r->mode(), KRV::VARIABLE_MODE_R);

    uint16_t v = 0;
    EXPECT_EQ(request(r, &v), 1);
    EXPECT_EQ(v, 1234);
    EXPECT_TRUE(r->online());
    EXPECT_EQ(plc.lastUnitId(), 7);
    EXPECT_EQ(plc.lastFunction(), MODBUS_FC_READ_HOLDING_REGISTERS);

    // Same signature: same connection, whatever the log flag; write modes get their own.
    EXPECT_EQ(pool.getConnection(1, endpoint(plc.port(), 7), true), r);
    EXPECT_FALSE(r->log());
    auto w = pool.getConnection(2, endpoint(plc.port(), 7), false);
    EXPECT_NE(w, r);
    EXPECT_EQ(pool.getConnection(3, endpoint(plc.port(), 7), false), w);
    EXPECT_NE(pool.getConnection(1, endpoint(plc.port(), 8), false), r);
    EXPECT_EQ(pool.nConnections(), 3);
    EXPECT_TRUE(plc.waitForClients(3));
}

TEST_F(PoolTest, OnlineStatusAndErrorSum)
{
    int total = -1, online = -1;
    EXPECT_FALSE(pool.getOnlineStatus(total, online));
    EXPECT_EQ(total, 0);
    EXPECT_EQ(online, 0);

    auto r = pool.getConnection(1, endpoint(plc.port()), false);
    auto w = pool.getConnection(2, endpoint(plc.port()), false);
    EXPECT_EQ(request(r), 1);
    EXPECT_FALSE(pool.getOnlineStatus(total, online));
    EXPECT_EQ(total, 2);
    EXPECT_EQ(online, 1);
    EXPECT_EQ(request(w), 1);
    EXPECT_TRUE(pool.getOnlineStatus(total, online));
    EXPECT_EQ(online, 2);

    plc.failRequests(true);
    request(r);
    request(r);
    request(w);
    EXPECT_EQ(pool.nErrors(), 3);
    EXPECT_FALSE(pool.getOnlineStatus(total, online));
    EXPECT_EQ(online, 0);
}

TEST_F(PoolTest, TenthConsecutiveErrorClosesBeforeTwoSeconds)
{
    ::testing::internal::CaptureStdout();
    auto c = pool.getConnection(1, endpoint(plc.port()), true);
    ASSERT_EQ(request(c), 1);
    plc.failRequests(true);
    for (int i = 1; i < 10; i++) {
        EXPECT_EQ(request(c), -1);
        advance(ms(100));  // 0.9 s in all: the time rule stays quiet
        EXPECT_TRUE(c->connected()) << i;
        EXPECT_FALSE(c->online());
        EXPECT_TRUE(c->error());
        EXPECT_EQ(c->nErrors(), i);
    }
    EXPECT_EQ(request(c), -1);
    EXPECT_FALSE(c->connected());
    EXPECT_EQ(c->nErrors(), 10);
    const std::string out = stop_capture_stdout();
    EXPECT_TRUE(has_line(out, "max number of consecutive modbus errors reached. Closing connection.")) << out;
}

TEST_F(PoolTest, FirstErrorTwoSecondsIntoARunCloses)
{
    ::testing::internal::CaptureStdout();
    auto c = pool.getConnection(1, endpoint(plc.port()), true);
    ASSERT_EQ(request(c), 1);
    plc.failRequests(true);
    const TimePoint first = now();
    EXPECT_EQ(request(c), -1);
    {
        Guard g(c);
        EXPECT_EQ(g.errorSince(), first);
    }
    advance(ms(1999));
    EXPECT_EQ(request(c), -1);
    EXPECT_TRUE(c->connected());
    advance(ms(1));  // exactly 2.0 s after the first error of the run
    EXPECT_EQ(request(c), -1);
    EXPECT_FALSE(c->connected());
    EXPECT_EQ(c->nErrors(), 3);
    const std::string out = stop_capture_stdout();
    EXPECT_TRUE(has_line(out, "max time of consecutive modbus errors reached. Closing connection.")) << out;
    EXPECT_FALSE(has_line(out, "max number of consecutive modbus errors reached. Closing connection."));
}

TEST_F(PoolTest, SuccessEndsTheRunOfErrors)
{
    auto c = pool.getConnection(1, endpoint(plc.port()), false);
    plc.failRequests(true);
    for (int i = 0; i < 9; i++)
        request(c);
    advance(ms(1500));
    plc.failRequests(false);
    EXPECT_EQ(request(c), 1);
    EXPECT_EQ(c->nErrors(), 0);
    EXPECT_FALSE(c->error());
    EXPECT_TRUE(c->online());
    {
        Guard g(c);
        EXPECT_EQ(g.errorSince(), resetTime());
        EXPECT_EQ(g.lastOnline(), now());
    }
    // A new run starts its own count and its own time.
    plc.failRequests(true);
    advance(ms(1000));
    for (int i = 0; i < 9; i++)
        EXPECT_EQ(request(c), -1);
    EXPECT_TRUE(c->connected());
}

TEST_F(PoolTest, LastOnlineIsStampedOnlyWhenComingOnline)
{
    auto c = pool.getConnection(1, endpoint(plc.port()), false);
    const TimePoint t1 = now();
    EXPECT_EQ(request(c), 1);
    advance(ms(500));
    EXPECT_EQ(request(c), 1);
    Guard g(c);
    EXPECT_EQ(g.lastOnline(), t1);
    EXPECT_EQ(g.lastOffline(), t1 + std::chrono::hours(1000));  // never went offline
    g.setOnline(false, t1 + ms(7));
    EXPECT_EQ(g.lastOffline(), t1 + ms(7));
    g.setOnline(false, t1 + ms(9));  // no change, no stamp
    EXPECT_EQ(g.lastOffline(), t1 + ms(7));
    g.setOnline(true);
    EXPECT_EQ(g.lastOnline(), now());
}

TEST_F(PoolTest, StoppedPlcIsCountedClosedAndReconnectedOnNextUse)
{
    auto c = pool.getConnection(1, endpoint(plc.port()), false);
    ASSERT_EQ(request(c), 1);
    ASSERT_TRUE(c->online());

    plc.stop();
    EXPECT_EQ(request(c), -1);
    EXPECT_TRUE(c->connected());
    EXPECT_FALSE(c->online());
    EXPECT_EQ(c->nErrors(), 1);
    advance(ms(2000));
    EXPECT_EQ(request(c), -1);
    EXPECT_FALSE(c->connected());  // closed by the time rule
    EXPECT_TRUE(c->error());

    // Down after an error: a use tries one reconnect, which the stopped PLC refuses; a use within the pause
    // that follows tries none, the first one after it tries again.
    EXPECT_EQ(request(c), NO_CONTEXT);
    EXPECT_EQ(c->nErrors(), 3);
    EXPECT_EQ(request(c), NO_CONTEXT);
    EXPECT_EQ(c->nErrors(), 3);
    advance(ModbusConnector::FIRST_CONNECT_PAUSE);
    EXPECT_EQ(request(c), NO_CONTEXT);
    EXPECT_EQ(c->nErrors(), 4);

    plc.start();
    plc.setRegister(0, 77);
    advance(ModbusConnector::MAX_CONNECT_PAUSE);
    {
        Guard g(c);
        ASSERT_NE(g.modbusPtr(), nullptr);
        EXPECT_EQ(c->nErrors(), 0);
        EXPECT_TRUE(c->error());  // until a request succeeds
        EXPECT_EQ(g.errorSince(), resetTime());
    }
    uint16_t v = 0;
    EXPECT_EQ(request(c, &v), 1);
    EXPECT_EQ(v, 77);
    EXPECT_TRUE(c->online());
    EXPECT_FALSE(c->error());
    EXPECT_EQ(pool.getConnection(1, endpoint(plc.port()), false), c);  // the same pool entry throughout
}

TEST_F(PoolTest, AfterReconnectOnlyTheCountRuleCloses)
{
    auto c = pool.getConnection(1, endpoint(plc.port()), false);
    plc.failRequests(true);
    for (int i = 0; i < 10; i++)
        request(c);
    ASSERT_FALSE(c->connected());

    {
        Guard g(c);
        ASSERT_NE(g.modbusPtr(), nullptr);  // reconnects: the PLC still accepts connections
    }
    advance(ms(10000));
    for (int i = 1; i < 10; i++) {
        EXPECT_EQ(request(c), -1);
        EXPECT_TRUE(c->connected()) << i;  // the run's start lies in the future: no time rule
    }
    EXPECT_EQ(request(c), -1);
    EXPECT_FALSE(c->connected());
}

TEST_F(PoolTest, FailedConnectAtCreationIsRetriedOnNextUse)
{
    const int port = plc.port();
    plc.stop();
    ::testing::internal::CaptureStdout();
    auto c = pool.getConnection(1, endpoint(port), true);
    const std::string out = stop_capture_stdout();
    EXPECT_FALSE(c->connected());
    EXPECT_TRUE(c->error());
    EXPECT_EQ(c->nErrors(), 1);
    const std::string repr = endpoint(port).repr();
    EXPECT_TRUE(has_line(out, "connecting to " + repr)) << out;
    EXPECT_TRUE(has_line(out, "error connecting to " + repr + ": Connection refused")) << out;

    plc.start();
    EXPECT_EQ(request(c), NO_CONTEXT);  // within the pause after the failure
    EXPECT_EQ(c->nErrors(), 1);
    advance(ModbusConnector::FIRST_CONNECT_PAUSE);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(request(c), 1);
    const std::string out2 = stop_capture_stdout();
    EXPECT_TRUE(has_line(out2, "connected to " + repr)) << out2;
    EXPECT_TRUE(c->online());
}

// A PLC that cannot be reached makes each connect wait for the connect timeout (or fail at once, refused): a
// failed connect holds back every connect to its endpoint, whatever the direction or slave, for a pause of 1 s,
// doubled by each further failure up to 4 s. A connect that succeeds ends it; a failed request does not start it.
TEST_F(PoolTest, FailedConnectHoldsBackEveryConnectToItsEndpointForAPause)
{
    const int port = plc.port();
    plc.stop();
    auto r = pool.getConnection(1, endpoint(port), false);
    EXPECT_EQ(r->nErrors(), 1);
    EXPECT_TRUE(r->holdsBack());
    auto w = pool.getConnection(2, endpoint(port), false);
    auto otherSlave = pool.getConnection(1, endpoint(port, 2), false);
    for (const auto& c : {w, otherSlave}) {
        EXPECT_FALSE(c->connected());
        EXPECT_TRUE(c->error());  // down after error: tried on a use once the pause has passed
        EXPECT_EQ(c->nErrors(), 0);
        EXPECT_TRUE(c->holdsBack());
    }
    krvtest::PlcServer other;
    auto elsewhere = pool.getConnection(1, endpoint(other.port()), false);
    EXPECT_TRUE(elsewhere->connected());
    EXPECT_FALSE(elsewhere->holdsBack());

    int32_t tries = 1;
    for (const int pauseMs : {1000, 2000, 4000, 4000}) {
        SCOPED_TRACE(pauseMs);
        advance(ms(pauseMs - 1));
        EXPECT_EQ(request(r), NO_CONTEXT);
        EXPECT_EQ(request(w), NO_CONTEXT);
        EXPECT_EQ(r->nErrors() + w->nErrors(), tries);
        advance(ms(1));
        EXPECT_EQ(request(w), NO_CONTEXT);  // the one try, refused
        EXPECT_EQ(request(r), NO_CONTEXT);
        EXPECT_EQ(r->nErrors() + w->nErrors(), ++tries);
    }

    plc.start();
    advance(ms(4000));
    EXPECT_EQ(request(r), 1);
    EXPECT_FALSE(w->holdsBack());
    EXPECT_EQ(request(w), 1);
    plc.stop();
    EXPECT_EQ(request(r), -1);
    EXPECT_FALSE(r->holdsBack());
    pool.closeConnection(1, endpoint(port));
    auto fresh = pool.getConnection(1, endpoint(port), false);
    EXPECT_EQ(fresh->nErrors(), 1);
    advance(ms(999));
    EXPECT_EQ(request(fresh), NO_CONTEXT);
    EXPECT_EQ(fresh->nErrors(), 1);
    advance(ms(1));
    EXPECT_EQ(request(fresh), NO_CONTEXT);
    EXPECT_EQ(fresh->nErrors(), 2);
}

// A request that went unanswered keeps its own pause, doubled by each try, while it is asked again in time;
// one not asked again within the longest pause after its own has passed (the one-item read of a probe, a block
// that a reload resized) is forgotten at the unit's next answer, so that when it goes unanswered again, long
// after, its pause starts from the first again, as any request's does.
TEST_F(PoolTest, UnansweredRequestNotAskedAgainIsForgotten)
{
    const uint16_t SILENT = 100, ANSWERED = 0;
    const std::chrono::nanoseconds MAX_PAUSE = ModbusConnector::MAX_CONNECT_PAUSE;
    auto c = pool.getConnection(1, endpoint(plc.port()), false);
    ASSERT_EQ(ask_and_read(c, ANSWERED), 1);
    plc.muteAddress(SILENT);
    ASSERT_EQ(ask_and_read(c, SILENT), -1);  // its pause, and the unit's: 1 s
    advance(ms(1000));
    ASSERT_EQ(ask_and_read(c, ANSWERED), 1);
    ASSERT_EQ(ask_and_read(c, SILENT), -1);  // asked again in time: 2 s
    advance(ms(1000));
    EXPECT_EQ(ask_and_read(c, ANSWERED), 1);
    EXPECT_EQ(ask_and_read(c, SILENT), HELD);

    // Its pause ends in 1 s, and it is not asked again for the longest pause after that; the unit answers.
    advance(ms(1000) + MAX_PAUSE);
    ASSERT_EQ(ask_and_read(c, ANSWERED), 1);
    ASSERT_EQ(ask_and_read(c, SILENT), -1);
    advance(ms(1000));
    EXPECT_EQ(ask_and_read(c, ANSWERED), 1);
    EXPECT_EQ(ask_and_read(c, SILENT), -1);
    EXPECT_EQ(plc.unansweredCount(), 4u);
}

TEST_F(PoolTest, NoLinesWhileLoggingIsOff)
{
    ::testing::internal::CaptureStdout();
    auto c = pool.getConnection(1, endpoint(plc.port()), false);
    request(c);
    plc.failRequests(true);
    for (int i = 0; i < 10; i++)
        request(c);
    plc.stop();
    request(c);
    pool.getConnection(2, endpoint(plc.port()), false);
    EXPECT_EQ(stop_capture_stdout(), "");
}

TEST_F(PoolTest, ContextThatCannotBeCreatedIsNotRetried)
{
    ::testing::internal::CaptureStderr();
    // libmodbus takes at most 15 characters of address; the port must fit 16 bits.
    auto longName = pool.getConnection(1, endpoint(plc.port(), 1, "a-long-plc-name.example"), false);
    auto badPort = pool.getConnection(1, endpoint(70000), false);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("invalid port 70000 for " + endpoint(70000).repr()), std::string::npos) << err;
    for (const auto& c : {longName, badPort}) {
        EXPECT_FALSE(c->connected());
        EXPECT_FALSE(c->error());
        EXPECT_EQ(c->nErrors(), 0);
        EXPECT_EQ(request(c), NO_CONTEXT);
        EXPECT_FALSE(c->error());
    }
    EXPECT_EQ(plc.clientCount(), 0);
}

TEST_F(PoolTest, CloseIsNotUndoneByUseButConnectReopens)
{
    auto c = pool.getConnection(1, endpoint(plc.port()), false);
    ASSERT_EQ(request(c), 1);
    c->close();
    EXPECT_FALSE(c->connected());
    EXPECT_FALSE(c->online());
    EXPECT_EQ(request(c), NO_CONTEXT);

    EXPECT_TRUE(c->connect());
    EXPECT_TRUE(c->connected());
    EXPECT_TRUE(c->connect());  // reconnects an open connection
    EXPECT_EQ(request(c), 1);
}

TEST_F(PoolTest, CloseConnectionRemovesTheEntry)
{
    pool.closeConnection(1, endpoint(plc.port()));  // not in the pool: nothing happens
    EXPECT_EQ(pool.nConnections(), 0);

    auto old = pool.getConnection(1, endpoint(plc.port()), false);
    ASSERT_EQ(request(old), 1);
    pool.closeConnection(1, endpoint(plc.port()));
    EXPECT_EQ(pool.nConnections(), 0);
    EXPECT_FALSE(old->connected());

    auto fresh = pool.getConnection(1, endpoint(plc.port()), false);
    EXPECT_NE(fresh, old);
    EXPECT_TRUE(fresh->connected());
    EXPECT_EQ(request(fresh), 1);
}

TEST(ModbusPool, DestroyingThePoolClosesConnectionsStillHeld)
{
    krvtest::PlcServer plc;
    KRV::connection_sptr_t held;
    {
        ModbusConnector pool;
        held = pool.getConnection(2, endpoint(plc.port()), false);
        ASSERT_TRUE(held->connected());
    }
    EXPECT_FALSE(held->connected());
    EXPECT_EQ(request(held), NO_CONTEXT);
}

TEST(ModbusPool, ConnectionFromModeAloneDoesNotConnect)
{
    Connection c(2);
    EXPECT_FALSE(c.connected());
    EXPECT_FALSE(c.error());
    EXPECT_EQ(c.mode(), KRV::VARIABLE_MODE_W);
    EXPECT_EQ(c.remoteInfo().repr(), "local");
    EXPECT_FALSE(c.log());
    Guard g(c);
    EXPECT_EQ(g.modbusPtr(), nullptr);
}

// Requests, closes, reconnects and pool look-ups from several threads at once: a context freed by one thread
// while another sends on it, or a map changed during a look-up, shows up under AddressSanitizer.
TEST(ModbusPool, ConcurrentUseOfOnePool)
{
    krvtest::PlcServer plc;
    plc.setRegister(0, 4321);
    ModbusConnector pool;
    const VariableRemoteInfo ri = endpoint(plc.port());
    std::atomic<int> good{0}, wrong{0};

    auto worker = [&](unsigned mode) {
        for (int i = 0; i < 150; i++) {
            auto c = pool.getConnection(mode, ri, false);
            uint16_t v = 0;
            const int rc = request(c, &v);
            if (rc == 1)
                (v == 4321 ? good : wrong)++;
        }
    };
    auto disturber = [&]() {
        int total, online;
        for (int i = 0; i < 60; i++) {
            auto c = pool.getConnection(1, ri, false);
            if (i % 3 == 0)
                c->close();
            else if (i % 3 == 1)
                c->connect();
            else
                pool.closeConnection(i % 2 ? 1 : 2, ri);
            pool.getOnlineStatus(total, online);
            pool.nErrors();
            if (i % 20 == 0)
                plc.dropClients();
        }
    };

    std::vector<std::thread> threads;
    for (unsigned mode : {1u, 1u, 2u, 3u})
        threads.emplace_back(worker, mode);
    threads.emplace_back(disturber);
    for (auto& t : threads)
        t.join();

    EXPECT_EQ(wrong.load(), 0);
    EXPECT_GT(good.load(), 0);
    EXPECT_GT(plc.requestCount(), 0u);
}

// ---- the test PLC itself

TEST(PlcServer, ServesSeveralClientsAndRestartsOnTheSamePort)
{
    krvtest::PlcServer plc(16, 16, 32, 32);
    plc.setRegisters(3, {10, 11, 12});
    plc.setInputRegister(5, 55);
    plc.setBit(2, true);
    plc.setInputBit(4, true);

    modbus_t* a = modbus_new_tcp(plc.host().c_str(), plc.port());
    modbus_t* b = modbus_new_tcp(plc.host().c_str(), plc.port());
    ASSERT_EQ(modbus_connect(a), 0);
    ASSERT_EQ(modbus_connect(b), 0);
    uint16_t regs[3] = {0, 0, 0};
    uint8_t bits[8] = {0};
    EXPECT_EQ(modbus_read_registers(a, 3, 3, regs), 3);
    EXPECT_EQ(regs[2], 12);
    EXPECT_EQ(modbus_read_input_registers(b, 5, 1, regs), 1);
    EXPECT_EQ(regs[0], 55);
    EXPECT_EQ(modbus_read_bits(a, 0, 8, bits), 8);
    EXPECT_EQ(bits[2], 1);
    EXPECT_EQ(modbus_read_input_bits(b, 4, 1, bits), 1);
    EXPECT_EQ(bits[0], 1);
    EXPECT_EQ(modbus_write_register(b, 31, 0xBEEF), 1);
    EXPECT_EQ(plc.getRegister(31), 0xBEEF);
    EXPECT_EQ(modbus_write_bit(a, 15, 1), 1);
    EXPECT_TRUE(plc.getBit(15));
    EXPECT_EQ(modbus_read_registers(a, 30, 3, regs), -1);  // beyond the table: exception answer
    EXPECT_EQ(plc.requestCount(), 7u);
    EXPECT_EQ(plc.clientCount(), 2);
    EXPECT_THROW(plc.getRegisters(30, 3), std::out_of_range);
    EXPECT_THROW(plc.setBit(-1, true), std::out_of_range);

    const int port = plc.port();
    plc.stop();
    EXPECT_FALSE(plc.running());
    EXPECT_EQ(modbus_read_registers(a, 3, 1, regs), -1);
    plc.start();
    EXPECT_EQ(plc.port(), port);
    modbus_close(a);
    ASSERT_EQ(modbus_connect(a), 0);
    EXPECT_EQ(modbus_read_registers(a, 3, 1, regs), 1);
    EXPECT_EQ(regs[0], 10);  // the tables survive a restart

    plc.failRequests(true);
    EXPECT_EQ(modbus_read_registers(a, 3, 1, regs), -1);
    EXPECT_EQ(errno, EMBXSFAIL);

    modbus_close(a);
    modbus_close(b);
    modbus_free(a);
    modbus_free(b);
}
