// The store's write side: conversion, setter, clamp order and types, dirty and state marking,
// text writes with decimals and units, C-string runs, and the transformer registry.

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DisplayUnit.h"
#include "case_name.h"
#include "config_files.h"
#include "engine.h"
#include "plc_server.h"
#include "value.h"
#include "value_store_fixture.h"

using namespace KRV;
using KRV::test::ValueStoreBuilder;

namespace {

// Exercises the write side of DataStore. Most tests build a small store with ValueStoreBuilder,
// write through setValue, setValueFromRepr or setCString, then read back the raw payload, the
// dirty flag and variable_state. The table-driven suites share value_of and number_of, which move
// numbers in and out of a VariableValue as doubles, so one double column can describe every kind.
// The path the tests pin down is: convert into the variable's kind with saturation, run the setter
// transformer, clamp against constant limits and then references, compare with the stored value to
// decide dirty, and mark the state SET. NaN is the expected value for rows whose result must stay
// not-a-number.
const double NaN = std::numeric_limits<double>::quiet_NaN();

// Builds a value of the given kind from a double. Casting a double above INT32_MAX to int32_t is
// undefined, so FLOAT and U32 get their own casts, which lets 4294967295 arrive intact. BOOL is
// true for any nonzero. Every other kind is handed an int32_t, leaving the fit into the 8- and
// 16-bit kinds to VariableValue::set.
VariableValue value_of(plc_kind_t kind, double x)
{
    VariableValue v(kind);
    switch (kind) {
    case PLC_FLOAT: v.set(static_cast<plc_float_t>(x)); break;
    case PLC_U32: v.set(static_cast<uint32_t>(x)); break;
    case PLC_BOOL: v.set(x != 0); break;
    default: v.set(static_cast<int32_t>(x)); break;
    }
    return v;
}

// The payload read in its own kind.
double number_of(const VariableValue& v)
{
    // Reads the union member that matches kind, so a U32 holding 4294967295 comes back as
    // 4294967295.0, not -1. Any other kind, such as a string, records a non-fatal failure and
    // returns 0.
    switch (v.kind) {
    case PLC_BOOL: return v.v.b ? 1 : 0;
    case PLC_U8: return v.v.u8;
    case PLC_I8: return v.v.i8;
    case PLC_U16: return v.v.u16;
    case PLC_I16: return v.v.i16;
    case PLC_U32: return v.v.u32;
    case PLC_I32: return v.v.i32;
    case PLC_FLOAT: return v.v.f;
    default: ADD_FAILURE() << "not a number kind: " << plc_kind_str(v.kind); return 0;
    }
}

// NaN never equals itself, so an expected NaN is checked with isnan instead of EXPECT_EQ. Every
// other value must match exactly. This works because number_of widens float payloads to double
// without rounding.
void expect_number(const VariableValue& v, double expected, const std::string& what)
{
    if (std::isnan(expected))
        EXPECT_TRUE(std::isnan(number_of(v))) << what;
    else
        EXPECT_EQ(number_of(v), expected) << what;
}

// ---- clamp ----------------------------------------------------------------------------------

struct Limit {
    // When false, the limit or reference is absent. Its value still lands in min, max or the
    // reference variable, but hasMin, hasMax or a -1 reference index keeps it out of the clamp.
    bool set;
    double value;
};
// An absent limit, carrying the zero that makeStore still writes.
const Limit NONE = {false, 0};
// A present limit or reference holding the given number.
Limit at(double value) { return {true, value}; }

// One clamp scenario: constant limits in x's own kind, two reference variables of refKind that may
// bound x from below and above, the number written into x, and the number expected back.
struct ClampCase {
    const char* what;
    plc_kind_t kind;
    Limit min, max;
    plc_kind_t refKind;  // kind of the two reference variables
    Limit minRef, maxRef;
    // written is placed raw before the clamp runs. When stored differs from it, the clamp must
    // report a change.
    double written;
    double stored;
};

// GoogleTest calls PrintTo to show a parameter in failure messages. Printing only the label keeps
// those messages short.
void PrintTo(const ClampCase& c, std::ostream* os) { *os << c.what; }

// The rows pin down the order: min, then max, then minReference, then maxReference, each step
// seeing the previous result. With min 20 and max 10, 5 ends at 10. With references 50 and 40, 30
// is raised to 50 and then lowered to 40. A reference is read in x's kind: an I32 holding 300 acts
// as 44 (300 - 256) on a U8, and 200 acts as -56 on an I8. NaN fails every comparison and is left
// alone. BOOL ignores all limits.
const ClampCase CLAMP_CASES[] = {
    {"U8 below min", PLC_U8, at(10), at(20), PLC_I32, NONE, NONE, 5, 10},
    {"U8 above max", PLC_U8, at(10), at(20), PLC_I32, NONE, NONE, 25, 20},
    {"U8 inside", PLC_U8, at(10), at(20), PLC_I32, NONE, NONE, 15, 15},
    {"U8 compares unsigned: 200 is above 150", PLC_U8, at(10), at(150), PLC_I32, NONE, NONE, 200, 150},
    {"U16 compares unsigned: 40000 is above 30000", PLC_U16, at(100), at(30000), PLC_I32, NONE, NONE, 40000, 30000},
    {"U32 compares unsigned: 4294967295 is above 100", PLC_U32, at(10), at(100), PLC_I32, NONE, NONE, 4294967295.0,
     100},
    {"I8 compares signed: -5 is below -3", PLC_I8, at(-3), at(100), PLC_I32, NONE, NONE, -5, -3},
    {"I16 compares signed", PLC_I16, at(-100), at(100), PLC_I32, NONE, NONE, -200, -100},
    {"I32 compares signed", PLC_I32, at(-1000), at(1000), PLC_I32, NONE, NONE, -2000, -1000},
    {"min above max: the max step comes later", PLC_I32, at(20), at(10), PLC_I32, NONE, NONE, 5, 10},
    {"I16 refs: raised to 50 by minReference, then 40 by maxReference", PLC_I16, at(0), at(100), PLC_I32, at(50),
     at(40), 30, 40},
    {"I16 refs: 70 lowered to 40 by maxReference", PLC_I16, at(0), at(100), PLC_I32, at(50), at(40), 70, 40},
    {"minReference comes after the constant max", PLC_I32, NONE, at(10), PLC_I32, at(50), NONE, 5, 50},
    {"maxReference comes after the constant min", PLC_I32, at(100), NONE, PLC_I32, NONE, at(40), 5, 40},
    {"U8 maxReference holding 300 acts as 44", PLC_U8, NONE, NONE, PLC_I32, NONE, at(300), 100, 44},
    {"U8 maxReference holding 300: 30 stays", PLC_U8, NONE, NONE, PLC_I32, NONE, at(300), 30, 30},
    {"U32 maxReference holding -1 acts as 4294967295", PLC_U32, NONE, NONE, PLC_I32, NONE, at(-1), 5, 5},
    {"U32 minReference from a U32 holding 3000000000", PLC_U32, NONE, NONE, PLC_U32, at(3000000000.0), NONE, 5,
     3000000000.0},
    {"I8 minReference holding 200 acts as -56", PLC_I8, NONE, NONE, PLC_I32, at(200), NONE, -100, -56},
    {"FLOAT below min", PLC_FLOAT, at(1.5), NONE, PLC_FLOAT, NONE, NONE, 1.0, 1.5},
    {"FLOAT compares as float: 2.75 is above 2.5", PLC_FLOAT, NONE, at(2.5), PLC_FLOAT, NONE, NONE, 2.75, 2.5},
    {"FLOAT NaN passes every comparison", PLC_FLOAT, at(1.5), at(2.5), PLC_FLOAT, at(1.75), at(2.25), NaN, NaN},
    {"FLOAT maxReference from a float", PLC_FLOAT, NONE, NONE, PLC_FLOAT, NONE, at(2.25), 3.0, 2.25},
    {"FLOAT minReference from an I32 holding 7", PLC_FLOAT, NONE, NONE, PLC_I32, at(7), NONE, 1.0, 7.0},
    {"BOOL is never clamped", PLC_BOOL, at(0), at(0), PLC_I32, NONE, at(0), 1, 1},
};

// Parameterised over CLAMP_CASES. Both tests build a fresh store for every row, so no value or
// flag carries from one row to the next.
class ClampTable : public ::testing::TestWithParam<ClampCase> {
protected:
    // x at index 0, the lower reference at 1, the upper one at 2.
    static std::unique_ptr<DataStore> makeStore(const ClampCase& c)
    {
        ValueStoreBuilder b;
        VariableDescr& x = b.add(c.kind, "x");
        x.hasMin = c.min.set;
        x.min = value_of(c.kind, c.min.value);
        x.hasMax = c.max.set;
        x.max = value_of(c.kind, c.max.value);
        // -1 means no reference. 1 and 2 are the indices the next two add calls take, so lo and hi
        // must be added in that order.
        x.minReference = c.minRef.set ? 1 : -1;
        x.maxReference = c.maxRef.set ? 2 : -1;
        b.add(c.refKind, "lo");
        b.add(c.refKind, "hi");
        std::unique_ptr<DataStore> ds = b.build();
        // The references are written straight into the raw values rather than through setValue. An
        // absent reference still receives the zero from NONE.
        ds->getRawValue(1).clone(value_of(c.refKind, c.minRef.value));
        ds->getRawValue(2).clone(value_of(c.refKind, c.maxRef.value));
        return ds;
    }
};

TEST_P(ClampTable, CheckVariableRangeClampsInPlace)
{
    const ClampCase& c = GetParam();
    std::unique_ptr<DataStore> ds = makeStore(c);
    // A raw write places an out-of-range value with no clamp, so _checkVariableRange alone must
    // pull it in.
    ds->getRawValue(0).clone(value_of(c.kind, c.written));
    // Clamps the stored value in place and returns whether it moved it.
    const bool changed = ds->_checkVariableRange(ds->getDescription(0));
    expect_number(ds->getRawValue(0), c.stored, c.what);
    // A change is expected only when the clamp moved the number. NaN is excluded, because NaN !=
    // NaN would otherwise count as a change although nothing moved.
    const bool expectChanged = !(std::isnan(c.written) || c.written == c.stored);
    EXPECT_EQ(changed, expectChanged) << c.what;
    // The clamp must keep x's kind, for example a U8 compared against an I32 reference stays a U8.
    EXPECT_EQ(ds->getRawValue(0).kind, c.kind) << c.what;
}

TEST_P(ClampTable, SetValueClamps)
{
    const ClampCase& c = GetParam();
    std::unique_ptr<DataStore> ds = makeStore(c);
    ds->setValue(0, value_of(c.kind, c.written));
    expect_number(ds->getRawValue(0), c.stored, c.what);
    // The state is SET whether the clamp moved the written value or kept it.
    EXPECT_EQ(ds->variable_state[0], VARIABLE_STATE_SET) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Values, ClampTable, ::testing::ValuesIn(CLAMP_CASES), krvtest::PrintedCaseName());

// ---- numbers beyond the kind's range: saturated first, then clamped -----------------------------

enum class WriteForm { Int32, Text, TypedText, TextInMetres, UInt16, UInt32 };

// A number beyond the kind's range, written through one of the WriteForm entry points. The limits
// are raw, so with 1 decimal a display range of 0.0..100.0 is at(0), at(1000).
struct SaturateCase {
    const char* what;
    plc_kind_t kind;
    int decimals;
    Limit min, max;  // raw limits
    WriteForm form;
    // The numeric forms read this with atoll, so there it must be a plain decimal integer.
    const char* written;  // the text, or the number in decimal
    double stored;
};

void PrintTo(const SaturateCase& c, std::ostream* os) { *os << c.what; }

// Saturation to the kind comes first and the clamp after it. Typed 7000 with 1 decimal is 70000
// raw and ends at the maximum 1000. -1 on a U32 or U8 without limits ends at 0, and 300 on a U8
// ends at 255. 100 m is 100000 mm, which ends at the I16's maximum of 30000. The register forms
// differ: a uint16_t 65535 written to an I16 keeps its bits and reads as -1, which lies inside
// -100..100 and stays.
const SaturateCase SATURATE_CASES[] = {
    {"typed -5 on a U16 0.0..100.0 stores the minimum", PLC_U16, 1, at(0), at(1000), WriteForm::Text, "-5", 0},
    {"typed 7000 on a U16 0.0..100.0 stores the maximum", PLC_U16, 1, at(0), at(1000), WriteForm::Text, "7000", 1000},
    {"typed -3 on a U8 10..20 without decimals", PLC_U8, 0, at(10), at(20), WriteForm::Text, "-3", 10},
    {"typed 40000 on an I16 -100..100", PLC_I16, 0, at(-100), at(100), WriteForm::Text, "40000", 100},
    {"typed -1 on a U32 without limits", PLC_U32, 0, NONE, NONE, WriteForm::Text, "-1", 0},
    {"40000 from a spin box on an I16 -100..100", PLC_I16, 0, at(-100), at(100), WriteForm::Int32, "40000", 100},
    {"-40000 from a spin box on an I16 -100..100", PLC_I16, 0, at(-100), at(100), WriteForm::Int32, "-40000", -100},
    {"300 on a U8 without limits is 255", PLC_U8, 0, NONE, NONE, WriteForm::Int32, "300", 255},
    {"-1 on a U8 without limits is 0", PLC_U8, 0, NONE, NONE, WriteForm::Int32, "-1", 0},
    {"-70000 on an I16 without limits", PLC_I16, 0, NONE, NONE, WriteForm::Int32, "-70000", -32768},
    {"-50 on a U32 without limits", PLC_U32, 0, NONE, NONE, WriteForm::Int32, "-50", 0},
    {"text through setValue on an I16 -100..100", PLC_I16, 0, at(-100), at(100), WriteForm::TypedText, "40000", 100},
    {"100 m on an I16 in mm, 0..30000", PLC_I16, 0, at(0), at(30000), WriteForm::TextInMetres, "100", 30000},
    {"-1 m on a U16 in mm, 1 decimal", PLC_U16, 1, NONE, NONE, WriteForm::TextInMetres, "-1", 0},
    // Register images keep their bits: what a Modbus client writes to a signed variable.
    {"register 0xFFFF on an I16 -100..100 is -1", PLC_I16, 0, at(-100), at(100), WriteForm::UInt16, "65535", -1},
    {"registers 0xFFFFFFFF on an I32 is -1", PLC_I32, 0, NONE, NONE, WriteForm::UInt32, "4294967295", -1},
};

class SaturateTable : public ::testing::TestWithParam<SaturateCase> {};

TEST_P(SaturateTable, ThenClamps)
{
    const SaturateCase& c = GetParam();
    ValueStoreBuilder b;
    VariableDescr& x = b.add(c.kind, "x");
    x.decimals = c.decimals;
    x.hasMin = c.min.set;
    x.min = value_of(c.kind, c.min.value);
    x.hasMax = c.max.set;
    x.max = value_of(c.kind, c.max.value);
    // Only the metres form needs a native unit. mm lets an m text be converted before the fit.
    if (c.form == WriteForm::TextInMetres)
        x.unit(std::string("mm"));
    std::unique_ptr<DataStore> ds = b.build();
    // The value starts at 7, so a write that stored nothing cannot pass for a stored 0 or a limit.
    ds->getRawValue(0).clone(value_of(c.kind, 7));
    // 4294967295 fits in long long, so the uint32_t cast below keeps every bit. 40000 cast to
    // int32_t is still 40000, out of an I16's range.
    const long long n = std::atoll(c.written);
    switch (c.form) {
    case WriteForm::Int32: ds->setValue(0, static_cast<int32_t>(n)); break;
    case WriteForm::Text: ds->setValueFromRepr(0, c.written); break;
    case WriteForm::TypedText: ds->setValue(0, std::string(c.written)); break;
    case WriteForm::TextInMetres: ds->setValueFromRepr(0, c.written, DisplayUnitManager::Get("m")); break;
    // The unsigned forms hand the store a register image already cut to its width, and the signed
    // variable takes its bits as they are.
    case WriteForm::UInt16: ds->setValue(0, static_cast<uint16_t>(n)); break;
    case WriteForm::UInt32: ds->setValue(0, static_cast<uint32_t>(n)); break;
    }
    expect_number(ds->getRawValue(0), c.stored, c.what);
    EXPECT_EQ(ds->variable_state[0], VARIABLE_STATE_SET) << c.what;
}

// No name generator is passed here, so GoogleTest numbers these instances.
INSTANTIATE_TEST_SUITE_P(Values, SaturateTable, ::testing::ValuesIn(SATURATE_CASES));

TEST(Clamp, StringWithLimitsIsNeverClamped)
{
    ValueStoreBuilder b;
    VariableDescr& s = b.add(PLC_STRING, "s");
    // hasMin and hasMax are set without limit values, and both references point at a string. A
    // string write must ignore all of them.
    s.hasMin = s.hasMax = true;
    s.minReference = 1;
    s.maxReference = 1;
    b.add(PLC_STRING, "ref");
    std::unique_ptr<DataStore> ds = b.build();
    // ref holds "b", so "zzz" sorts above it and "a" below it. Both are still stored exactly as
    // written.
    ds->setValue(1, std::string("b"));
    ds->setValue(0, std::string("zzz"));
    EXPECT_EQ(ds->getRawValue(0).getStr(), "zzz");
    ds->setValue(0, std::string("a"));
    EXPECT_EQ(ds->getRawValue(0).getStr(), "a");
    // A string has nothing to clamp, so the range check reports no change.
    EXPECT_FALSE(ds->_checkVariableRange(ds->getDescription(0)));
}

TEST(Clamp, ReferenceIsReadRawNotThroughItsGetter)
{
    ValueStoreBuilder b;
    // x at index 0 takes its upper bound from index 1.
    b.add(PLC_I32, "x").maxReference = 1;
    // Through this getter a raw 40 would read as 400. A clamp result of 40 shows the reference is
    // taken raw.
    b.add(PLC_I32, "hi").getter = [](const DataStore&, const VariableDescr&, VariableValue& in, VariableValue& out) {
        out.set(in.asInt() * 10);
    };
    std::unique_ptr<DataStore> ds = b.build();
    // Set raw, so neither setValue nor the getter is involved in placing the bound.
    ds->getRawValue(1).set(int32_t(40));
    ds->setValue(0, int32_t(100));
    EXPECT_EQ(ds->getRawValue(0).getI32(), 40);
}

// ---- dirty flag and state ------------------------------------------------------------------

class DirtyAndState : public ::testing::Test {
protected:
    void SetUp() override
    {
        ValueStoreBuilder b;
        // A U8 with only a lower limit of 10, rebuilt for each test, so any write below 10 comes
        // back as 10.
        VariableDescr& x = b.add(PLC_U8, "x");
        x.hasMin = true;
        x.min = value_of(PLC_U8, 10);
        ds = b.build();
    }
    std::unique_ptr<DataStore> ds;
};

TEST_F(DirtyAndState, NewValueMarksDirtyAndSet)
{
    // A freshly built store starts every variable uninitialized.
    EXPECT_EQ(ds->variable_state[0], VARIABLE_STATE_UNINITIALIZED);
    ds->setValue(0, uint8_t(12));
    EXPECT_TRUE(ds->dirty[0]);
    EXPECT_EQ(ds->variable_state[0], VARIABLE_STATE_SET);
    EXPECT_EQ(ds->getRawValue(0).getU8(), 12);
}

TEST_F(DirtyAndState, SameValueLeavesDirtyAsItWasAndStillSets)
{
    ds->setValue(0, uint8_t(12));
    // Clearing the flag and forcing WRITTEN isolate the second, equal write: it must not raise
    // dirty, yet it must move the state back to SET.
    ds->clearDirty(0);
    ds->variable_state[0] = VARIABLE_STATE_WRITTEN;
    ds->setValue(0, uint8_t(12));
    EXPECT_FALSE(ds->dirty[0]);
    EXPECT_EQ(ds->variable_state[0], VARIABLE_STATE_SET);

    // A flag already set (not yet reported) stays set.
    ds->setDirty(0, true);
    // The by-name overload takes the same path as the index one and leaves an already set flag
    // set.
    ds->setValue("x", uint8_t(12));
    EXPECT_TRUE(ds->dirty[0]);
}

TEST_F(DirtyAndState, DirtyTestComparesTheClampedValue)
{
    ds->setValue(0, uint8_t(10));
    ds->clearDirty(0);
    ds->setValue(0, uint8_t(5));  // clamped back to the 10 already stored
    EXPECT_EQ(ds->getRawValue(0).getU8(), 10);
    // Dirty compares the stored value with the clamped result, not with the requested 5, so
    // nothing changed.
    EXPECT_FALSE(ds->dirty[0]);
    EXPECT_EQ(ds->variable_state[0], VARIABLE_STATE_SET);
}

TEST_F(DirtyAndState, UnknownVariableThrowsAndChangesNothing)
{
    // The errors go to stderr as well as being thrown. Capturing them keeps the output quiet and
    // lets the message be checked.
    testing::internal::CaptureStderr();
    // Index 1 is past the end of this one-variable store.
    EXPECT_THROW(ds->setValue(1, uint8_t(12)), std::runtime_error);
    EXPECT_THROW(ds->setValue("nope", uint8_t(12)), std::runtime_error);
    EXPECT_THROW(ds->setValueFromRepr("nope", "12"), std::runtime_error);
    // Index 7 is out of range as well, this time for the C-string writer.
    EXPECT_THROW(ds->setCString(7, "ab"), std::runtime_error);
    const std::string err = testing::internal::GetCapturedStderr();
    // Only the by-name calls carry 'nope' in their text. The check asks only that this line
    // appears somewhere in the captured output.
    EXPECT_NE(err.find("ERROR: referencing inexistent variable 'nope'"), std::string::npos) << err;
    // Nothing was written before the throws, so flag and state keep their initial values.
    EXPECT_FALSE(ds->dirty[0]);
    EXPECT_EQ(ds->variable_state[0], VARIABLE_STATE_UNINITIALIZED);
}

TEST(WriteWithoutStorage, ThrowsInsteadOfWritingThroughNull)
{
    // Built by hand rather than through ValueStoreBuilder, so storage depends only on the calls
    // below.
    DataStore ds;
    // With backingStore(false) the added variable gets no value storage, as the expected error
    // line states. Writes, text writes and the range check must each throw instead of touching it.
    ds.backingStore(false);
    VariableDescr vd(PLC_I32);
    vd.index = 0;
    vd.name = "x";
    ds.addVariable(vd);  // never allocated, as in tablecompile
    testing::internal::CaptureStderr();
    EXPECT_THROW(ds.setValue(0, int32_t(1)), std::runtime_error);
    EXPECT_THROW(ds.setValueFromRepr(0, "1"), std::runtime_error);
    EXPECT_THROW(ds._checkVariableRange(ds.getDescription(0)), std::runtime_error);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("ERROR: variable 'x' (index 0) has no value storage"), std::string::npos) << err;
}

// ---- conversion of every setValue argument type ---------------------------------------------

TEST(SetValueConverts, EveryArgumentTypeIntoTheVariablesKind)
{
    // One variable per conversion, so each result is read back on its own. The rows cover bool to
    // number, number to text, sign changes, narrowing and text to number.
    ValueStoreBuilder b;
    b.add(PLC_I16, "i16");
    b.add(PLC_STRING, "s8");
    b.add(PLC_U16, "u16");
    b.add(PLC_STRING, "s16");
    b.add(PLC_I32, "i32");
    b.add(PLC_FLOAT, "f");
    b.add(PLC_U8, "u8");
    b.add(PLC_U8, "u8f");
    b.add(PLC_I16, "i16s");
    b.add(PLC_STRING, "sv");
    std::unique_ptr<DataStore> ds = b.build();

    // true becomes 1 in an I16.
    ds->setValue("i16", true);
    // Into a string, a uint8_t is taken as a character, so 65 gives "A". The uint16_t below
    // becomes its decimal text "40000" instead.
    ds->setValue("s8", uint8_t(65));
    ds->setValue("u16", int8_t(100));
    ds->setValue("s16", uint16_t(40000));
    ds->setValue("i32", int16_t(-2));
    ds->setValue("f", uint32_t(4000000000u));
    // 300 is out of U8 range. The expected result is saturation to 255, not the low byte 44.
    ds->setValue("u8", int32_t(300));
    // 2.9 into a U8 truncates toward zero, giving 2.
    ds->setValue("u8f", plc_float_t(2.9f));
    // Text into an I16 accepts a 0x prefix, so 0x1F is 31.
    ds->setValue("i16s", std::string("0x1F"));
    // A float value written into a string becomes the text "1.5".
    ds->setValue("sv", VariableValue(plc_float_t(1.5f)));

    EXPECT_EQ(ds->getRawValue("i16").getI16(), 1);
    EXPECT_EQ(ds->getRawValue("s8").getStr(), "A");
    EXPECT_EQ(ds->getRawValue("u16").getU16(), 100);
    EXPECT_EQ(ds->getRawValue("s16").getStr(), "40000");
    EXPECT_EQ(ds->getRawValue("i32").getI32(), -2);
    EXPECT_EQ(ds->getRawValue("f").getF(), 4.0e9f);
    EXPECT_EQ(ds->getRawValue("u8").getU8(), 255) << "saturated, not cut to 8 bits";
    EXPECT_EQ(ds->getRawValue("u8f").getU8(), 2);
    EXPECT_EQ(ds->getRawValue("i16s").getI16(), 31);
    EXPECT_EQ(ds->getRawValue("sv").getStr(), "1.5");
    // Each of the ten writes changed a freshly built value, so every one is dirty and SET.
    for (int i = 0; i < 10; i++) {
        EXPECT_EQ(ds->variable_state[i], VARIABLE_STATE_SET) << i;
        EXPECT_TRUE(ds->dirty[i]) << i;
    }
}

// ---- setter transformer ---------------------------------------------------------------------

TEST(Setter, RunsBeforeTheClampOnTheConvertedValue)
{
    ValueStoreBuilder b;
    VariableDescr& x = b.add(PLC_I32, "x");
    x.hasMax = true;
    x.max = VariableValue(int32_t(15));
    // Records the kind the setter receives on each call.
    std::vector<plc_kind_t> seen;
    // The setter receives the value already converted into the variable's kind. Its output then
    // goes through the clamp, so it can be pulled back into range.
    x.setter = [&seen](const DataStore&, const VariableDescr&, VariableValue& in, VariableValue& out) {
        seen.push_back(in.kind);
        out.set(in.asInt() * 2);
    };
    std::unique_ptr<DataStore> ds = b.build();
    ds->setValue(0, plc_float_t(7.9f));  // converted to 7, doubled to 14
    EXPECT_EQ(ds->getRawValue(0).getI32(), 14);
    ds->setValue(0, int32_t(10));  // doubled to 20, clamped to 15
    EXPECT_EQ(ds->getRawValue(0).getI32(), 15);
    ASSERT_EQ(seen.size(), 2u);
    // The float write reached the setter as an I32, which shows that conversion comes before the
    // setter.
    EXPECT_EQ(seen[0], PLC_I32);
}

// ---- setValueFromRepr ----------------------------------------------------------------------

struct ReprCase {
    const char* what;
    plc_kind_t kind;
    // decimals scale the text into the raw integer: with 2, "12.34" is stored as 1234.
    int decimals;
    const char* text;
    double stored;
};

void PrintTo(const ReprCase& c, std::ostream* os) { *os << c.what; }

// The rows pin down the parse rules. Digits beyond the decimals are cut, not rounded (12.345 with
// 2 gives 1234), and the cut is toward zero (-0.05 with 1 gives 0). An exponent is allowed with
// decimals. Without decimals, 0x selects hexadecimal and a leading 0 selects octal. Text that is
// not wholly a number, even with one trailing blank, stores 0. Negative decimals parse as none,
// and only lowercase "true" is a true bool.
const ReprCase REPR_CASES[] = {
    {"I32 2 decimals", PLC_I32, 2, "12.34", 1234},
    {"I32 2 decimals truncates", PLC_I32, 2, "12.345", 1234},
    {"I32 2 decimals negative", PLC_I32, 2, "-1.5", -150},
    {"I16 1 decimal truncates toward zero", PLC_I16, 1, "-0.05", 0},
    {"I32 3 decimals exponent", PLC_I32, 3, "1e3", 1000000},
    {"I32 9 decimals, the most that fit", PLC_I32, 9, "1.5", 1500000000},
    {"I32 2 decimals saturates", PLC_I32, 2, "99999999999", 2147483647},
    {"U16 hexadecimal", PLC_U16, 0, "0x10", 16},
    {"U16 octal", PLC_U16, 0, "010", 8},
    {"U16 no number stores 0", PLC_U16, 0, "abc", 0},
    {"U16 trailing blank stores 0", PLC_U16, 0, "12 ", 0},
    {"I32 negative decimals parse plainly", PLC_I32, -1, "12", 12},
    {"U32 through parse reads all its values", PLC_U32, 0, "4294967295", 4294967295.0},
    {"U32 -1 through parse saturates to 0", PLC_U32, 0, "-1", 0},
    {"FLOAT ignores decimals", PLC_FLOAT, 2, "1.5", 1.5},
    {"FLOAT trailing garbage stores 0", PLC_FLOAT, 0, "1.5abc", 0},
    {"FLOAT no number stores 0", PLC_FLOAT, 0, "x", 0},
    {"BOOL true", PLC_BOOL, 0, "true", 1},
    {"BOOL capitals are false", PLC_BOOL, 0, "TRUE", 0},
};

class ReprTable : public ::testing::TestWithParam<ReprCase> {};

TEST_P(ReprTable, StoresTheParsedValueAndMarksIt)
{
    const ReprCase& c = GetParam();
    ValueStoreBuilder b;
    b.add(c.kind, "x").decimals = c.decimals;
    std::unique_ptr<DataStore> ds = b.build();
    // Starting at 77 makes a parse to 0 visible. It also fixes the dirty expectation: dirty only
    // when the stored number differs from 77.
    ds->getRawValue(0).clone(value_of(c.kind, 77));
    // None of these texts throws, including the ones that are not numbers.
    EXPECT_NO_THROW(ds->setValueFromRepr(0, c.text)) << c.what;
    expect_number(ds->getRawValue(0), c.stored, c.what);
    EXPECT_EQ(ds->variable_state[0], VARIABLE_STATE_SET) << c.what;
    EXPECT_EQ(ds->dirty[0], number_of(value_of(c.kind, 77)) != c.stored) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Values, ReprTable, ::testing::ValuesIn(REPR_CASES), krvtest::PrintedCaseName());

// ---- text into the 32-bit kinds: every value a u32 shows can be entered again ----------------

struct Text32Case {
    plc_kind_t kind;
    const char* text;
    double stored;  // by the store's text writes, which saturate a number to the kind's range
    double parsed;  // by VariableValue's text setters, which cut a negative number to the width
};

void PrintTo(const Text32Case& c, std::ostream* os) { *os << plc_kind_str(c.kind) << " '" << c.text << "'"; }

// The store saturates to the kind: -1 into a U32 stores 0, and 2147483648 into an I32 stores
// 2147483647. VariableValue's own parse and set(text) differ only for negative text into a U32: -1
// becomes 4294967295, and both -2147483648 and -2147483649 become 2147483648. 0x80000000 is above
// INT32_MAX, so it fits a U32 but saturates an I32.
const Text32Case TEXT32_CASES[] = {
    {PLC_U32, "2147483647", 2147483647.0, 2147483647.0},
    {PLC_U32, "2147483648", 2147483648.0, 2147483648.0},
    {PLC_U32, "2147483800", 2147483800.0, 2147483800.0},
    {PLC_U32, "4294967295", 4294967295.0, 4294967295.0},
    {PLC_U32, "4294967296", 4294967295.0, 4294967295.0},
    {PLC_U32, "99999999999999999999999", 4294967295.0, 4294967295.0},
    {PLC_U32, "0x80000000", 2147483648.0, 2147483648.0},
    {PLC_U32, "0xFFFFFFFF", 4294967295.0, 4294967295.0},
    {PLC_U32, "-1", 0, 4294967295.0},
    {PLC_U32, "-2147483648", 0, 2147483648.0},
    {PLC_U32, "-2147483649", 0, 2147483648.0},
    {PLC_I32, "2147483647", 2147483647.0, 2147483647.0},
    {PLC_I32, "2147483648", 2147483647.0, 2147483647.0},
    {PLC_I32, "-2147483648", -2147483648.0, -2147483648.0},
    {PLC_I32, "-2147483649", -2147483648.0, -2147483648.0},
    {PLC_I32, "0x80000000", 2147483647.0, 2147483647.0},
    {PLC_I32, "4294967295", 2147483647.0, 2147483647.0},
};

class Text32Table : public ::testing::TestWithParam<Text32Case> {};

TEST_P(Text32Table, StoresTheNumberInTheKindsRange)
{
    const Text32Case& c = GetParam();
    ValueStoreBuilder b;
    b.add(c.kind, "x");
    // A second variable, written in its own native unit mm, must give the same stored value as the
    // plain paths.
    b.add(c.kind, "in_mm").unit(std::string("mm"));
    std::unique_ptr<DataStore> ds = b.build();
    ds->setValueFromRepr(0, c.text);
    expect_number(ds->getRawValue(0), c.stored, "setValueFromRepr");
    // Reset between the two writes, so a setValue(text) that stored nothing would not pass for the
    // earlier result.
    ds->setValue(0, uint32_t(7));
    ds->setValue(0, std::string(c.text));
    expect_number(ds->getRawValue(0), c.stored, "setValue(text)");
    ds->setValueFromRepr(1, c.text, DisplayUnitManager::Get("mm"));
    expect_number(ds->getRawValue(1), c.stored, "setValueFromRepr in the native unit");

    // The same text through VariableValue alone, with no store involved. Here the parsed column
    // applies.
    VariableValue parsed(c.kind);
    parsed.parse(c.text);
    expect_number(parsed, c.parsed, "parse");
    VariableValue set(c.kind);
    set.set(std::string(c.text));
    expect_number(set, c.parsed, "set(text)");
    VariableValue converted(c.kind);
    // From mm into mm, so the conversion is an identity and only the parse is under test.
    converted.parse(c.text, DisplayUnitManager::Get("mm"), DisplayUnitManager::Get("mm"));
    expect_number(converted, c.parsed, "parse in a unit");
}

INSTANTIATE_TEST_SUITE_P(Values, Text32Table, ::testing::ValuesIn(TEXT32_CASES), krvtest::PrintedCaseName());

// Beyond 2^31 a u32 written with decimals, from another unit, or against its limits.
TEST(SetValueFromRepr, U32AboveTheSignedRangeIsScaledConvertedAndClamped)
{
    ValueStoreBuilder b;
    // With 2 decimals, "42949672.95" is 4294967295 hundredths, the largest u32. "42949673" is
    // 4294967300, just past it, and saturates back to 4294967295.
    b.add(PLC_U32, "hundredths").decimals = 2;
    // Written in metres below: 4294967 m is 4294967000 mm, above 2^31 but inside a u32.
    b.add(PLC_U32, "length").unit(std::string("mm"));
    // Tenths of a mm: 400000 m is 400000000 mm, which is 4000000000 tenths.
    VariableDescr& tenths = b.add(PLC_U32, "tenths_mm");
    tenths.decimals = 1;
    tenths.unit(std::string("mm"));
    // Both limits lie above INT32_MAX, so the clamp must compare unsigned. 2147483648 is raised to
    // 2147483700, and 4294967295 is lowered to 3000000000.
    VariableDescr& limited = b.add(PLC_U32, "limited");
    limited.hasMin = limited.hasMax = true;
    limited.min = value_of(PLC_U32, 2147483700.0);
    limited.max = value_of(PLC_U32, 3000000000.0);
    std::unique_ptr<DataStore> ds = b.build();
    const DisplayUnitPtr metres = DisplayUnitManager::Get("m");
    // Stops the test if the unit registry has no "m".
    ASSERT_TRUE(metres);

    ds->setValueFromRepr("hundredths", "42949672.95");
    expect_number(ds->getRawValue(0), 4294967295.0, "2 decimals, the largest u32");
    ds->setValueFromRepr("hundredths", "30000000");
    expect_number(ds->getRawValue(0), 3000000000.0, "2 decimals");
    ds->setValueFromRepr("hundredths", "42949673");
    expect_number(ds->getRawValue(0), 4294967295.0, "2 decimals, saturated");
    ds->setValueFromRepr("length", "4294967", metres);
    expect_number(ds->getRawValue(1), 4294967000.0, "metres into mm");
    ds->setValueFromRepr("tenths_mm", "400000", metres);
    expect_number(ds->getRawValue(2), 4000000000.0, "metres into tenths of a mm");
    ds->setValueFromRepr("limited", "2147483648");
    expect_number(ds->getRawValue(3), 2147483700.0, "raised to the minimum");
    ds->setValueFromRepr("limited", "2147483800");
    expect_number(ds->getRawValue(3), 2147483800.0, "inside the limits");
    ds->setValueFromRepr("limited", "4294967295");
    expect_number(ds->getRawValue(3), 3000000000.0, "lowered to the maximum");
}

TEST(SetValueFromRepr, TextThatIsNoNumberStoresZeroClamped)
{
    ValueStoreBuilder b;
    VariableDescr& u = b.add(PLC_U16, "u");
    u.hasMin = true;
    // A minimum of 5 shows that the 0 stored for non-number text is then clamped like any other
    // value.
    u.min = value_of(PLC_U16, 5);
    VariableDescr& d = b.add(PLC_I32, "d");
    d.decimals = 2;
    d.hasMin = true;
    d.min = VariableValue(int32_t(-100));
    d.hasMax = true;
    d.max = VariableValue(int32_t(-50));
    std::unique_ptr<DataStore> ds = b.build();
    ds->setValueFromRepr("u", "abc");
    EXPECT_EQ(ds->getRawValue("u").getU16(), 5);
    // With decimals the text must be a decimal number: nothing is written, not even the clamped zero.
    ds->getRawValue("d").set(int32_t(-70));
    testing::internal::CaptureStderr();
    ds->setValueFromRepr("d", "not a number");
    // The error line is discarded here; the next test checks its exact text.
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(ds->getRawValue("d").getI32(), -70);
}

// An i16 press set point of 1 decimal, read from the PLC as 125 (12.5 bar): a text that is no decimal number,
// typed or through a unit, leaves the value, its dirty flag and its state as they were, with an error line.
TEST(SetValueFromRepr, TextThatIsNoDecimalNumberChangesNothing)
{
    // Each text breaks the decimal-number rule in its own way: a comma, letters, empty, a blank,
    // trailing letters, two points, a doubled sign, hexadecimal, or an exponent without digits.
    const char* const texts[] = {"12,5", "abc", "", "12.3xyz", "1,5", " ", "1.2.3", "--1", "0x10", "1e"};
    for (const char* text : texts) {
        // Each text runs twice, plain and converted from psi, each time with a fresh store.
        for (const bool throughUnit : {false, true}) {
            SCOPED_TRACE(std::string("text '") + text + "'" + (throughUnit ? " in bar" : ""));
            ValueStoreBuilder b;
            VariableDescr& sp = b.add(PLC_I16, "press_sp");
            sp.decimals = 1;
            sp.unit(std::string("bar"));
            std::unique_ptr<DataStore> ds = b.build();
            // A raw value plus a READ state mirror a value just read from the PLC, so any change
            // to value, flag or state would show.
            ds->getRawValue(0).set(int16_t(125));
            ds->variable_state[0] = VARIABLE_STATE_READ;
            testing::internal::CaptureStderr();
            if (throughUnit)
                ds->setValueFromRepr("press_sp", text, DisplayUnitManager::Get("psi"));
            else
                ds->setValueFromRepr("press_sp", text);
            const std::string err = testing::internal::GetCapturedStderr();
            EXPECT_EQ(ds->getRawValue(0).getI16(), 125);
            EXPECT_FALSE(ds->dirty[0]);
            EXPECT_EQ(ds->variable_state[0], VARIABLE_STATE_READ);
            // All of stderr must be exactly this one line, the same on both paths.
            EXPECT_EQ(err, std::string("ERROR: variable 'press_sp' has 1 decimals: text '") + text +
                               "' is not a decimal number, not written\n");
        }
    }
}

// The way it was seen, against a stock libmodbus PLC: the set point read as 125 (12.5 bar), then "12,5" typed,
// "abc", and "1,5" in psi. The next remote passes only read: nothing is written to the register. A number that
// follows is written, so the road to the PLC is open.
TEST(SetValueFromRepr, TextThatIsNoNumberNeverReachesThePlc)
{
    // A local server whose register 40 starts at 125.
    krvtest::PlcServer plc;
    plc.setRegister(40, 125);
    krvtest::TempDir dir;
    const std::string cfg = dir.file("press.cfg");
    // Maps press_sp, an i16 with 1 decimal in bar, to register 40 of that server over modbus/tcp,
    // using the port the server chose.
    krvtest::write_file(cfg, "variables = ( { name = \"press_sp\"; kind = \"i16\"; description = \"Press\"; "
                             "decimals = 1; unit = \"bar\"; refresh = 1; remote = { protocol = \"modbus/tcp\"; "
                             "connection = \"127.0.0.1\"; port = " + std::to_string(plc.port()) +
                             "; slave = 1; area = 4; address = 40; }; } );\n");
    DataStore ds;
    // Stdout is captured around loading and the first pass, then thrown away.
    testing::internal::CaptureStdout();
    ds.loadConfig(cfg);
    // One pass reads the register, so before any write the store holds 125 with state READ.
    ds._updateRemotesBlocksPass();
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(ds.getRawValue("press_sp").getI16(), 125);
    ASSERT_EQ(ds.variable_state[0], VARIABLE_STATE_READ);
    // Clears every dirty flag, so any flag seen after the bad writes would come from them.
    ds.clearDirty();

    testing::internal::CaptureStderr();
    ds.setValueFromRepr("press_sp", "12,5");
    ds.setValueFromRepr("press_sp", "abc");
    ds.setValueFromRepr("press_sp", "1,5", DisplayUnitManager::Get("psi"));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("ERROR: variable 'press_sp' has 1 decimals: text '12,5' is not a decimal number"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("text '1,5' is not a decimal number"), std::string::npos) << err;
    EXPECT_EQ(ds.getRawValue("press_sp").getI16(), 125);
    EXPECT_FALSE(ds.dirty[0]);
    EXPECT_EQ(ds.variable_state[0], VARIABLE_STATE_READ);

    // Counting restarts here. Three passes must make exactly three requests, the last one function
    // 3 (read holding registers), so no write went out and the register keeps 125.
    plc.resetRequestCount();
    for (int pass = 0; pass < 3; ++pass)
        ds._updateRemotesBlocksPass();
    EXPECT_EQ(plc.requestCount(), 3u) << "three reads, no write";
    EXPECT_EQ(plc.lastFunction(), 3);
    EXPECT_EQ(plc.getRegister(40), 125);
    EXPECT_EQ(ds.getRawValue("press_sp").getI16(), 125);

    // 13.0 with 1 decimal is raw 130. The next pass writes it, so the refused texts left the write
    // path working.
    ds.setValueFromRepr("press_sp", "13.0");
    ds._updateRemotesBlocksPass();
    EXPECT_EQ(plc.getRegister(40), 130);
}

TEST(SetValueFromRepr, StringStoresTheText)
{
    ValueStoreBuilder b;
    b.add(PLC_STRING, "s");
    std::unique_ptr<DataStore> ds = b.build();
    // A string takes the text whole, unit words included.
    ds->setValueFromRepr("s", "12 mm");
    EXPECT_EQ(ds->getRawValue(0).getStr(), "12 mm");
    // The descriptor overload with a unit stores the text unchanged as well.
    ds->setValueFromRepr(ds->getDescription(0), "x", DisplayUnitManager::Get("mm"));
    EXPECT_EQ(ds->getRawValue(0).getStr(), "x");
}

TEST(SetValueFromRepr, DecimalsAboveNineAreRefusedAndNothingChanges)
{
    ValueStoreBuilder b;
    // 10 decimals needs a factor of 10^10, above any 32-bit value. INT_MAX checks the same refusal
    // at the extreme.
    b.add(PLC_I32, "d10").decimals = 10;
    b.add(PLC_I32, "dmax").decimals = INT_MAX;
    std::unique_ptr<DataStore> ds = b.build();
    ds->getRawValue(0).set(int32_t(77));
    ds->getRawValue(1).set(int32_t(77));
    testing::internal::CaptureStderr();
    ds->setValueFromRepr("d10", "0.1");
    // The unit overload is refused too, with its own error line.
    ds->setValueFromRepr("dmax", "1", DisplayUnitManager::Get("mm"));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("ERROR: variable 'd10' has 10 decimals (at most 9 fit a 32-bit value): text '0.1' not written"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("ERROR: variable 'dmax' has 2147483647 decimals"), std::string::npos) << err;
    for (int i = 0; i < 2; i++) {
        EXPECT_EQ(ds->getRawValue(i).getI32(), 77);
        EXPECT_FALSE(ds->dirty[i]);
        EXPECT_EQ(ds->variable_state[i], VARIABLE_STATE_UNINITIALIZED);
    }
    // Typed writes do not use the decimals and still work.
    ds->setValue("d10", int32_t(5));
    EXPECT_EQ(ds->getRawValue(0).getI32(), 5);
}

TEST(SetValueFromRepr, TraceLineShowsTheParsedValueBeforeTheClamp)
{
    ValueStoreBuilder b;
    VariableDescr& x = b.add(PLC_U16, "x");
    x.hasMax = true;
    x.max = value_of(PLC_U16, 100);
    // Tracing is on for x only. quiet has the same limitless write and must print nothing.
    x.trace(true);
    b.add(PLC_U16, "quiet");
    std::unique_ptr<DataStore> ds = b.build();
    testing::internal::CaptureStderr();
    ds->setValueFromRepr("x", "500");
    ds->setValueFromRepr("quiet", "500");
    ds->setValueFromRepr("x", "7", DisplayUnitPtr());  // the unit form writes no trace
    const std::string err = testing::internal::GetCapturedStderr();
    // The single line comes from the first write and shows 500, the parsed value, although the
    // clamp stores 100.
    EXPECT_EQ(err, "[setValueFromRepr] after _checkVariableRange variable'x' newValue500\n");
    // The unit overload with an empty unit still writes, so 7 replaces the clamped 100.
    EXPECT_EQ(ds->getRawValue("x").getU16(), 7);
}

struct UnitCase {
    const char* what;
    plc_kind_t kind;
    int decimals;
    const char* nativeUnit;  // "" for none
    // The unit of the text. "" gives an empty DisplayUnitPtr, and the text is then taken as
    // already in the native unit: "100" with 1 decimal in °C stores 1000.
    const char* fromUnit;
    const char* text;
    double stored;
};

void PrintTo(const UnitCase& c, std::ostream* os) { *os << c.what; }

// Expected values from Python float arithmetic on the built-in scales.
const UnitCase UNIT_CASES[] = {
    {"metres into mm, 2 decimals", PLC_I32, 2, "mm", "m", "1.5", 150000},
    {"Fahrenheit into Celsius, 1 decimal", PLC_I32, 1, "°C", "°F", "212.0", 1000},
    {"cm into mm, no decimals", PLC_I32, 0, "mm", "cm", "12", 120},
    {"inches into mm, float", PLC_FLOAT, 0, "mm", "in", "2.5", 63.5},
    {"no number stays 0 without decimals either", PLC_I32, 0, "°C", "°F", "abc", 0},
    {"no units on either side", PLC_I32, 1, "", "", "12.3", 123},
    {"internal into the native unit", PLC_I32, 1, "°C", "", "100", 1000},
    {"bool ignores the unit", PLC_BOOL, 0, "", "mm", "1", 1},
};

class UnitTable : public ::testing::TestWithParam<UnitCase> {};

TEST_P(UnitTable, TextInAUnitIsStoredInTheNativeUnit)
{
    const UnitCase& c = GetParam();
    ValueStoreBuilder b;
    VariableDescr& x = b.add(c.kind, "x");
    x.decimals = c.decimals;
    // An empty nativeUnit leaves the variable without a unit.
    if (*c.nativeUnit)
        x.unit(std::string(c.nativeUnit));
    std::unique_ptr<DataStore> ds = b.build();
    ds->getRawValue(0).clone(value_of(c.kind, 77));
    const DisplayUnitPtr from = *c.fromUnit ? DisplayUnitManager::Get(c.fromUnit) : DisplayUnitPtr();
    // A unit name the registry lacks fails the row here, instead of letting the write proceed
    // without that unit.
    ASSERT_TRUE(!*c.fromUnit || from) << c.what;
    // The text is converted from its unit into the native one and then scaled by decimals. 212.0
    // °F is 100 °C, stored with 1 decimal as 1000. 1.5 m is 1500 mm, stored with 2 decimals as
    // 150000.
    EXPECT_NO_THROW(ds->setValueFromRepr(0, c.text, from)) << c.what;
    expect_number(ds->getRawValue(0), c.stored, c.what);
    EXPECT_EQ(ds->variable_state[0], VARIABLE_STATE_SET) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Values, UnitTable, ::testing::ValuesIn(UNIT_CASES), krvtest::PrintedCaseName());

// ---- C-string writes ------------------------------------------------------------------------

struct CStringCase {
    const char* what;
    plc_kind_t kind;
    // Together with the kind, this sets the run length: ceil((maxLength + 1) / bytes per element)
    // elements, as the assertion in the test requires.
    int maxLength;
    std::string text;
    std::vector<uint32_t> elements;  // little-endian packing, from Python's struct
};

void PrintTo(const CStringCase& c, std::ostream* os) { *os << c.what; }

// Characters fill the run in order, the low byte of each element first. The rest is NUL, and the
// run's last byte is NUL in every row. U32 with maxLength 0 still gets one element with room for
// three characters, so "ABCD" packs as 0x00434241.
const CStringCase CSTRING_CASES[] = {
    {"U8 short text is NUL-padded", PLC_U8, 5, "AB", {65, 66, 0, 0, 0, 0}},
    {"U8 long text is cut with a NUL last", PLC_U8, 5, "ABCDEFGH", {65, 66, 67, 68, 69, 0}},
    {"U8 exact fit", PLC_U8, 5, "ABCDE", {65, 66, 67, 68, 69, 0}},
    {"U8 empty text", PLC_U8, 5, "", {0, 0, 0, 0, 0, 0}},
    {"U8 NULs inside the text are kept", PLC_U8, 5, std::string("A\0B", 3), {65, 0, 66, 0, 0, 0}},
    {"U8 bytes above 127", PLC_U8, 2, "\xc2\xb0", {0xc2, 0xb0, 0}},
    {"U16 two per element", PLC_U16, 3, "ABC", {0x4241, 0x0043}},
    {"U16 cut", PLC_U16, 3, "ABCD", {0x4241, 0x0043}},
    {"U32 four per element, cut", PLC_U32, 7, "ABCDEFGHIJ", {0x44434241, 0x00474645}},
    {"U32 one element of maxLength 0", PLC_U32, 0, "ABCD", {0x00434241}},
};

class CStringWriteTable : public ::testing::TestWithParam<CStringCase> {};

TEST_P(CStringWriteTable, PacksPadsAndTruncates)
{
    const CStringCase& c = GetParam();
    ValueStoreBuilder b;
    b.add(PLC_U8, "before");
    // The run sits between two U8 sentinels, set to 0xAA and 0xBB below, which must survive the
    // write.
    b.addCString(c.kind, "s", c.maxLength);
    b.add(PLC_U8, "after");
    std::unique_ptr<DataStore> ds = b.build();
    ds->getRawValue("before").set(uint8_t(0xAA));
    ds->getRawValue("after").set(uint8_t(0xBB));
    // Checks the run length against the row, which also keeps the element loop below inside the
    // store.
    ASSERT_EQ(static_cast<size_t>(ds->getDescription("s").CZStringNVars()), c.elements.size()) << c.what;

    ds->setCString("s", c.text);
    for (size_t i = 0; i < c.elements.size(); i++) {
        // asU32 reads U8, U16 and U32 elements alike as unsigned numbers, so one expected column
        // serves every kind.
        EXPECT_EQ(ds->getRawValue(static_cast<int>(1 + i)).asU32(), c.elements[i]) << c.what << " element " << i;
        EXPECT_EQ(ds->variable_state[1 + i], VARIABLE_STATE_SET) << c.what << " element " << i;
    }
    EXPECT_EQ(ds->getRawValue("before").getU8(), 0xAA);
    EXPECT_EQ(ds->getRawValue("after").getU8(), 0xBB);
    // The sentinels are never written, so they stay uninitialized.
    EXPECT_EQ(ds->variable_state[0], VARIABLE_STATE_UNINITIALIZED);
    EXPECT_EQ(ds->variable_state[ds->getNVariables() - 1], VARIABLE_STATE_UNINITIALIZED);
}

INSTANTIATE_TEST_SUITE_P(Values, CStringWriteTable, ::testing::ValuesIn(CSTRING_CASES), krvtest::PrintedCaseName());

TEST(CStringWrite, EachElementPassesItsOwnSetterClampAndDirtyTest)
{
    ValueStoreBuilder b;
    b.addCString(PLC_U8, "s", 3);
    std::unique_ptr<DataStore> ds = b.build();
    // The descriptor at index 1 gets a maximum of 'C'. The clamp on the second element comes from
    // this descriptor, not from the head's.
    VariableDescr& second = ds->getDescription("s__1");
    second.hasMax = true;
    second.max = value_of(PLC_U8, 'C');
    // The setter is on the head only, so 'A' becomes 'B' while 'Z' in the next element gets no +1
    // and is clamped to 'C'.
    ds->getDescription("s").setter = [](const DataStore&, const VariableDescr&, VariableValue& in, VariableValue& out) {
        out.set(uint8_t(in.asU8() + 1));
    };
    ds->setCString(ds->getDescription("s"), "AZ");
    EXPECT_EQ(ds->getRawValue(0).getU8(), 'B');  // setter of the head
    EXPECT_EQ(ds->getRawValue(1).getU8(), 'C');  // clamped
    EXPECT_EQ(ds->getRawValue(2).getU8(), 0);
    EXPECT_EQ(ds->getRawValue(3).getU8(), 0);
    EXPECT_TRUE(ds->dirty[0]);
    EXPECT_TRUE(ds->dirty[1]);
    EXPECT_FALSE(ds->dirty[2]);  // zero before and after
    EXPECT_FALSE(ds->dirty[3]);
    // Every element is SET, whether its value changed or not.
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(ds->variable_state[i], VARIABLE_STATE_SET) << i;
}

TEST(CStringWrite, RefusesWhatIsNotACStringHeadAndTouchesNothing)
{
    ValueStoreBuilder b;
    b.add(PLC_I16, "i16").strKind = PLC_CSTRING;   // kind cannot hold text
    b.add(PLC_U8, "plain");                          // no string kind
    b.addCString(PLC_U16, "z", 3, PLC_ZSTRING);      // a Z-string is no C-string
    b.add(PLC_U8, "next");
    VariableDescr& cut = b.add(PLC_U8, "cut");       // a head whose run leaves the store
    cut.strKind = PLC_CSTRING;
    cut.maxLength = 5;
    std::unique_ptr<DataStore> ds = b.build();
    // Each call must print an error and return rather than throw, and none may write a single
    // element.
    const std::vector<std::string> names = {"i16", "plain", "z", "cut"};
    testing::internal::CaptureStderr();
    for (const std::string& name : names)
        EXPECT_NO_THROW(ds->setCString(name, "AB")) << name;
    // The typed writers refuse a mismatch too: a U8 with no string kind through the U16 writer,
    // and a U16 Z-string through the U8 writer.
    EXPECT_NO_THROW(ds->setCStringU16(ds->getDescription("plain"), "AB"));
    EXPECT_NO_THROW(ds->setCStringU8(ds->getDescription("z"), "AB"));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("ERROR: setCString: variable 'i16' (i16, cstring) is not a C-string; nothing done"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("ERROR: setCStringU8: variable 'cut' (u8, cstring) has a run outside the value storage"),
              std::string::npos)
        << err;
    // Every variable keeps its zero and uninitialized state.
    for (size_t i = 0; i < ds->getNVariables(); i++) {
        EXPECT_EQ(ds->getRawValue(static_cast<int>(i)).asU32(), 0u) << i;
        EXPECT_EQ(ds->variable_state[i], VARIABLE_STATE_UNINITIALIZED) << i;
    }
}

// ---- transformers ---------------------------------------------------------------------------

int32_t twice(int32_t x) { return 2 * x; }
// Integer division truncates toward zero, so half(7) is 3.
int32_t half(int32_t x) { return x / 2; }

// plain has no transformer. x and y both name x2 and are flagged, so one registration must bind
// both.
class Transformers : public ::testing::Test {
protected:
    void SetUp() override
    {
        ValueStoreBuilder b;
        b.add(PLC_I32, "plain");
        VariableDescr& x = b.add(PLC_I32, "x");
        x.transformer = "x2";
        x.hasTransformer = true;
        VariableDescr& y = b.add(PLC_I32, "y");
        y.transformer = "x2";
        y.hasTransformer = true;
        ds = b.build();
    }
    std::unique_ptr<DataStore> ds;
};

TEST_F(Transformers, SimpleTransformersBindToEveryVariableNamingThem)
{
    // The pair is getter then setter: the setter halves on the way in and the getter doubles on
    // the way out, so 10 is stored as 5 and read as 10.
    ds->registerSimpleTransformers("x2", twice, half);
    ds->setValue("x", int32_t(10));
    EXPECT_EQ(ds->getRawValue("x").getI32(), 5);
    EXPECT_EQ(ds->getValueAsInt("x"), 10);
    ds->setValue("y", int32_t(7));
    // 7 halves to 3, with the remainder dropped.
    EXPECT_EQ(ds->getRawValue("y").getI32(), 3);
    ds->setValue("plain", int32_t(10));
    EXPECT_EQ(ds->getRawValue("plain").getI32(), 10);
    // A variable naming no transformer is given no getter.
    EXPECT_FALSE(ds->getDescription("plain").getter);
}

TEST_F(Transformers, RegisteringAgainReplacesThePair)
{
    ds->registerSimpleTransformers("x2", twice, half);
    // Swapping the pair makes the setter double 10 to 20 and the getter halve it back to 10.
    ds->registerSimpleTransformers("x2", half, twice);
    ds->setValue("x", int32_t(10));
    EXPECT_EQ(ds->getRawValue("x").getI32(), 20);
    EXPECT_EQ(ds->getValueAsInt("x"), 10);
    // Registering the name again replaces its entry rather than adding a second one.
    EXPECT_EQ(ds->m_transformers_map.size(), 1u);
}

TEST_F(Transformers, LookupOfAnUnregisteredNameIsEmptyAndRecordsNothing)
{
    EXPECT_FALSE(ds->getValueTransformerGetter("never"));
    EXPECT_FALSE(ds->getValueTransformerSetter("never"));
    EXPECT_FALSE(ds->getValueTransformers("never").first);
    // Lookups of unknown names must not insert empty entries.
    EXPECT_TRUE(ds->m_transformers_map.empty());
    ds->registerSimpleTransformers("x2", twice, half);
    EXPECT_TRUE(ds->getValueTransformerGetter("x2"));
    EXPECT_TRUE(ds->getValueTransformerSetter("x2"));
}

TEST_F(Transformers, EmptyNameIsRefusedWithoutStoppingTheProcess)
{
    const ValueTransformer doubling = [](const DataStore&, const VariableDescr&, VariableValue& in,
                                         VariableValue& out) { out.set(in.asInt() * 2); };
    testing::internal::CaptureStderr();
    // Three entry points with an empty name. All must print and return, leaving no entry and no
    // bound transformer. Only this first call's error text is checked.
    ds->setValueTransformers("", doubling, doubling);
    ds->registerSimpleTransformers("", twice, half);
    ds->_updateForTransformers("", doubling, doubling);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("ERROR: setValueTransformers: a value transformer needs a name; nothing registered"),
              std::string::npos)
        << err;
    EXPECT_TRUE(ds->m_transformers_map.empty());
    EXPECT_FALSE(ds->getDescription("plain").getter);
    EXPECT_FALSE(ds->getDescription("plain").setter);
    // plain still writes and reads untransformed.
    ds->setValue("plain", int32_t(10));
    EXPECT_EQ(ds->getValueAsInt("plain"), 10);
}

TEST_F(Transformers, NameWithoutTheFlagIsBoundWithAWarning)
{
    // plain names neg but keeps hasTransformer false.
    ds->getDescription("plain").transformer = "neg";
    testing::internal::CaptureStderr();
    ds->registerSimpleTransformers("neg", static_cast<func_i32_to_i32>([](int32_t x) { return -x; }),
                                   static_cast<func_i32_to_i32>([](int32_t x) { return -x; }));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("WARNING: variable 'plain' names transformer 'neg' without being marked for one"),
              std::string::npos)
        << err;
    // Binding sets the flag, so the descriptor ends up consistent with its name.
    EXPECT_TRUE(ds->getDescription("plain").hasTransformer);
    ds->setValue("plain", int32_t(3));
    // -x on the way in stores -3. The getter negates it back on reads.
    EXPECT_EQ(ds->getRawValue("plain").getI32(), -3);
}

TEST_F(Transformers, NullFunctionGivesAnEmptyTransformer)
{
    // A null getter function leaves the getter empty while the setter still acts: 10 is stored as
    // 5, and with no getter the read gives 5.
    ds->registerSimpleTransformers("x2", static_cast<func_i32_to_i32>(nullptr), half);
    EXPECT_FALSE(ds->getDescription("x").getter);
    ds->setValue("x", int32_t(10));
    EXPECT_EQ(ds->getValueAsInt("x"), 5);
}

// Each adapter reads its input in its own type: an increment shows wrap-around in that type.
struct AdapterCase {
    const char* what;
    plc_kind_t kind;
    // stored is placed raw. read is what the getter adapter must return for it.
    double stored;
    double read;
};

uint8_t inc_u8(uint8_t x) { return uint8_t(x + 1); }
int8_t inc_i8(int8_t x) { return int8_t(x + 1); }
uint16_t inc_u16(uint16_t x) { return uint16_t(x + 1); }
int16_t inc_i16(int16_t x) { return int16_t(x + 1); }
uint32_t inc_u32(uint32_t x) { return x + 1; }
// Wraps explicitly, since signed overflow is undefined in the language.
int32_t inc_i32(int32_t x) { return x == INT32_MAX ? INT32_MIN : x + 1; }
double halve(double x) { return x / 2; }
// A bool(int) function: 0 gives true and anything else false.
bool invert(int x) { return x == 0; }

TEST(Adapters, ReadAndWriteInTheirOwnType)
{
    ValueStoreBuilder b;
    // Each variable is named after its kind's text and names a transformer of that same text. The
    // registration names below must match those texts.
    const plc_kind_t kinds[] = {PLC_U8, PLC_I8, PLC_U16, PLC_I16, PLC_U32, PLC_I32, PLC_FLOAT, PLC_BOOL};
    for (plc_kind_t kind : kinds) {
        VariableDescr& vd = b.add(kind, plc_kind_str(kind));
        vd.transformer = plc_kind_str(kind);
        vd.hasTransformer = true;
    }
    std::unique_ptr<DataStore> ds = b.build();
    ds->registerSimpleTransformers("u8", inc_u8, inc_u8);
    ds->registerSimpleTransformers("i8", inc_i8, inc_i8);
    ds->registerSimpleTransformers("u16", inc_u16, inc_u16);
    ds->registerSimpleTransformers("i16", inc_i16, inc_i16);
    ds->registerSimpleTransformers("u32", inc_u32, inc_u32);
    ds->registerSimpleTransformers("i32", inc_i32, inc_i32);
    ds->registerSimpleTransformers("f", halve, halve);
    ds->registerSimpleTransformers("bool", invert, invert);

    // stored is the top of each integer type, so the getter's increment wraps to the bottom within
    // that type. The float getter halves 1.5 to 0.75, and the bool getter inverts 1 to 0.
    const AdapterCase cases[] = {
        {"u8", PLC_U8, 255, 0},          {"i8", PLC_I8, 127, -128},
        {"u16", PLC_U16, 65535, 0},      {"i16", PLC_I16, 32767, -32768},
        {"u32", PLC_U32, 4294967295.0, 0}, {"i32", PLC_I32, 2147483647, -2147483648.0},
        {"f", PLC_FLOAT, 1.5, 0.75},     {"bool", PLC_BOOL, 1, 0},
    };
    for (const AdapterCase& c : cases) {
        ds->getRawValue(c.what).clone(value_of(c.kind, c.stored));
        expect_number(ds->getValue(c.what), c.read, c.what);
        // Reading through the getter leaves the raw payload unchanged.
        expect_number(ds->getRawValue(c.what), c.stored, c.what);
    }
    // The setter adapter on the way in: 200 + 1 on a U8, 1.0 / 2 on a float.
    ds->setValue("u8", uint8_t(200));
    EXPECT_EQ(ds->getRawValue("u8").getU8(), 201);
    ds->setValue("f", plc_float_t(1.0f));
    // 1.0 halved is exactly 0.5, so float equality holds.
    EXPECT_EQ(ds->getRawValue("f").getF(), 0.5f);
}

TEST(Adapters, IntToIntCaller)
{
    VariableValue v(PLC_I16);
    v.set(int16_t(-7));
    VariableDescr vd(PLC_I16);
    DataStore ds;
    // With v as both input and output, the caller reads the I16 as int, applies the function and
    // writes the result back: -7 times 3 is -21, still an I16.
    i_to_i_caller(ds, vd, v, v, [](int x) { return x * 3; });
    EXPECT_EQ(v.getI16(), -21);
}

} // namespace
