// Typed values: layout, conversions between kinds, texts, parsing, decimal forms and
// string-id ownership. Expected decimal texts were computed with python's decimal module
// (floats through their shortest round-trip text), bit patterns with python's struct.

#include <gtest/gtest.h>

#include <json/json.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

#include "DisplayUnit.h"
#include "decimal_private.h"
#include "descr.h"
#include "stringtable.h"
#include "value.h"

using namespace KRV;

namespace {

// Tests for VariableValue and its decimal helpers: the raw 8-byte record, converting setters and
// getters across every kind, text forms, parsing with optional unit conversion, decimal
// formatting, ordering and equality, and how string values own string-table entries. The helpers
// in the anonymous namespaces build a value of a kind from a wide integer, take a value's raw
// bytes for bitwise checks, and read the string table back through its own save so entries can be
// counted. The ValueStrings fixture records the table size before each test, so those tests check
// only the change their own values cause. The death tests expect the typed accessors to assert
// when the kind is wrong.
const plc_float_t kNaN = std::numeric_limits<plc_float_t>::quiet_NaN();
// Used with kNaN in the float rows to show that infinities saturate at each integer kind's bounds.
const plc_float_t kInf = std::numeric_limits<plc_float_t>::infinity();

// Builds a value of the given kind by narrowing n with static_cast into the kind's native type and
// storing it with the non-converting _set, which the death test shows asserts a matching kind. For
// example, valueOf(PLC_U32, 4294967295) keeps all 32 bits set. The tables compare converted
// results against these values, so narrowing here has to match the wrap the expected numbers
// assume.
VariableValue valueOf(plc_kind_t kind, int64_t n)
{
    VariableValue value(kind);
    switch (kind) {
    // Any nonzero n gives true, so N(4294967240) in a bool column still means true.
    case PLC_BOOL: value._set(n != 0); break;
    case PLC_U8: value._set(static_cast<uint8_t>(n)); break;
    case PLC_I8: value._set(static_cast<int8_t>(n)); break;
    case PLC_U16: value._set(static_cast<uint16_t>(n)); break;
    case PLC_I16: value._set(static_cast<int16_t>(n)); break;
    case PLC_U32: value._set(static_cast<uint32_t>(n)); break;
    case PLC_I32: value._set(static_cast<int32_t>(n)); break;
    // Large integers are rounded to the nearest float here, the same rounding the Float
    // expectations assume.
    case PLC_FLOAT: value._set(static_cast<plc_float_t>(n)); break;
    // PLC_STRING and PLC_UNKNOWN get no payload, so the result is just the freshly constructed
    // value of that kind.
    default: break;
    }
    return value;
}

// Copies the object's bytes, including spare payload bytes, so values can be compared bit for bit.
// For strings this copies only the id number and leaves the table alone.
std::vector<uint8_t> image(const VariableValue& value)
{
    // The layout test fixes this at 8 bytes.
    std::vector<uint8_t> bytes(sizeof(value));
    std::memcpy(bytes.data(), &value, sizeof(value));
    return bytes;
}

// Gives the operator<< text, of the form "<Value kind text>", which is used in failure messages
// and traces.
std::string streamed(const VariableValue& value)
{
    std::ostringstream os;
    os << value;
    return os.str();
}

// The string table's entries as written by its own save and read back with jsoncpp.
std::map<str_id_t, std::string> tableEntries()
{
    // mkstemp replaces the trailing XXXXXX with a unique suffix and creates the file. The
    // descriptor is closed at once because save writes by path.
    char path[] = "/tmp/krv_value_strings_XXXXXX";
    int fd = mkstemp(path);
    // EXPECT rather than ASSERT, because a fatal assertion cannot return from a function that
    // returns a value. A failure is recorded and the helper goes on.
    EXPECT_GE(fd, 0);
    close(fd);
    StringTable::Instance()->save(path);
    std::ifstream in(path);
    Json::Value root;
    Json::CharReaderBuilder builder;
    std::string errors;
    // On a parse failure the reader's error text is added to the message.
    EXPECT_TRUE(Json::parseFromStream(builder, in, &root, &errors)) << errors;
    std::remove(path);
    std::map<str_id_t, std::string> entries;
    // Each element of the saved array carries an id and a value. Keying the map by id means its
    // size counts distinct ids.
    for (const Json::Value& element : root)
        entries[element["id"].asInt()] = element["value"].asString();
    return entries;
}

size_t tableSize()
{
    // Absolute counts would depend on entries held by other tests, so callers compare this against
    // the size taken in SetUp.
    return tableEntries().size();
}

VariableDescr descrWithDecimals(plc_kind_t kind, int decimals)
{
    // Only decimals is changed from the kind-constructed descriptor. reprDecimal uses it to place
    // the decimal point: 1200 at 2 becomes "12.00", and a negative count (17 at -3) gives plain
    // "17".
    VariableDescr descr(kind);
    descr.decimals = decimals;
    return descr;
}

} // namespace

// ---- layout ----

TEST(ValueLayout, IsTheEightByteFileRecord)
{
    // Kind fills the first four bytes and the payload union the last four. The image rows below
    // show both in little-endian order.
    EXPECT_EQ(sizeof(VariableValue), 8u);
    EXPECT_EQ(offsetof(VariableValue, kind), 0u);
    EXPECT_EQ(offsetof(VariableValue, v), 4u);
}

// Each expected image fixes the kind codes it carries (0 for the default value, 1 bool, 2 u8, 4
// u16, 7 i32, 8 float) and shows that payload bytes a narrow kind does not use stay zero.
TEST(ValueLayout, ImagesAreLittleEndianWithZeroedSpareBytes)
{
    struct Case {
        VariableValue value;
        std::vector<uint8_t> bytes;
    };
    // Set through _set, so only the low one or two payload bytes are written. The expected images
    // show the rest staying zero.
    VariableValue u8(PLC_U8);
    u8._set(uint8_t(0xAB));
    VariableValue u16(PLC_U16);
    u16._set(uint16_t(0xBEEF));
    // The float row is the IEEE-754 single pattern 0x3F800000 in little-endian order. The i32 row
    // shows byte order directly, from 0x01020304 to 4,3,2,1.
    const Case cases[] = {
        {VariableValue(), {0, 0, 0, 0, 0, 0, 0, 0}},
        {VariableValue(PLC_U16), {4, 0, 0, 0, 0, 0, 0, 0}},
        {VariableValue(true), {1, 0, 0, 0, 1, 0, 0, 0}},
        {VariableValue(int32_t(0x01020304)), {7, 0, 0, 0, 4, 3, 2, 1}},
        {VariableValue(1.0f), {8, 0, 0, 0, 0x00, 0x00, 0x80, 0x3F}},
        {u8, {2, 0, 0, 0, 0xAB, 0, 0, 0}},
        {u16, {4, 0, 0, 0, 0xEF, 0xBE, 0, 0}},
    };
    // Streaming the value into the failure message identifies the case.
    for (const Case& c : cases)
        EXPECT_EQ(image(c.value), c.bytes) << c.value;
}

// ---- kind names and stream output ----

TEST(ValueText, KindNames)
{
    // Any value outside the listed kinds, such as the cast 42, is expected to name itself
    // "UNKNOWN", like PLC_UNKNOWN.
    const std::pair<plc_kind_t, const char*> names[] = {
        {PLC_BOOL, "bool"}, {PLC_U8, "u8"}, {PLC_I8, "i8"}, {PLC_U16, "u16"}, {PLC_I16, "i16"},
        {PLC_U32, "u32"}, {PLC_I32, "i32"}, {PLC_FLOAT, "f"}, {PLC_STRING, "s"},
        {PLC_UNKNOWN, "UNKNOWN"}, {static_cast<plc_kind_t>(42), "UNKNOWN"},
    };
    for (const auto& n : names) {
        EXPECT_EQ(plc_kind_str(n.first), n.second);
        std::ostringstream os;
        // operator<< on a kind is expected to print the same name as plc_kind_str.
        os << n.first;
        EXPECT_EQ(os.str(), n.second);
    }
}

TEST(ValueText, StreamOutput)
{
    // Strings are quoted with single quotes. The unknown kind leaves nothing after the space.
    EXPECT_EQ(streamed(VariableValue(std::string("ab"))), "<Value s 'ab'>");
    EXPECT_EQ(streamed(VariableValue(int32_t(7))), "<Value i32 7>");
    EXPECT_EQ(streamed(VariableValue(true)), "<Value bool true>");
    EXPECT_EQ(streamed(VariableValue(1.5f)), "<Value f 1.5>");
    EXPECT_EQ(streamed(valueOf(PLC_U32, 4294967295)), "<Value u32 4294967295>");
    EXPECT_EQ(streamed(VariableValue(PLC_STRING)), "<Value s ''>");
    EXPECT_EQ(streamed(VariableValue()), "<Value UNKNOWN >");
}

// ---- converting setters: every target kind x every argument type ----

namespace {

// One cell of the setter matrix. Unchanged means the bytes equal a fresh value of the target kind.
// Number is compared against valueOf of the target kind, so n is narrowed the same way. Float is
// compared bitwise and Text through getStr.
struct Expect {
    enum What { Unchanged, Number, Float, Text } what;
    int64_t n;
    plc_float_t f;
    std::string text;
};
Expect N(int64_t n) { return {Expect::Number, n, 0, ""}; }
Expect F(plc_float_t f) { return {Expect::Float, 0, f, ""}; }
Expect T(const std::string& s) { return {Expect::Text, 0, 0, s}; }
// The expectation for PLC_UNKNOWN targets, which no setter may write into.
const Expect kSame = {Expect::Unchanged, 0, 0, ""};

// The column order of every Expect array. checkSet loops over exactly ten entries, so this list,
// the arrays and that count must stay in step.
const plc_kind_t kTargets[] = {PLC_BOOL, PLC_U8, PLC_I8, PLC_U16, PLC_I16,
                               PLC_U32, PLC_I32, PLC_FLOAT, PLC_STRING, PLC_UNKNOWN};

struct SetterRow {
    const char* argument;
    std::function<void(VariableValue&)> set;
    Expect expect[10];   // in the order of kTargets
};

// For each target kind, starts from a fresh value of that kind, applies the row's setter and
// checks that the kind did not change, since setters convert into the existing kind. It then
// compares the payload the way the cell's Expect says.
void checkSet(const SetterRow& row)
{
    for (size_t k = 0; k < 10; ++k) {
        const plc_kind_t kind = kTargets[k];
        const Expect& e = row.expect[k];
        VariableValue value(kind);
        row.set(value);
        // The trace is placed after the setter, so any failure below names both the argument and
        // the target kind.
        SCOPED_TRACE(std::string(row.argument) + " into " + plc_kind_str(kind));
        // A kind change makes the payload checks meaningless, so ASSERT ends this row.
        ASSERT_EQ(value.kind, kind);
        switch (e.what) {
        case Expect::Unchanged:
            EXPECT_EQ(image(value), image(VariableValue(kind)));
            break;
        case Expect::Number:
            EXPECT_EQ(value, valueOf(kind, e.n)) << value;
            break;
        case Expect::Float: {
            VariableValue expected(PLC_FLOAT);
            expected._set(e.f);
            // The setter and the expected value both hold the same quiet NaN, so bitwise equality
            // holds where float == would fail.
            EXPECT_EQ(value, expected) << value;   // bitwise: NaN equals NaN
            break;
        }
        case Expect::Text:
            EXPECT_EQ(value.getStr(), e.text);
            break;
        }
    }
}

} // namespace

// Integer-to-integer conversions keep the low bits: u16 40000 into u8 gives 40000 mod 256 = 64,
// and i32 -70000 into i16 gives -70000 + 131072 = 61072, read as -4464. Into bool any nonzero
// gives 1. Floats truncate toward zero and saturate at each bound, and NaN gives 0. Strings get
// text, where u8 and i8 become one character and wider kinds become digits. Float text uses six
// significant digits, as in "4.29497e+09".
TEST(ValueSet, FromNativeArgumentsIntoEveryKind)
{
    // The one-byte text of the character 200: u8 200 and i8 -56 both arrive in a string as this
    // single byte, not as digits.
    const std::string c8(1, '\xC8');
    // u32 4000000000 into i32 gives 4000000000 - 4294967296 = -294967296. Into u16 it gives
    // 4000000000 - 61035 * 65536 = 10240, whose low byte is 0 for the u8 and i8 columns.
    const SetterRow rows[] = {
        //           BOOL   U8       I8       U16        I16         U32               I32               FLOAT            STRING           UNKNOWN
        {"true", [](VariableValue& v) { v.set(true); },
         {N(1), N(1), N(1), N(1), N(1), N(1), N(1), F(1.0f), T("1"), kSame}},
        {"false", [](VariableValue& v) { v.set(false); },
         {N(0), N(0), N(0), N(0), N(0), N(0), N(0), F(0.0f), T("0"), kSame}},
        {"u8 200", [](VariableValue& v) { v.set(uint8_t(200)); },
         {N(1), N(200), N(-56), N(200), N(200), N(200), N(200), F(200.0f), T(c8), kSame}},
        {"u8 65", [](VariableValue& v) { v.set(uint8_t(65)); },
         {N(1), N(65), N(65), N(65), N(65), N(65), N(65), F(65.0f), T("A"), kSame}},
        {"i8 -56", [](VariableValue& v) { v.set(int8_t(-56)); },
         {N(1), N(200), N(-56), N(65480), N(-56), N(4294967240), N(-56), F(-56.0f), T(c8), kSame}},
        {"u16 40000", [](VariableValue& v) { v.set(uint16_t(40000)); },
         {N(1), N(64), N(64), N(40000), N(-25536), N(40000), N(40000), F(40000.0f), T("40000"), kSame}},
        {"i16 -12", [](VariableValue& v) { v.set(int16_t(-12)); },
         {N(1), N(244), N(-12), N(65524), N(-12), N(4294967284), N(-12), F(-12.0f), T("-12"), kSame}},
        {"u32 4000000000", [](VariableValue& v) { v.set(uint32_t(4000000000u)); },
         {N(1), N(0), N(0), N(10240), N(10240), N(4000000000), N(-294967296), F(4.0e9f), T("4000000000"), kSame}},
        {"i32 -70000", [](VariableValue& v) { v.set(int32_t(-70000)); },
         {N(1), N(144), N(-112), N(61072), N(-4464), N(4294897296), N(-70000), F(-70000.0f), T("-70000"), kSame}},
        {"i32 0", [](VariableValue& v) { v.set(int32_t(0)); },
         {N(0), N(0), N(0), N(0), N(0), N(0), N(0), F(0.0f), T("0"), kSame}},
        {"f 2.9", [](VariableValue& v) { v.set(2.9f); },
         {N(1), N(2), N(2), N(2), N(2), N(2), N(2), F(2.9f), T("2.9"), kSame}},
        {"f -1.9", [](VariableValue& v) { v.set(-1.9f); },
         {N(1), N(0), N(-1), N(0), N(-1), N(0), N(-1), F(-1.9f), T("-1.9"), kSame}},
        {"f 0", [](VariableValue& v) { v.set(0.0f); },
         {N(0), N(0), N(0), N(0), N(0), N(0), N(0), F(0.0f), T("0"), kSame}},
        {"f 1.5", [](VariableValue& v) { v.set(1.5f); },
         {N(1), N(1), N(1), N(1), N(1), N(1), N(1), F(1.5f), T("1.5"), kSame}},
        {"f 1e7", [](VariableValue& v) { v.set(1.0e7f); },
         {N(1), N(255), N(127), N(65535), N(32767), N(10000000), N(10000000), F(1.0e7f), T("1e+07"), kSame}},
        {"f 3e9", [](VariableValue& v) { v.set(3.0e9f); },
         {N(1), N(255), N(127), N(65535), N(32767), N(3000000000), N(2147483647), F(3.0e9f), T("3e+09"), kSame}},
        // The largest float below 2^32 converts exactly into a PLC_U32.
        {"f 4294967040", [](VariableValue& v) { v.set(4294967040.0f); },
         {N(1), N(255), N(127), N(65535), N(32767), N(4294967040), N(2147483647), F(4294967040.0f), T("4.29497e+09"), kSame}},
        // Out of range and NaN saturate (C++ leaves these conversions undefined).
        {"f 1e10", [](VariableValue& v) { v.set(1.0e10f); },
         {N(1), N(255), N(127), N(65535), N(32767), N(4294967295), N(2147483647), F(1.0e10f), T("1e+10"), kSame}},
        {"f -1e10", [](VariableValue& v) { v.set(-1.0e10f); },
         {N(1), N(0), N(-128), N(0), N(-32768), N(0), N(-2147483648), F(-1.0e10f), T("-1e+10"), kSame}},
        {"f 300", [](VariableValue& v) { v.set(300.0f); },
         {N(1), N(255), N(127), N(300), N(300), N(300), N(300), F(300.0f), T("300"), kSame}},
        {"f -300", [](VariableValue& v) { v.set(-300.0f); },
         {N(1), N(0), N(-128), N(0), N(-300), N(0), N(-300), F(-300.0f), T("-300"), kSame}},
        {"f inf", [](VariableValue& v) { v.set(kInf); },
         {N(1), N(255), N(127), N(65535), N(32767), N(4294967295), N(2147483647), F(kInf), T("inf"), kSame}},
        {"f nan", [](VariableValue& v) { v.set(kNaN); },
         {N(1), N(0), N(0), N(0), N(0), N(0), N(0), F(kNaN), T("nan"), kSame}},
    };
    // Each row is checked against all ten target kinds.
    for (const SetterRow& row : rows)
        checkSet(row);
}

// A string literal reaches the text overloads and not the bool one a pointer could convert to.
// set("12") parses into the I16, and constructing from "abc" gives a PLC_STRING holding that text.
TEST(ValueSet, LiteralTextIsParsedNotTakenAsBool)
{
    VariableValue i16(PLC_I16);
    i16.set("12");
    EXPECT_EQ(i16.getI16(), 12);
    VariableValue literal("abc");
    EXPECT_EQ(literal.kind, PLC_STRING);
    EXPECT_EQ(literal.getStr(), "abc");
}

// set from another value converts according to the source's kind: u8 200 stays 200 in an i16 with
// no sign extension, u32 4000000000 becomes the float 4e9, the text "0x10" is parsed as hex 16,
// and a float becomes its text. A float -1.9 truncates and clamps to 0 in a u8. An unknown source
// leaves the target as it was.
TEST(ValueSet, FromAnotherValueConvertsBySourceKind)
{
    VariableValue i16(PLC_I16);
    i16.set(valueOf(PLC_U8, 200));
    EXPECT_EQ(i16.getI16(), 200);

    VariableValue f(PLC_FLOAT);
    f.set(valueOf(PLC_U32, 4000000000));
    EXPECT_EQ(f.getF(), 4.0e9f);

    VariableValue fromText(PLC_I16);
    fromText.set(VariableValue(std::string("0x10")));
    EXPECT_EQ(fromText.getI16(), 16);

    VariableValue text(PLC_STRING);
    text.set(VariableValue(2.5f));
    EXPECT_EQ(text.getStr(), "2.5");

    VariableValue u8(PLC_U8);
    u8.set(VariableValue(-1.9f));
    EXPECT_EQ(u8.getU8(), 0);

    VariableValue untouched(int32_t(9));
    untouched.set(VariableValue());
    EXPECT_EQ(untouched.getI32(), 9);
}

// ---- converting getters ----

TEST(ValueGet, ConvertingGettersByKind)
{
    // The expected result of each converting getter for one value. asInt and asI32 share the asInt
    // column.
    struct Row {
        VariableValue value;
        bool asBool;
        int32_t asInt;
        uint8_t asU8;
        int8_t asI8;
        uint16_t asU16;
        int16_t asI16;
        uint32_t asU32;
        plc_float_t asFloat;
    };
    // Integer getters read a u32 of all ones as -1 in signed targets, while asFloat rounds it to
    // 4294967296. Float sources saturate per target (3e9 gives 255 as u8 and 127 as i8). Text is
    // parsed as an integer with base prefixes and leading spaces allowed. Overflowing text first
    // saturates to 2147483647 and the narrow getters then take its low bits, so "99999999999"
    // gives 255, -1, 65535 and -1. Fractional text such as "1.5" reads as 0 for the integer
    // getters and only asFloat takes it. Among these strings asBool is true only for "1" and
    // "true".
    const Row rows[] = {
        {VariableValue(true), true, 1, 1, 1, 1, 1, 1, 1.0f},
        {VariableValue(false), false, 0, 0, 0, 0, 0, 0, 0.0f},
        {valueOf(PLC_U8, 200), true, 200, 200, -56, 200, 200, 200, 200.0f},
        {valueOf(PLC_I8, -56), true, -56, 200, -56, 65480, -56, 4294967240u, -56.0f},
        {valueOf(PLC_U16, 40000), true, 40000, 64, 64, 40000, -25536, 40000, 40000.0f},
        {valueOf(PLC_I16, -12), true, -12, 244, -12, 65524, -12, 4294967284u, -12.0f},
        {valueOf(PLC_U32, 4294967295), true, -1, 255, -1, 65535, -1, 4294967295u, 4294967296.0f},
        {valueOf(PLC_I32, -70000), true, -70000, 144, -112, 61072, -4464, 4294897296u, -70000.0f},
        {valueOf(PLC_I32, 0), false, 0, 0, 0, 0, 0, 0, 0.0f},
        {VariableValue(-1.9f), true, -1, 0, -1, 0, -1, 4294967295u, -1.9f},
        {VariableValue(3.0e9f), true, 2147483647, 255, 127, 65535, 32767, 3000000000u, 3.0e9f},
        // asU32 is the register image: negative floats in two's complement, saturated only beyond 32 bits.
        {VariableValue(-2.5f), true, -2, 0, -2, 0, -2, 0xFFFFFFFEu, -2.5f},
        {VariableValue(-2147483648.0f), true, -2147483648, 0, -128, 0, -32768, 0x80000000u, -2147483648.0f},
        {VariableValue(4294967296.0f), true, 2147483647, 255, 127, 65535, 32767, 0xFFFFFFFFu, 4294967296.0f},
        {VariableValue(-1.0e10f), true, -2147483648, 0, -128, 0, -32768, 2147483648u, -1.0e10f},
        {VariableValue(kNaN), true, 0, 0, 0, 0, 0, 0, kNaN},
        {VariableValue(std::string("0x1F")), false, 31, 31, 31, 31, 31, 31, 0.0f},
        {VariableValue(std::string("-1")), false, -1, 255, -1, 65535, -1, 4294967295u, -1.0f},
        {VariableValue(std::string(" 12")), false, 12, 12, 12, 12, 12, 12, 12.0f},
        {VariableValue(std::string("1")), true, 1, 1, 1, 1, 1, 1, 1.0f},
        {VariableValue(std::string("true")), true, 0, 0, 0, 0, 0, 0, 0.0f},
        {VariableValue(std::string("1.5abc")), false, 0, 0, 0, 0, 0, 0, 0.0f},
        {VariableValue(std::string("1.5")), false, 0, 0, 0, 0, 0, 0, 1.5f},
        {VariableValue(std::string("99999999999")), false, 2147483647, 255, -1, 65535, -1, 2147483647u, 1.0e11f},
        {VariableValue(std::string("abc")), false, 0, 0, 0, 0, 0, 0, 0.0f},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(streamed(r.value));
        EXPECT_EQ(r.value.asBool(), r.asBool);
        EXPECT_EQ(r.value.asInt(), r.asInt);
        EXPECT_EQ(r.value.asI32(), r.asInt);
        EXPECT_EQ(r.value.asU8(), r.asU8);
        EXPECT_EQ(r.value.asI8(), r.asI8);
        EXPECT_EQ(r.value.asU16(), r.asU16);
        EXPECT_EQ(r.value.asI16(), r.asI16);
        EXPECT_EQ(r.value.asU32(), r.asU32);
        // NaN never compares equal under ==, so NaN rows are checked with isnan.
        if (std::isnan(r.asFloat))
            EXPECT_TRUE(std::isnan(r.value.asFloat()));
        else
            EXPECT_EQ(r.value.asFloat(), r.asFloat);
    }
    // A default value of unknown kind yields NaN from asFloat rather than 0.
    EXPECT_TRUE(std::isnan(VariableValue().asFloat()));
}

// ---- text forms ----

TEST(ValueText, AsStringAndRepr)
{
    // asString and repr are expected to agree. The 8-bit kinds show as one character (65 gives "A"
    // and -56 the byte 200), wider integers as decimal digits, and floats in six-significant-digit
    // %g style, so 0.1f prints "0.1" and 1e7 prints "1e+07". An empty string and the unknown kind
    // both give "".
    const std::pair<VariableValue, std::string> cases[] = {
        {VariableValue(true), "true"},
        {VariableValue(false), "false"},
        {valueOf(PLC_U8, 65), "A"},
        {valueOf(PLC_I8, 66), "B"},
        {valueOf(PLC_I8, -56), std::string(1, '\xC8')},
        {valueOf(PLC_U16, 40000), "40000"},
        {valueOf(PLC_I16, -12), "-12"},
        {valueOf(PLC_U32, 4294967295), "4294967295"},
        {valueOf(PLC_I32, -5), "-5"},
        {VariableValue(1.5f), "1.5"},
        {VariableValue(1.0e7f), "1e+07"},
        {VariableValue(0.1f), "0.1"},
        {VariableValue(std::string("ab")), "ab"},
        {VariableValue(PLC_STRING), ""},
        {VariableValue(), ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.first.asString(), c.second);
        EXPECT_EQ(c.first.repr(), c.second);
    }
}

TEST(ValueText, ReprBoolIntFloat)
{
    // Expected reprBool, reprInt and reprFloat texts. For text, reprBool is expected to match what
    // parse accepts, so "T" is true and "TRUE" is false. reprInt takes "0x10" as 16 while
    // reprFloat reads it as 0 and reads "2.5e3" as 2500. Floats truncate in reprInt (-2.7 gives
    // -2) and saturate there (1e10 gives 2147483647). The unknown kind gives "--" in all three.
    struct Row {
        VariableValue value;
        const char* reprBool;
        const char* reprInt;
        const char* reprFloat;
    };
    const Row rows[] = {
        {VariableValue(true), "true", "1", "1"},
        {VariableValue(false), "false", "0", "0"},
        {valueOf(PLC_U8, 200), "true", "200", "200"},
        {valueOf(PLC_I8, -56), "true", "-56", "-56"},
        {valueOf(PLC_U16, 40000), "true", "40000", "40000"},
        {valueOf(PLC_I16, 0), "false", "0", "0"},
        {valueOf(PLC_U32, 4294967295), "true", "4294967295", "4.29497e+09"},
        {valueOf(PLC_I32, -70000), "true", "-70000", "-70000"},
        {VariableValue(-2.7f), "true", "-2", "-2.7"},
        {VariableValue(1.0e10f), "true", "2147483647", "1e+10"},
        {VariableValue(kNaN), "true", "0", "nan"},
        {VariableValue(std::string("0x10")), "false", "16", "0"},
        {VariableValue(std::string("T")), "true", "0", "0"},
        {VariableValue(std::string("TRUE")), "false", "0", "0"},
        {VariableValue(std::string("2.5e3")), "false", "0", "2500"},
        {VariableValue(std::string("abc")), "false", "0", "0"},
        {VariableValue(), "--", "--", "--"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(streamed(r.value));
        EXPECT_EQ(r.value.reprBool(), r.reprBool);
        EXPECT_EQ(r.value.reprInt(), r.reprInt);
        EXPECT_EQ(r.value.reprFloat(), r.reprFloat);
    }
    // reprFloat rounds u32 4294967295 to "4.29497e+09", but asString keeps every digit.
    EXPECT_EQ(valueOf(PLC_U32, 4294967295).asString(), "4294967295");
}

// Every text form of an integer reads its payload by the kind's signedness: an unsigned 32-bit value of 2^31 or
// more (run_seconds 2147483800) is no negative number, while the signed kinds keep their negatives.
TEST(ValueText, IntegerKindsShowTheirOwnSignednessInEveryTextForm)
{
    // Registers the built-in units so the lookups by name succeed. ASSERT stops the test if either
    // unit is missing.
    register_builtin_units();
    const DisplayUnitPtr mm = DisplayUnitManager::Get("mm");
    const DisplayUnitPtr cm = DisplayUnitManager::Get("cm");
    ASSERT_TRUE(mm && cm);
    struct Row {
        plc_kind_t kind;
        int64_t n;
        const char* text;   // asString, repr, reprInt and reprDecimal without decimals
        const char* at2;    // reprDecimal with 2 decimals, also converted from one unit to itself
        const char* cmAt2;  // reprDecimal with 2 decimals from mm to cm
    };
    // The cm column is the mm value divided by ten and truncated toward zero. 2147483647 at 2
    // decimals is 21474836.47 mm, or 2147483.647 cm, shown as "2147483.64". -1 at 2 decimals is
    // -0.01 mm, or -0.001 cm, which truncates to "0.00" with no minus sign.
    const Row rows[] = {
        {PLC_U32, 0, "0", "0.00", "0.00"},
        {PLC_U32, 2147483647, "2147483647", "21474836.47", "2147483.64"},
        {PLC_U32, 2147483648, "2147483648", "21474836.48", "2147483.64"},
        {PLC_U32, 2147483800, "2147483800", "21474838.00", "2147483.80"},
        {PLC_U32, 4294967295, "4294967295", "42949672.95", "4294967.29"},
        {PLC_I32, 0, "0", "0.00", "0.00"},
        {PLC_I32, 2147483647, "2147483647", "21474836.47", "2147483.64"},
        {PLC_I32, -1, "-1", "-0.01", "0.00"},
        {PLC_I32, -2147483496, "-2147483496", "-21474834.96", "-2147483.49"},
        {PLC_I32, -2147483648, "-2147483648", "-21474836.48", "-2147483.64"},
        {PLC_U16, 65535, "65535", "655.35", "65.53"},
        {PLC_I16, -32768, "-32768", "-327.68", "-32.76"},
    };
    for (const Row& r : rows) {
        const VariableValue value = valueOf(r.kind, r.n);
        SCOPED_TRACE(plc_kind_str(r.kind) + " " + std::to_string(r.n));
        EXPECT_EQ(value.asString(), r.text);
        EXPECT_EQ(value.repr(), r.text);
        EXPECT_EQ(value.reprInt(), r.text);
        EXPECT_EQ(streamed(value), "<Value " + plc_kind_str(r.kind) + " " + r.text + ">");
        EXPECT_EQ(value.reprDecimal(descrWithDecimals(r.kind, 0)), r.text);
        // Passing null for both units is expected to give the same text as the default arguments.
        EXPECT_EQ(value.reprDecimal(descrWithDecimals(r.kind, 0), nullptr, nullptr), r.text);
        EXPECT_EQ(value.reprDecimal(descrWithDecimals(r.kind, 2)), r.at2);
        EXPECT_EQ(value.reprDecimal(descrWithDecimals(r.kind, 2), mm, mm), r.at2);
        EXPECT_EQ(value.reprDecimal(descrWithDecimals(r.kind, 2), mm, cm), r.cmAt2);
    }
}

// Integer payloads count units of ten to the minus decimals: u8 255 at 1 gives "25.5" and true at
// 2 gives "0.01". Floats are the quantity itself, padded to the decimals, so 0.1f at 2 gives
// "0.10". Scaling that leaves int32 saturates: 1e10 at 2 is 1e12 units, capped at 2147483647,
// which gives "21474836.47". NaN gives 0 units and -0.0 prints unsigned. Text is parsed as an
// integer, so "0x10" gives 16 units or "1.6", and unparsable text or the unknown kind gives "--".
TEST(ValueDecimal, ReprDecimal)
{
    struct Row {
        VariableValue value;
        int decimals;
        const char* text;
    };
    const Row rows[] = {
        {VariableValue(true), 2, "0.01"},
        {VariableValue(false), 0, "0"},
        {valueOf(PLC_U8, 255), 1, "25.5"},
        {valueOf(PLC_I8, -128), 3, "-0.128"},
        {valueOf(PLC_U16, 65535), 0, "65535"},
        {valueOf(PLC_I16, -5), 2, "-0.05"},
        {valueOf(PLC_U32, 4294967295), 2, "42949672.95"},
        {valueOf(PLC_I32, -2147483648), 9, "-2.147483648"},
        {valueOf(PLC_I32, 2147483647), 9, "2.147483647"},
        {valueOf(PLC_I32, 1200), 2, "12.00"},
        {valueOf(PLC_I32, 5), 3, "0.005"},
        {valueOf(PLC_I32, 0), 2, "0.00"},
        {valueOf(PLC_I32, 17), -3, "17"},
        {VariableValue(0.1f), 2, "0.10"},
        // Floats scale through their shortest decimal text: no unit lost to binary error.
        {VariableValue(1.15f), 2, "1.15"},
        {VariableValue(0.29f), 2, "0.29"},
        {VariableValue(2.3f), 1, "2.3"},
        // Real fractions truncate toward zero.
        {VariableValue(2.29f), 1, "2.2"},
        {VariableValue(-1.15f), 1, "-1.1"},
        {VariableValue(1.157f), 2, "1.15"},
        {VariableValue(-2.71f), 2, "-2.71"},
        {VariableValue(123.456f), 0, "123"},
        {VariableValue(0.000123f), 4, "0.0001"},
        {VariableValue(100.0f), 1, "100.0"},
        {VariableValue(-0.0f), 2, "0.00"},
        // Beyond 32 bits and NaN saturate.
        {VariableValue(1.0e10f), 2, "21474836.47"},
        {VariableValue(-1.0e10f), 0, "-2147483648"},
        {VariableValue(kNaN), 1, "0.0"},
        {VariableValue(std::string("1234")), 2, "12.34"},
        {VariableValue(std::string("0x10")), 1, "1.6"},
        {VariableValue(std::string("abc")), 2, "--"},
        {VariableValue(), 2, "--"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(streamed(r.value) + " at " + std::to_string(r.decimals));
        EXPECT_EQ(r.value.reprDecimal(descrWithDecimals(r.value.kind, r.decimals)), r.text);
    }
}

// Digits are converted from the source unit to the destination unit before formatting. i16 1000 at
// 1 decimal is 100.0 °C, which shows as 212.0 °F. The same holds for u32, float and numeric text.
// A bool is shown as it is, and unparsable text or the unknown kind gives "--".
TEST(ValueDecimal, ReprDecimalConvertsToTheDestinationUnit)
{
    register_builtin_units();
    const DisplayUnitPtr cm = DisplayUnitManager::Get("cm");
    const DisplayUnitPtr degC = DisplayUnitManager::Get("°C");
    const DisplayUnitPtr degF = DisplayUnitManager::Get("°F");
    ASSERT_TRUE(cm && degC && degF);
    struct Row {
        VariableValue value;
        int decimals;
        DisplayUnitPtr from, to;
        const char* text;
    };
    const Row rows[] = {
        {valueOf(PLC_I32, 1234), 1, nullptr, cm, "12.3"},    // 123.4 mm
        {valueOf(PLC_I16, 1000), 1, degC, degF, "212.0"},
        {valueOf(PLC_U32, 1000), 1, degC, degF, "212.0"},
        {VariableValue(100.0f), 1, degC, degF, "212.0"},
        {VariableValue(1.15f), 2, cm, cm, "1.15"},
        {VariableValue(std::string("1000")), 1, degC, degF, "212.0"},
        {VariableValue(std::string("x")), 1, degC, degF, "--"},
        {VariableValue(true), 0, degC, degF, "1"},
        {VariableValue(), 0, degC, degF, "--"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(streamed(r.value));
        EXPECT_EQ(r.value.reprDecimal(descrWithDecimals(r.value.kind, r.decimals), r.from, r.to), r.text);
    }
}

// ---- parsing ----

TEST(ValueParse, ByKind)
{
    // Each row starts from initial, parses text and expects expected. The same row is also run
    // through set with a std::string.
    struct Row {
        VariableValue initial;
        const char* text;
        VariableValue expected;
    };
    // Starting at 5 shows which failures keep the old value: "12 " and "abc" leave 5, but empty
    // text gives 0. A leading 0 means octal ("010" gives 8). Overlong text for narrow kinds keeps
    // the low bits, so -129 gives 127 in an i8, while i32 saturates. A bool accepts only t, T, 1
    // and true as true and sets false for anything else, including empty text. A string takes the
    // text verbatim, even when it is empty, and the unknown kind ignores it.
    const VariableValue i16five = valueOf(PLC_I16, 5);
    const Row rows[] = {
        {i16five, "", valueOf(PLC_I16, 0)},
        {i16five, " 12", valueOf(PLC_I16, 12)},
        {i16five, "12 ", i16five},
        {i16five, "0x1F", valueOf(PLC_I16, 31)},
        {i16five, "010", valueOf(PLC_I16, 8)},
        {i16five, "-7", valueOf(PLC_I16, -7)},
        {i16five, "abc", i16five},
        {i16five, "70000", valueOf(PLC_I16, 4464)},   // low 16 bits
        {valueOf(PLC_U8, 1), "0x1FF", valueOf(PLC_U8, 255)},
        {valueOf(PLC_I8, 1), "-129", valueOf(PLC_I8, 127)},
        {valueOf(PLC_U16, 1), "65535", valueOf(PLC_U16, 65535)},
        {valueOf(PLC_U32, 1), "4294967295", valueOf(PLC_U32, 4294967295)},
        {valueOf(PLC_U32, 1), "-1", valueOf(PLC_U32, 4294967295)},
        {valueOf(PLC_I32, 1), "99999999999", valueOf(PLC_I32, 2147483647)},
        {valueOf(PLC_I32, 1), "-99999999999", valueOf(PLC_I32, -2147483648)},
        {VariableValue(false), "t", VariableValue(true)},
        {VariableValue(false), "T", VariableValue(true)},
        {VariableValue(false), "1", VariableValue(true)},
        {VariableValue(false), "true", VariableValue(true)},
        {VariableValue(true), "TRUE", VariableValue(false)},
        {VariableValue(true), "True", VariableValue(false)},
        {VariableValue(true), "yes", VariableValue(false)},
        {VariableValue(true), "", VariableValue(false)},
        {VariableValue(4.0f), "1.5abc", VariableValue(4.0f)},   // the whole text must be the number
        {VariableValue(0.0f), " 2.5", VariableValue(2.5f)},
        {VariableValue(0.0f), "1e3", VariableValue(1000.0f)},
        {VariableValue(0.0f), "0.1", VariableValue(0.1f)},   // double rounded to float
        {VariableValue(4.0f), "abc", VariableValue(4.0f)},
        {VariableValue(std::string("old")), "hello", VariableValue(std::string("hello"))},
        {VariableValue(std::string("old")), "", VariableValue(std::string(""))},
        {VariableValue(PLC_STRING), "new", VariableValue(std::string("new"))},
        {VariableValue(), "12", VariableValue()},
    };
    for (const Row& r : rows) {
        // Copy-constructed, so string rows give the copy an entry of its own, which the parse then
        // rewrites.
        VariableValue value(r.initial);
        value.parse(r.text);
        EXPECT_EQ(value, r.expected) << r.initial << " parsing '" << r.text << "' gave " << value;
        VariableValue viaSet(r.initial);
        // set with a std::string must behave exactly like parse for every row.
        viaSet.set(std::string(r.text));
        EXPECT_EQ(viaSet, r.expected) << "set('" << r.text << "')";
    }
}

// The text is read in the source unit, converted to the destination unit and then stored by the
// kind's rules: truncated toward zero, saturated, or ignored for bool and string.
TEST(ValueParse, WithUnitsConvertsFromSourceToDestination)
{
    register_builtin_units();
    const DisplayUnitPtr kPa = DisplayUnitManager::Get("kPa");
    const DisplayUnitPtr degC = DisplayUnitManager::Get("°C");
    const DisplayUnitPtr degF = DisplayUnitManager::Get("°F");
    ASSERT_TRUE(kPa && degC && degF);

    VariableValue i32(PLC_I32);
    i32.parse("2500", kPa, nullptr);   // 2.5 MPa, no implied decimals
    // The converted 2.5 truncates toward zero to 2 in the i32.
    EXPECT_EQ(i32.getI32(), 2);

    VariableValue u8(PLC_U8);
    // Hex text is converted too: 0x64 is 100 °C, which becomes 212 °F and fits in a u8.
    u8.set(std::string("0x64"), degC, degF);   // 100 °C
    EXPECT_EQ(u8.getU8(), 212);

    VariableValue f(PLC_FLOAT);
    f.parse("212", degF, degC);
    // FLOAT_EQ allows rounding in the conversion from °F to °C.
    EXPECT_FLOAT_EQ(f.getF(), 100.0f);

    // A converted number saturates at the kind's bounds as a read one does; a u32 reaches all its values.
    const DisplayUnitPtr m = DisplayUnitManager::Get("m");
    const DisplayUnitPtr mm = DisplayUnitManager::Get("mm");
    ASSERT_TRUE(m && mm);
    // 2000000000 m is 2e12 mm, beyond int32, so the result saturates at INT32_MAX and, for the
    // negative text, at INT32_MIN.
    VariableValue far(PLC_I32);
    far.parse("2000000000", m, mm);
    EXPECT_EQ(far.getI32(), INT32_MAX);
    far.parse("-2000000000", m, mm);
    EXPECT_EQ(far.getI32(), INT32_MIN);
    // 4000000 m is 4000000000 mm, above INT32_MAX but within the u32 range. 5000000 m is 5e9 mm,
    // which saturates at UINT32_MAX.
    VariableValue length(PLC_U32);
    length.parse("4000000", m, mm);
    EXPECT_EQ(length.getU32(), 4000000000u);
    length.parse("5000000", m, mm);
    EXPECT_EQ(length.getU32(), UINT32_MAX);

    VariableValue unchanged(valueOf(PLC_I16, 5));
    // Unparsable text keeps the old value even when units are given.
    unchanged.parse("abc", degC, degF);
    EXPECT_EQ(unchanged.getI16(), 5);

    VariableValue b(PLC_BOOL);
    // bool and string kinds ignore the units and read the text as they would without them.
    b.parse("true", degC, degF);
    EXPECT_TRUE(b.getB());

    VariableValue s(PLC_STRING);
    s.parse("100", degC, degF);
    EXPECT_EQ(s.getStr(), "100");
}

// ---- free decimal functions ----

TEST(ValueDecimal, DecimalIntRepr)
{
    // decimal_int_repr(value, decimals, repr_decimals). A repr_decimals of -1 or 0 shows the
    // value's own decimals. A smaller positive count truncates (1234 at 2 shown with 1 gives
    // "12.3"), and a larger one pads (12 at 0 shown with 2 gives "12.00"). A negative decimals
    // value gives no point.
    struct Row {
        int32_t value;
        int decimals;
        int repr_decimals;
        const char* text;
    };
    const Row rows[] = {
        {1234, 2, -1, "12.34"}, {5, 3, -1, "0.005"}, {-5, 1, -1, "-0.5"}, {0, 2, -1, "0.00"},
        {1200, 2, -1, "12.00"}, {-17, 0, -1, "-17"}, {7, -1, -1, "7"},
        {2147483647, 9, -1, "2.147483647"}, {-2147483648, 0, -1, "-2147483648"},
        {5, 12, -1, "0.000000000005"},   // exact beyond the 32-bit powers of ten
        {1234, 2, 0, "12.34"}, {1234, 2, 1, "12.3"}, {12, 0, 2, "12.00"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(decimal_int_repr(r.value, r.decimals, r.repr_decimals), r.text)
            << r.value << " " << r.decimals << " " << r.repr_decimals;
}

TEST(ValueDecimal, PlcDecimalRepr)
{
    // plc_decimal_repr with 0 digits gives the shortest text, dropping trailing zeros ("12.3400"
    // gives "12.34"). Below 0.0001 it switches to exponent form, while large integers stay plain.
    // A positive count pads ("2.5" with 3 gives "2.500"), and a negative count behaves like 0.
    const std::pair<const char*, std::pair<int, const char*>> rows[] = {
        {"12.34", {0, "12.34"}},
        {"12.3400", {0, "12.34"}},
        {"-17", {0, "-17"}},
        {"0.0001", {0, "0.0001"}},
        {"0.00001", {0, "1e-05"}},
        {"100000000000000000000", {0, "100000000000000000000"}},
        {"2.5", {3, "2.500"}},
        {"-0.5", {1, "-0.5"}},
        {"7", {-2, "7"}},
    };
    for (const auto& r : rows)
        EXPECT_EQ(plc_decimal_repr(plc_decimal_t(r.first), r.second.first), r.second.second) << r.first;
    // All 50 significant digits of the type, none of its guard digits.
    EXPECT_EQ(plc_decimal_repr(plc_decimal_t(1) / 3, 0), "0.33333333333333333333333333333333333333333333333333");
}

TEST(ValueDecimal, DecimalIntParse)
{
    // decimal_int_parse scales the text by ten to the decimals, truncates toward zero and
    // saturates to int32. "12.345" at 2 gives 1234 and "-0.05" at 1 gives -0.5, which becomes 0.
    // "21474836.48" at 2 gives 2147483648, capped at 2147483647. Exponents count in the scaling,
    // so "5e-5" at 5 gives 5.
    const std::pair<std::pair<const char*, int>, int32_t> rows[] = {
        {{"12.345", 2}, 1234}, {{"-12.345", 2}, -1234}, {{"-0.05", 1}, 0}, {{"1e3", 0}, 1000},
        {{"12", 2}, 1200}, {{"1.15", 2}, 115}, {{"+3", 0}, 3}, {{".5", 1}, 5}, {{"5e-5", 5}, 5},
        {{"99999999999", 0}, 2147483647}, {{"-99999999999", 0}, -2147483648},
        {{"21474836.47", 2}, 2147483647}, {{"21474836.48", 2}, 2147483647},
        {{"-21474836.48", 2}, -2147483648},
        // Below 0.0001 after scaling: truncates to 0 (its exponent text 5e-05 is never read as 5).
        {{"0.000005", 1}, 0}, {{"-0.00000009", 0}, 0},
    };
    for (const auto& r : rows)
        EXPECT_EQ(decimal_int_parse(r.first.first, r.first.second), r.second) << r.first.first;
    // Text that is not entirely a number, such as empty text, leading spaces, trailing letters or
    // an exponent with no digits, throws std::runtime_error instead of returning a value.
    for (const char* bad : {"abc", "", " 12", "12abc", "1e"})
        EXPECT_THROW(decimal_int_parse(bad, 2), std::runtime_error) << bad;
}

// Only a sign, digits, a point with its fraction and an exponent make a number. The decimal
// type alone reads "--1" as -4294967295 and "+-5" as 4294967291, "." and "e5" as 0, and inf.
TEST(ValueDecimal, DecimalIntParseRefusesWhatIsNoDecimalNumber)
{
    // Accepted forms include a bare trailing or leading point with a sign, an upper-case E, a
    // signed exponent, leading zeros and negative zero, which gives 0.
    const std::pair<std::pair<const char*, int>, int32_t> accepted[] = {
        {{"5.", 1}, 50}, {{"-.5", 1}, -5}, {{"1E3", 0}, 1000}, {{"1e+2", 0}, 100}, {{"25e-1", 1}, 25},
        {{"007", 0}, 7}, {{"-0", 2}, 0},
    };
    for (const auto& r : accepted)
        EXPECT_EQ(decimal_int_parse(r.first.first, r.first.second), r.second) << r.first.first;
    // Rejected forms include doubled or mixed signs, a point or exponent without digits, a lone
    // sign, a dangling exponent sign, two points, the names of infinity and NaN, hex, a comma and
    // any space.
    for (const char* bad : {"--1", "+-5", "-+1", "++1", ".", "-.", "e5", ".e1", "+", "-", "1e+", "1.2.3",
                            "inf", "-inf", "nan", "Infinity", "0x10", "1,5", "12 ", "1 2"})
        EXPECT_THROW(decimal_int_parse(bad, 2), std::runtime_error) << bad;
}

// ---- comparison ----

TEST(ValueCompare, Equality)
{
    // Equality needs the same kind, so u16 7 differs from i16 7. Floats compare by bits. Strings
    // compare by text, not by id, so copies holding distinct ids are equal.
    EXPECT_EQ(valueOf(PLC_U16, 7), valueOf(PLC_U16, 7));
    EXPECT_NE(valueOf(PLC_U16, 7), valueOf(PLC_I16, 7));
    EXPECT_NE(VariableValue(0.0f), VariableValue(-0.0f));   // by bits
    EXPECT_EQ(VariableValue(kNaN), VariableValue(kNaN));
    EXPECT_EQ(VariableValue(std::string("ab")), VariableValue(std::string("ab")));
    EXPECT_NE(VariableValue(std::string("ab")), VariableValue(std::string("ac")));
    EXPECT_NE(VariableValue(PLC_STRING), VariableValue(std::string("")));   // id 0 is not an entry
    EXPECT_EQ(VariableValue(PLC_STRING), VariableValue(PLC_STRING));
    EXPECT_EQ(VariableValue(), VariableValue());
}

TEST(ValueCompare, LessThanByKind)
{
    // A comparison across kinds is never less, whatever the payloads. Within a kind the native
    // order applies: u16 and u32 are unsigned, floats follow IEEE so NaN is less in neither
    // direction, and strings compare lexicographically.
    struct Row {
        VariableValue a, b;
        bool less;
    };
    const Row rows[] = {
        {valueOf(PLC_U8, 1), valueOf(PLC_I16, 2), false},
        {VariableValue(), VariableValue(), false},
        {VariableValue(false), VariableValue(true), true},
        {VariableValue(true), VariableValue(false), false},
        {valueOf(PLC_U8, 1), valueOf(PLC_U8, 200), true},
        {valueOf(PLC_I8, -1), valueOf(PLC_I8, 0), true},
        {valueOf(PLC_U16, 40000), valueOf(PLC_U16, 1), false},
        {valueOf(PLC_I16, -2), valueOf(PLC_I16, -1), true},
        {valueOf(PLC_U32, 1), valueOf(PLC_U32, 4294967295), true},
        {valueOf(PLC_I32, -1), valueOf(PLC_I32, 1), true},
        {VariableValue(-1.5f), VariableValue(0.5f), true},
        {VariableValue(kNaN), VariableValue(1.0f), false},
        {VariableValue(1.0f), VariableValue(kNaN), false},
        {VariableValue(std::string("a")), VariableValue(std::string("b")), true},
        {VariableValue(std::string("ab")), VariableValue(std::string("a")), false},
        {VariableValue(std::string("\x7f")), VariableValue(std::string("\x80")), true},   // bytes unsigned
    };
    for (const Row& r : rows)
        EXPECT_EQ(r.a < r.b, r.less) << r.a << " < " << r.b;
}

// ---- string-id ownership ----

class ValueStrings : public ::testing::Test {
protected:
    // Records the table size before each test, so each test asserts only the change its own values
    // cause.
    void SetUp() override { before = tableSize(); }
    size_t before = 0;
};

// A copy is expected to get a new entry with the same text. Writing to the copy leaves the source
// alone, and destroying the copy removes only the copy's entry.
TEST_F(ValueStrings, CopyGetsAFreshIdAndDestroyingItKeepsTheSource)
{
    VariableValue source(std::string("alpha"));
    EXPECT_EQ(tableSize(), before + 1);
    {
        VariableValue copy(source);
        EXPECT_EQ(tableSize(), before + 2);
        EXPECT_NE(copy.v.str_id, source.v.str_id);
        EXPECT_GT(copy.v.str_id, 0);
        EXPECT_EQ(copy, source);
        // _set on the copy rewrites the copy's own entry, and the source's text has to survive
        // that.
        copy._set(std::string("beta"));
        EXPECT_EQ(source.getStr(), "alpha");
    }
    EXPECT_EQ(tableSize(), before + 1);
    EXPECT_EQ(source.getStr(), "alpha");
    // The saved table still maps the source's id to its text after the copy's entry is gone.
    EXPECT_EQ(tableEntries().at(source.v.str_id), "alpha");
}

// A PLC_STRING built from its kind holds id 0 with no entry, and copying it allocates nothing. The
// first converting write creates the entry, and the destructor releases it.
TEST_F(ValueStrings, KindConstructedStringHasNoEntryUntilWritten)
{
    {
        VariableValue s(PLC_STRING);
        EXPECT_EQ(s.v.str_id, 0);
        EXPECT_EQ(s.getStr(), "");
        VariableValue copy(s);
        EXPECT_EQ(copy.v.str_id, 0);
        EXPECT_EQ(tableSize(), before);
        s.set(uint16_t(40000));
        EXPECT_GT(s.v.str_id, 0);
        EXPECT_EQ(s.getStr(), "40000");
        EXPECT_EQ(tableSize(), before + 1);
    }
    EXPECT_EQ(tableSize(), before);
}

TEST_F(ValueStrings, AssignmentReplacesTheOwnEntry)
{
    VariableValue a(std::string("x"));
    VariableValue b(std::string("y"));
    const str_id_t oldB = b.v.str_id;
    // Assignment drops b's old entry and gives b a fresh entry holding a's text. The count stays
    // at two, and the old id is gone from the saved table.
    b = a;
    EXPECT_EQ(tableSize(), before + 2);
    EXPECT_EQ(b.getStr(), "x");
    EXPECT_EQ(a.getStr(), "x");
    EXPECT_NE(b.v.str_id, a.v.str_id);
    EXPECT_EQ(tableEntries().count(oldB), 0u);
}

// clone changes the kind. Cloning a string into an i32 value allocates a second entry, and cloning
// an i32 into the string value releases that value's entry.
TEST_F(ValueStrings, CloneAcrossKinds)
{
    VariableValue text(std::string("gamma"));
    VariableValue number(int32_t(5));
    number.clone(text);
    EXPECT_EQ(number.kind, PLC_STRING);
    EXPECT_EQ(number.getStr(), "gamma");
    EXPECT_EQ(tableSize(), before + 2);

    text.clone(VariableValue(int32_t(9)));
    EXPECT_EQ(text.kind, PLC_I32);
    EXPECT_EQ(text.getI32(), 9);
    EXPECT_EQ(tableSize(), before + 1);
}

// Resetting to the same string kind keeps the text. Resetting to another kind releases the entry
// and leaves the payload equal to a fresh value of that kind.
TEST_F(ValueStrings, ResetKindReleasesTheEntry)
{
    VariableValue s(std::string("delta"));
    s.resetKind(PLC_STRING);
    EXPECT_EQ(s.getStr(), "delta");
    s.resetKind(PLC_U8);
    EXPECT_EQ(tableSize(), before);
    EXPECT_EQ(image(s), image(VariableValue(PLC_U8)));
}

// _x_reset only marks the value unknown and leaves its entry in the table, so the test removes the
// entry by the saved id itself to keep the entry from lingering in the table.
TEST_F(ValueStrings, RawResetReleasesNothing)
{
    VariableValue s(std::string("raw"));
    const str_id_t id = s.v.str_id;
    s._x_reset();
    EXPECT_EQ(s.kind, PLC_UNKNOWN);
    EXPECT_EQ(tableSize(), before + 1);
    StringTable::Remove(id);
}

TEST_F(ValueStrings, SelfAssignmentCloneAndSetKeepTheText)
{
    VariableValue s(std::string("self"));
    // Through the alias, each of the next three calls gets the same object as target and argument.
    // None of them may release the text before reading it or allocate a second entry.
    VariableValue& alias = s;
    s = alias;
    EXPECT_EQ(s.getStr(), "self");
    s.clone(alias);
    EXPECT_EQ(s.getStr(), "self");
    s.set(alias);
    EXPECT_EQ(s.getStr(), "self");
    EXPECT_EQ(tableSize(), before + 1);
}

// Repeats copy, assignment, clone across kinds and resetKind 200 times, then fills and clears a
// vector of 50 copies. Every temporary entry must be released, so only the source's entry remains.
TEST_F(ValueStrings, ManyCopiesLeakNothing)
{
    VariableValue source(std::string("many"));
    for (int i = 0; i < 200; ++i) {
        VariableValue copy(source);
        VariableValue other(PLC_STRING);
        other = copy;
        other.clone(source);
        VariableValue number(static_cast<int32_t>(i));
        number.clone(other);
        number.resetKind(PLC_FLOAT);
    }
    std::vector<VariableValue> values(50, source);
    values.clear();
    EXPECT_EQ(tableSize(), before + 1);
    EXPECT_EQ(source.getStr(), "many");
}

// Each integer set into an existing string rewrites the same entry. u8 65 becomes the character
// "A", and true becomes "1".
TEST_F(ValueStrings, IntegersIntoStrings)
{
    VariableValue s(PLC_STRING);
    s.set(uint8_t(65));
    EXPECT_EQ(s.getStr(), "A");
    s.set(true);
    EXPECT_EQ(s.getStr(), "1");
    s.set(int32_t(-12));
    EXPECT_EQ(s.getStr(), "-12");
    EXPECT_EQ(tableSize(), before + 1);   // one entry, rewritten
}

// ---- broken invariants stop the process ----

TEST(ValueDeathTest, KindMismatchesStopTheProcess)
{
    // Each EXPECT_DEATH runs its statement in a child process, so i16 here stays unchanged. The
    // typed getters and _set are expected to assert their kind, with the asserted expression in
    // the message.
    VariableValue i16(PLC_I16);
    EXPECT_DEATH(i16.getU8(), "kind == PLC_U8");
    EXPECT_DEATH(i16._set(uint8_t(1)), "kind == PLC_U8");
    EXPECT_DEATH(i16.getStr(), "kind == PLC_STRING");
    VariableValue u8(PLC_U8);
    // Plain assignment requires both kinds to match, while set converts instead: a fresh u8 holds
    // 0, so the i16 becomes 0.
    EXPECT_DEATH(i16 = u8, "kind == other.kind");
    i16.set(u8);   // converts instead
    EXPECT_EQ(i16.getI16(), 0);
}
