// The twin's checksum: CRC-32C against published check values (RFC 3720, B.4, and the common
// "123456789" check), and the processor's instruction against the tables at every length and alignment.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "crc32c_private.h"

using KRV::crc32c;
using KRV::crc32c_portable;

namespace {

struct CheckValue {
    const char* what;
    std::vector<unsigned char> bytes;
    uint32_t crc;
};

std::vector<unsigned char> counting(int from, int step)
{
    std::vector<unsigned char> bytes(32);
    for (int i = 0; i < 32; ++i)
        bytes[static_cast<size_t>(i)] = static_cast<unsigned char>(from + step * i);
    return bytes;
}

TEST(Crc32c, PublishedCheckValues)
{
    const std::string digits = "123456789";
    const std::vector<CheckValue> cases = {
        {"nothing", {}, 0x00000000u},
        {"123456789", std::vector<unsigned char>(digits.begin(), digits.end()), 0xE3069283u},
        {"32 zeros", std::vector<unsigned char>(32, 0x00), 0x8A9136AAu},
        {"32 ones", std::vector<unsigned char>(32, 0xFF), 0x62A8AB43u},
        {"0 to 31", counting(0, 1), 0x46DD794Eu},
        {"31 down to 0", counting(31, -1), 0x113FDB5Cu},
    };
    for (const CheckValue& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(crc32c(c.bytes.data(), c.bytes.size()), c.crc);
        EXPECT_EQ(crc32c_portable(c.bytes.data(), c.bytes.size()), c.crc);
    }
}

// Both ways take the bytes in eight-byte steps and then one by one: every length around a step and every
// start within one must agree.
TEST(Crc32c, FastPathEqualsTheTablesAtEveryLengthAndAlignment)
{
    std::vector<unsigned char> bytes(300);
    uint32_t x = 12345;
    for (unsigned char& b : bytes) {
        x = x * 1103515245u + 12345u;
        b = static_cast<unsigned char>(x >> 24);
    }
    for (size_t start = 0; start < 8; ++start)
        for (size_t size = 0; start + size <= bytes.size(); ++size)
            ASSERT_EQ(crc32c(bytes.data() + start, size), crc32c_portable(bytes.data() + start, size))
                << "start " << start << " size " << size;
}

// Any change of one byte, at any place, changes the checksum (a burst of at most 8 bits).
TEST(Crc32c, EveryChangeOfOneByteChangesIt)
{
    std::vector<unsigned char> bytes(64, 0x5A);
    const uint32_t crc = crc32c(bytes.data(), bytes.size());
    for (size_t i = 0; i < bytes.size(); ++i)
        for (int v = 0; v < 256; ++v) {
            if (v == 0x5A)
                continue;
            bytes[i] = static_cast<unsigned char>(v);
            ASSERT_NE(crc32c(bytes.data(), bytes.size()), crc) << "byte " << i << " = " << v;
            bytes[i] = 0x5A;
        }
}

} // namespace
