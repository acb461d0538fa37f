// The store's read side: raw and transformed reads in every form, decimal text in units, C-string
// runs, limits as configured, readiness, and observer registration.

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "DisplayUnit.h"
#include "case_name.h"
#include "engine.h"
#include "value.h"
#include "value_store_fixture.h"

using namespace KRV;
using KRV::test::ValueStoreBuilder;

namespace {

// Every read that exists raw and transformed, as text, so one table compares them all.
struct ReadPair {
    // Names the read in failure messages.
    const char* name;
    std::function<std::string(const DataStore&, int)> raw;
    std::function<std::string(const DataStore&, int)> transformed;
    // Computes the same text straight from a VariableValue. The descriptor is needed only by the
    // decimal form, which uses its decimals.
    std::function<std::string(const VariableValue&, const VariableDescr&)> expected;
};

const std::vector<ReadPair>& read_pairs()
{
    // Built once on first use. Numeric reads go through std::to_string so every entry compares as
    // a string. StringRepr is expected to equal plain repr(), and Value appends the kind name so
    // equal text with a different kind still fails.
    static const std::vector<ReadPair> pairs = {
        {"AsBool", [](const DataStore& ds, int i) { return std::to_string(ds.getRawValueAsBool(i)); },
         [](const DataStore& ds, int i) { return std::to_string(ds.getValueAsBool(i)); },
         [](const VariableValue& v, const VariableDescr&) { return std::to_string(v.asBool()); }},
        {"AsInt", [](const DataStore& ds, int i) { return std::to_string(ds.getRawValueAsInt(i)); },
         [](const DataStore& ds, int i) { return std::to_string(ds.getValueAsInt(i)); },
         [](const VariableValue& v, const VariableDescr&) { return std::to_string(v.asInt()); }},
        {"AsFloat", [](const DataStore& ds, int i) { return std::to_string(ds.getRawValueAsFloat(i)); },
         [](const DataStore& ds, int i) { return std::to_string(ds.getValueAsFloat(i)); },
         [](const VariableValue& v, const VariableDescr&) { return std::to_string(v.asFloat()); }},
        {"AsString", [](const DataStore& ds, int i) { return ds.getRawValueAsString(i); },
         [](const DataStore& ds, int i) { return ds.getValueAsString(i); },
         [](const VariableValue& v, const VariableDescr&) { return v.asString(); }},
        {"Repr", [](const DataStore& ds, int i) { return ds.getRawValueRepr(i); },
         [](const DataStore& ds, int i) { return ds.getValueRepr(i); },
         [](const VariableValue& v, const VariableDescr&) { return v.repr(); }},
        {"BoolRepr", [](const DataStore& ds, int i) { return ds.getRawValueBoolRepr(i); },
         [](const DataStore& ds, int i) { return ds.getValueBoolRepr(i); },
         [](const VariableValue& v, const VariableDescr&) { return v.reprBool(); }},
        {"IntRepr", [](const DataStore& ds, int i) { return ds.getRawValueIntRepr(i); },
         [](const DataStore& ds, int i) { return ds.getValueIntRepr(i); },
         [](const VariableValue& v, const VariableDescr&) { return v.reprInt(); }},
        {"FloatRepr", [](const DataStore& ds, int i) { return ds.getRawValueFloatRepr(i); },
         [](const DataStore& ds, int i) { return ds.getValueFloatRepr(i); },
         [](const VariableValue& v, const VariableDescr&) { return v.reprFloat(); }},
        {"StringRepr", [](const DataStore& ds, int i) { return ds.getRawValueStringRepr(i); },
         [](const DataStore& ds, int i) { return ds.getValueStringRepr(i); },
         [](const VariableValue& v, const VariableDescr&) { return v.repr(); }},
        {"DecimalRepr", [](const DataStore& ds, int i) { return ds.getRawValueDecimalRepr(i); },
         [](const DataStore& ds, int i) { return ds.getValueDecimalRepr(i); },
         [](const VariableValue& v, const VariableDescr& vd) { return v.reprDecimal(vd); }},
        {"Value", [](const DataStore& ds, int i) { return ds.getRawValue(i).repr() + plc_kind_str(ds.getRawValue(i).kind); },
         [](const DataStore& ds, int i) { return ds.getValue(i).repr() + plc_kind_str(ds.getValue(i).kind); },
         [](const VariableValue& v, const VariableDescr&) { return v.repr() + plc_kind_str(v.kind); }},
    };
    return pairs;
}

// One variable of each kind with a value that makes every conversion distinct.
class ReadFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Variables are added in order, so indices 0 to 8 follow this list. The decimals differ
        // per kind so that decimal text shows where the point moves.
        ValueStoreBuilder b;
        b.add(PLC_BOOL, "b");
        b.add(PLC_U8, "u8").decimals = 1;
        b.add(PLC_I8, "i8").decimals = 1;
        b.add(PLC_U16, "u16").decimals = 2;
        b.add(PLC_I16, "i16").decimals = 2;
        b.add(PLC_U32, "u32");
        b.add(PLC_I32, "i32").decimals = 3;
        b.add(PLC_FLOAT, "f").decimals = 2;
        b.add(PLC_STRING, "s").decimals = 2;
        ds = b.build();
        ds->getRawValue("b").set(true);
        ds->getRawValue("u8").set(uint8_t(65));
        ds->getRawValue("i8").set(int8_t(-66));
        ds->getRawValue("u16").set(uint16_t(40000));
        ds->getRawValue("i16").set(int16_t(-1234));
        ds->getRawValue("u32").set(uint32_t(4294967295u));
        ds->getRawValue("i32").set(int32_t(-21));
        ds->getRawValue("f").set(plc_float_t(2.5f));
        ds->getRawValue("s").set(std::string("1234"));
    }

    // A getter that doubles numbers and repeats texts, reading its input before writing its output.
    void installDoublingGetters()
    {
        // The getter may be called with in and out as the same object, as the getter test does; it
        // reads in fully before setting out. It replaces any getter already on each descriptor.
        for (size_t i = 0; i < ds->getNVariables(); i++)
            ds->getDescription(static_cast<int>(i)).getter = [](const DataStore&, const VariableDescr&, VariableValue& in, VariableValue& out) {
                    if (in.kind == PLC_STRING)
                        out.set(in.asString() + in.asString());
                    else if (in.kind == PLC_FLOAT)
                        out.set(in.asFloat() * 2);
                    else
                        out.set(in.asInt() * 2);
                };
    }

    std::unique_ptr<DataStore> ds;
};

TEST_F(ReadFixture, WithoutGetterEveryValueReadEqualsItsRawTwin)
{
    for (size_t i = 0; i < ds->getNVariables(); i++) {
        const int index = static_cast<int>(i);
        const VariableDescr& vd = ds->getDescription(index);
        for (const ReadPair& p : read_pairs()) {
            // Without a getter, each transformed read must equal its raw twin, and the raw read
            // must equal the text computed from the stored value.
            EXPECT_EQ(p.raw(*ds, index), p.expected(ds->getRawValue(index), vd)) << vd.name << " " << p.name;
            EXPECT_EQ(p.transformed(*ds, index), p.raw(*ds, index)) << vd.name << " " << p.name;
        }
    }
}

TEST_F(ReadFixture, ValueReadsGoThroughTheGetterAndLeaveTheStoredValue)
{
    installDoublingGetters();
    for (size_t i = 0; i < ds->getNVariables(); i++) {
        const int index = static_cast<int>(i);
        const VariableDescr& vd = ds->getDescription(index);
        const VariableValue before(ds->getRawValue(index));
        // The expected value comes from calling the getter itself on a copy, with the same object
        // as input and output.
        VariableValue doubled(before);
        vd.getter(*ds, vd, doubled, doubled);
        for (const ReadPair& p : read_pairs()) {
            EXPECT_EQ(p.transformed(*ds, index), p.expected(doubled, vd)) << vd.name << " " << p.name;
            EXPECT_EQ(p.raw(*ds, index), p.expected(before, vd)) << vd.name << " " << p.name;
        }
        // The stored slot must be unchanged, so transformed reads apply the getter to a copy and
        // not to the data.
        EXPECT_TRUE(ds->getRawValue(index) == before) << vd.name;
    }
}

// Literal texts for a few reads, so the table above is anchored to known results.
TEST_F(ReadFixture, KnownTexts)
{
    // u8 65 shows as the character "A" in repr but as "65" in the int form. With 1 decimal its
    // decimal text is "6.5".
    EXPECT_EQ(ds->getRawValueRepr("u8"), "A");
    EXPECT_EQ(ds->getRawValueIntRepr("u8"), "65");
    EXPECT_EQ(ds->getRawValueDecimalRepr("u8"), "6.5");
    EXPECT_EQ(ds->getRawValueDecimalRepr("i16"), "-12.34");
    // The string "1234" with 2 decimals reads as 12.34, so decimal text also parses strings.
    EXPECT_EQ(ds->getRawValueDecimalRepr("s"), "12.34");
    EXPECT_EQ(ds->getRawValueAsString("u32"), "4294967295");
    EXPECT_EQ(ds->getRawValueIntRepr("u32"), "4294967295");
    // -21 with 3 decimals is padded to "-0.021". Any nonzero value reads "true" in the bool form.
    EXPECT_EQ(ds->getRawValueDecimalRepr("i32"), "-0.021");
    EXPECT_EQ(ds->getRawValueBoolRepr("i32"), "true");
    EXPECT_EQ(ds->getRawValueFloatRepr("u16"), "40000");

    installDoublingGetters();
    // The doubled getter gives -21 * 2 = -42, "-0.042" with 3 decimals, "1234" repeated, and 2.5 *
    // 2 = 5.0. The raw reads and getI32 still see -21.
    EXPECT_EQ(ds->getValueAsInt("i32"), -42);
    EXPECT_EQ(ds->getRawValueAsInt("i32"), -21);
    EXPECT_EQ(ds->getValueDecimalRepr("i32"), "-0.042");
    EXPECT_EQ(ds->getValueRepr("s"), "12341234");
    EXPECT_EQ(ds->getValueAsFloat("f"), 5.0f);
    EXPECT_EQ(ds->getRawValue("i32").getI32(), -21);
}

TEST_F(ReadFixture, ByNameEqualsByIndex)
{
    installDoublingGetters();
    for (size_t i = 0; i < ds->getNVariables(); i++) {
        const int index = static_cast<int>(i);
        const std::string& name = ds->getDescription(index).name;
        EXPECT_EQ(ds->getValueRepr(name), ds->getValueRepr(index)) << name;
        EXPECT_EQ(ds->getRawValueRepr(name), ds->getRawValueRepr(index)) << name;
        EXPECT_EQ(ds->getValueAsInt(name), ds->getValueAsInt(index)) << name;
        EXPECT_EQ(ds->getRawValueAsBool(name), ds->getRawValueAsBool(index)) << name;
        EXPECT_EQ(ds->getValueDecimalRepr(name), ds->getValueDecimalRepr(index)) << name;
        // For every kind here the string form and plain repr give the same text.
        EXPECT_EQ(ds->getValueStringRepr(name), ds->getValueRepr(name)) << name;
        EXPECT_EQ(&ds->getRawValue(name), &ds->getRawValue(index)) << name;
        // The raw value by name is element index of ds->data, so the values sit in one array
        // indexed like the descriptors.
        EXPECT_EQ(&ds->getRawValue(name), ds->data + index) << name;
    }
}

TEST_F(ReadFixture, UnknownVariablesThrow)
{
    testing::internal::CaptureStderr();
    // 9 is one past the last of the 9 variables; -1 is below the range. Both throw rather than
    // read outside the data.
    EXPECT_THROW(ds->getValue(9), std::runtime_error);
    EXPECT_THROW(ds->getValue(-1), std::runtime_error);
    EXPECT_THROW(ds->getRawValueAsInt("nope"), std::runtime_error);
    // A null DisplayUnitPtr still goes through the name lookup first, so an unknown name throws.
    EXPECT_THROW(ds->getValueDecimalRepr("nope", DisplayUnitPtr()), std::runtime_error);
    EXPECT_THROW(ds->getCString("nope"), std::runtime_error);
    EXPECT_THROW(ds->getDefaultValue(9), std::runtime_error);
    // Only the name lookups are checked for their stderr text; the index errors are captured just
    // to keep the output quiet.
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("ERROR: referencing inexistent variable 'nope'"), std::string::npos) << err;
}

// ---- decimal text in a display unit ---------------------------------------------------------

struct UnitReadCase {
    const char* what;
    plc_kind_t kind;
    int decimals;
    const char* nativeUnit;
    // An empty text also marks nativeUnit as none, and the test then sets no unit on the variable.
    const char* unit;  // "" for none
    // Held as double for the table. The test converts it to plc_float_t for PLC_FLOAT and to
    // int32_t for every other kind.
    double stored;
    const char* text;
};

// Lets gtest print a case by its description instead of raw bytes.
void PrintTo(const UnitReadCase& c, std::ostream* os) { *os << c.what; }

// Expected texts worked out by hand from the built-in scales (Python gives the same digits).
const UnitReadCase UNIT_READ_CASES[] = {
    {"123.4 mm in cm truncates at one decimal", PLC_I32, 1, "mm", "cm", 1234, "12.3"},
    {"no unit shows the native value", PLC_I32, 1, "mm", "", 1234, "123.4"},
    {"the native unit itself", PLC_I32, 1, "mm", "mm", 1234, "123.4"},
    {"100.0 °C in °F", PLC_I16, 1, "°C", "°F", 1000, "212.0"},
    {"2.5 MPa in bar", PLC_FLOAT, 2, "MPa", "bar", 2.5, "25.00"},
    {"unitless variable shown in a unit", PLC_I32, 0, "", "cm", 50, "5"},
};

class UnitReadTable : public ::testing::TestWithParam<UnitReadCase> {};

TEST_P(UnitReadTable, DecimalReprConvertsFromTheNativeUnit)
{
    const UnitReadCase& c = GetParam();
    ValueStoreBuilder b;
    VariableDescr& x = b.add(c.kind, "x");
    x.decimals = c.decimals;
    if (*c.nativeUnit)
        x.unit(std::string(c.nativeUnit));
    std::unique_ptr<DataStore> ds = b.build();
    // Even the PLC_I16 case is set through int32_t; only floats take the float setter.
    if (c.kind == PLC_FLOAT)
        ds->getRawValue(0).set(static_cast<plc_float_t>(c.stored));
    else
        ds->getRawValue(0).set(static_cast<int32_t>(c.stored));
    const DisplayUnitPtr unit = *c.unit ? DisplayUnitManager::Get(c.unit) : DisplayUnitPtr();
    // A named unit unknown to DisplayUnitManager stops the case here, before a null unit could be
    // mistaken for "no unit".
    ASSERT_TRUE(!*c.unit || unit) << c.what;
    EXPECT_EQ(ds->getValueDecimalRepr(0, unit), c.text) << c.what;
    EXPECT_EQ(ds->getValueDecimalRepr("x", unit), c.text) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Values, UnitReadTable, ::testing::ValuesIn(UNIT_READ_CASES), krvtest::PrintedCaseName());

TEST(DecimalRead, UnitFormReadsThroughTheGetter)
{
    ValueStoreBuilder b;
    VariableDescr& x = b.add(PLC_I32, "x");
    x.decimals = 1;
    x.unit(std::string("mm"));
    // The getter multiplies by 10, so 1234 stored reads as 12340, which is 1234.0 mm and 123.4 cm.
    // The raw decimal text stays 123.4 in the native mm.
    x.getter = [](const DataStore&, const VariableDescr&, VariableValue& in, VariableValue& out) {
        out.set(in.asInt() * 10);
    };
    std::unique_ptr<DataStore> ds = b.build();
    ds->getRawValue(0).set(int32_t(1234));
    EXPECT_EQ(ds->getValueDecimalRepr(0, DisplayUnitManager::Get("cm")), "123.4");
    EXPECT_EQ(ds->getRawValueDecimalRepr(0), "123.4");
}

TEST(DecimalRead, DecimalsAboveNineHaveNoDecimalText)
{
    ValueStoreBuilder b;
    b.add(PLC_I32, "d9").decimals = 9;
    b.add(PLC_I32, "d10").decimals = 10;
    b.add(PLC_I32, "dmax").decimals = INT_MAX;
    std::unique_ptr<DataStore> ds = b.build();
    // 1500000000 fits in int32, so each of the three variables holds the same value.
    for (int i = 0; i < 3; i++)
        ds->getRawValue(i).set(int32_t(1500000000));
    // Nine decimals still work: "1.500000000". Ten or more, up to INT_MAX, give "--" in the raw,
    // transformed and unit forms.
    EXPECT_EQ(ds->getRawValueDecimalRepr("d9"), "1.500000000");
    EXPECT_EQ(ds->getRawValueDecimalRepr("d10"), "--");
    EXPECT_EQ(ds->getValueDecimalRepr("d10"), "--");
    EXPECT_EQ(ds->getValueDecimalRepr("dmax", DisplayUnitManager::Get("mm")), "--");
    // The other forms do not use the decimals.
    EXPECT_EQ(ds->getValueRepr("dmax"), "1500000000");
}

// ---- limits, readiness ----------------------------------------------------------------------

TEST(ConfiguredValues, DefaultMinMaxAreCopiesOfTheDescriptor)
{
    ValueStoreBuilder b;
    VariableDescr& x = b.add(PLC_I16, "x");
    x.defaultValue.set(int16_t(5));
    x.hasDefault = true;
    x.min.set(int16_t(-3));
    x.max.set(int16_t(300));
    b.add(PLC_STRING, "s").defaultValue.set(std::string("hello"));
    std::unique_ptr<DataStore> ds = b.build();
    // The getters return the descriptor's configured values, not values read from the store.
    EXPECT_EQ(ds->getDefaultValue(0).getI16(), 5);
    EXPECT_EQ(ds->getMinValue("x").getI16(), -3);
    EXPECT_EQ(ds->getMaxValue(0).getI16(), 300);
    // Limits that were never set on "s" come back with kind PLC_UNKNOWN.
    EXPECT_EQ(ds->getMinValue("s").kind, PLC_UNKNOWN);
    VariableValue s = ds->getDefaultValue("s");
    EXPECT_EQ(s.getStr(), "hello");
    // The default string comes back with its own string id, so changing the copy leaves the
    // descriptor's text "hello" as it was.
    EXPECT_NE(s.v.str_id, ds->getDescription("s").defaultValue.v.str_id);
    s.set(std::string("changed"));
    EXPECT_EQ(ds->getDescription("s").defaultValue.getStr(), "hello");
    // Stored values are not involved.
    EXPECT_EQ(ds->getRawValue(0).getI16(), 0);
}

TEST(Readiness, NeedsVariablesAndStorage)
{
    // A default-constructed store has no variables and is not ready.
    DataStore empty;
    EXPECT_FALSE(empty.ready());
    EXPECT_EQ(empty.getNVariables(), 0u);

    DataStore unallocated;
    // addVariable only records the descriptor; ready() stays false until storage is allocated, and
    // every value read throws until then.
    unallocated.backingStore(false);
    VariableDescr vd(PLC_U8);
    vd.index = 0;
    vd.name = "x";
    unallocated.addVariable(vd);
    EXPECT_FALSE(unallocated.ready());
    EXPECT_EQ(unallocated.getNVariables(), 1u);
    testing::internal::CaptureStderr();
    EXPECT_THROW(unallocated.getValue(0), std::runtime_error);
    EXPECT_THROW(unallocated.getRawValue("x"), std::runtime_error);
    EXPECT_EQ(unallocated.getCString(0), "");  // refused as no C-string before any storage is touched
    testing::internal::GetCapturedStderr();
    // _allocStorage makes the store ready, and _freeStorage makes it not ready again.
    unallocated._allocStorage();
    EXPECT_TRUE(unallocated.ready());
    unallocated._freeStorage();
    EXPECT_FALSE(unallocated.ready());
}

TEST(Readiness, VariableAddedAfterAllocationHasNoSlot)
{
    ValueStoreBuilder b;
    b.add(PLC_U8, "x");
    std::unique_ptr<DataStore> ds = b.build();
    VariableDescr late(PLC_U8);
    // Storage was sized at build for one variable, so index 1 has no slot. Both reading and
    // writing it throw, and the message gives the allocated count.
    late.index = 1;
    late.name = "late";
    ds->addVariable(late);
    testing::internal::CaptureStderr();
    EXPECT_THROW(ds->getValue("late"), std::runtime_error);
    EXPECT_THROW(ds->setValue("late", uint8_t(1)), std::runtime_error);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("ERROR: variable 'late' (index 1) has no value storage (1 variables allocated)"),
              std::string::npos)
        << err;
}

// ---- C-string reads -------------------------------------------------------------------------

TEST(CStringRead, U16RunReturnsEveryByteWithItsNuls)
{
    ValueStoreBuilder b;
    // The run's element count is maxLength + 1 bytes rounded up to whole elements, here 11 bytes
    // over u16 for 6 elements. The same rule holds for every RunCase below.
    b.addCString(PLC_U16, "s", 10);
    std::unique_ptr<DataStore> ds = b.build();
    ASSERT_EQ(ds->getNVariables(), 6u);
    ds->setCString("s", "AB");
    // Characters pack little-endian, 'A' (0x41) in the low byte and 'B' (0x42) in the high byte.
    // The read returns all 12 bytes, trailing NULs kept.
    EXPECT_EQ(ds->getRawValue(0).getU16(), 0x4241);
    const std::string expected = std::string("AB") + std::string(10, '\0');
    EXPECT_EQ(ds->getCString("s"), expected);
    EXPECT_EQ(ds->getCString(0), expected);
    EXPECT_EQ(ds->getCStringU16(ds->getDescription(0)), expected);
    EXPECT_EQ(ds->getValueAsCString(0), expected);
    EXPECT_EQ(ds->getValueAsCString("s"), expected);
}

struct RunCase {
    const char* what;
    plc_kind_t kind;
    int maxLength;
    std::vector<uint32_t> elements;
    std::string text;  // the bytes of the elements, little-endian (Python's struct)
};

void PrintTo(const RunCase& c, std::ostream* os) { *os << c.what; }

// Each case sets its elements through the uint32_t setter whatever the element kind, and expects
// their bytes back untrimmed, NULs and 0xff included.
const RunCase RUN_CASES[] = {
    {"U8 run written by another party", PLC_U8, 3, {'A', 0, 'C', 0xff}, std::string("A\0C\xff", 4)},
    {"U16 NULs in the middle", PLC_U16, 3, {0x0041, 0x4300}, std::string("A\0\0C", 4)},
    {"U32 packed", PLC_U32, 7, {0x44434241, 0x00474645}, std::string("ABCDEFG\0", 8)},
    {"U32 without terminator", PLC_U32, 3, {0x64636261}, "abcd"},
};

class RunReadTable : public ::testing::TestWithParam<RunCase> {};

TEST_P(RunReadTable, ReturnsTheRunByteForByte)
{
    const RunCase& c = GetParam();
    ValueStoreBuilder b;
    b.addCString(c.kind, "s", c.maxLength);
    std::unique_ptr<DataStore> ds = b.build();
    ASSERT_EQ(ds->getNVariables(), c.elements.size()) << c.what;
    for (size_t i = 0; i < c.elements.size(); i++)
        ds->getRawValue(static_cast<int>(i)).set(c.elements[i]);
    EXPECT_EQ(ds->getCString("s"), c.text) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Values, RunReadTable, ::testing::ValuesIn(RUN_CASES), krvtest::PrintedCaseName());

// The getters would turn every element into 'X'. getCString reads the stored bytes, and the third
// element of the 3-element run stays 0.
TEST(CStringRead, ElementGettersAreNotApplied)
{
    ValueStoreBuilder b;
    b.addCString(PLC_U8, "s", 2);
    std::unique_ptr<DataStore> ds = b.build();
    for (int i = 0; i < 3; i++)
        ds->getDescription(i).getter = [](const DataStore&, const VariableDescr&, VariableValue&, VariableValue& out) {
            out.set(uint8_t('X'));
        };
    ds->getRawValue(0).set(uint8_t('o'));
    ds->getRawValue(1).set(uint8_t('k'));
    EXPECT_EQ(ds->getCString("s"), std::string("ok\0", 3));
}

TEST(CStringRead, WhatIsNotACStringReadsEmptyWithAnError)
{
    ValueStoreBuilder b;
    // strKind alone does not make a C-string: i16 is refused as an element kind, and "plain" has
    // no strKind at all.
    b.add(PLC_I16, "i16").strKind = PLC_CSTRING;
    b.add(PLC_U8, "plain");
    // A Z-string run is refused by getCString and by the u32 reader alike; the error texts name
    // the variable's kind and strKind.
    b.addCString(PLC_U16, "z", 3, PLC_ZSTRING);
    // maxLength 5 claims a run longer than the one slot "cut" has, so the read is refused instead
    // of running past storage.
    VariableDescr& cut = b.add(PLC_U8, "cut");
    cut.strKind = PLC_CSTRING;
    cut.maxLength = 5;
    std::unique_ptr<DataStore> ds = b.build();
    ds->getRawValue("plain").set(uint8_t('A'));
    testing::internal::CaptureStderr();
    EXPECT_EQ(ds->getCString("i16"), "");
    EXPECT_EQ(ds->getCString("plain"), "");
    EXPECT_EQ(ds->getCString("z"), "");
    EXPECT_EQ(ds->getCString("cut"), "");
    EXPECT_EQ(ds->getCStringU32(ds->getDescription("z")), "");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("ERROR: getCString: variable 'i16' (i16, cstring) is not a C-string; nothing done"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("ERROR: getCStringU8: variable 'plain' (u8, no) is not a C-string"), std::string::npos)
        << err;
    EXPECT_NE(err.find("ERROR: getCStringU8: variable 'cut' (u8, cstring) has a run outside the value storage"),
              std::string::npos)
        << err;
}

TEST(ZStringRead, ReadsTheRunAsItLies)
{
    ValueStoreBuilder b;
    b.addCString(PLC_U16, "z", 3, PLC_ZSTRING);
    b.add(PLC_U16, "plain");
    std::unique_ptr<DataStore> ds = b.build();
    // 0x6968 is 'h' then 'i' little-endian. The run's second element stays zero, giving the 4
    // bytes.
    ds->getRawValue(0).set(uint16_t(0x6968));
    EXPECT_EQ(ds->getValueAsZString("z"), std::string("hi\0\0", 4));
    EXPECT_EQ(ds->getValueAsZString(0), std::string("hi\0\0", 4));
    testing::internal::CaptureStderr();
    EXPECT_EQ(ds->getValueAsZString("plain"), "");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("ERROR: getValueAsZString: variable 'plain' (u16, no) is not a C-string or Z-string"),
              std::string::npos)
        << err;
}

// ---- observers ------------------------------------------------------------------------------

bool observe_true(DataStore&, VariableDescr&, VariableValue&, VariableValue&) { return true; }

// Returns the uids in the order the descriptor keeps its observers.
std::vector<ouid_t> uids_of(const VariableDescr& vd)
{
    std::vector<ouid_t> uids;
    for (const observer_pair& entry : vd.getObservers())
        uids.push_back(entry.first);
    return uids;
}

TEST(Observers, AddRemoveClearThroughTheStore)
{
    ValueStoreBuilder b;
    b.add(PLC_I32, "x");
    b.add(PLC_I32, "y");
    std::unique_ptr<DataStore> ds = b.build();
    // Uids start at 1 and rise by one per registration. Each variable numbers on its own, so "y"
    // also starts at 1.
    EXPECT_EQ(ds->addVariableObserver(0, observe_true), 1);
    EXPECT_EQ(ds->addVariableObserver("x", observe_true), 2);
    EXPECT_EQ(ds->addVariableObserver(0, observe_true), 3);
    EXPECT_EQ(ds->addVariableObserver("y", observe_true), 1);  // uids count per variable

    // Removing a uid that was never handed out changes nothing.
    ds->removeVariableObserver(0, 42);  // never handed out
    EXPECT_EQ(uids_of(ds->getDescription(0)), (std::vector<ouid_t>{1, 2, 3}));
    ds->removeVariableObserver("x", 2);
    EXPECT_EQ(uids_of(ds->getDescription(0)), (std::vector<ouid_t>{1, 3}));
    EXPECT_EQ(uids_of(ds->getDescription(1)), (std::vector<ouid_t>{1}));

    // clearVariableObservers returns the store, so calls can chain. After clearing, numbering
    // starts again at 1.
    ds->clearVariableObservers("x").clearVariableObservers(1);
    EXPECT_TRUE(uids_of(ds->getDescription(0)).empty());
    EXPECT_TRUE(uids_of(ds->getDescription(1)).empty());
    EXPECT_EQ(ds->addVariableObserver(0, observe_true), 1);
}

TEST(Observers, RegisteredObserverIsCalledInOrderWithOldAndNew)
{
    ValueStoreBuilder b;
    b.add(PLC_I32, "x");
    std::unique_ptr<DataStore> ds = b.build();
    std::vector<std::string> calls;
    ds->addVariableObserver("x", [&calls](DataStore&, VariableDescr& vd, VariableValue& old, VariableValue& now) {
        calls.push_back(vd.name + ":" + old.repr() + "->" + now.repr());
        return false;
    });
    ds->addVariableObserver("x", [&calls](DataStore&, VariableDescr&, VariableValue&, VariableValue&) {
        calls.push_back("second");
        return true;
    });
    // setValue leaves the old value 0 in shadow and 7 in data; the explicit signal then passes
    // both to the observers.
    ds->setValue("x", int32_t(7));
    ds->getDescription(0).signalObservers(*ds, ds->shadow[0], ds->data[0]);
    // Only the first entry appears. Its false return ends the walk before the second observer, and
    // setValue adds no call of its own.
    EXPECT_EQ(calls, (std::vector<std::string>{"x:0->7"}));
}

// The GUI thread registers and removes while the observers thread walks the same list.
TEST(Observers, RegistrationWhileTheCycleWalksTheList)
{
    ValueStoreBuilder b;
    b.add(PLC_I32, "x");
    std::unique_ptr<DataStore> ds = b.build();
    // Atomic because the walker thread increments it while this thread reads it.
    std::atomic<long> calls(0);
    const VariableObserver counting = [&calls](DataStore&, VariableDescr&, VariableValue&, VariableValue&) {
        ++calls;
        return true;
    };
    ds->addVariableObserver(0, counting);
    std::atomic<bool> done(false);
    std::thread walker([&]() {
        VariableValue old(PLC_I32), now(PLC_I32);
        while (!done)
            ds->getDescription(0).signalObservers(*ds, old, now);
    });
    // Overlap the two: start registering once the walker runs (the wait is bounded).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Registration starts only after the walker has made a call, so the two really overlap; the
    // deadline keeps a stalled walker from hanging the test.
    while (calls == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    // Each added observer is removed at once, so after 2000 rounds only the first registration,
    // uid 1, must be left.
    for (int i = 0; i < 2000; i++) {
        const ouid_t uid = ds->addVariableObserver("x", counting);
        ds->removeVariableObserver(0, uid);
    }
    done = true;
    walker.join();
    EXPECT_EQ(uids_of(ds->getDescription(0)), (std::vector<ouid_t>{1}));
    EXPECT_GT(calls.load(), 0);
}

TEST(Observers, UnknownVariableThrows)
{
    ValueStoreBuilder b;
    b.add(PLC_I32, "x");
    std::unique_ptr<DataStore> ds = b.build();
    testing::internal::CaptureStderr();
    // Index 3 with a single variable, an unknown name and -1 each throw. stderr is captured only
    // to keep the error lines out of the test output.
    EXPECT_THROW(ds->addVariableObserver(3, observe_true), std::runtime_error);
    EXPECT_THROW(ds->removeVariableObserver("nope", 1), std::runtime_error);
    EXPECT_THROW(ds->clearVariableObservers(-1), std::runtime_error);
    testing::internal::GetCapturedStderr();
}

} // namespace
