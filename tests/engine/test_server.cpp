// The Modbus/TCP server against a stock libmodbus client and raw frames.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <ostream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <modbus/modbus.h>
#include <poll.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <unistd.h>

#include "engine.h"
#include "heap_store.h"
#include "modbus_dynamic_private.h"
#include "plc_server.h"
#include "served_store.h"
#include "raw_client.h"
#include "server.h"
#include "server_callbacks_private.h"
#include "server_thread.h"
#include "wait_until.h"

using namespace KRV;

namespace {

using krvtest::fill_heap_store;

std::vector<plc_kind_t> u32_kinds(size_t n) { return std::vector<plc_kind_t>(n, PLC_U32); }

class Client {
public:
    explicit Client(int port)
    {
        m_ctx = modbus_new_tcp("127.0.0.1", port);
        modbus_set_response_timeout(m_ctx, 2, 0);
        m_ok = modbus_connect(m_ctx) == 0;
    }
    ~Client()
    {
        modbus_close(m_ctx);
        modbus_free(m_ctx);
    }
    bool connected() const { return m_ok; }
    modbus_t *ctx() { return m_ctx; }

    std::vector<uint16_t> registers(int addr, int nb, bool input = false)
    {
        std::vector<uint16_t> r(static_cast<size_t>(nb));
        int rc = input ? modbus_read_input_registers(m_ctx, addr, nb, r.data())
                       : modbus_read_registers(m_ctx, addr, nb, r.data());
        if (rc != nb)
            r.clear();
        return r;
    }
    std::vector<uint8_t> bits(int addr, int nb, bool input = false)
    {
        std::vector<uint8_t> r(static_cast<size_t>(nb));
        int rc = input ? modbus_read_input_bits(m_ctx, addr, nb, r.data()) : modbus_read_bits(m_ctx, addr, nb, r.data());
        if (rc != nb)
            r.clear();
        return r;
    }

private:
    modbus_t *m_ctx;
    bool m_ok;
};

class ServerTest : public krvtest::ServedStore {};

using krvtest::RawClient;

// A libmodbus client that reads two registers again and again on its own thread, for as long as it runs,
// recording how long the slowest reply took and how many reads failed.
class Poller {
public:
    explicit Poller(int port)
    {
        m_thread = std::thread([this, port] {
            Client c(port);
            if (!c.connected()) {
                ++m_failures;
                return;
            }
            while (!m_stop) {
                const auto t0 = std::chrono::steady_clock::now();
                const bool ok = c.registers(2, 2).size() == 2;
                const auto took = std::chrono::steady_clock::now() - t0;
                m_slowestMs = std::max<long>(m_slowestMs,
                                             std::chrono::duration_cast<std::chrono::milliseconds>(took).count());
                if (ok)
                    ++m_reads;
                else
                    ++m_failures;
            }
        });
    }
    ~Poller() { stop(); }
    void stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    long slowestMs() const { return m_slowestMs; }
    int reads() const { return m_reads; }
    int failures() const { return m_failures; }

private:
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<long> m_slowestMs{0};
    std::atomic<int> m_reads{0};
    std::atomic<int> m_failures{0};
};

} // namespace

TEST_F(ServerTest, RegistersCarryEachVariableLowWordFirst)
{
    std::vector<plc_kind_t> kinds = u32_kinds(10);
    kinds[5] = PLC_U32;
    kinds[6] = PLC_U16;
    kinds[7] = PLC_I32;
    kinds[8] = PLC_FLOAT;
    kinds[9] = PLC_BOOL;
    start(kinds);
    ds.setValue(5, uint32_t(0x12345678));
    ds.setValue(6, uint16_t(0x1234));
    ds.setValue(7, int32_t(-1));
    ds.setValue(8, plc_float_t(2.75f));
    ds.setValue(9, true);

    Client c(server->port());
    ASSERT_TRUE(c.connected());
    EXPECT_EQ(c.registers(10, 2), (std::vector<uint16_t>{0x5678, 0x1234}));
    EXPECT_EQ(c.registers(10, 2, true), (std::vector<uint16_t>{0x5678, 0x1234}));
    EXPECT_EQ(c.registers(11, 1), (std::vector<uint16_t>{0x5678})) << "an odd start serves the variable's low word";
    EXPECT_EQ(c.registers(10, 3), (std::vector<uint16_t>{0x5678, 0x1234, 0x1234}));
    EXPECT_EQ(c.registers(12, 2), (std::vector<uint16_t>{0x1234, 0x0000}));
    EXPECT_EQ(c.registers(14, 2), (std::vector<uint16_t>{0xFFFF, 0xFFFF})) << "two's complement over 32 bits";
    EXPECT_EQ(c.registers(16, 2), (std::vector<uint16_t>{2, 0})) << "a float is served as its truncated number";
    EXPECT_EQ(c.registers(18, 2), (std::vector<uint16_t>{1, 0}));
}

TEST_F(ServerTest, CoilsAndDiscreteInputsGiveOneBitPerVariable)
{
    start(std::vector<plc_kind_t>(12, PLC_BOOL));
    const bool pattern[12] = {false, false, true, false, true, true, false, false, false, true, true, false};
    for (int i = 0; i < 12; ++i)
        ds.setValue(i, pattern[i]);

    Client c(server->port());
    ASSERT_TRUE(c.connected());
    for (bool input : {false, true}) {
        std::vector<uint8_t> got = c.bits(4, 10, input);
        ASSERT_EQ(got.size(), 10u);
        for (int k = 0; k < 10; ++k)
            EXPECT_EQ(got[size_t(k)] != 0, pattern[2 + k]) << "bit " << k << (input ? " (input)" : " (coil)");
    }
    // Raw frame: 8 coils at address 4 are variables 2..9 in one byte, variable 2 in bit 0.
    RawClient raw(server->port());
    ASSERT_TRUE(raw.send({0x01, 0x00, 0x04, 0x00, 0x0A}));   // 10 coils at address 4
    std::vector<uint8_t> rsp = raw.receive();
    ASSERT_EQ(rsp.size(), 11u);
    EXPECT_EQ(rsp[8], 2) << "byte count";
    EXPECT_EQ(rsp[9], 0x8D) << "variables 2..9";
    EXPECT_EQ(rsp[10], 0x01) << "variables 10, 11 with the high six bits zero";
}

// Clients reading the coils and registers of string variables while the application rewrites them, with the
// observers cycle copying them too: every read sees the old text or the new one, never a freed table entry
// (AddressSanitizer) nor another variable's text.
TEST_F(ServerTest, StringsRewrittenWhileClientsReadThemAreNeverReadFreed)
{
    start({PLC_STRING, PLC_STRING, PLC_U32});
    ds.setValue(0, std::string("1"));
    ds.setValue(1, std::string("2"));
    std::atomic<bool> done{false};
    std::atomic<int> reads{0};
    std::atomic<int> wrong{0};
    std::thread observers([&] { ds.updateObservers(1); });
    auto reader = [&] {
        Client c(server->port());
        if (!c.connected()) {
            ++wrong;
            return;
        }
        while (!done) {
            // Variable 0 holds "1" or "3", variable 1 "0" or "2"; only "1" reads as a set coil.
            const std::vector<uint8_t> bits = c.bits(0, 2);
            const std::vector<uint16_t> regs = c.registers(0, 4);
            const bool regsOk = regs.size() == 4 && (regs[0] == 1 || regs[0] == 3) && (regs[2] == 0 || regs[2] == 2) &&
                                regs[1] == 0 && regs[3] == 0;
            if (bits.size() != 2 || bits[1] != 0 || !regsOk)
                ++wrong;
            ++reads;
        }
    };
    std::thread first(reader);
    std::thread second(reader);
    // Each write gives the variable a fresh table entry and frees the one it held.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    for (int k = 0; std::chrono::steady_clock::now() < end; ++k) {
        ds.setValue(0, std::string(k % 2 ? "1" : "3"));
        ds.setValue(1, std::string(k % 2 ? "0" : "2"));
    }
    done = true;
    first.join();
    second.join();
    ds.stopUpdateObserver();
    observers.join();
    EXPECT_GT(reads.load(), 100);
    EXPECT_EQ(wrong.load(), 0);
}

TEST_F(ServerTest, RequestsBeyondTheStoreAreRefusedWithIllegalAddress)
{
    start(u32_kinds(10));
    Client c(server->port());
    ASSERT_TRUE(c.connected());
    EXPECT_EQ(c.bits(4, 8).size(), 8u) << "variables 2..9 exist";
    EXPECT_TRUE(c.bits(4, 9).empty());
    EXPECT_EQ(errno, EMBXILADD);
    EXPECT_EQ(c.registers(18, 2).size(), 2u);
    EXPECT_TRUE(c.registers(18, 3).empty());
    EXPECT_EQ(errno, EMBXILADD);
    EXPECT_EQ(modbus_write_register(c.ctx(), 20, 1), -1);
    EXPECT_EQ(errno, EMBXILADD);
    EXPECT_EQ(modbus_write_bit(c.ctx(), 20, 1), -1);
    EXPECT_EQ(errno, EMBXILADD);
}

// A store of 40 000 variables reaches past the protocol's last address, 65 535 (variable 32 767), yet a request
// whose range runs past that address is refused with "illegal data address" and changes nothing; one that ends
// at it is served, at every count up to the protocol's largest.
TEST_F(ServerTest, RequestsPastTheLastAddressAreRefused)
{
    start(u32_kinds(40000));
    Client c(server->port());
    ASSERT_TRUE(c.connected());
    // One request of a stock libmodbus client, by its function code; the number of bits or registers it did.
    struct Case {
        int function;
        int address;
        int count;
    };
    auto request = [&c](const Case &k) {
        std::vector<uint8_t> bits(2000, 1);
        std::vector<uint16_t> regs(125, 7);
        switch (k.function) {
        case 0x01: return modbus_read_bits(c.ctx(), k.address, k.count, bits.data());
        case 0x02: return modbus_read_input_bits(c.ctx(), k.address, k.count, bits.data());
        case 0x03: return modbus_read_registers(c.ctx(), k.address, k.count, regs.data());
        case 0x04: return modbus_read_input_registers(c.ctx(), k.address, k.count, regs.data());
        case 0x05: return modbus_write_bit(c.ctx(), k.address, 1);
        case 0x06: return modbus_write_register(c.ctx(), k.address, 7);
        case 0x0F: return modbus_write_bits(c.ctx(), k.address, k.count, bits.data());
        default: return modbus_write_registers(c.ctx(), k.address, k.count, regs.data());
        }
    };
    auto what = [](const Case &k) {
        return "function " + std::to_string(k.function) + ", " + std::to_string(k.count) + " at " +
               std::to_string(k.address);
    };
    const Case refused[] = {{0x01, 65535, 2}, {0x02, 65535, 2}, {0x03, 65535, 2}, {0x04, 65535, 2},
                            {0x0F, 65535, 2}, {0x10, 65535, 2}, {0x01, 63537, 2000}, {0x02, 63537, 2000},
                            {0x03, 65412, 125}, {0x04, 65412, 125}, {0x0F, 63569, 1968}, {0x10, 65414, 123}};
    for (const Case &k : refused) {
        errno = 0;
        EXPECT_EQ(request(k), -1) << what(k);
        EXPECT_EQ(errno, EMBXILADD) << what(k);
    }
    int touched = 0;
    for (int i = 0; i < 40000; ++i)
        touched += ds.variable_state[i] != VARIABLE_STATE_UNINITIALIZED ? 1 : 0;
    EXPECT_EQ(touched, 0) << "a refused write changed variables";

    const Case served[] = {{0x01, 65535, 1}, {0x02, 65535, 1}, {0x03, 65535, 1}, {0x04, 65535, 1},
                           {0x01, 63536, 2000}, {0x02, 63536, 2000}, {0x03, 65411, 125}, {0x04, 65411, 125},
                           {0x05, 65535, 1}, {0x06, 65535, 1}, {0x0F, 63568, 1968}, {0x10, 65413, 123}};
    for (const Case &k : served)
        EXPECT_EQ(request(k), k.count) << what(k) << ": " << modbus_strerror(errno);
    EXPECT_EQ(ds.getRawValue(32767).getU32(), 7u) << "the last write ended at variable 32767";

    // A count beyond the protocol's largest is the first fault of a request, wherever it starts.
    RawClient raw(server->port());
    ASSERT_TRUE(raw.send({0x03, 0xFF, 0xFF, 0x00, 0x7E}));
    EXPECT_EQ(raw.receive(), (std::vector<uint8_t>{0x12, 0x34, 0x00, 0x00, 0x00, 0x03, 0x01, 0x83, 0x03}));
}

TEST_F(ServerTest, WritesGoThroughSetValue)
{
    std::vector<plc_kind_t> kinds = u32_kinds(6);
    kinds[4] = PLC_BOOL;
    kinds[5] = PLC_I16;
    start(kinds);
    Client c(server->port());
    ASSERT_TRUE(c.connected());

    const uint16_t two[2] = {0x0001, 0x0002};
    ASSERT_EQ(modbus_write_registers(c.ctx(), 6, 2, two), 2);
    EXPECT_EQ(ds.getRawValue(3).getU32(), 131073u);
    EXPECT_EQ(ds.variable_state[3], VARIABLE_STATE_SET);
    EXPECT_TRUE(ds.dirty[3]);

    ASSERT_EQ(modbus_write_register(c.ctx(), 7, 0xBEEF), 1);
    EXPECT_EQ(ds.getRawValue(3).getU32(), 0xBEEFu) << "one register, high half zero";

    const uint16_t three[3] = {5, 0, 9};
    ASSERT_EQ(modbus_write_registers(c.ctx(), 4, 3, three), 3);
    EXPECT_EQ(ds.getRawValue(2).getU32(), 5u);
    EXPECT_EQ(ds.getRawValue(3).getU32(), 9u) << "an odd count writes the last register alone";

    ASSERT_EQ(modbus_write_bit(c.ctx(), 9, 1), 1);
    EXPECT_TRUE(ds.getRawValue(4).getB());
    ASSERT_EQ(modbus_write_bit(c.ctx(), 8, 0), 1);
    EXPECT_FALSE(ds.getRawValue(4).getB());

    const uint8_t coils[2] = {1, 1};
    ASSERT_EQ(modbus_write_bits(c.ctx(), 8, 2, coils), 2);
    EXPECT_TRUE(ds.getRawValue(4).getB());
    EXPECT_EQ(ds.getRawValue(5).getI16(), 1);

    ASSERT_EQ(modbus_write_register(c.ctx(), 10, 0xFFFF), 1);
    EXPECT_EQ(ds.getRawValue(5).getI16(), -1) << "converted into the variable's kind";
}

TEST_F(ServerTest, ClientWritesAreClamped)
{
    fill_heap_store(ds, {});
    VariableDescr vd(PLC_U16);
    vd.index = 0;
    vd.name = "limited";
    vd.min = VariableValue(PLC_U16);
    vd.min.set(uint16_t(10));
    vd.max = VariableValue(PLC_U16);
    vd.max.set(uint16_t(100));
    vd.hasMin = vd.hasMax = true;
    ds.addVariable(vd);
    ds._allocStorage();
    server.reset(new krvtest::ServerThread(ds));
    ASSERT_TRUE(server->waitListening());

    Client c(server->port());
    ASSERT_TRUE(c.connected());
    ASSERT_EQ(modbus_write_register(c.ctx(), 0, 5000), 1);
    EXPECT_EQ(ds.getRawValue(0).getU16(), 100);
    ASSERT_EQ(modbus_write_register(c.ctx(), 0, 1), 1);
    EXPECT_EQ(ds.getRawValue(0).getU16(), 10);
}

TEST_F(ServerTest, MalformedRequestsGetTheStandardExceptions)
{
    start(u32_kinds(4));
    struct Case {
        const char *what;
        std::vector<uint8_t> pdu;
        uint8_t exception;
    };
    const Case cases[] = {
        {"unknown function", {0x2B, 0x0E, 0x01, 0x00}, 1},
        {"read holding 0 registers", {0x03, 0x00, 0x00, 0x00, 0x00}, 3},
        {"read holding 126 registers", {0x03, 0x00, 0x00, 0x00, 0x7E}, 3},
        {"read coils 0 bits", {0x01, 0x00, 0x00, 0x00, 0x00}, 3},
        {"read coils 2001 bits", {0x01, 0x00, 0x00, 0x07, 0xD1}, 3},
        {"single coil value neither 0xFF00 nor 0", {0x05, 0x00, 0x00, 0x12, 0x34}, 3},
        {"write coils byte count too small", {0x0F, 0x00, 0x00, 0x00, 0x09, 0x01, 0xFF}, 3},
        {"write coils 1969 bits", {0x0F, 0x00, 0x00, 0x07, 0xB1, 0x01, 0xFF}, 3},
        {"write registers byte count mismatch", {0x10, 0x00, 0x00, 0x00, 0x02, 0x02, 0x00, 0x01}, 3},
        {"write registers 124 registers", {0x10, 0x00, 0x00, 0x00, 0x7C, 0x02, 0x00, 0x01}, 3},
        {"read holding beyond the store", {0x03, 0x00, 0x08, 0x00, 0x01}, 2},
        {"read coils at 65534", {0x01, 0xFF, 0xFE, 0x00, 0x01}, 2},
    };
    for (const Case &c : cases) {
        RawClient raw(server->port());
        ASSERT_TRUE(raw.connected());
        ASSERT_TRUE(raw.send(c.pdu, 0xABCD)) << c.what;
        std::vector<uint8_t> rsp = raw.receive();
        ASSERT_EQ(rsp.size(), 9u) << c.what;
        EXPECT_EQ(rsp[0], 0xAB) << c.what << ": transaction id echoed";
        EXPECT_EQ(rsp[1], 0xCD) << c.what;
        EXPECT_EQ(rsp[6], 1) << c.what << ": unit id echoed";
        EXPECT_EQ(rsp[7], c.pdu[0] | 0x80) << c.what;
        EXPECT_EQ(rsp[8], c.exception) << c.what;
    }
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(ds.variable_state[i], VARIABLE_STATE_UNINITIALIZED) << "nothing was written";
}

TEST_F(ServerTest, ACallbackThatThrowsAnswersServerFailure)
{
    fill_heap_store(ds, {});
    VariableDescr vd(PLC_U32);
    vd.index = 0;
    vd.name = "guarded";
    vd.setter = [](const DataStore &, const VariableDescr &, VariableValue &, VariableValue &) {
        throw std::runtime_error("refused by the setter");
    };
    vd.hasTransformer = true;
    ds.addVariable(vd);
    ds._allocStorage();
    server.reset(new krvtest::ServerThread(ds));
    ASSERT_TRUE(server->waitListening());

    Client c(server->port());
    ASSERT_TRUE(c.connected());
    EXPECT_EQ(modbus_write_register(c.ctx(), 0, 7), -1);
    EXPECT_EQ(errno, EMBXSFAIL);
    EXPECT_EQ(c.registers(0, 2).size(), 2u) << "the server goes on";
}

TEST_F(ServerTest, ClientsLeavingMidRequestDoNotStopTheOthers)
{
    start(u32_kinds(4));
    ds.setValue(1, uint32_t(77));
    Client stay(server->port());
    ASSERT_TRUE(stay.connected());
    {
        RawClient half(server->port());
        ASSERT_TRUE(half.sendBytes({0x00, 0x01, 0x00, 0x00, 0x00, 0x06, 0x01, 0x03}));   // cut after the function
    }
    for (int i = 0; i < 20; ++i) {
        RawClient gone(server->port());
        ASSERT_TRUE(gone.send({0x03, 0x00, 0x00, 0x00, 0x7D}));
        gone.close();   // before the reply: a send on a closed socket must not raise SIGPIPE
    }
    Client other(server->port());
    ASSERT_TRUE(other.connected());
    EXPECT_EQ(other.registers(2, 2), (std::vector<uint16_t>{77, 0}));
    EXPECT_EQ(stay.registers(2, 2), (std::vector<uint16_t>{77, 0}));
}

// A client that queues reads and never reads its replies (a small receive window) is disconnected once a
// reply cannot go out within the bound; a normal client beside it gets every reply in bounded time.
TEST_F(ServerTest, ClientNotReadingItsRepliesIsDroppedAndTheOthersServed)
{
    DataStoreModbusServer::Limits limits;
    limits.replyTimeoutMs = 200;
    start(u32_kinds(100), limits);
    testing::internal::CaptureStderr();
    Poller normal(server->port());
    RawClient greedy(server->port(), 4096);
    ASSERT_TRUE(greedy.connected());
    // 125 registers: 259-byte replies, far more of them (10 MB) than the windows and the buffers between hold
    // (the send buffer of a socket grows to 4 MB at most).
    greedy.sendUnread({0, 1, 0, 0, 0, 6, 1, 0x03, 0x00, 0x00, 0x00, 0x7D}, 40000, 3000);
    EXPECT_TRUE(greedy.hungUp(3000)) << "the client that does not read stays connected";
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    normal.stop();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("not sent (Connection timed out)"), std::string::npos) << err;
    EXPECT_EQ(normal.failures(), 0);
    EXPECT_GT(normal.reads(), 10);
    EXPECT_LT(normal.slowestMs(), 1000) << "a reply waited for the client that does not read";
}

// A client sending a request one byte every 250 ms, and twenty that sent half a header and stopped, delay
// nobody: the others are answered at once; each unfinished request is dropped with its connection at the
// bound. A server that waited for a request to arrive whole would keep a reply waiting for as long as the bound at
// least, which the slowest reply must stay below.
TEST_F(ServerTest, SlowAndHalfSentRequestsHoldNobody)
{
    DataStoreModbusServer::Limits limits;
    limits.frameTimeoutMs = 2000;
    start(u32_kinds(10), limits);
    ds.setValue(1, uint32_t(77));
    testing::internal::CaptureStderr();
    std::vector<std::unique_ptr<RawClient>> halves;
    for (int k = 0; k < 20; ++k) {
        halves.emplace_back(new RawClient(server->port()));
        ASSERT_TRUE(halves.back()->sendBytes({0x00, uint8_t(k), 0x00, 0x00}));
    }
    Poller normal(server->port());
    RawClient dribbler(server->port());
    const std::vector<uint8_t> request = {0, 9, 0, 0, 0, 6, 1, 0x03, 0x00, 0x02, 0x00, 0x02};
    bool dropped = false;
    for (size_t k = 0; k < request.size() && !dropped; ++k) {
        dribbler.sendBytes({request[k]});
        dropped = dribbler.closedByServer(250);
    }
    EXPECT_TRUE(dropped || dribbler.closedByServer(1000)) << "the dribbling client was never dropped";
    for (auto &half : halves)
        EXPECT_TRUE(half->closedByServer(1000)) << "a half-sent header kept its connection";
    normal.stop();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("incomplete after 2000 ms"), std::string::npos) << err;
    EXPECT_EQ(normal.failures(), 0);
    EXPECT_GT(normal.reads(), 10);
    EXPECT_LT(normal.slowestMs(), limits.frameTimeoutMs) << "a reply waited for a slow client";

    // A request that arrives whole in pieces within the bound is answered.
    RawClient pieces(server->port());
    ASSERT_TRUE(pieces.sendBytes({0x12, 0x34, 0x00, 0x00, 0x00, 0x06}));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(pieces.sendBytes({0x01, 0x03, 0x00}));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(pieces.sendBytes({0x02, 0x00, 0x02}));
    const std::vector<uint8_t> rsp = pieces.receive();
    ASSERT_EQ(rsp.size(), 13u);
    EXPECT_EQ(rsp[10], 77);
}

// Idle connections beyond the cap never lock the others out: with no idle bound, each new client takes the
// place of the connection that never sent a request and is silent the longest, and a client that keeps asking
// is never the one, however long it is kept from asking (a loaded machine).
TEST_F(ServerTest, IdleConnectionsMakeRoomForNewClients)
{
    DataStoreModbusServer::Limits limits;
    limits.maxClients = 8;
    limits.idleTimeoutMs = 0;
    start(u32_kinds(10), limits);
    ds.setValue(1, uint32_t(5));
    testing::internal::CaptureStderr();
    Poller active(server->port());
    // A connection that has not asked yet is one that never sent a request: it may go, as any other.
    ASSERT_TRUE(krvtest::wait_until([&] { return active.reads() > 0 || active.failures() > 0; }));
    std::vector<std::unique_ptr<RawClient>> idle;
    for (int k = 0; k < 30; ++k) {
        idle.emplace_back(new RawClient(server->port()));
        ASSERT_TRUE(idle.back()->connected());
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    Client late(server->port());
    ASSERT_TRUE(late.connected());
    EXPECT_EQ(late.registers(2, 2), (std::vector<uint16_t>{5, 0}));
    active.stop();
    int closed = 0;
    for (auto &c : idle)
        closed += c->closedByServer(50) ? 1 : 0;
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_GE(closed, 30 - 8 + 1) << "the cap leaves room for the active and the late client";
    EXPECT_EQ(active.failures(), 0) << "the client that keeps asking was closed";
    EXPECT_NE(err.find("(no request, silent for "), std::string::npos) << err;
    EXPECT_NE(err.find(" for a new one from 127.0.0.1:"), std::string::npos) << err;
}

TEST_F(ServerTest, RandomFramesOverTheNetworkLeaveTheServerServing)
{
    start(u32_kinds(50));
    std::mt19937 rng(12345);
    for (int round = 0; round < 200; ++round) {
        RawClient raw(server->port());
        ASSERT_TRUE(raw.connected());
        std::vector<uint8_t> pdu(1 + rng() % 20);
        for (uint8_t &b : pdu)
            b = static_cast<uint8_t>(rng());
        if (round % 2 == 0)
            pdu[0] = static_cast<uint8_t>(1 + rng() % 16);
        raw.send(pdu, static_cast<uint16_t>(round));
    }
    Client c(server->port());
    ASSERT_TRUE(c.connected());
    EXPECT_EQ(c.registers(0, 2).size(), 2u);
}

TEST_F(ServerTest, SocketsBeyondTheSelectSetAreRefused)
{
    rlimit lim;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &lim), 0);
    const rlim_t wanted = FD_SETSIZE + 64;
    if (lim.rlim_max < wanted)
        GTEST_SKIP() << "descriptor limit too low to reach FD_SETSIZE";
    const rlimit saved = lim;
    lim.rlim_cur = wanted;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lim), 0);

    start(u32_kinds(4));
    ds.setValue(1, uint32_t(5));
    // A request answered means the server has read the end of the connection that found it listening, which came
    // first, and closed its socket: no descriptor the server holds is freed while the others are filled.
    Client first(server->port());
    ASSERT_TRUE(first.connected());
    ASSERT_EQ(first.registers(2, 2), (std::vector<uint16_t>{5, 0}));
    // Fill every descriptor below FD_SETSIZE, so the server's next accepted socket lies beyond it.
    std::vector<int> fillers;
    int fd = dup(0);
    for (; fd >= 0 && fd < FD_SETSIZE; fd = dup(0))
        fillers.push_back(fd);
    if (fd >= 0)
        close(fd);
    testing::internal::CaptureStderr();
    {
        RawClient far(server->port());
        ASSERT_TRUE(far.connected());
        far.send({0x03, 0x00, 0x00, 0x00, 0x02});
        EXPECT_TRUE(far.receive().empty()) << "the connection is closed, not served";
    }
    for (int fd : fillers)
        close(fd);
    Client near(server->port());
    ASSERT_TRUE(near.connected());
    EXPECT_EQ(near.registers(2, 2), (std::vector<uint16_t>{5, 0})) << "the server goes on";
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("at or above FD_SETSIZE"), std::string::npos) << err;
    setrlimit(RLIMIT_NOFILE, &saved);
}

// ---- replies frame for frame those of a stock libmodbus server holding the same bits and registers

// How a store is laid out and filled, and the request sent to it.
struct SameReplyCase {
    const char *name;
    std::vector<plc_kind_t> kinds;
    std::function<void(DataStore &)> fill;
    uint8_t function;   // read coils, discrete inputs, holding or input registers
    int address;
    int count;
};

std::ostream &operator<<(std::ostream &os, const SameReplyCase &c) { return os << c.name; }

// n kinds repeating the pattern, so that runs of booleans sit beside other kinds.
std::vector<plc_kind_t> repeated(std::vector<plc_kind_t> pattern, size_t n)
{
    std::vector<plc_kind_t> kinds;
    for (size_t i = 0; i < n; ++i)
        kinds.push_back(pattern[i % pattern.size()]);
    return kinds;
}

// n booleans but for one variable of another kind.
std::vector<plc_kind_t> booleans_but(size_t n, size_t at, plc_kind_t other)
{
    std::vector<plc_kind_t> kinds(n, PLC_BOOL);
    kinds[at] = other;
    return kinds;
}

void fill_pattern(DataStore &ds)
{
    std::mt19937 rng(7);
    for (int i = 0; i < static_cast<int>(ds.getNVariables()); ++i) {
        switch (ds.getDescription(i).kind) {
        case PLC_BOOL: ds.setValue(i, rng() % 3 == 0); break;
        case PLC_FLOAT: ds.setValue(i, plc_float_t(rng() % 4 == 0 ? 0.0f : (rng() % 2 ? 0.5f : -70000.75f))); break;
        case PLC_STRING: ds.setValue(i, std::string(rng() % 2 ? "true" : "no")); break;
        default: ds.setValue(i, rng() % 4 == 0 ? uint32_t(0) : uint32_t(rng())); break;
        }
    }
}

// Booleans whose stored byte is neither 0 nor 1, with other bytes in the payload: a backing file may
// hold any record, and only the boolean's byte counts.
void fill_raw_booleans(DataStore &ds)
{
    static const uint32_t bytes[] = {0x00, 0x01, 0x02, 0x80, 0xFF, 0x00};
    std::mt19937 rng(11);
    for (int i = 0; i < static_cast<int>(ds.getNVariables()); ++i) {
        const uint32_t payload = (rng() & 0xFFFFFF00u) | bytes[rng() % 6];
        std::memcpy(reinterpret_cast<char *>(&ds.data[i]) + 4, &payload, sizeof(payload));
    }
}

// Doubles every third variable on the way out: register reads take the getter, coil reads do not.
void fill_with_getters(DataStore &ds)
{
    fill_pattern(ds);
    for (int i = 0; i < static_cast<int>(ds.getNVariables()); i += 3)
        ds.getDescription(i).getter = [](const DataStore &, const VariableDescr &, VariableValue &in,
                                         VariableValue &out) { out.set(static_cast<uint32_t>(in.asU32() * 2u + 1u)); };
}

class ServerSameReplies : public ServerTest, public ::testing::WithParamInterface<SameReplyCase> {};

TEST_P(ServerSameReplies, AsAStockServerHoldingTheSameData)
{
    const SameReplyCase &c = GetParam();
    start(c.kinds);
    c.fill(ds);
    const bool bits = c.function == 0x01 || c.function == 0x02;
    const int first = c.address / 2;

    // The stock tables hold at the request's addresses what the register map says they show.
    krvtest::PlcServer stock(4100, 4100, 4100, 4100);
    stock.withMapping([&](modbus_mapping_t &m) {
        if (bits) {
            for (int k = 0; k < c.count; ++k) {
                const bool b = ds.getRawValueAsBool(first + k);
                (c.function == 0x01 ? m.tab_bits : m.tab_input_bits)[c.address + k] = b ? 1 : 0;
            }
        } else {
            uint16_t *tab = c.function == 0x03 ? m.tab_registers : m.tab_input_registers;
            for (int k = 0; k < c.count; ++k) {
                const uint32_t v = ds.getValue(first + k / 2).asU32();
                tab[c.address + k] = static_cast<uint16_t>(k % 2 == 0 ? v : v >> 16);
            }
        }
    });

    const std::vector<uint8_t> request = {c.function, uint8_t(c.address >> 8), uint8_t(c.address),
                                          uint8_t(c.count >> 8), uint8_t(c.count)};
    RawClient ours(server->port());
    RawClient theirs(stock.port());
    ASSERT_TRUE(ours.connected() && theirs.connected());
    ASSERT_TRUE(ours.send(request, 0x0102));
    ASSERT_TRUE(theirs.send(request, 0x0102));
    const std::vector<uint8_t> got = ours.receive();
    const std::vector<uint8_t> expected = theirs.receive();
    ASSERT_GT(expected.size(), 9u) << "the stock server answered with data";
    EXPECT_EQ(got, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Server, ServerSameReplies,
    ::testing::Values(
        SameReplyCase{"CoilsOfABooleanRun", std::vector<plc_kind_t>(2000, PLC_BOOL), fill_pattern, 0x01, 0, 2000},
        SameReplyCase{"DiscreteInputsFromAnOddVariableWithAPartByte", std::vector<plc_kind_t>(61, PLC_BOOL),
                      fill_pattern, 0x02, 7, 53},
        SameReplyCase{"CoilsOfBooleansStoredAsAnyByte", std::vector<plc_kind_t>(64, PLC_BOOL), fill_raw_booleans, 0x01,
                      0, 64},
        SameReplyCase{"CoilsOfMixedKinds",
                      repeated({PLC_BOOL, PLC_BOOL, PLC_U16, PLC_BOOL, PLC_FLOAT, PLC_I8, PLC_BOOL, PLC_STRING, PLC_U32},
                               300),
                      fill_pattern, 0x01, 4, 290},
        SameReplyCase{"CoilsOfBooleansAroundAnotherKind", booleans_but(100, 3, PLC_I32), fill_pattern, 0x01, 0, 100},
        SameReplyCase{"HoldingRegistersOfEveryKind",
                      repeated({PLC_U32, PLC_I32, PLC_U16, PLC_I16, PLC_U8, PLC_I8, PLC_BOOL, PLC_FLOAT, PLC_STRING}, 70),
                      fill_pattern, 0x03, 0, 124},
        SameReplyCase{"InputRegistersFromAnOddAddressWithAnOddCount",
                      repeated({PLC_I16, PLC_U32, PLC_FLOAT}, 80), fill_pattern, 0x04, 9, 125},
        SameReplyCase{"RegistersThroughGetters", repeated({PLC_U32, PLC_I16, PLC_U16}, 70), fill_with_getters, 0x03,
                      2, 121},
        SameReplyCase{"CoilsIgnoreGetters", std::vector<plc_kind_t>(40, PLC_BOOL), fill_with_getters, 0x01, 0, 40}),
    [](const ::testing::TestParamInfo<SameReplyCase> &info) { return std::string(info.param.name); });

// ---- takes a byte stream apart as a stock libmodbus server does

// Everything the peer sends until it has been quiet for quietMs or closes; closed tells which.
std::vector<uint8_t> everything_sent(int fd, int quietMs, bool &closed)
{
    std::vector<uint8_t> got;
    closed = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, quietMs) != 1)
            break;
        uint8_t buf[4096];
        const ssize_t r = recv(fd, buf, sizeof(buf), MSG_DONTWAIT);
        if (r <= 0) {
            closed = r == 0 || (errno != EAGAIN && errno != EINTR);
            if (closed)
                break;
            continue;
        }
        got.insert(got.end(), buf, buf + r);
    }
    return got;
}

std::vector<uint8_t> mbap(uint16_t tid, uint16_t length, uint8_t unit, std::vector<uint8_t> pdu)
{
    pdu.insert(pdu.begin(), {uint8_t(tid >> 8), uint8_t(tid), 0, 0, uint8_t(length >> 8), uint8_t(length), unit});
    return pdu;
}

// Requests whose MBAP length says more or less than their function needs, writes of the zeros both servers hold,
// another unit, then one request longer than any frame, sent in one piece: each request is as long as its MBAP
// length says. The well-formed ones get the replies a stock server gives them, byte for byte (one with bytes beyond
// its fields the reply its fields ask for); one too short for its function gets "illegal data value"; the one
// beyond a frame ends the connection, and what follows it is never answered.
TEST_F(ServerTest, RequestStreamIsTakenApartByTheMbapLengths)
{
    start(std::vector<plc_kind_t>(64, PLC_U32));
    krvtest::PlcServer stock(4100, 4100, 4100, 4100);
    RawClient theirs(stock.port());
    ASSERT_TRUE(theirs.connected());
    auto stockReply = [&theirs](const std::vector<uint8_t> &request) {
        return theirs.sendBytes(request) ? theirs.receive() : std::vector<uint8_t>();
    };

    std::vector<uint8_t> stream;
    std::vector<uint8_t> expected;
    auto add = [&](const std::vector<uint8_t> &request, const std::vector<uint8_t> &reply) {
        stream.insert(stream.end(), request.begin(), request.end());
        expected.insert(expected.end(), reply.begin(), reply.end());
    };
    auto asStockAnswers = [&](const std::vector<uint8_t> &request) {
        const std::vector<uint8_t> reply = stockReply(request);
        ASSERT_GT(reply.size(), 8u) << "the stock server did not answer";
        add(request, reply);
    };
    asStockAnswers(mbap(1, 6, 1, {0x03, 0x00, 0x00, 0x00, 0x04}));                     // as it should be
    std::vector<uint8_t> longer = mbap(2, 40, 1, {0x03, 0x00, 0x02, 0x00, 0x02});      // length says more
    longer.resize(6 + 40, 0xEE);
    add(longer, stockReply(mbap(2, 6, 1, {0x03, 0x00, 0x02, 0x00, 0x02})));
    add(mbap(3, 2, 1, {0x04}), mbap(3, 3, 1, {0x84, 0x03}));                            // length says less
    asStockAnswers(mbap(6, 11, 1, {0x10, 0x00, 0x04, 0x00, 0x02, 0x04, 0, 0, 0, 0}));   // zeros written
    asStockAnswers(mbap(7, 6, 1, {0x01, 0x00, 0x00, 0x00, 0x0B}));
    asStockAnswers(mbap(8, 6, 7, {0x03, 0x00, 0x04, 0x00, 0x02}));                     // another unit
    asStockAnswers(mbap(10, 6, 1, {0x05, 0x00, 0x00, 0x00, 0x00}));
    asStockAnswers(mbap(9, 9, 1, {0x0F, 0x00, 0x00, 0x00, 0x0A, 0x02, 0x00, 0x00}));   // zeros written
    add(mbap(11, 255, 1, {0x10, 0x00, 0x00, 0x00, 0x7D, 0xFA}), {});                    // 261 bytes: beyond a frame
    add(std::vector<uint8_t>(250, 0), {});
    add(mbap(12, 6, 1, {0x03, 0x00, 0x00, 0x00, 0x01}), {});                           // never answered

    RawClient ours(server->port());
    ASSERT_TRUE(ours.connected());
    testing::internal::CaptureStderr();
    ASSERT_TRUE(ours.sendBytes(stream));
    bool oursClosed = false;
    const std::vector<uint8_t> got = everything_sent(ours.fd(), 500, oursClosed);
    const std::string err = testing::internal::GetCapturedStderr();
    auto hex = [](const std::vector<uint8_t> &b) {
        std::string t;
        char x[4];
        for (uint8_t c : b) {
            std::snprintf(x, sizeof(x), "%02x ", c);
            t += x;
        }
        return t;
    };
    EXPECT_EQ(hex(got), hex(expected));
    EXPECT_TRUE(oursClosed) << "the request beyond a frame did not end the connection";
    EXPECT_NE(err.find("announces a length that no request has"), std::string::npos) << err;
}

TEST(ServerLifecycle, AFailedListenEndsRunWithAnError)
{
    DataStore ds;
    fill_heap_store(ds, u32_kinds(2));
    // An address this host does not own: the listen fails.
    DataStoreModbusServer server(&ds, "192.0.2.1", 1502, false);
    ASSERT_TRUE(server.initialize());
    testing::internal::CaptureStderr();
    server.run();   // must return instead of selecting on -1
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("can't listen on 192.0.2.1:1502"), std::string::npos) << err;
}

// The socket of this process that listens on port, or -1.
int listening_socket(int port)
{
    for (int fd = 0; fd < FD_SETSIZE; ++fd) {
        int accepting = 0;
        socklen_t len = sizeof(accepting);
        sockaddr_in addr;
        socklen_t addrLen = sizeof(addr);
        if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &accepting, &len) == 0 && accepting &&
            getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &addrLen) == 0 && addr.sin_family == AF_INET &&
            ntohs(addr.sin_port) == port)
            return fd;
    }
    return -1;
}

// A signal ending the socket wait stops a server as stop() does: run() ends without a failure line, and the
// clients' connections end with it: each peer sees the end of the stream, one that has just been answered as
// well as one whose request is still arriving, while the server object lives on.
TEST(ServerLifecycle, AStopByASignalIsNoFailureAndEndsEveryConnection)
{
    DataStore ds;
    fill_heap_store(ds, u32_kinds(2));
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    {
        krvtest::ServerThread server(ds);
        ASSERT_TRUE(server.waitListening());
        Client c(server.port());
        ASSERT_TRUE(c.connected());
        EXPECT_EQ(c.registers(0, 2).size(), 2u);
        RawClient answered(server.port());
        ASSERT_TRUE(answered.send({0x03, 0x00, 0x00, 0x00, 0x02}));
        ASSERT_EQ(answered.receive().size(), 13u);
        RawClient halfway(server.port());
        ASSERT_TRUE(halfway.sendBytes({0x00, 0x01, 0x00, 0x00, 0x00, 0x06, 0x01}));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ASSERT_TRUE(server.stopBySignal());
        EXPECT_TRUE(answered.closedByServer(1000)) << "an answered client's connection stayed open";
        EXPECT_TRUE(halfway.closedByServer(1000)) << "a connection with a request arriving stayed open";
    }
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("select() failure"), std::string::npos) << err;
    EXPECT_NE(out.find("modbus server exiting..."), std::string::npos) << out;
}

// Any other failure of the wait still ends run() with its line: here the listening socket is closed
// under the server, from inside a client's write (the variable's setter runs on the server's thread).
TEST(ServerLifecycle, AFailedWaitKeepsItsFailureLine)
{
    DataStore ds;
    ds.backingStore(false);
    std::atomic<int> serverPort{0};
    VariableDescr vd(PLC_U32);
    vd.index = 0;
    vd.name = "trap";
    vd.setter = [&serverPort](const DataStore &, const VariableDescr &, VariableValue &, VariableValue &) {
        const int fd = listening_socket(serverPort);
        if (fd >= 0)
            close(fd);
    };
    ds.addVariable(vd);
    ds._allocStorage();

    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    {
        krvtest::ServerThread server(ds);
        serverPort = server.port();
        ASSERT_TRUE(server.waitListening());
        Client c(server.port());
        ASSERT_TRUE(c.connected());
        EXPECT_EQ(modbus_write_register(c.ctx(), 0, 7), 1);
        ASSERT_TRUE(server.stop());
    }
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Server select() failure.: " + std::string(strerror(EBADF))), std::string::npos) << err;
    EXPECT_NE(out.find("modbus server exiting..."), std::string::npos) << out;
}

// The reply layer alone, on a socket pair: random requests must never write outside a buffer
// (checked by the sanitizers) and every answer must be a well-formed frame.
TEST(ModbusReplyDynamic, RandomRequestsGiveWellFormedFrames)
{
    DataStore ds;
    fill_heap_store(ds, u32_kinds(300));
    DataStoreModbusServer server(&ds, "127.0.0.1", 0, false);
    ASSERT_TRUE(server.initialize());

    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    modbus_t *ctx = modbus_new_tcp("127.0.0.1", 0);
    modbus_set_socket(ctx, sv[0]);
    krv_modbus_mapping_dynamic_t *map = krv_modbus_mapping_dynamic_new();
    map->check_address = ds_modbus_check_address;
    map->read_coils = map->read_discrete_inputs = ds_modbus_read_bits;
    map->read_holding_registers = map->read_input_registers = ds_modbus_read_words;
    map->write_single_coil = ds_modbus_write_bit;
    map->write_single_register = ds_modbus_write_word;
    map->write_multiple_coils = ds_modbus_write_bits;
    map->write_multiple_registers = ds_modbus_write_words;
    map->userdata = &ds;

    std::mt19937 rng(4242);
    const uint8_t functions[] = {1, 2, 3, 4, 5, 6, 15, 16, 0, 7, 0x17, 0x2B, 0x81};
    uint8_t req[MODBUS_TCP_MAX_ADU_LENGTH];
    uint8_t rsp[MODBUS_TCP_MAX_ADU_LENGTH + 16];
    for (int i = 0; i < 20000; ++i) {
        int len = 7 + 1 + static_cast<int>(rng() % 30);
        if (i % 7 == 0)
            len = 8 + static_cast<int>(rng() % (MODBUS_TCP_MAX_ADU_LENGTH - 8));
        for (int k = 0; k < len; ++k)
            req[k] = static_cast<uint8_t>(rng());
        req[7] = functions[rng() % sizeof(functions)];
        if (i % 3 == 0) {   // plausible addresses and counts reach the callbacks more often
            req[8] = 0;
            req[9] = static_cast<uint8_t>(rng() % 64);
            req[10] = 0;
            req[11] = static_cast<uint8_t>(rng() % 130);
        }
        int sent = krv_modbus_reply_dynamic(ctx, req, len, map);
        ASSERT_GT(sent, 0) << "iteration " << i << ": " << strerror(errno);
        ssize_t got = recv(sv[1], rsp, sizeof(rsp), 0);
        ASSERT_EQ(got, sent);
        ASSERT_GE(got, 9);
        EXPECT_EQ(rsp[0], req[0]);
        EXPECT_EQ(rsp[1], req[1]);
        EXPECT_EQ(size_t((rsp[4] << 8) | rsp[5]), size_t(got - 6)) << "MBAP length";
        EXPECT_EQ(rsp[7] & 0x7F, req[7] & 0x7F);
    }
    krv_modbus_mapping_dynamic_free(map);
    modbus_set_socket(ctx, -1);
    modbus_free(ctx);
    close(sv[0]);
    close(sv[1]);
}
