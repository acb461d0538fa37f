/*
 * Checks the engine's utility functions, mostly through tables of cases: integer and float
 * parsing, the suffix, extension and split string helpers, file checks and slurp, the wrapping
 * pow10, the hexdump formatter, null_to_empty, and the DataStoreException family. FileTest gives
 * each test its own temporary directory, remembers every file written through it, and removes
 * those files and then the directory in TearDown. One test switches the global locale to show that
 * number parsing ignores it, and the hexdump tests show that a caller's stream settings neither
 * change the columns nor get lost.
 */
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "exceptions.h"
#include "global_locale.h"
#include "utils.h"

namespace {

struct ParseIntCase {
    std::string text;
    int base;
    bool ok;
    int32_t value;
};

TEST(ParseInt, Table)
{
    // parse_int succeeds only when the whole text after optional leading blanks is the number, yet
    // it stores what it parsed even on failure: "12abc" stores 12. Empty text counts as 0 and
    // success. Base 0 reads a 0x prefix as hex and a leading 0 as octal, so "010" is 8 and "09"
    // fails with 0.
    const ParseIntCase cases[] = {
        {"12abc", 10, false, 12},
        {"", 10, true, 0},
        {" 7", 10, true, 7},
        {"7 ", 10, false, 7},
        {"+5", 10, true, 5},
        {"-1", 0, true, -1},
        {"abc", 10, false, 0},
        {"0x1F", 0, true, 31},
        {"0x", 0, false, 0},
        {"010", 0, true, 8},
        {"010", 10, true, 10},
        {"09", 0, false, 0},
        {"ff", 16, true, 255},
        {"2147483647", 10, true, INT32_MAX},
        {"-2147483648", 10, true, INT32_MIN},
        // Saturation of a 32-bit long, not of the host's 64-bit one.
        {"2147483648", 10, true, INT32_MAX},
        {"-2147483649", 10, true, INT32_MIN},
        {"4294967295", 0, true, INT32_MAX},
        {"0xFFFFFFFF", 0, true, INT32_MAX},
        {"99999999999999999999999", 10, true, INT32_MAX},
        {"-99999999999999999999999", 10, true, INT32_MIN},
        {"99999999999999999999999x", 10, false, INT32_MAX},
        {std::string("1\0" "2", 3), 10, false, 1},
    };
    // The value starts at -12345, so a case expecting 0 shows that 0 was actually stored.
    for (const auto& c : cases) {
        int32_t value = -12345;
        EXPECT_EQ(parse_int(value, c.text, c.base), c.ok) << "'" << c.text << "' base " << c.base;
        EXPECT_EQ(value, c.value) << "'" << c.text << "' base " << c.base;
    }
}

struct ParseFloatCase {
    std::string text;
    bool ok;
    double value;
};

TEST(ParseFloat, Table)
{
    // Unlike parse_int, empty or blank text fails and a failure never writes the value. Leading
    // blanks are allowed, trailing ones are not. Infinities, NaN, hex floats and 1e400, beyond
    // double's range, are refused.
    const ParseFloatCase cases[] = {
        {" 2.5", true, 2.5},
        {"-0.125", true, -0.125},
        {"+1.5", true, 1.5},
        {".5", true, 0.5},
        {"-.5", true, -0.5},
        {"5.", true, 5.0},
        {"1e3", true, 1000.0},
        {"2.5E-3", true, 0.0025},
        {"1000000.125", true, 1000000.125},
        // The whole text is the number, as for integers: a typed "1,5" or "12 kg" is no number.
        {"1e3x", false, 0.0},
        {"1.5abc", false, 0.0},
        {"1,5", false, 0.0},
        {"1.5 ", false, 0.0},
        {"1e", false, 0.0},
        {"x", false, 0.0},
        {"", false, 0.0},
        {"   ", false, 0.0},
        {".", false, 0.0},
        {"+-5", false, 0.0},
        {"--5", false, 0.0},
        {"inf", false, 0.0},
        {"-infinity", false, 0.0},
        {"nan", false, 0.0},
        {"0x10", false, 0.0},
        {"1e400", false, 0.0},
    };
    for (const auto& c : cases) {
        // -7.0 is a marker no case parses to, so an unchanged value proves nothing was stored.
        double value = -7.0;
        EXPECT_EQ(parse_float(value, c.text), c.ok) << "'" << c.text << "'";
        EXPECT_EQ(value, c.ok ? c.value : -7.0) << "'" << c.text << "': written only on success";
    }
}

// A GUI application sets a locale of its own; the text of numbers stays the "C" form.
TEST(ParseFloat, IgnoresTheGlobalLocale)
{
    krvtest::GlobalLocale german;
    if (!german.active())
        GTEST_SKIP() << german.unavailable();
    double value = 0.0;
    EXPECT_TRUE(parse_float(value, "1.5"));
    EXPECT_EQ(value, 1.5);
    EXPECT_TRUE(parse_float(value, "1000.25"));
    EXPECT_EQ(value, 1000.25);
    // A comma is still no decimal point, and "1.000,5" is no number, whatever the global locale
    // says.
    EXPECT_FALSE(parse_float(value, "1,5"));
    EXPECT_FALSE(parse_float(value, "1.000,5"));
    int32_t n = 0;
    EXPECT_TRUE(parse_int(n, "-1000", 10));
    EXPECT_EQ(n, -1000);
}

TEST(HasSuffix, Table)
{
    // An empty suffix matches any string, the empty one too; a suffix longer than the string never
    // matches.
    const struct {
        const char* str;
        const char* suffix;
        bool expected;
    } cases[] = {
        {"a", "abc", false},
        {"db.cfg", ".cfg", true},
        {"db.bcfg", "cfg", true},
        {"db.bcfg", ".cfg", false},
        {"db.cfgx", ".cfg", false},
        {"cfg", ".cfg", false},
        {"abc", "abc", true},
        {"abd", "abc", false},
        {"x", "", true},
        {"", "", true},
        {"", "a", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(has_suffix(c.str, c.suffix), c.expected) << c.str << " / " << c.suffix;
}

TEST(ReplaceExt, Table)
{
    // Everything from the last '.' in the whole path is replaced, even when that dot is in a
    // directory name or is the one in a leading "./"; a path without a dot comes back unchanged,
    // and a trailing dot gains the extension.
    const struct {
        const char* path;
        const char* ext;
        const char* expected;
    } cases[] = {
        {"/data/db.cfg", ".bcfg", "/data/db.bcfg"},
        {"/data/db.cfg", ".bin", "/data/db.bin"},
        {"db.tar.gz", ".str", "db.tar.str"},
        {"/data.d/db", ".bcfg", "/data.bcfg"},  // the only dot is in a directory name
        {"db", ".bin", "db"},
        {"", ".bin", ""},
        {".cfg", ".bcfg", ".bcfg"},
        {"db.", ".bin", "db.bin"},
        {"./db", ".bin", ".bin"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(replace_ext(c.path, c.ext), c.expected) << c.path << " with " << c.ext;
}

TEST(Split, Table)
{
    // Pieces between delimiters are kept, empty ones too, but nothing follows a trailing
    // delimiter: "a;;b;" gives three pieces and ";" one empty piece. Empty text gives no pieces,
    // and a NUL byte stays inside its piece.
    const struct {
        std::string text;
        char delim;
        std::vector<std::string> expected;
    } cases[] = {
        {"a;;b;", ';', {"a", "", "b"}},
        {"", ';', {}},
        {";", ';', {""}},
        {";;", ';', {"", ""}},
        {"a", ';', {"a"}},
        {";a", ';', {"", "a"}},
        {"u16:i32:f", ':', {"u16", "i32", "f"}},
        {"a b;c", ';', {"a b", "c"}},
        {std::string("a\0b;c", 5), ';', {std::string("a\0b", 3), "c"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(split(c.text, c.delim), c.expected) << "'" << c.text << "'";
}

TEST(Split, AppendsToTheGivenVector)
{
    std::vector<std::string> pieces{"x"};
    // The three-argument form appends after what the vector already holds and returns a reference
    // to that same vector.
    std::vector<std::string>& result = split("a;b", ';', pieces);
    EXPECT_EQ(&result, &pieces);
    EXPECT_EQ(pieces, (std::vector<std::string>{"x", "a", "b"}));
}

class FileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/krv_utils_XXXXXX";
        // ASSERT in SetUp stops the test before it runs without a directory.
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        m_dir = tmpl;
    }
    void TearDown() override
    {
        for (const auto& f : m_files)
            std::remove(f.c_str());
        // rmdir only removes an empty directory, so this works only for files made through write.
        rmdir(m_dir.c_str());
    }
    // Writes the content in binary mode and records the path, so TearDown can delete it.
    std::string write(const std::string& name, const std::string& content)
    {
        const std::string path = m_dir + "/" + name;
        std::ofstream out(path, std::ios::binary);
        out << content;
        m_files.push_back(path);
        return path;
    }

    std::string m_dir;
    std::vector<std::string> m_files;
};

TEST_F(FileTest, ExistsAndAccessible)
{
    const std::string file = write("present", "x");
    const std::string missing = m_dir + "/missing";
    EXPECT_TRUE(file_exists(file));
    EXPECT_TRUE(file_accessible(file));
    // Both checks accept a directory as well as a file; an empty path does not exist.
    EXPECT_TRUE(file_exists(m_dir));
    EXPECT_TRUE(file_accessible(m_dir));
    EXPECT_FALSE(file_exists(missing));
    EXPECT_FALSE(file_accessible(missing));
    EXPECT_FALSE(file_exists(""));
}

TEST_F(FileTest, SlurpReadsWholeFileWithZeroBytes)
{
    // The explicit length 18 keeps the NUL and the bytes after it in the string.
    const std::string content("line 1\n\0\xff line 2\r\n", 18);
    const std::string path = write("data", content);
    EXPECT_EQ(slurp(path), content);
    EXPECT_EQ(slurp(write("empty", "")), "");
    // A missing file gives the same empty string as an empty file.
    EXPECT_EQ(slurp(m_dir + "/missing"), "");
}

TEST_F(FileTest, SlurpStreamReturnsTheRemainder)
{
    // slurp of a stream reads from the current position, not from the start.
    std::ifstream in(write("lines", "first\nsecond\nthird\n"));
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(slurp(in), "second\nthird\n");
}

TEST(Pow10, Table)
{
    // Expected values: python3 -c 'print([(10**n) % 2**32 ...])' taken as signed 32-bit.
    const int32_t expected[] = {
        1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000,
        1410065408, 1215752192, -727379968, 1316134912, 276447232, -1530494976,
        1874919424, 1569325056, -1486618624, -1981284352, 1661992960, -559939584,
        -1304428544, -159383552, -1593835520, 1241513984, -469762048, -402653184,
        268435456, -1610612736, 1073741824, -2147483648, 0, 0,
    };
    // 10^n is kept modulo 2^32 and read as signed: 10^10 mod 2^32 = 1410065408. Since 10^n
    // contains the factor 2^n, from n = 32 on the low 32 bits are all zero, so 1000 and INT_MAX
    // also give 0.
    for (int n = 0; n < static_cast<int>(sizeof expected / sizeof expected[0]); ++n)
        EXPECT_EQ(KRV::pow10(n), expected[n]) << "n = " << n;
    EXPECT_EQ(KRV::pow10(1000), 0);
    EXPECT_EQ(KRV::pow10(INT_MAX), 0);
}

TEST(Pow10, NegativeGivesOne)
{
    // Every negative exponent gives 1, INT_MIN included.
    for (int n : {-1, -2, -9, -10, INT_MIN})
        EXPECT_EQ(KRV::pow10(n), 1) << "n = " << n;
}

TEST(Hexdump, TwoLinesGolden)
{
    const unsigned char bytes[20] = {
        'H', 'e', 'l', 'l', 'o', ',', ' ', 'h', 'e', 'x', 'd', 'u', 'm', 'p', '!', '\n',
        0x00, 0x7f, 0x80, 0xff,
    };
    std::ostringstream os;
    KRV::hexdump(os, bytes, sizeof bytes);
    // Each line is an 8-digit hex offset, two blanks, 16 bytes as "xx " with an extra blank after
    // the eighth, one more blank, then the characters. Bytes outside the printable range show as
    // '.', though 0x7f is echoed as is, and a short last line is padded so its characters start in
    // the same column.
    EXPECT_EQ(os.str(),
              "00000000  48 65 6c 6c 6f 2c 20 68  65 78 64 75 6d 70 21 0a  Hello, hexdump!.\n"
              "00000010  00 7f 80 ff                                       .\x7f..\n");
}

TEST(Hexdump, OffsetsAndCharacterColumn)
{
    std::vector<unsigned char> bytes(40);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<unsigned char>('A' + i % 26);
    std::ostringstream os;
    KRV::hexdump(os, bytes.data(), static_cast<unsigned>(bytes.size()));
    const std::vector<std::string> lines = split(os.str(), '\n');
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].substr(0, 8), "00000000");
    EXPECT_EQ(lines[1].substr(0, 8), "00000010");
    EXPECT_EQ(lines[2].substr(0, 8), "00000020");
    // 10 + 16 × 3 + 1 + 1 = 60: the character column starts at 60, so the last line with 8 bytes
    // is 68 characters long.
    EXPECT_EQ(lines[0].substr(60), "ABCDEFGHIJKLMNOP");
    EXPECT_EQ(lines[2].substr(60), "GHIJKLMN");
    EXPECT_EQ(lines[2].size(), 60u + 8u);
}

TEST(Hexdump, EmptyWritesNothingAndStreamStateIsRestored)
{
    std::ostringstream os;
    os << std::dec << std::setfill(' ');
    const unsigned char byte = 0xab;
    // Zero bytes write nothing at all, not even an offset.
    KRV::hexdump(os, &byte, 0);
    EXPECT_EQ(os.str(), "");
    KRV::hexdump(os, &byte, 1);
    os.str("");
    // Width 4 with the blank fill and decimal base set before the calls still apply, showing that
    // hexdump put the stream's format back.
    os.width(4);
    os << 255;
    EXPECT_EQ(os.str(), " 255");
}

// A stream that reports errors by exception, and one left with flags of earlier output,
// get the same fixed columns, and keep their own settings afterwards.
TEST(Hexdump, CallersStreamSettingsNeitherThrowNorChangeTheColumns)
{
    const unsigned char bytes[18] = {'K', 'R', 'V', 0x00, 0x0a, 0xab, 0xcd, 0xef, 0x10, 0x20,
                                     0x30, 0x40, 0x50, 0x60, 0x70, 0x7e, 0x01, 0x02};
    // Expected text: python3, the same layout written out with %08x and %02x.
    const std::string golden =
        "00000000  4b 52 56 00 0a ab cd ef  10 20 30 40 50 60 70 7e  KRV...... 0@P`p~\n"
        "00000010  01 02                                             ..\n";

    std::ostringstream throwing;
    // With exceptions on badbit and failbit, any step that failed the stream would throw out of
    // hexdump.
    throwing.exceptions(std::ios_base::badbit | std::ios_base::failbit);
    EXPECT_NO_THROW(KRV::hexdump(throwing, bytes, sizeof bytes));
    EXPECT_EQ(throwing.str(), golden);
    EXPECT_EQ(throwing.exceptions(), std::ios_base::badbit | std::ios_base::failbit);

    std::ostringstream flagged;
    // Left alignment, showbase, uppercase and a '*' fill would each alter hex output; hexdump must
    // set its own format and afterwards restore these flags, the fill and the pending width of 6.
    flagged << std::left << std::showbase << std::uppercase << std::setfill('*');
    const std::ios_base::fmtflags before = flagged.flags();
    flagged.width(6);
    KRV::hexdump(flagged, bytes, sizeof bytes);
    EXPECT_EQ(flagged.str(), golden);
    EXPECT_EQ(flagged.flags(), before);
    EXPECT_EQ(flagged.fill(), '*');
    EXPECT_EQ(flagged.width(), 6);
}

TEST(NullToEmpty, NullAndNonNull)
{
    EXPECT_STREQ(KRV::null_to_empty(nullptr), "");
    const char* text = "abc";
    // A non-null argument comes back as the very same pointer, which EXPECT_EQ compares.
    EXPECT_EQ(KRV::null_to_empty(text), text);
}

// Throws E and catches it only as DataStoreException, so a type that does not derive from it
// reaches ADD_FAILURE; what() must return the message both there and through std::exception.
template <typename E>
void expectMessageThrough(const std::string& message)
{
    try {
        throw E(message);
    } catch (const KRV::DataStoreException& e) {
        EXPECT_STREQ(e.what(), message.c_str());
        const std::exception& base = e;
        EXPECT_STREQ(base.what(), message.c_str());
        return;
    }
    ADD_FAILURE() << "not caught as DataStoreException";
}

TEST(Exceptions, WhatReturnsTheMessageThroughEveryBase)
{
    expectMessageThrough<KRV::DataStoreException>("store failed");
    expectMessageThrough<KRV::BackingStoreException>("kind differs");
    expectMessageThrough<KRV::BackingStoreAlreadyOpened>("already open");
    expectMessageThrough<KRV::BackingStoreNotAccessible>("cannot stat");
    expectMessageThrough<KRV::BackingStorePerms>("cannot open '/data/db.bin'");
    expectMessageThrough<KRV::BackingStoreWrongSize>("size 12 instead of 16");
}

TEST(Exceptions, DistinctClassesAreCaughtSeparately)
{
    // BackingStorePerms must not be caught by a BackingStoreWrongSize handler, only by the
    // DataStoreException one that follows it.
    EXPECT_THROW(throw KRV::BackingStorePerms("x"), KRV::BackingStorePerms);
    bool caughtAsWrongSize = false;
    try {
        throw KRV::BackingStorePerms("x");
    } catch (const KRV::BackingStoreWrongSize&) {
        caughtAsWrongSize = true;
    } catch (const KRV::DataStoreException&) {
    }
    EXPECT_FALSE(caughtAsWrongSize);
}

} // namespace
