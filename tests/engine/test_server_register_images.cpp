// The numbers a stock libmodbus client reads from our server's registers for float variables: the float
// truncated toward zero in two's complement over 32 bits, low word first, as an integer variable holding
// that number is served.

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include <modbus/modbus.h>

#include "engine.h"
#include "server_thread.h"

using namespace KRV;

namespace {

struct FloatImage {
    plc_float_t value;
    uint16_t low;
    uint16_t high;
};

TEST(ServerRegisterImages, NegativeFloatsInTwosComplementOnlyBeyondTheRangeSaturated)
{
    const FloatImage rows[] = {
        {-2.5f, 0xFFFE, 0xFFFF},
        {-0.5f, 0x0000, 0x0000},
        {-1.9f, 0xFFFF, 0xFFFF},
        {-70000.75f, 0xEE90, 0xFFFE},
        {2.75f, 0x0002, 0x0000},
        {-2147483648.0f, 0x0000, 0x8000},
        {-1.0e10f, 0x0000, 0x8000},    // beyond -2^31: the most negative number
        {4294967040.0f, 0xFF00, 0xFFFF},  // the largest float below 2^32
        {1.0e10f, 0xFFFF, 0xFFFF},     // beyond 2^32 - 1
        {std::numeric_limits<plc_float_t>::quiet_NaN(), 0x0000, 0x0000},
    };
    const int n = static_cast<int>(sizeof(rows) / sizeof(rows[0]));

    // Each float beside an I32 holding its truncated number, where that fits: both read the same.
    DataStore ds;
    ds.backingStore(false);
    for (int i = 0; i < 2 * n; ++i) {
        VariableDescr vd(i % 2 == 0 ? PLC_FLOAT : PLC_I32);
        vd.index = i;
        vd.name = "v" + std::to_string(i);
        ds.addVariable(vd);
    }
    ds._allocStorage();
    for (int r = 0; r < n; ++r) {
        ds.setValue(2 * r, rows[r].value);
        const double t = std::trunc(static_cast<double>(rows[r].value));
        if (t >= INT32_MIN && t <= INT32_MAX)
            ds.setValue(2 * r + 1, static_cast<int32_t>(t));
    }

    krvtest::ServerThread server(ds);
    ASSERT_TRUE(server.waitListening());
    modbus_t* ctx = modbus_new_tcp("127.0.0.1", server.port());
    ASSERT_NE(ctx, nullptr);
    modbus_set_response_timeout(ctx, 2, 0);
    ASSERT_EQ(modbus_connect(ctx), 0) << modbus_strerror(errno);

    std::vector<uint16_t> holding(4 * n);
    std::vector<uint16_t> input(4 * n);
    ASSERT_EQ(modbus_read_registers(ctx, 0, 4 * n, holding.data()), 4 * n) << modbus_strerror(errno);
    ASSERT_EQ(modbus_read_input_registers(ctx, 0, 4 * n, input.data()), 4 * n) << modbus_strerror(errno);
    modbus_close(ctx);
    modbus_free(ctx);
    EXPECT_TRUE(server.stop());

    for (int r = 0; r < n; ++r) {
        SCOPED_TRACE("float " + std::to_string(rows[r].value));
        const size_t at = static_cast<size_t>(4 * r);
        EXPECT_EQ(holding[at], rows[r].low);
        EXPECT_EQ(holding[at + 1], rows[r].high);
        EXPECT_EQ(input[at], rows[r].low);
        EXPECT_EQ(input[at + 1], rows[r].high);
        const double t = std::trunc(static_cast<double>(rows[r].value));
        if (t >= INT32_MIN && t <= INT32_MAX) {
            EXPECT_EQ(holding[at + 2], holding[at]) << "the I32 of the same number";
            EXPECT_EQ(holding[at + 3], holding[at + 1]) << "the I32 of the same number";
        }
    }
}

} // namespace
