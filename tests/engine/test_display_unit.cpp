/*
 * Tests the process-wide registry of display units and the conversions between a display unit and
 * the internal unit, which Convert takes as an empty pointer. register_builtin_units fills the
 * registry, and DisplayUnitManager's static Get, Has, list and the default-per-kind calls read it.
 * Convert comes in an integer form, an implied-decimals form and a float form; integer results are
 * checked against tables of exact results truncated toward zero and held to 32 bits, and du_d2i
 * and du_i2d are tested on their own. Units made at run time stay registered for the rest of the
 * process, so list filters them out by prefix and two tests reuse a unit already present under
 * their name. The last tests fork a child to see what the manager prints from its exit handler.
 */
#include "DisplayUnit.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

using namespace KRV;

namespace {

// Degree names as UTF-8 bytes, the form DegreeNamesAreUtf8 checks; the second literal keeps the
// hex escape from swallowing the letter.
const char kDegC[] = "\xC2\xB0" "C";
const char kDegF[] = "\xC2\xB0" "F";

// Units made by these tests carry this prefix, as the configuration loaders name theirs.
const std::string kRuntimePrefix = "linear_";

// Every test starts from the built-ins; calling register_builtin_units again in each SetUp leaves
// the list as it was, as SecondRegistrationAddsNothing checks.
class DisplayUnitTest : public ::testing::Test {
protected:
    void SetUp() override { register_builtin_units(); }

    // A null name gives an empty pointer, which Convert reads as the internal unit; that is why
    // the conversion rows use nullptr for "internal".
    static DisplayUnitPtr unit(const char* name) { return name ? DisplayUnitManager::Get(name) : DisplayUnitPtr(); }
};

// ---------------------------------------------------------------------------------------
// Built-in units

struct BuiltinUnit {
    const char* name;
    DisplayUnitKind::Enum kind;
    // display = internal * scale + offset, so only the Fahrenheit row needs a nonzero offset.
    double scale;
    double offset;
};

// Factors as exact binary values (Python float.hex of the decimal factors).
const BuiltinUnit kBuiltins[] = {
    {"mm", DisplayUnitKind::Length, 0x1.0000000000000p+0, 0},
    {"cm", DisplayUnitKind::Length, 0x1.999999999999ap-4, 0},
    {"m", DisplayUnitKind::Length, 0x1.0624dd2f1a9fcp-10, 0},
    {"in", DisplayUnitKind::Length, 0x1.42850a142850ap-5, 0},
    {"ft", DisplayUnitKind::Length, 0x1.ae06b81ae06b8p-9, 0},
    {"mi", DisplayUnitKind::Length, 0x1.4d989b3ba33c2p-21, 0},
    {"MPa", DisplayUnitKind::Pressure, 0x1.0000000000000p+0, 0},
    {"kPa", DisplayUnitKind::Pressure, 0x1.f400000000000p+9, 0},
    {"hPa", DisplayUnitKind::Pressure, 0x1.3880000000000p+13, 0},
    {"Pa", DisplayUnitKind::Pressure, 0x1.e848000000000p+19, 0},
    {"atm", DisplayUnitKind::Pressure, 0x1.3bd0c106c229dp+3, 0},
    {"ata", DisplayUnitKind::Pressure, 0x1.464f2712926b6p+3, 0},
    {"bar", DisplayUnitKind::Pressure, 0x1.4000000000000p+3, 0},
    {"mbar", DisplayUnitKind::Pressure, 0x1.3880000000000p+13, 0},
    {"mmHg", DisplayUnitKind::Pressure, 0x1.d4c9de86077eep+12, 0},
    {"psi", DisplayUnitKind::Pressure, 0x1.22136677fc107p+7, 0},
    {"Kg/cm2", DisplayUnitKind::Pressure, 0x1.464f227d028a2p+3, 0},
    {"\xC2\xB0" "C", DisplayUnitKind::Temperature, 0x1.0000000000000p+0, 0},
    {"\xC2\xB0" "F", DisplayUnitKind::Temperature, 0x1.ccccccccccccdp+0, 32.0},
    {"mm/s", DisplayUnitKind::Speed, 0x1.0000000000000p+0, 0},
    {"in/s", DisplayUnitKind::Speed, 0x1.42850a142850ap-5, 0},
    {"mm/s2", DisplayUnitKind::Acceleration, 0x1.0000000000000p+0, 0},
    {"in/s2", DisplayUnitKind::Acceleration, 0x1.42850a142850ap-5, 0},
};

// EXPECT_EQ on doubles is an exact comparison: each registered factor must match the listed one
// bit for bit, not just to a few digits.
TEST_F(DisplayUnitTest, BuiltinUnitsHaveTheirKindsAndFactors)
{
    for (const BuiltinUnit& expected : kBuiltins) {
        SCOPED_TRACE(expected.name);
        ASSERT_TRUE(DisplayUnitManager::Has(expected.name));
        // dynamic_pointer_cast gives an empty pointer when the unit is not a DisplayUnitLinear,
        // and the ASSERT then stops this unit's checks.
        auto linear = std::dynamic_pointer_cast<DisplayUnitLinear>(DisplayUnitManager::Get(expected.name));
        ASSERT_TRUE(linear);
        EXPECT_EQ(expected.name, linear->name());
        EXPECT_EQ(expected.kind, linear->kind());
        EXPECT_EQ(expected.scale, linear->scale());
        EXPECT_EQ(expected.offset, linear->offset());
    }
}

TEST_F(DisplayUnitTest, ListGivesTheBuiltinNamesInByteOrder)
{
    // Python: sorted(names, key=lambda n: n.encode())
    const std::vector<std::string> expected = {
        "Kg/cm2", "MPa", "Pa", "ata", "atm", "bar", "cm", "ft", "hPa", "in", "in/s", "in/s2",
        "kPa", "m", "mbar", "mi", "mm", "mm/s", "mm/s2", "mmHg", "psi", "\xC2\xB0" "C", "\xC2\xB0" "F",
    };
    // Run-time units left by other tests in the same process would otherwise appear among the
    // names; compare(0, n, prefix) is zero only for names that start with the prefix.
    std::vector<std::string> names;
    for (const DisplayUnitPtr& u : DisplayUnitManager::Instance()->list())
        if (u->name().compare(0, kRuntimePrefix.size(), kRuntimePrefix) != 0)
            names.push_back(u->name());
    // Comparing the whole vectors checks both that no built-in is missing and that list() gives
    // them in byte order, with the UTF-8 degree names last because their first byte is above every
    // ASCII letter.
    EXPECT_EQ(expected, names);
}

TEST_F(DisplayUnitTest, DegreeNamesAreUtf8)
{
    // Lookup is by exact bytes: the three-byte UTF-8 name is found, the single Latin-1 byte is
    // not.
    const std::string c = DisplayUnitManager::Get(kDegC)->name();
    ASSERT_EQ(3u, c.size());
    EXPECT_EQ(0xC2, static_cast<unsigned char>(c[0]));
    EXPECT_EQ(0xB0, static_cast<unsigned char>(c[1]));
    EXPECT_EQ('C', c[2]);
    EXPECT_FALSE(DisplayUnitManager::Has("\xB0" "C"));  // Latin-1 degree sign
}

TEST_F(DisplayUnitTest, SecondRegistrationAddsNothing)
{
    // list() gives unit pointers, so equality means the very same unit objects, not just the same
    // count.
    const auto before = DisplayUnitManager::Instance()->list();
    register_builtin_units();
    EXPECT_EQ(before, DisplayUnitManager::Instance()->list());
}

// Only Length, Pressure and Temperature have a default unit after registration; every other kind
// gives an empty pointer.
TEST_F(DisplayUnitTest, DefaultUnitPerKind)
{
    EXPECT_EQ(DisplayUnitManager::Get("mm"), DisplayUnitManager::GetDefaultDisplayUnit(DisplayUnitKind::Length));
    EXPECT_EQ(DisplayUnitManager::Get("MPa"), DisplayUnitManager::GetDefaultDisplayUnit(DisplayUnitKind::Pressure));
    EXPECT_EQ(DisplayUnitManager::Get(kDegC), DisplayUnitManager::GetDefaultDisplayUnit(DisplayUnitKind::Temperature));
    for (auto kind : {DisplayUnitKind::Unknown, DisplayUnitKind::Area, DisplayUnitKind::Volume, DisplayUnitKind::Time,
                      DisplayUnitKind::Speed, DisplayUnitKind::Force, DisplayUnitKind::Acceleration}) {
        EXPECT_FALSE(DisplayUnitManager::GetDefaultDisplayUnit(kind)) << DisplayUnitKind::name(kind);
    }
}

TEST_F(DisplayUnitTest, SetDefaultByName)
{
    DisplayUnitManager::SetDefaultDisplayUnit(DisplayUnitKind::Speed, "in/s");
    EXPECT_EQ(DisplayUnitManager::Get("in/s"), DisplayUnitManager::GetDefaultDisplayUnit(DisplayUnitKind::Speed));
    // An unknown name clears the default instead of keeping the earlier one, which leaves Speed
    // without a default, as DefaultUnitPerKind expects.
    DisplayUnitManager::SetDefaultDisplayUnit(DisplayUnitKind::Speed, "no such unit");
    EXPECT_FALSE(DisplayUnitManager::GetDefaultDisplayUnit(DisplayUnitKind::Speed));
}

TEST(DisplayUnitKindTest, Names)
{
    const char* expected[] = {"Unknown", "Length", "Area", "Volume", "Time", "Speed",
                              "Force", "Pressure", "Temperature", "Acceleration"};
    // Kinds 0 to 9 have names in this order; any value outside the range, negative or large, is
    // named "Unknown".
    for (int k = 0; k <= 9; ++k)
        EXPECT_EQ(expected[k], DisplayUnitKind::name(k));
    EXPECT_EQ("Unknown", DisplayUnitKind::name(42));
    EXPECT_EQ("Unknown", DisplayUnitKind::name(-1));

    // DisplayUnitKind holds its value in m_t and converts back to Type without a cast.
    DisplayUnitKind kind(DisplayUnitKind::Acceleration);
    EXPECT_EQ(DisplayUnitKind::Acceleration, kind.m_t);
    EXPECT_EQ("Acceleration", kind.name());
    DisplayUnitKind::Type t = kind;
    EXPECT_EQ(DisplayUnitKind::Acceleration, t);
}

// ---------------------------------------------------------------------------------------
// Lookup

TEST_F(DisplayUnitTest, LookupOfUnknownAndEmptyNames)
{
    // The empty name is never a unit, and names are case sensitive: "MM" is not "mm".
    EXPECT_FALSE(DisplayUnitManager::Get(""));
    EXPECT_FALSE(DisplayUnitManager::Has(""));
    EXPECT_FALSE(DisplayUnitManager::Get("MM"));
    // A failed lookup must not disturb the cached one.
    const DisplayUnitPtr mm = DisplayUnitManager::Get("mm");
    EXPECT_FALSE(DisplayUnitManager::Get("nope"));
    // The same pointer must come back after the miss on "nope", and a different name ("cm") must
    // not be answered from that cache.
    EXPECT_EQ(mm, DisplayUnitManager::Get("mm"));
    EXPECT_EQ(DisplayUnitManager::Get("cm")->name(), "cm");
}

// ---------------------------------------------------------------------------------------
// Integer conversions. Expected values: Python fractions on the decimal factors, the
// exact result rounded to 15 significant digits (the precision of the factors), then
// truncated toward zero and held to the 32-bit range.

struct ConvertRow {
    const char* dst;  // nullptr: internal unit
    const char* src;
    int decimals;     // -1: the form without decimals
    // One expected result for each entry of kValues, in the same order.
    int32_t expected[14];
};

// Small values check truncation, large ones and the 32-bit extremes check saturation: 14 entries,
// matching the width of each row.
const int32_t kValues[] = {0, 1, -1, 254, -254, 1234, 2500, 329, 1000, -400, 100000, 123456789, INT32_MAX, INT32_MIN};

// Example: {"cm", "mm", -1} on 1234 gives 123.4 cm, truncated to 123. For units without an offset
// the -1 and decimals 1 rows are identical, since scaling commutes with the power of ten; only the
// temperature rows differ. There the offset is applied in the variable's own decimals: degC 0 with
// decimals 1 is 32.0 degF, stored as 320, and with decimals 3 as 32000.
const ConvertRow kConvertTable[] = {
    {"in", nullptr, -1, {0, 0, 0, 10, -10, 48, 98, 12, 39, -15, 3937, 4860503, 84546600, -84546600}},
    {"in", nullptr, 1, {0, 0, 0, 10, -10, 48, 98, 12, 39, -15, 3937, 4860503, 84546600, -84546600}},
    {nullptr, "in", -1, {0, 25, -25, 6451, -6451, 31343, 63500, 8356, 25400, -10160, 2540000, INT32_MAX, INT32_MAX, INT32_MIN}},
    {nullptr, "in", 1, {0, 25, -25, 6451, -6451, 31343, 63500, 8356, 25400, -10160, 2540000, INT32_MAX, INT32_MAX, INT32_MIN}},
    {"cm", "mm", -1, {0, 0, 0, 25, -25, 123, 250, 32, 100, -40, 10000, 12345678, 214748364, -214748364}},
    {"cm", "mm", 1, {0, 0, 0, 25, -25, 123, 250, 32, 100, -40, 10000, 12345678, 214748364, -214748364}},
    {"cm", nullptr, -1, {0, 0, 0, 25, -25, 123, 250, 32, 100, -40, 10000, 12345678, 214748364, -214748364}},
    {"cm", nullptr, 1, {0, 0, 0, 25, -25, 123, 250, 32, 100, -40, 10000, 12345678, 214748364, -214748364}},
    {nullptr, "kPa", -1, {0, 0, 0, 0, 0, 1, 2, 0, 1, 0, 100, 123456, 2147483, -2147483}},
    {nullptr, "kPa", 1, {0, 0, 0, 0, 0, 1, 2, 0, 1, 0, 100, 123456, 2147483, -2147483}},
    {"\xC2\xB0" "F", "\xC2\xB0" "C", -1, {32, 33, 30, 489, -425, 2253, 4532, 624, 1832, -688, 180032, 222222252, INT32_MAX, INT32_MIN}},
    {"\xC2\xB0" "F", "\xC2\xB0" "C", 1, {320, 321, 318, 777, -137, 2541, 4820, 912, 2120, -400, 180320, 222222540, INT32_MAX, INT32_MIN}},
    {"\xC2\xB0" "F", "\xC2\xB0" "C", 2, {3200, 3201, 3198, 3657, 2742, 5421, 7700, 3792, 5000, 2480, 183200, 222225420, INT32_MAX, INT32_MIN}},
    {"\xC2\xB0" "F", "\xC2\xB0" "C", 3, {32000, 32001, 31998, 32457, 31542, 34221, 36500, 32592, 33800, 31280, 212000, 222254220, INT32_MAX, INT32_MIN}},
    {"\xC2\xB0" "C", "\xC2\xB0" "F", -1, {-17, -17, -18, 123, -158, 667, 1371, 165, 537, -240, 55537, 68587087, 1193046452, -1193046488}},
    {"\xC2\xB0" "C", "\xC2\xB0" "F", 1, {-177, -177, -178, -36, -318, 507, 1211, 5, 377, -400, 55377, 68586927, 1193046292, -1193046648}},
    {"\xC2\xB0" "C", "\xC2\xB0" "F", 2, {-1777, -1777, -1778, -1636, -1918, -1092, -388, -1595, -1222, -2000, 53777, 68585327, 1193044692, -1193048248}},
    {"\xC2\xB0" "C", "\xC2\xB0" "F", 3, {-17777, -17777, -17778, -17636, -17918, -17092, -16388, -17595, -17222, -18000, 37777, 68569327, 1193028692, -1193064248}},
    {"in", "mm", -1, {0, 0, 0, 10, -10, 48, 98, 12, 39, -15, 3937, 4860503, 84546600, -84546600}},
    {"in", "mm", 1, {0, 0, 0, 10, -10, 48, 98, 12, 39, -15, 3937, 4860503, 84546600, -84546600}},
    {"mm", "in", -1, {0, 25, -25, 6451, -6451, 31343, 63500, 8356, 25400, -10160, 2540000, INT32_MAX, INT32_MAX, INT32_MIN}},
    {"mm", "in", 1, {0, 25, -25, 6451, -6451, 31343, 63500, 8356, 25400, -10160, 2540000, INT32_MAX, INT32_MAX, INT32_MIN}},
    {"psi", "bar", -1, {0, 14, -14, 3683, -3683, 17897, 36259, 4771, 14503, -5801, 1450378, 1790591232, INT32_MAX, INT32_MIN}},
    {"psi", "bar", 1, {0, 14, -14, 3683, -3683, 17897, 36259, 4771, 14503, -5801, 1450378, 1790591232, INT32_MAX, INT32_MIN}},
    {"ft", "m", -1, {0, 3, -3, 833, -833, 4048, 8202, 1079, 3280, -1312, 328083, 405041958, INT32_MAX, INT32_MIN}},
    {"ft", "m", 1, {0, 3, -3, 833, -833, 4048, 8202, 1079, 3280, -1312, 328083, 405041958, INT32_MAX, INT32_MIN}},
    {"mi", nullptr, -1, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 76, 1334, -1334}},
    {"mi", nullptr, 1, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 76, 1334, -1334}},
    {"atm", "Kg/cm2", -1, {0, 0, 0, 245, -245, 1194, 2419, 318, 967, -387, 96784, 119486580, 2078423380, -2078423381}},
    {"atm", "Kg/cm2", 1, {0, 0, 0, 245, -245, 1194, 2419, 318, 967, -387, 96784, 119486580, 2078423380, -2078423381}},
    {"mmHg", "hPa", -1, {0, 0, 0, 190, -190, 925, 1875, 246, 750, -300, 75006, 92600206, 1610745197, -1610745198}},
    {"mmHg", "hPa", 1, {0, 0, 0, 190, -190, 925, 1875, 246, 750, -300, 75006, 92600206, 1610745197, -1610745198}},
    {"Pa", "MPa", -1, {0, 1000000, -1000000, 254000000, -254000000, 1234000000, INT32_MAX, 329000000, 1000000000, -400000000, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MIN}},
    {"Pa", "MPa", 1, {0, 1000000, -1000000, 254000000, -254000000, 1234000000, INT32_MAX, 329000000, 1000000000, -400000000, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MIN}},
    {nullptr, "\xC2\xB0" "F", -1, {-17, -17, -18, 123, -158, 667, 1371, 165, 537, -240, 55537, 68587087, 1193046452, -1193046488}},
    {nullptr, "\xC2\xB0" "F", 1, {-177, -177, -178, -36, -318, 507, 1211, 5, 377, -400, 55377, 68586927, 1193046292, -1193046648}},
    {nullptr, "\xC2\xB0" "F", 2, {-1777, -1777, -1778, -1636, -1918, -1092, -388, -1595, -1222, -2000, 53777, 68585327, 1193044692, -1193048248}},
    {nullptr, "\xC2\xB0" "F", 3, {-17777, -17777, -17778, -17636, -17918, -17092, -16388, -17595, -17222, -18000, 37777, 68569327, 1193028692, -1193064248}},
    {"ata", "psi", -1, {0, 0, 0, 17, -17, 86, 175, 23, 70, -28, 7030, 8679862, 150982883, -150982883}},
    {"ata", "psi", 1, {0, 0, 0, 17, -17, 86, 175, 23, 70, -28, 7030, 8679862, 150982883, -150982883}},
};

TEST_F(DisplayUnitTest, ConvertTable)
{
    for (const ConvertRow& row : kConvertTable) {
        const DisplayUnitPtr dst = unit(row.dst), src = unit(row.src);
        // A misspelled unit name would give an empty pointer and quietly convert as the internal
        // unit; these asserts stop the test instead.
        ASSERT_EQ(row.dst != nullptr, dst != nullptr);
        ASSERT_EQ(row.src != nullptr, src != nullptr);
        for (size_t i = 0; i < sizeof kValues / sizeof kValues[0]; ++i) {
            // A negative decimals field picks the form without decimals, so both forms run against
            // the same expected values.
            const int32_t got = row.decimals < 0 ? DisplayUnitManager::Convert(dst, src, kValues[i])
                                                 : DisplayUnitManager::Convert(dst, src, kValues[i], row.decimals);
            EXPECT_EQ(row.expected[i], got) << (row.dst ? row.dst : "internal") << " <- "
                                            << (row.src ? row.src : "internal") << " decimals " << row.decimals
                                            << " value " << kValues[i];
        }
    }
}

TEST_F(DisplayUnitTest, ConvertExamples)
{
    EXPECT_EQ(123, DisplayUnitManager::Convert(unit("cm"), nullptr, 1234, 1));  // 123.4 mm is 12.3 cm
    EXPECT_EQ(2120, DisplayUnitManager::Convert(unit(kDegF), unit(kDegC), 1000, 1));
    // 2500 internal (MPa) is 2.5 MPa; only whole units come out, and the fraction is dropped.
    EXPECT_EQ(2, DisplayUnitManager::Convert(nullptr, unit("kPa"), 2500));  // 2.5 MPa truncated
    EXPECT_EQ(-2, DisplayUnitManager::Convert(nullptr, unit("kPa"), -2500));  // toward zero
}

// Converting a unit to itself must give the input back exactly, even for the 32-bit extremes, for
// 12 decimals and for NaN, where a trip through the factors could change the value.
TEST_F(DisplayUnitTest, SameUnitReturnsTheValueUnchanged)
{
    for (const char* name : {static_cast<const char*>(nullptr), "mm", "\xC2\xB0" "F", "psi"}) {
        const DisplayUnitPtr u = unit(name);
        for (int32_t v : {INT32_MIN, -1, 0, 7, INT32_MAX}) {
            EXPECT_EQ(v, DisplayUnitManager::Convert(u, u, v));
            for (int d : {0, 1, 3, 12})
                EXPECT_EQ(v, DisplayUnitManager::Convert(u, u, v, d));
        }
        const float nan = std::numeric_limits<float>::quiet_NaN();
        EXPECT_TRUE(std::isnan(DisplayUnitManager::Convert(u, u, nan)));
        // 1.25f is exact in binary, so equality here checks that no rounding step was added.
        EXPECT_EQ(1.25f, DisplayUnitManager::Convert(u, u, 1.25f));
    }
}

// Binary representation errors must not cost a unit in the truncation.
TEST_F(DisplayUnitTest, RepresentationErrorDoesNotLoseAUnit)
{
    const DisplayUnitPtr mm = unit("mm"), in = unit("in"), cm = unit("cm");
    // 1.0 in typed on a variable in tenths of mm, and shown back in inches.
    EXPECT_EQ(254, DisplayUnitManager::Convert(mm, in, 10, 1));
    // 254 tenths of mm is 25.4 mm, 1.0 in, kept as 10 tenths of an inch despite the inexact inch
    // factor.
    EXPECT_EQ(10, DisplayUnitManager::Convert(in, mm, 254, 1));
    EXPECT_EQ(10, DisplayUnitManager::Convert(in, nullptr, 254, 1));
    EXPECT_EQ(10, DisplayUnitManager::Convert(in, nullptr, 254));
    // The same holds below zero: the result is -10, not -9.
    EXPECT_EQ(-10, DisplayUnitManager::Convert(in, nullptr, -254));
    EXPECT_EQ(254, DisplayUnitManager::Convert(nullptr, in, 10, 1));
    // 11.50 mm is 1.15 cm
    EXPECT_EQ(115, DisplayUnitManager::Convert(cm, mm, 1150, 2));
    // The negative side mirrors 115 and is not pulled one unit further from zero.
    EXPECT_EQ(-115, DisplayUnitManager::Convert(cm, mm, -1150, 2));
    // 32.9 degF is 0.5 degC: the offset cancels most of the value.
    EXPECT_EQ(5, DisplayUnitManager::Convert(unit(kDegC), unit(kDegF), 329, 1));
    // 16777217 is not a float: no float intermediate on the way.
    EXPECT_EQ(167772170, DisplayUnitManager::Convert(unit("mm"), unit("cm"), 16777217));
    // 1677721700 mm is 167772170 cm, a value that a float could not hold exactly either.
    EXPECT_EQ(167772170, DisplayUnitManager::Convert(unit("cm"), unit("mm"), 1677721700));

    // Python: 1.15*100 == 114.99999999999999, 0.29*100 == 28.999999999999996, 1.005*1000 == 1004.9999999999999
    EXPECT_EQ(115, du_d2i(1.15, 2));
    EXPECT_EQ(-115, du_d2i(-1.15, 2));
    EXPECT_EQ(29, du_d2i(0.29, 2));
    EXPECT_EQ(1005, du_d2i(1.005, 3));
}

// Truncation, not rounding: 2.5 gives 2 and -2.5 gives -2. Only binary noise in the last digits is
// absorbed, so 0.999999, with its six significant digits, still gives 0.
TEST_F(DisplayUnitTest, RealFractionsAreTruncatedTowardZero)
{
    EXPECT_EQ(2, du_d2i(2.5, 0));
    EXPECT_EQ(-2, du_d2i(-2.5, 0));
    EXPECT_EQ(0, du_d2i(0.999999, 0));
    // 0.999999 with 5 decimals is 99999.9, truncated to 99999.
    EXPECT_EQ(99999, du_d2i(0.999999, 5));
    // 2147483646.9999 has 14 significant digits, so it is kept as it is and truncated to
    // 2147483646 rather than rising to the limit.
    EXPECT_EQ(2147483646, du_d2i(2147483646.9999, 0));
    // 25.3 mm / 25.4 = 0.99606 in, 9.96 tenths, truncated to 9.
    EXPECT_EQ(9, DisplayUnitManager::Convert(unit("in"), unit("mm"), 253, 1));  // 25.3 mm = 0.996 in
    EXPECT_EQ(-9, DisplayUnitManager::Convert(unit("in"), unit("mm"), -253, 1));
}

TEST(DisplayUnitHelpersTest, ImpliedDecimals)
{
    // du_i2d divides by ten to the decimals: 1234 with 1 decimal is 123.4.
    EXPECT_EQ(123.4, du_i2d(1234, 1));
    EXPECT_EQ(-0.001, du_i2d(-1, 3));
    EXPECT_EQ(1234.0, du_i2d(1234, 0));
    EXPECT_EQ(1234.0, du_i2d(1234, -2));  // no division for decimals <= 0
    EXPECT_EQ(1e-12, du_i2d(1, 12));      // beyond the 32-bit powers of ten
    // du_d2i multiplies by ten to the decimals, and by nothing for decimals <= 0; 1e-3 with 12
    // decimals is 1e9, which still fits in 32 bits.
    EXPECT_EQ(1234, du_d2i(1234.0, -2));
    EXPECT_EQ(1000000000, du_d2i(1e-3, 12));
}

// Float to int is undefined for NaN and beyond the range; the integer forms saturate.
TEST_F(DisplayUnitTest, IntegerFormsSaturate)
{
    // NaN maps to 0 and infinities to the limit of their sign, whatever the decimals.
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(0, du_d2i(std::nan(""), 0));
    EXPECT_EQ(0, du_d2i(std::nan(""), 2));
    EXPECT_EQ(INT32_MAX, du_d2i(inf, 0));
    EXPECT_EQ(INT32_MIN, du_d2i(-inf, 1));
    EXPECT_EQ(INT32_MAX, du_d2i(3e9, 0));
    EXPECT_EQ(INT32_MIN, du_d2i(-3e9, 0));
    EXPECT_EQ(INT32_MAX, du_d2i(1e300, 2));
    // 2147483647.0 is exactly INT32_MAX and passes through.
    EXPECT_EQ(INT32_MAX, du_d2i(2147483647.0, 0));
    // -2147483648.9 truncates toward zero to -2147483648, which is INT32_MIN and fits.
    EXPECT_EQ(INT32_MIN, du_d2i(-2147483648.9, 0));
    // 21474836.48 with 2 decimals is 2147483648, one past INT32_MAX, so it saturates.
    EXPECT_EQ(INT32_MAX, du_d2i(21474836.48, 2));

    const DisplayUnitPtr pa = unit("Pa");
    // 3000 MPa is 3e9 Pa, beyond 32 bits in either sign, while 2147 MPa is 2.147e9 and still fits.
    EXPECT_EQ(INT32_MAX, DisplayUnitManager::Convert(pa, nullptr, 3000));
    EXPECT_EQ(INT32_MIN, DisplayUnitManager::Convert(pa, nullptr, -3000));
    EXPECT_EQ(INT32_MAX, DisplayUnitManager::Convert(pa, unit("bar"), 30000));
    EXPECT_EQ(INT32_MAX, DisplayUnitManager::Convert(pa, unit("MPa"), 2500, 1));  // 2.5e9 tenths of Pa
    EXPECT_EQ(INT32_MIN, DisplayUnitManager::Convert(pa, unit("MPa"), -2500, 1));
    EXPECT_EQ(2147000000, DisplayUnitManager::Convert(pa, nullptr, 2147));
}

// A unit with a NaN or zero scale must not reach undefined float-to-int conversion: NaN results
// give 0, division by zero gives the limit of the sign, and 0/0 gives 0. Make registers the unit,
// so a name already present from an earlier run in this process is reused instead of made again.
TEST_F(DisplayUnitTest, DegenerateUnitsSaturate)
{
    const std::string nan_name = kRuntimePrefix + "nan_0";
    const std::string zero_name = kRuntimePrefix + "0_0";
    const DisplayUnitPtr nan_unit = DisplayUnitManager::Has(nan_name)
        ? DisplayUnitManager::Get(nan_name)
        : DisplayUnitLinear::Make(nan_name, DisplayUnitKind::Unknown, std::nan(""), 0);
    const DisplayUnitPtr zero_unit = DisplayUnitManager::Has(zero_name)
        ? DisplayUnitManager::Get(zero_name)
        : DisplayUnitLinear::Make(zero_name, DisplayUnitKind::Unknown, 0.0, 0);

    EXPECT_EQ(0, DisplayUnitManager::Convert(nan_unit, nullptr, 5));
    // To the internal unit the value is divided by the scale: 5 / NaN is NaN, which gives 0.
    EXPECT_EQ(0, DisplayUnitManager::Convert(nullptr, nan_unit, 5));
    EXPECT_EQ(0, DisplayUnitManager::Convert(nan_unit, unit("mm"), 5, 1));
    EXPECT_EQ(INT32_MAX, DisplayUnitManager::Convert(nullptr, zero_unit, 5));  // 5 / 0
    EXPECT_EQ(INT32_MIN, DisplayUnitManager::Convert(nullptr, zero_unit, -5, 2));
    EXPECT_EQ(0, DisplayUnitManager::Convert(nullptr, zero_unit, 0));  // 0 / 0
    // To the zero unit the value is multiplied by 0, so any input gives 0.
    EXPECT_EQ(0, DisplayUnitManager::Convert(zero_unit, unit("mm"), 123, 1));
}

// ---------------------------------------------------------------------------------------
// Float conversions. Expected values: Python with struct rounding to float32 after each
// unit's step.

TEST_F(DisplayUnitTest, FloatConversions)
{
    const DisplayUnitPtr mm = unit("mm"), in = unit("in"), degC = unit(kDegC), degF = unit(kDegF);
    // 1 in is 25.4 mm, rounded to the nearest float32, so the expected value carries the float's
    // representation error.
    EXPECT_EQ(25.399999618530273f, DisplayUnitManager::Convert(mm, in, 1.0f));
    EXPECT_EQ(25.399999618530273f, DisplayUnitManager::Convert(nullptr, in, 1.0f));
    // 25.4f divided by the inch factor comes back exactly to 1.0f.
    EXPECT_EQ(1.0f, DisplayUnitManager::Convert(in, nullptr, 25.4f));
    EXPECT_EQ(212.0f, DisplayUnitManager::Convert(degF, degC, 100.0f));
    EXPECT_EQ(212.0f, DisplayUnitManager::Convert(degF, nullptr, 100.0f));
    // From degF to internal the offset comes off before dividing: (212 - 32) / 1.8 = 100.
    EXPECT_EQ(100.0f, DisplayUnitManager::Convert(nullptr, degF, 212.0f));
    EXPECT_EQ(-40.0f, DisplayUnitManager::Convert(degC, degF, -40.0f));
    EXPECT_EQ(36.25947189331055f, DisplayUnitManager::Convert(unit("psi"), unit("kPa"), 250.0f));
    // 12 in to ft goes through mm with float32 rounding at each step and lands one float below
    // 1.0f, not on it.
    EXPECT_EQ(0.9999999403953552f, DisplayUnitManager::Convert(unit("ft"), in, 12.0f));
    EXPECT_TRUE(std::isnan(DisplayUnitManager::Convert(in, mm, std::numeric_limits<float>::quiet_NaN())));
}

// ---------------------------------------------------------------------------------------
// Units made at run time

TEST_F(DisplayUnitTest, LinearUnitMadeAtRunTime)
{
    // The test expects this name to be free; Make registers the unit under it, as the next lines
    // check.
    const std::string name = kRuntimePrefix + "0.1_5";
    ASSERT_FALSE(DisplayUnitManager::Has(name));
    const DisplayUnitPtr u = DisplayUnitLinear::Make(name, DisplayUnitKind::Unknown, 0.1, 5);
    ASSERT_TRUE(u);
    EXPECT_TRUE(DisplayUnitManager::Has(name));
    EXPECT_EQ(u, DisplayUnitManager::Get(name));
    EXPECT_EQ(name, u->name());
    EXPECT_EQ(DisplayUnitKind::Unknown, u->kind());
    EXPECT_TRUE(u->manage());  // already registered as this very unit

    // display = internal * 0.1 + 5
    EXPECT_EQ(17, DisplayUnitManager::Convert(u, nullptr, 123));        // 17.3
    // 1234 tenths is 123.4, and 12.34 + 5 = 17.34, kept as 173 tenths.
    EXPECT_EQ(173, DisplayUnitManager::Convert(u, nullptr, 1234, 1));   // 17.34
    // Back to the internal unit the offset comes off first: (4 - 5) / 0.1 = -10.
    EXPECT_EQ(-10, DisplayUnitManager::Convert(nullptr, u, 4));         // -10
    // 45 tenths is 4.5, and (4.5 - 5) / 0.1 = -5.0, stored as -50 tenths.
    EXPECT_EQ(-50, DisplayUnitManager::Convert(nullptr, u, 45, 1));     // 4.5 -> -5.0
    EXPECT_EQ(105, DisplayUnitManager::Convert(u, unit("cm"), 55, 1));  // 5.5 cm = 55 mm -> 10.5
    EXPECT_FLOAT_EQ(17.34f, DisplayUnitManager::Convert(u, nullptr, 123.4f));

    // _deregister is true only when it removes this unit; a second call finds nothing and gives
    // false, and manage() puts the same unit back under its name.
    EXPECT_TRUE(u->_deregister());
    EXPECT_FALSE(DisplayUnitManager::Has(name));
    EXPECT_FALSE(DisplayUnitManager::Get(name));  // not served from the lookup cache
    EXPECT_FALSE(u->_deregister());
    EXPECT_TRUE(u->manage());
    EXPECT_EQ(u, DisplayUnitManager::Get(name));
}

TEST_F(DisplayUnitTest, RegisterKeepsTheFirstUnitOfAName)
{
    const std::string name = kRuntimePrefix + "2_0";
    const DisplayUnitPtr first = DisplayUnitManager::Has(name)
        ? DisplayUnitManager::Get(name)
        : DisplayUnitLinear::Make(name, DisplayUnitKind::Unknown, 2.0, 0);
    // Frees the name so that the second Make can register a different unit, here of another kind
    // and scale, under it.
    ASSERT_TRUE(first->_deregister());
    const DisplayUnitPtr second = DisplayUnitLinear::Make(name, DisplayUnitKind::Length, 3.0, 0);
    EXPECT_FALSE(first->manage());  // another unit holds the name
    // _deregister removes only the very unit it is called on, so the name stays with the second
    // unit.
    EXPECT_FALSE(first->_deregister());
    EXPECT_EQ(second, DisplayUnitManager::Get(name));
}

TEST_F(DisplayUnitTest, BrokenInvariantsStopTheProcess)
{
    // The threadsafe style runs each death test in a freshly started copy of the test program
    // rather than a plain fork of this one.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Making a unit under a registered name, here the built-in "mm", stops the process on an
    // assertion whose text the regex matches; so do null pointers given to _register and
    // _deregister.
    EXPECT_DEATH(DisplayUnitLinear::Make("mm", DisplayUnitKind::Length, 1.0, 0), "!DisplayUnitManager::Get\\(name\\)");
    EXPECT_DEATH(DisplayUnitManager::Instance()->_register(nullptr), "unitPtr && unitPtr.get\\(\\)");
    EXPECT_DEATH(DisplayUnitManager::Instance()->_deregister(nullptr), "unitPtr && unitPtr.get\\(\\)");
}

// ---------------------------------------------------------------------------------------
// Process-wide manager

// Runs body in a child process and gives what it wrote on standard output up to its exit.
std::string child_stdout(void (*body)())
{
    // fds[0] is the read end kept by the parent, fds[1] the write end the child puts in place of
    // its standard output. A failed pipe returns a string that no test expects, so the test fails.
    int fds[2];
    if (pipe(fds) != 0)
        return "pipe failed";
    // Flushing first keeps output already buffered in the parent from being written a second time
    // by the child.
    fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        dup2(fds[1], STDOUT_FILENO);
        close(fds[1]);
        body();
        // Ending any other way, such as _exit, would skip both the handler that prints and the
        // flushing of stdout into the pipe.
        std::exit(0);  // runs the exit handlers
    }
    // The parent must close its write end, or read would never see end of file after the child
    // exits.
    close(fds[1]);
    std::string out;
    char buf[256];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        out.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    // Reaps the child; its exit status is not checked, only its output.
    waitpid(pid, &status, 0);
    return out;
}

TEST_F(DisplayUnitTest, CleanUpRunsAtExit)
{
    // The child ends through std::exit, so what comes back is what the manager's exit handler
    // prints: one line.
    EXPECT_EQ("DisplayUnitManager::CleanUp()\n", child_stdout([] { DisplayUnitManager::Instance(); }));
}

TEST_F(DisplayUnitTest, CleanUpResetsTheManager)
{
    const std::string out = child_stdout([] {
        // Called directly, CleanUp prints its line and drops the manager; the next Instance()
        // makes a new one with no units, since nothing registers the built-ins again in the child.
        DisplayUnitManager::CleanUp();
        // std::endl flushes, so this line reaches the pipe before the exit handler's line.
        std::cout << "units " << DisplayUnitManager::Instance()->list().size() << std::endl;
    });
    // The exit handler is installed once and cleans up the new manager too.
    EXPECT_EQ("DisplayUnitManager::CleanUp()\nunits 0\nDisplayUnitManager::CleanUp()\n", out);
}

TEST_F(DisplayUnitTest, InstanceIsShared)
{
    // Instance() gives the same manager each time, and its member get answers with the same unit
    // as the static Get.
    EXPECT_EQ(DisplayUnitManager::Instance(), DisplayUnitManager::Instance());
    EXPECT_EQ(DisplayUnitManager::Instance()->get("psi"), DisplayUnitManager::Get("psi"));
}

} // namespace
