/*
 * Tests the engine's packing helpers: IEEE 754 encoding and decoding through pack754/unpack754 and
 * their 32-bit forms, big-endian 16- and 32-bit integers, and the format-driven pack and unpack
 * that chain them over a byte buffer. The float tests check exact bit patterns, zeros, infinities,
 * NaN, values outside the format's range, and the band just below the smallest normal. That band
 * gets the zero exponent field instead of subnormals. The pack/unpack tests check byte counts,
 * 2-byte string length prefixes, clipping, and the digit that caps how much of the next string
 * unpack stores.
 */
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "packer_private.h"

namespace {

using namespace KRV;

// One expected case: a float and its IEEE single bit pattern, as an unsigned integer in big-endian
// bit order.
struct Bits32 {
    float value;
    uint32_t bits;
};

// Bits from python3: struct.unpack('>I', struct.pack('>f', v)).
const Bits32 kSingles[] = {
    {1.0f, 0x3f800000u},
    {-2.5f, 0xc0200000u},
    {0.5f, 0x3f000000u},
    {2.0f, 0x40000000u},
    {0.1f, 0x3dcccccdu},
    {-0.1f, 0xbdcccccdu},
    {3.14159265f, 0x40490fdbu},
    {123456.789f, 0x47f12065u},
    {-65504.0f, 0xc77fe000u},
    {16777215.0f, 0x4b7fffffu},
    {-1e-30f, 0x8da24260u},
    {1e30f, 0x7149f2cau},
    {1e-37f, 0x02081ceau},
    {3.4028234663852886e38f, 0x7f7fffffu},    // largest finite
    {1.1754943508222875e-38f, 0x00800000u},   // smallest normal
};

TEST(Pack754, SingleMatchesIeee)
{
    for (const auto& c : kSingles) {
        EXPECT_EQ(pack754_32(c.value), c.bits) << c.value;
        // Decoding must give back exactly the same float, not just a close one.
        EXPECT_EQ(unpack754_32(c.bits), c.value) << std::hex << c.bits;
    }
}

TEST(Pack754, Zeros)
{
    EXPECT_EQ(pack754_32(0.0f), 0u);
    // The sign of zero is dropped, so both zeros pack to the all-zero pattern.
    EXPECT_EQ(pack754_32(-0.0f), 0u);
    EXPECT_EQ(unpack754_32(0u), 0.0f);
    // The negative-zero pattern reads as -2^-127 (no subnormals).
    EXPECT_EQ(unpack754(0x80000000u, 32, 8), -std::ldexp(1.0L, -127));
}

TEST(Pack754, InfinityAndNaNEndWithIeeePatterns)
{
    const float inf = std::numeric_limits<float>::infinity();
    EXPECT_EQ(pack754_32(inf), 0x7f800000u);
    EXPECT_EQ(pack754_32(-inf), 0xff800000u);
    EXPECT_EQ(pack754_32(std::numeric_limits<float>::quiet_NaN()), 0x7fc00000u);
    // NaN loses its sign and always packs to the positive quiet pattern.
    EXPECT_EQ(pack754_32(-std::numeric_limits<float>::quiet_NaN()), 0x7fc00000u);
    EXPECT_EQ(pack754(std::numeric_limits<long double>::infinity(), 64, 11), 0x7ff0000000000000u);
    // 64 bits with 11 exponent bits is the IEEE double layout.
    EXPECT_EQ(pack754(std::nanl(""), 64, 11), 0x7ff8000000000000u);

    EXPECT_EQ(unpack754_32(0x7f800000u), inf);
    EXPECT_EQ(unpack754_32(0xff800000u), -inf);
    EXPECT_TRUE(std::isnan(unpack754_32(0x7fc00000u)));
    // A full exponent field with any nonzero fraction decodes as NaN, not only the quiet pattern.
    EXPECT_TRUE(std::isnan(unpack754_32(0x7f800001u)));
    EXPECT_TRUE(std::isinf(unpack754(0x7ff0000000000000u, 64, 11)));
}

TEST(Pack754, BeyondTheFormatsRange)
{
    // Out of the exponent range a shifted exponent would spill into the sign.
    EXPECT_EQ(pack754(1e300L, 32, 8), 0x7f800000u);
    EXPECT_EQ(pack754(-1e300L, 32, 8), 0xff800000u);
    // 1e-40 is below 2^-127, the lowest value this encoding keeps, so it packs to zero rather than
    // to a subnormal.
    EXPECT_EQ(pack754_32(1e-40f), 0u);
    EXPECT_EQ(pack754_32(-1e-45f), 0u);
    // 2^-127 <= |f| < 2^-126 takes the zero exponent field and reads back exactly.
    const float low = std::ldexp(1.5f, -127);
    // 1.5 * 2^-127 gives exponent field 0 and a fraction of .5, which is the top fraction bit:
    // 0x00400000.
    EXPECT_EQ(pack754_32(low), 0x00400000u);
    EXPECT_EQ(unpack754_32(0x00400000u), low);
    // -7e-39 lies between 2^-127 (about 5.9e-39) and 2^-126 (about 1.18e-38), so it takes the same
    // zero-exponent path.
    EXPECT_EQ(unpack754_32(pack754_32(-7e-39f)), -7e-39f);
}

TEST(Pack754, DoubleMatchesIeee)
{
    // Bits from python3: struct.unpack('>Q', struct.pack('>d', v)).
    const struct {
        double value;
        uint64_t bits;
    } cases[] = {
        {1.0, 0x3ff0000000000000u},
        {-2.5, 0xc004000000000000u},
        {0.1, 0x3fb999999999999au},
        {1e300, 0x7e37e43c8800759cu},
        {-1e-300, 0x81a56e1fc2f8f359u},
        {2.2250738585072014e-308, 0x0010000000000000u},
        {123456789.12345679, 0x419d6f34547e6b75u},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pack754(c.value, 64, 11), c.bits) << c.value;
        // unpack754 returns long double; narrowing to double must land exactly on the case's
        // value.
        EXPECT_EQ(static_cast<double>(unpack754(c.bits, 64, 11)), c.value) << c.value;
    }
}

TEST(Pack754, RoundTripOfManyFloats)
{
    // Stepping by 4099 visits about half a million patterns spread over every exponent, with
    // varied fractions.
    uint32_t bits = 0x00800000u;  // every 4099th normal pattern of both signs
    for (; bits < 0x7f800000u; bits += 4099u) {
        for (uint32_t sign : {0u, 0x80000000u}) {
            float f;
            const uint32_t b = bits | sign;
            std::memcpy(&f, &b, sizeof f);
            // ASSERT stops at the first mismatch so one fault does not flood the output.
            ASSERT_EQ(pack754_32(f), b);
            ASSERT_EQ(unpack754_32(b), f);
        }
    }
}

TEST(PackIntegers, BigEndian)
{
    unsigned char buf[4] = {};
    packi16(buf, 0x1234);
    EXPECT_EQ(buf[0], 0x12);
    EXPECT_EQ(buf[1], 0x34);
    EXPECT_EQ(unpacki16(buf), 0x1234u);
    packi16(buf, 0xabcdefu);  // only the low 16 bits
    EXPECT_EQ(unpacki16(buf), 0xcdefu);
    packi32(buf, 0x89abcdefu);
    EXPECT_EQ(std::vector<unsigned char>(buf, buf + 4), (std::vector<unsigned char>{0x89, 0xab, 0xcd, 0xef}));
    EXPECT_EQ(unpacki32(buf), 0x89abcdefu);
}

TEST(Pack, FormatWritesAndReturnsTheSize)
{
    unsigned char buf[32];
    std::memset(buf, 0xee, sizeof buf);
    // Bytes: c=1, h=2, l=4, s=2-byte length + 3 = 12; the string gets no terminator.
    const size_t n = pack(buf, "chls", 1, 2, 3, "abc");
    EXPECT_EQ(n, 12u);
    const std::vector<unsigned char> expected = {1, 0, 2, 0, 0, 0, 3, 0, 3, 'a', 'b', 'c'};
    EXPECT_EQ(std::vector<unsigned char>(buf, buf + 12), expected);
    // Nothing is written past the returned size.
    EXPECT_EQ(buf[12], 0xee);
}

TEST(Pack, RoundTripThroughUnpack)
{
    unsigned char buf[64];
    const size_t n = pack(buf, "c h l f s f", 'Z', -2, -3, 3.14f, "hello", -0.5f);
    // Spaces in the format are skipped; "hello" takes 2 length bytes + 5.
    EXPECT_EQ(n, 1u + 2 + 4 + 4 + 7 + 4);
    // -2 and -3 in 16 and 32 bits (python: struct.pack('>hl', -2, -3)), 3.14f.
    EXPECT_EQ(std::vector<unsigned char>(buf + 1, buf + 11),
              (std::vector<unsigned char>{0xff, 0xfe, 0xff, 0xff, 0xff, 0xfd, 0x40, 0x48, 0xf5, 0xc3}));

    char c = 0;
    int16_t h = 0;
    int32_t l = 0;
    float f1 = 0, f2 = 0;
    char s[16];
    // The 16 before s is the size of the area s, including its terminator.
    unpack(buf, "chlf16sf", &c, &h, &l, &f1, s, &f2);
    EXPECT_EQ(c, 'Z');
    EXPECT_EQ(h, -2);
    EXPECT_EQ(l, -3);
    EXPECT_EQ(f1, 3.14f);
    EXPECT_STREQ(s, "hello");
    EXPECT_EQ(f2, -0.5f);
}

TEST(Pack, NullAndEmptyStrings)
{
    unsigned char buf[8];
    // A null pointer packs like an empty string: a zero length and no bytes.
    EXPECT_EQ(pack(buf, "ss", static_cast<const char*>(nullptr), ""), 4u);
    EXPECT_EQ(unpacki16(buf), 0u);
    EXPECT_EQ(unpacki16(buf + 2), 0u);
}

TEST(Pack, OverlongStringKeepsLengthAndBytesInStep)
{
    const std::string big(70000, 'x');
    std::vector<unsigned char> buf(big.size() + 16);
    // The length is clipped to 65535 and only that many bytes follow, so the 'c' byte lands right
    // after them.
    EXPECT_EQ(pack(buf.data(), "sc", big.c_str(), 7), 2u + 65535 + 1);
    EXPECT_EQ(unpacki16(buf.data()), 65535u);
    EXPECT_EQ(buf[2 + 65535], 7);
}

TEST(Unpack, MaximumLengthCutsTheStringButSkipsAllOfIt)
{
    unsigned char buf[32];
    pack(buf, "sc", "0123456789", 'E');
    char area[8];
    std::memset(area, '#', sizeof area);
    char after = 0;
    // A maximum of 4 stores 3 characters plus a terminator, yet the reader skips all 10 bytes, so
    // 'E' is read correctly.
    unpack(buf, "4sc", area, &after);
    EXPECT_EQ(std::string(area, 4), std::string("012\0", 4));
    EXPECT_EQ(area[4], '#');
    EXPECT_EQ(after, 'E');
}

TEST(Unpack, StringOfExactlyTheAreasSizeStaysInside)
{
    unsigned char buf[16];
    pack(buf, "s", "abcd");
    char area[5];
    std::memset(area, '#', sizeof area);
    unpack(buf, "4s", area);
    // "abcd" needs 5 bytes, but the maximum of 4 keeps "abc" plus its terminator within
    // area[0..3].
    EXPECT_STREQ(area, "abc");
    EXPECT_EQ(area[4], '#');
}

TEST(Unpack, DigitsApplyOnlyToTheNextString)
{
    unsigned char buf[32];
    pack(buf, "ss", "abcdef", "ghijkl");
    char first[4], second[16];
    unpack(buf, "4s s", first, second);
    EXPECT_STREQ(first, "abc");
    EXPECT_STREQ(second, "ghijkl");
    // The 'x' between the digit and s cancels the 2, so the string is read whole.
    unpack(buf, "2xs", second);  // a non-digit resets the maximum
    EXPECT_STREQ(second, "abcdef");
}

} // namespace
