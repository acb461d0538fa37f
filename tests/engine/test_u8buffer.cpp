/*
 * Tests the byte buffer u8buffer, its length-limited subclass sbuffer and the Endianness wrapper.
 * u8buffer appends at the back in its byte order, little-endian unless the order is BigEndian, and
 * reads with unshift or >> from the front, so values come out in the order they went in; pop takes
 * from the back. sbuffer adds a maximum length that push_cstring and padToMax respect. The last
 * test writes a C string as 16-bit words and reads it back, as a run of 16-bit variables would
 * carry it.
 */
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "u8buffer_private.h"

using KRV::Endianness;
using KRV::sbuffer;
using KRV::u8buffer;

namespace {

// Copies the bytes front to back through operator[] so the contents can be compared as a vector.
std::vector<uint8_t> bytesOf(const u8buffer& b)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i < b.size(); ++i)
        out.push_back(b[static_cast<int>(i)]);
    return out;
}

TEST(Endianness, WrapsTheEnumeration)
{
    Endianness e(Endianness::BigEndian);
    EXPECT_EQ(e, Endianness::BigEndian);
    EXPECT_EQ(e.m_t, Endianness::BigEndian);
    const Endianness copy = e;
    EXPECT_TRUE(copy == e);
    const Endianness::Type t = copy;
    EXPECT_EQ(t, Endianness::BigEndian);
    // Unknown is 0, so an Endianness left at zero means Unknown.
    EXPECT_EQ(static_cast<int>(Endianness::Unknown), 0);
    EXPECT_EQ(static_cast<int>(Endianness::LittleEndian), 1);
    EXPECT_EQ(static_cast<int>(Endianness::BigEndian), 2);
}

struct OrderCase {
    Endianness::Type order;
    std::vector<uint8_t> u16;
    std::vector<uint8_t> u32;
};

TEST(U8Buffer, ByteOrderOfPushAndUnshift)
{
    // Unknown behaves like LittleEndian: isBigEndian is true only for BigEndian.
    const OrderCase cases[] = {
        {Endianness::LittleEndian, {0x34, 0x12}, {0x78, 0x56, 0x34, 0x12}},
        {Endianness::BigEndian, {0x12, 0x34}, {0x12, 0x34, 0x56, 0x78}},
        {Endianness::Unknown, {0x34, 0x12}, {0x78, 0x56, 0x34, 0x12}},
    };
    for (const auto& c : cases) {
        u8buffer b(c.order);
        EXPECT_EQ(b.isBigEndian(), c.order == Endianness::BigEndian);
        b.push(uint16_t(0x1234));
        EXPECT_EQ(bytesOf(b), c.u16) << c.order;
        EXPECT_EQ(b.unshift_u16(), 0x1234) << c.order;
        EXPECT_EQ(b.size(), 0u);

        b << uint32_t(0x12345678);
        EXPECT_EQ(bytesOf(b), c.u32) << c.order;
        uint32_t v = 0;
        b >> v;
        EXPECT_EQ(v, 0x12345678u) << c.order;

        // Operators and push agree, and values with the top bit set survive.
        b << uint16_t(0xfedc) << uint32_t(0x89abcdef);
        uint16_t h = 0;
        b >> h >> v;
        EXPECT_EQ(h, 0xfedc);
        EXPECT_EQ(v, 0x89abcdefu);
    }
}

TEST(U8Buffer, BytesCharsAndStrings)
{
    u8buffer b(Endianness::LittleEndian);
    // The string has length 3 with an embedded NUL, and all three bytes are appended.
    b << 'A' << uint8_t(0xff) << std::string("b\0c", 3);
    b.push(uint8_t(0x80));
    EXPECT_EQ(bytesOf(b), (std::vector<uint8_t>{'A', 0xff, 'b', 0, 'c', 0x80}));
    char c = 0;
    uint8_t u = 0;
    b >> c >> u;
    EXPECT_EQ(c, 'A');
    EXPECT_EQ(u, 0xff);
    // pop_u8 takes the last byte, 0x80, while >> has taken the first two.
    EXPECT_EQ(b.pop_u8(), 0x80);
    std::string s = "x";
    // >> appends the rest of the buffer to the string, so the "x" already in s stays in front.
    b >> s;
    EXPECT_EQ(s, std::string("xb\0c", 4));
    EXPECT_EQ(b.size(), 0u);
}

TEST(U8Buffer, PadTruncateIndexAndReplaceBack)
{
    u8buffer b(Endianness::LittleEndian);
    b << std::string("abc");
    // pad only grows the buffer to the given size, and truncate only shrinks it, so pad(2) and
    // truncate(7) change nothing here.
    b.pad(2, '.');
    EXPECT_EQ(b.size(), 3u);
    b.pad(5, '.');
    EXPECT_EQ(bytesOf(b), (std::vector<uint8_t>{'a', 'b', 'c', '.', '.'}));
    b.truncate(7);
    EXPECT_EQ(b.size(), 5u);
    b.truncate(2);
    EXPECT_EQ(bytesOf(b), (std::vector<uint8_t>{'a', 'b'}));
    b[0] = 'z';
    EXPECT_EQ(b.unshift_u8(), 'z');
    // Returns the old last byte and puts the new one in its place.
    EXPECT_EQ(b.replace_back_u8('q'), 'b');
    EXPECT_EQ(bytesOf(b), (std::vector<uint8_t>{'q'}));
    b.truncate(0);
    EXPECT_EQ(b.size(), 0u);
}

TEST(U8BufferDeath, ReplaceBackOfAnEmptyBufferAsserts)
{
#ifdef NDEBUG
    GTEST_SKIP() << "assertions are compiled out";
#else
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    u8buffer b(Endianness::LittleEndian);
    EXPECT_DEATH(b.replace_back_u8(0), "size\\(\\) >= 1");
#endif
}

struct CStringCase {
    int maxLength;
    std::string text;
    bool pad;
    std::string expected;
};

TEST(SBuffer, PushCString)
{
    using std::string;
    // With maximum 6, at most 5 characters are written, followed by a NUL, and padding fills NULs
    // up to 6. A maximum of 0 copies the whole text and its NUL, and a negative maximum does the
    // same with nothing to pad to. A maximum of 1 leaves room only for the NUL. An embedded NUL is
    // copied as an ordinary byte.
    const CStringCase cases[] = {
        {6, "ABCDEFGHIJ", true, string("ABCDE\0", 6)},
        {6, "AB", true, string("AB\0\0\0\0", 6)},
        {6, "", true, string(6, '\0')},
        {6, "ABCDE", true, string("ABCDE\0", 6)},
        {6, "ABCDEF", true, string("ABCDE\0", 6)},
        {6, "AB", false, string("AB\0", 3)},
        {6, "ABCDEFGHIJ", false, string("ABCDE\0", 6)},
        {1, "A", true, string(1, '\0')},
        {0, "ABCDEFGHIJ", true, string("ABCDEFGHIJ\0", 11)},
        {-4, "AB", true, string("AB\0", 3)},  // no limit, and nothing to pad to
        {6, string("A\0BCDEFG", 8), true, string("A\0BCD\0", 6)},
    };
    for (const auto& c : cases) {
        sbuffer b(c.maxLength, Endianness::LittleEndian);
        sbuffer& same = b.push_cstring(c.text, c.pad);
        EXPECT_EQ(&same, &b);
        string out;
        b >> out;
        EXPECT_EQ(out, c.expected) << "length " << c.maxLength << " text '" << c.text << "' pad " << c.pad;
    }
}

TEST(SBuffer, PadToMax)
{
    sbuffer b(4, Endianness::BigEndian);
    b << 'x';
    b.padToMax(' ');
    std::string out;
    b >> out;
    EXPECT_EQ(out, "x   ");

    // A negative maximum means no limit, so padToMax adds nothing.
    sbuffer unlimited(-1, Endianness::BigEndian);
    unlimited << 'x';
    unlimited.padToMax(' ');
    EXPECT_EQ(unlimited.size(), 1u);
}

// The C-string writer and reader of a run of 16-bit variables.
TEST(SBuffer, CStringThroughSixteenBitWords)
{
    // Three variables of two characters each give 6 bytes, so "ABCDEFG" is cut to ABCDE plus a
    // NUL. Little-endian words put the first character in the low byte: 'A' 0x41 and 'B' 0x42 give
    // 0x4241, and the last word holds 'E' and the NUL, 0x0045.
    const int nVars = 3;
    const int cpv = 2;
    sbuffer out(nVars * cpv, Endianness::LittleEndian);
    out.push_cstring("ABCDEFG", true);
    ASSERT_EQ(out.size(), size_t(nVars * cpv));
    std::vector<uint16_t> words;
    for (int i = 0; i < nVars; ++i)
        words.push_back(out.unshift_u16());
    EXPECT_EQ(words, (std::vector<uint16_t>{0x4241, 0x4443, 0x0045}));

    sbuffer in(nVars * cpv, Endianness::LittleEndian);
    for (uint16_t w : words)
        in << w;
    std::string text;
    in >> text;
    EXPECT_EQ(text, std::string("ABCDE\0", 6));
}

} // namespace
