// The twin's checksum: CRC-32C against published check values (RFC 3720, B.4, and the common
// "123456789" check), and against the values the twins of format 0x20100 were first written with.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "crc32c_private.h"

using KRV::crc32c;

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
    }
}

// Twins already written keep verifying: the values of the first writer (eight bytes a step, then one by
// one), at lengths and starts around its steps.
TEST(Crc32c, ValuesOfTheFirstWriterAtEveryStepAndStart)
{
    std::vector<unsigned char> bytes(300);
    uint32_t x = 12345;
    for (unsigned char& b : bytes) {
        x = x * 1103515245u + 12345u;
        b = static_cast<unsigned char>(x >> 24);
    }
    const struct {
        size_t start, size;
        uint32_t crc;
    } cases[] = {
        {0, 300, 0x8C9C1130u}, {1, 299, 0xE69E313Eu}, {3, 17, 0x3478B4B4u}, {7, 64, 0x426A311Cu},
        {5, 1, 0xCEE6A5C7u},   {0, 8, 0x8856B982u},   {2, 255, 0xA0F00EF7u},
    };
    for (const auto& c : cases)
        EXPECT_EQ(crc32c(bytes.data() + c.start, c.size), c.crc) << "start " << c.start << " size " << c.size;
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
