// How the Modbus/TCP server cuts a byte stream into requests: each request is as long as its MBAP header says,
// whatever its function, so that requests the server does not support leave the connection in step and no
// byte of one request is ever read as part of the next.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <modbus/modbus.h>

#include "engine.h"
#include "heap_store.h"
#include "python_peer.h"
#include "raw_client.h"
#include "served_store.h"
#include "server_thread.h"

using namespace KRV;
using krvtest::RawClient;

namespace {

using krvtest::POLLED_ADDRESS;
using krvtest::POLLED_VALUE;

std::vector<uint8_t> mbap(uint16_t tid, std::vector<uint8_t> pdu)
{
    const size_t length = pdu.size() + 1;
    pdu.insert(pdu.begin(), {uint8_t(tid >> 8), uint8_t(tid), 0, 0, uint8_t(length >> 8), uint8_t(length), 1});
    return pdu;
}

void append(std::vector<uint8_t> &stream, const std::vector<uint8_t> &frame)
{
    stream.insert(stream.end(), frame.begin(), frame.end());
}

// The reply to a read of the two registers of variable 1.
std::vector<uint8_t> polled_reply(uint16_t tid)
{
    return mbap(tid, {0x03, 0x04, 0x00, uint8_t(POLLED_VALUE), 0x00, 0x00});
}

std::vector<uint8_t> polled_read(uint16_t tid)
{
    return mbap(tid, {0x03, 0x00, uint8_t(POLLED_ADDRESS), 0x00, 0x02});
}

class ServerFraming : public ::testing::Test {
protected:
    void start(size_t variables = 300)
    {
        krvtest::fill_heap_store(ds, std::vector<plc_kind_t>(variables, PLC_U32));
        for (int i = 0; i < static_cast<int>(variables); ++i)
            ds.setValue(i, uint32_t(i));
        ds.setValue(1, uint32_t(POLLED_VALUE));
        for (size_t i = 0; i < variables; ++i)
            ds.variable_state[i] = VARIABLE_STATE_UNINITIALIZED;
        server.reset(new krvtest::ServerThread(ds));
        ASSERT_TRUE(server->waitListening());
    }
    void TearDown() override
    {
        if (server) {
            EXPECT_TRUE(server->stop());
        }
    }
    // Every value and state as it stands.
    std::vector<uint64_t> snapshot() const
    {
        std::vector<uint64_t> all;
        for (int i = 0; i < static_cast<int>(ds.getNVariables()); ++i)
            all.push_back(uint64_t(ds.getRawValue(i).asU32()) << 8 | uint64_t(ds.variable_state[i]));
        return all;
    }

    DataStore ds;
    std::unique_ptr<krvtest::ServerThread> server;
};

// ---- requests of functions the server does not support, each with the payload its function has

struct UnsupportedCase {
    const char *name;
    std::vector<uint8_t> pdu;
};

std::ostream &operator<<(std::ostream &os, const UnsupportedCase &c) { return os << c.name; }

const UnsupportedCase UNSUPPORTED[] = {
    {"Diagnostics", {0x08, 0x00, 0x00, 0x12, 0x34}},
    {"ReadFileRecord", {0x14, 0x07, 0x06, 0x00, 0x04, 0x00, 0x01, 0x00, 0x02}},
    {"WriteFileRecord", {0x15, 0x09, 0x06, 0x00, 0x04, 0x00, 0x07, 0x00, 0x01, 0x12, 0x34}},
    {"ReadFifoQueue", {0x18, 0x00, 0x28}},
    {"ReadDeviceIdentification", {0x2B, 0x0E, 0x01, 0x00}},
};

class UnsupportedFunction : public ServerFraming, public ::testing::WithParamInterface<UnsupportedCase> {};

// Sent in one piece with an ordinary read behind it: the first gets "illegal function", the read its registers,
// and nothing in the store changes (a read of register 0x0028 behind a FIFO request once became a write).
TEST_P(UnsupportedFunction, GetsIllegalFunctionAndTheNextRequestIsAnswered)
{
    const UnsupportedCase &c = GetParam();
    start();
    const std::vector<uint64_t> before = snapshot();
    RawClient raw(server->port());
    ASSERT_TRUE(raw.connected());
    std::vector<uint8_t> stream = mbap(0x0101, c.pdu);
    append(stream, polled_read(0x0102));
    append(stream, mbap(0x0103, {0x03, 0x00, 0x28, 0x00, 0x02}));
    ASSERT_TRUE(raw.sendBytes(stream));
    EXPECT_EQ(raw.receive(), mbap(0x0101, {uint8_t(c.pdu[0] | 0x80), 0x01}));
    EXPECT_EQ(raw.receive(), polled_reply(0x0102));
    EXPECT_EQ(raw.receive(), mbap(0x0103, {0x03, 0x04, 0x00, 20, 0x00, 0x00}));
    EXPECT_EQ(snapshot(), before) << "a request without a write changed the store";
}

INSTANTIATE_TEST_SUITE_P(Server, UnsupportedFunction, ::testing::ValuesIn(UNSUPPORTED),
                         [](const ::testing::TestParamInfo<UnsupportedCase> &info) { return std::string(info.param.name); });

// A stock libmodbus master that reads the device identification each time it connects, then polls.
TEST_F(ServerFraming, AMasterAskingForTheDeviceIdentificationAtEachConnectIsAnswered)
{
    start();
    int answered = 0;
    const int ROUNDS = 10;
    for (int round = 0; round < ROUNDS; ++round) {
        modbus_t *ctx = modbus_new_tcp("127.0.0.1", server->port());
        modbus_set_response_timeout(ctx, 2, 0);
        ASSERT_EQ(modbus_connect(ctx), 0);
        const uint8_t identify[] = {0x01, 0x2B, 0x0E, 0x01, 0x00};
        uint8_t rsp[MODBUS_TCP_MAX_ADU_LENGTH];
        ASSERT_GT(modbus_send_raw_request(ctx, identify, sizeof(identify)), 0);
        ASSERT_EQ(modbus_receive_confirmation(ctx, rsp), 9);
        EXPECT_EQ(rsp[7], 0xAB);
        EXPECT_EQ(rsp[8], MODBUS_EXCEPTION_ILLEGAL_FUNCTION);
        uint16_t regs[2] = {0, 0};
        if (modbus_read_registers(ctx, POLLED_ADDRESS, 2, regs) == 2 && regs[0] == POLLED_VALUE)
            ++answered;
        modbus_close(ctx);
        modbus_free(ctx);
    }
    EXPECT_EQ(answered, ROUNDS);
}

// pymodbus asks for what it knows, the server answers "illegal function", and its next read is served.
TEST_F(ServerFraming, APymodbusClientReadsOnAfterAnUnsupportedRequest)
{
    const std::string python = krvtest::python_with_module("pymodbus.client");
    if (python.empty())
        GTEST_SKIP() << "python3-pymodbus is not installed";
    start();
    const std::string script = R"(
import sys
from pymodbus.client import ModbusTcpClient
from pymodbus.mei_message import ReadDeviceInformationRequest
from pymodbus.file_message import ReadFifoQueueRequest
c = ModbusTcpClient("127.0.0.1", port=int(sys.argv[1]), timeout=2, retries=0)
if not c.connect():
    print("no connection")
    sys.exit(1)
for function, ask in ((0x2B, lambda: c.execute(ReadDeviceInformationRequest(read_code=1, object_id=0, slave=1))),
                      (0x18, lambda: c.execute(ReadFifoQueueRequest(address=0x28, slave=1))),
                      (0x08, lambda: c.diag_query_data(0x1234, slave=1))):
    first = ask()
    second = c.read_holding_registers(2, 2, slave=1)
    print(function, getattr(first, "exception_code", None), getattr(second, "registers", None))
c.close()
)";
    std::string out;
    EXPECT_EQ(krvtest::run_python(python, script, {std::to_string(server->port())}, out), 0) << out;
    EXPECT_EQ(out, "43 1 [77, 0]\n24 1 [77, 0]\n8 1 [77, 0]\n");
}

// ---- no sequence of requests without a write changes a value

// Random requests of every function but the writes (the supported ones and those that write elsewhere: mask
// write, read/write, write file record), with random payloads of every length a frame holds, sent in one burst cut
// at random points: each gets a reply, and the store is as it was.
TEST_F(ServerFraming, RequestsWithoutAWriteNeverChangeAValue)
{
    start();
    const std::vector<uint64_t> before = snapshot();
    std::mt19937 rng(2718);
    const uint8_t WRITES[] = {0x05, 0x06, 0x0F, 0x10, 0x15, 0x16, 0x17};
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        std::vector<uint8_t> stream;
        const int REQUESTS = 100;
        for (int k = 0; k < REQUESTS; ++k) {
            uint8_t function;
            do
                function = static_cast<uint8_t>(1 + rng() % 0x7F);
            while (std::find(std::begin(WRITES), std::end(WRITES), function) != std::end(WRITES));
            std::vector<uint8_t> pdu(1 + rng() % (k % 10 == 0 ? 253 : 12));
            for (uint8_t &b : pdu)
                b = static_cast<uint8_t>(rng());
            pdu[0] = function;
            if (k % 3 == 0)
                pdu[0] = static_cast<uint8_t>(1 + rng() % 4);   // reads with random fields
            append(stream, mbap(static_cast<uint16_t>(k), pdu));
        }
        RawClient raw(server->port());
        ASSERT_TRUE(raw.connected());
        for (size_t at = 0; at < stream.size();) {
            const size_t piece = std::min(stream.size() - at, size_t(1 + rng() % 300));
            ASSERT_TRUE(raw.sendBytes(std::vector<uint8_t>(stream.begin() + long(at), stream.begin() + long(at + piece))));
            at += piece;
        }
        for (int k = 0; k < REQUESTS; ++k) {
            const std::vector<uint8_t> rsp = raw.receive();
            ASSERT_GE(rsp.size(), 9u) << "request " << k << " got no reply";
            ASSERT_EQ((rsp[0] << 8) | rsp[1], k) << "the replies went out of step";
        }
        ASSERT_EQ(snapshot(), before);
    }
}

} // namespace
