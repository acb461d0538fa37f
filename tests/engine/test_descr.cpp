/*
 * Unit tests for VariableDescr, the description of one variable. They cover its defaults, size and
 * mode queries, the layout of C- and Z-strings over integer variables, display units, its text
 * forms, copying and moving, and its observer list. String-kind values hold an id from the string
 * table, and the copy tests check that each copy takes fresh ids with the same text and that
 * releasing a copy leaves the source's texts readable. The observer tests share one fixture whose
 * recorders log a tag into m_calls in call order. Those tests include threads that signal and
 * register at the same time.
 */
#include <atomic>
#include <chrono>
#include <deque>
#include <limits>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "DisplayUnit.h"
#include "case_name.h"
#include "descr.h"
#include "engine.h"
#include "stringtable.h"
#include "value.h"

using namespace KRV;

namespace {

// Wraps a text in a string-kind value. The tests read such values back through v.str_id and
// getStr().
VariableValue string_value(const std::string& text)
{
    return VariableValue(text);
}

// --- defaults ---------------------------------------------------------------------------------

TEST(VariableDescrDefaults, ScalarFields)
{
    // Several fields default to -1 as a sentinel: index, both references, bit and headReference.
    // The linear unit scale also starts at -1.0.
    const VariableDescr vd;
    EXPECT_EQ(vd.index, -1);
    EXPECT_EQ(vd.kind, PLC_UNKNOWN);
    EXPECT_EQ(vd.name, "");
    EXPECT_EQ(vd.description, "");
    EXPECT_FALSE(vd.hasDefault);
    EXPECT_EQ(vd.mode, VARIABLE_MODE_RW);
    EXPECT_EQ(vd.decimals, 0);
    EXPECT_EQ(vd.minReference, -1);
    EXPECT_EQ(vd.maxReference, -1);
    EXPECT_EQ(vd.minReferenceName, "");
    EXPECT_EQ(vd.maxReferenceName, "");
    EXPECT_FALSE(vd.hasMin);
    EXPECT_FALSE(vd.hasMax);
    EXPECT_EQ(vd.bit, -1);
    EXPECT_EQ(vd.mask, 0u);
    EXPECT_EQ(vd.shift, 0);
    EXPECT_EQ(vd.access, 0);
    EXPECT_EQ(vd.refresh, 0);
    EXPECT_EQ(vd.refresh_visible, 0);
    EXPECT_EQ(vd.refresh_current, 0);
    EXPECT_FALSE(vd.do_log);
    EXPECT_EQ(vd.notes, "");
    EXPECT_TRUE(vd.recipes.empty());
    EXPECT_FALSE(vd.remote.m_remote);
    EXPECT_FALSE(vd.isRemote());
    EXPECT_TRUE(vd.choices.empty());
    EXPECT_EQ(vd.transformer, "");
    EXPECT_FALSE(vd.getter);
    EXPECT_FALSE(vd.setter);
    EXPECT_FALSE(vd.hasTransformer);
    EXPECT_EQ(vd.strKind, PLC_NO_STRING);
    EXPECT_EQ(vd.maxLength, 0);
    EXPECT_EQ(vd.headReference, -1);
    EXPECT_EQ(vd.nextObserverUid(), 1);
    EXPECT_EQ(vd.nObservers(), 0u);
    EXPECT_EQ(vd.refresh_offset, 0);
    EXPECT_EQ(vd.m_vblock_ptr, nullptr);
    EXPECT_FALSE(vd.trace());
    EXPECT_EQ(vd.nativeUnit, nullptr);
    EXPECT_EQ(vd.unit(), "");
    EXPECT_EQ(vd.linearUnitScale(), -1.0);
    EXPECT_EQ(vd.linearUnitOffset(), 0.0);
    EXPECT_EQ(vd.unitKind(), DisplayUnitKind::Unknown);
}

// Kinds expected for the default and for min/max when a descriptor is built with kind. For
// PLC_STRING the limits stay PLC_UNKNOWN while the default takes the string kind.
struct ValueFieldKinds {
    plc_kind_t kind;
    plc_kind_t defaultKind;
    plc_kind_t limitKind;
};

// Names each case by its kind, for the case names that PrintedCaseName builds.
void PrintTo(const ValueFieldKinds& c, std::ostream* os) { *os << plc_kind_str(c.kind); }

class VariableDescrValueDefaults : public ::testing::TestWithParam<ValueFieldKinds> {};

TEST_P(VariableDescrValueDefaults, ZeroValuesOfTheKindAndNoLimitsForStrings)
{
    const ValueFieldKinds c = GetParam();
    const VariableDescr vd(c.kind);
    EXPECT_EQ(vd.kind, c.kind);
    EXPECT_EQ(vd.defaultValue.kind, c.defaultKind);
    EXPECT_EQ(vd.min.kind, c.limitKind);
    EXPECT_EQ(vd.max.kind, c.limitKind);
    // Reading u32 of the value storage checks that the storage starts all zero for every kind
    // listed.
    EXPECT_EQ(vd.defaultValue.v.u32, 0u);
    EXPECT_EQ(vd.min.v.u32, 0u);
    EXPECT_EQ(vd.max.v.u32, 0u);
}

INSTANTIATE_TEST_SUITE_P(Kinds, VariableDescrValueDefaults,
                         ::testing::Values(ValueFieldKinds{PLC_UNKNOWN, PLC_UNKNOWN, PLC_UNKNOWN},
                                           ValueFieldKinds{PLC_BOOL, PLC_BOOL, PLC_BOOL},
                                           ValueFieldKinds{PLC_U16, PLC_U16, PLC_U16},
                                           ValueFieldKinds{PLC_I32, PLC_I32, PLC_I32},
                                           ValueFieldKinds{PLC_FLOAT, PLC_FLOAT, PLC_FLOAT},
                                           ValueFieldKinds{PLC_STRING, PLC_STRING, PLC_UNKNOWN}),
                         krvtest::PrintedCaseName());

TEST(VariableDescrDefaults, DefaultConstructorLeavesTheValuesUnknown)
{
    const VariableDescr vd;
    EXPECT_EQ(vd.defaultValue.kind, PLC_UNKNOWN);
    EXPECT_EQ(vd.min.kind, PLC_UNKNOWN);
    EXPECT_EQ(vd.max.kind, PLC_UNKNOWN);
}

// --- small queries ----------------------------------------------------------------------------

TEST(VariableDescrQueries, IsInitializedNeedsIndexAndKind)
{
    // isInitialized needs both a non-negative index and a known kind. For example, {-5, PLC_FLOAT}
    // fails on the index and {0, PLC_UNKNOWN} fails on the kind.
    struct Case { int index; plc_kind_t kind; bool initialized; };
    const Case cases[] = {
        {-1, PLC_UNKNOWN, false}, {-1, PLC_U16, false}, {0, PLC_UNKNOWN, false},
        {0, PLC_BOOL, true},      {7, PLC_STRING, true}, {-5, PLC_FLOAT, false},
    };
    for (const Case& c : cases) {
        VariableDescr vd(c.kind);
        vd.index = c.index;
        EXPECT_EQ(vd.isInitialized(), c.initialized) << "index " << c.index << " kind " << c.kind;
    }
    EXPECT_FALSE(VariableDescr().isInitialized());
}

TEST(VariableDescrQueries, SizesPerKind)
{
    struct Case { plc_kind_t kind; int bytes; int registers; const char* name; };
    // The register count is the byte count divided by two, rounded up: 1 byte needs 1 register and
    // 4 bytes need 2. Strings give 0 for both and the unknown kind gives -1.
    const Case cases[] = {
        {PLC_UNKNOWN, -1, -1, "UNKNOWN"}, {PLC_BOOL, 1, 1, "bool"}, {PLC_U8, 1, 1, "u8"},
        {PLC_I8, 1, 1, "i8"},             {PLC_U16, 2, 1, "u16"},   {PLC_I16, 2, 1, "i16"},
        {PLC_U32, 4, 2, "u32"},           {PLC_I32, 4, 2, "i32"},   {PLC_FLOAT, 4, 2, "f"},
        {PLC_STRING, 0, 0, "s"},
    };
    for (const Case& c : cases) {
        const VariableDescr vd(c.kind);
        EXPECT_EQ(vd.nBytes(), c.bytes) << c.name;
        EXPECT_EQ(vd.nRegisters(), c.registers) << c.name;
        EXPECT_EQ(vd.kindStr(), c.name);
    }
}

TEST(VariableDescrQueries, StringKindTexts)
{
    struct Case { uint32_t strKind; const char* text; };
    // Only values 0 to 3 have names; 4 and 99 both print "UNKNOWN".
    const Case cases[] = {{0, "no"}, {1, "id"}, {2, "cstring"}, {3, "zstring"}, {4, "UNKNOWN"}, {99, "UNKNOWN"}};
    for (const Case& c : cases) {
        VariableDescr vd(PLC_U16);
        vd.strKind = static_cast<plc_string_kind_t>(c.strKind);
        EXPECT_EQ(vd.strKindStr(), c.text) << c.strKind;
    }
}

TEST(VariableDescrQueries, ModeTextsAndBits)
{
    struct Case { uint32_t mode; const char* text; bool readable; bool writeable; };
    // Bit 1 reads and bit 2 writes. mode2str names only the exact values 0 to 3, so 7 prints "--"
    // even though both tests report true.
    const Case cases[] = {
        {0, "--", false, false}, {1, "R", true, false}, {2, "W", false, true},
        {3, "RW", true, true},   {7, "--", true, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(mode2str(c.mode), c.text) << c.mode;
        EXPECT_EQ(variable_is_writable(c.mode), c.writeable) << c.mode;
        VariableDescr vd(PLC_U16);
        vd.mode = static_cast<variable_mode_t>(c.mode);
        EXPECT_EQ(vd.isReadable(), c.readable) << c.mode;
        EXPECT_EQ(vd.isWriteable(), c.writeable) << c.mode;
    }
}

TEST(VariableDescrQueries, RefreshCurrentPrefersANonZeroCurrentValue)
{
    struct Case { int refresh; int current; int expected; };
    // A non-zero refresh_current wins over refresh, and negative values count as non-zero. For
    // example, {5, -1} gives -1, while {5, 0} falls back to 5.
    const Case cases[] = {{5, 0, 5}, {5, 2, 2}, {-2, 0, -2}, {0, 0, 0}, {5, -1, -1}};
    for (const Case& c : cases) {
        VariableDescr vd(PLC_U16);
        vd.refresh = c.refresh;
        vd.refresh_current = c.current;
        EXPECT_EQ(vd.getRefreshCurrent(), c.expected) << c.refresh << "/" << c.current;
    }
}

TEST(VariableDescrQueries, RecipeMembershipIsAnExactMatch)
{
    VariableDescr vd(PLC_U16);
    // Membership is an exact, case-sensitive match: a prefix such as "alp" or the empty name is
    // not a member.
    vd.recipes = {"alpha", "beta"};
    EXPECT_TRUE(vd.isInRecipe("alpha"));
    EXPECT_TRUE(vd.isInRecipe("beta"));
    EXPECT_FALSE(vd.isInRecipe("Alpha"));
    EXPECT_FALSE(vd.isInRecipe("alp"));
    EXPECT_FALSE(vd.isInRecipe(""));
}

TEST(VariableDescrQueries, TraceReturnsThePreviousFlag)
{
    VariableDescr vd(PLC_U16);
    // trace(bool) stores the new flag and returns the previous one; trace() only reads it.
    EXPECT_FALSE(vd.trace(true));
    EXPECT_TRUE(vd.trace());
    EXPECT_TRUE(vd.trace(false));
    EXPECT_FALSE(vd.trace());
}

TEST(VariableDescrQueries, RemoteTestsFollowTheRemoteInfo)
{
    VariableDescr vd(PLC_U16);
    // isModbusTCP depends on the connection text: "s7" is still remote but not Modbus TCP.
    vd.remote = VariableRemoteInfo("modbus/tcp", "plc1", 502, -1, 1, 4, 10);
    EXPECT_TRUE(vd.isRemote());
    EXPECT_TRUE(vd.isModbusTCP());
    vd.remote = VariableRemoteInfo("s7", "plc1", 102, -1, 1, 4, 10);
    EXPECT_TRUE(vd.isRemote());
    EXPECT_FALSE(vd.isModbusTCP());
}

// --- C-strings and Z-strings ------------------------------------------------------------------

struct CZCase {
    // charsPerVar is the number of characters one carrier variable holds, its byte size, and nVars
    // is the number of carrier variables the text needs. Both are 0 for kinds that do not qualify.
    plc_kind_t kind;
    plc_string_kind_t strKind;
    int maxLength;
    bool cString;
    bool czString;
    int charsPerVar;
    int nVars;
};

void PrintTo(const CZCase& c, std::ostream* os)
{
    VariableDescr vd(c.kind);
    vd.strKind = c.strKind;
    *os << vd.kindStr() << ' ' << vd.strKindStr() << " of " << c.maxLength;
}

class VariableDescrCZString : public ::testing::TestWithParam<CZCase> {};

TEST_P(VariableDescrCZString, Counts)
{
    const CZCase c = GetParam();
    VariableDescr vd(c.kind);
    vd.strKind = c.strKind;
    vd.maxLength = c.maxLength;
    EXPECT_EQ(vd.isCString(), c.cString);
    EXPECT_EQ(vd.isCZString(), c.czString);
    // A C-string needs PLC_CSTRING, while either PLC_CSTRING or PLC_ZSTRING counts as a CZ-string,
    // but only on u8, u16 or u32 carriers. Examples: u32 with length 7 needs (7+1)/4 = 2
    // variables, length 8 needs ceil(9/4) = 3, and u16 with length 10 needs ceil(11/2) = 6.
    EXPECT_EQ(vd.CZStringNCharsPerVar(), c.charsPerVar);
    // At the int limits the count caps at INT_MAX for u8 instead of overflowing length+1. For u16
    // it is 2^31/2 = 1073741824, and for u32 it is 2^31/4 = 536870912. Negative lengths, down to
    // INT_MIN, behave like 0 and give 1 variable.
    EXPECT_EQ(vd.CZStringNVars(), c.nVars);
}

// Variables for maxLength characters and a terminating zero: ceil((maxLength + 1) / chars per variable).
INSTANTIATE_TEST_SUITE_P(
    Layouts, VariableDescrCZString,
    ::testing::Values(CZCase{PLC_U32, PLC_CSTRING, 7, true, true, 4, 2},
                      CZCase{PLC_U32, PLC_CSTRING, 8, true, true, 4, 3},
                      CZCase{PLC_U16, PLC_ZSTRING, 1, false, true, 2, 1},
                      CZCase{PLC_U16, PLC_CSTRING, 10, true, true, 2, 6},
                      CZCase{PLC_U16, PLC_CSTRING, 0, true, true, 2, 1},
                      CZCase{PLC_U8, PLC_CSTRING, 0, true, true, 1, 1},
                      CZCase{PLC_U8, PLC_ZSTRING, 5, false, true, 1, 6},
                      CZCase{PLC_U16, PLC_CSTRING, -5, true, true, 2, 1},
                      CZCase{PLC_I16, PLC_CSTRING, 10, false, false, 0, 0},
                      CZCase{PLC_I8, PLC_ZSTRING, 10, false, false, 0, 0},
                      CZCase{PLC_STRING, PLC_CSTRING, 10, false, false, 0, 0},
                      CZCase{PLC_U16, PLC_ID_STRING, 10, false, false, 0, 0},
                      CZCase{PLC_U32, PLC_NO_STRING, 10, false, false, 0, 0},
                      // Lengths at the ends of the int range: no overflow, at most the int range.
                      CZCase{PLC_U8, PLC_CSTRING, std::numeric_limits<int>::max(), true, true, 1,
                             std::numeric_limits<int>::max()},
                      CZCase{PLC_U16, PLC_CSTRING, std::numeric_limits<int>::max(), true, true, 2, 1073741824},
                      CZCase{PLC_U32, PLC_ZSTRING, std::numeric_limits<int>::max(), false, true, 4, 536870912},
                      CZCase{PLC_U32, PLC_CSTRING, std::numeric_limits<int>::min(), true, true, 4, 1}),
    krvtest::PrintedCaseName());

// --- units ------------------------------------------------------------------------------------

class VariableDescrUnits : public ::testing::Test {
protected:
    // Built-in units are registered once, before the first test of the suite, so
    // DisplayUnitManager::Get finds "mm", "psi" and "bar".
    static void SetUpTestSuite() { register_builtin_units(); }
};

TEST_F(VariableDescrUnits, ByRegisteredName)
{
    VariableDescr vd(PLC_I32);
    vd.unit("mm");
    EXPECT_EQ(vd.unit(), "mm");
    EXPECT_EQ(vd.unitPtr(), DisplayUnitManager::Get("mm"));
    ASSERT_NE(vd.unitPtr(), nullptr);
    EXPECT_EQ(vd.unitKind(), DisplayUnitKind::Length);
}

TEST_F(VariableDescrUnits, ByUnknownNameKeepsTheNameWithoutAUnit)
{
    VariableDescr vd(PLC_I32);
    vd.unit("mm");
    // An unknown name replaces the earlier "mm" unit: the name is kept, but the pointer and the
    // kind are cleared.
    vd.unit("furlong");
    EXPECT_EQ(vd.unit(), "furlong");
    EXPECT_EQ(vd.unitPtr(), nullptr);
    EXPECT_EQ(vd.unitKind(), DisplayUnitKind::Unknown);
}

TEST_F(VariableDescrUnits, ByPointerTakesTheUnitsName)
{
    VariableDescr vd(PLC_FLOAT);
    vd.unit(DisplayUnitManager::Get("psi"));
    EXPECT_EQ(vd.unit(), "psi");
    EXPECT_EQ(vd.unitKind(), DisplayUnitKind::Pressure);
}

TEST_F(VariableDescrUnits, LinearUnitFields)
{
    VariableDescr vd(PLC_FLOAT);
    // The two numbers set the linear scale and offset, which otherwise default to -1.0 and 0.0.
    vd.unit("bar", 10.0, 0.5);
    EXPECT_EQ(vd.unit(), "bar");
    EXPECT_EQ(vd.unitPtr(), DisplayUnitManager::Get("bar"));
    EXPECT_EQ(vd.linearUnitScale(), 10.0);
    EXPECT_EQ(vd.linearUnitOffset(), 0.5);
}

TEST_F(VariableDescrUnits, NullPointerIsACallerError)
{
    VariableDescr vd(PLC_FLOAT);
    // The null pointer must stop the process with a message containing "unitPtr". EXPECT_DEATH
    // runs this in a child process.
    EXPECT_DEATH(vd.unit(DisplayUnitPtr()), "unitPtr");
}

// --- texts ------------------------------------------------------------------------------------

TEST(VariableDescrTexts, StreamAndRepr)
{
    // Remote descriptors print their address pair after the kind. The stream has std::hex set, yet
    // 4294967295 must still print in decimal. An empty host makes the descriptor local, and repr
    // ignores the remote part altogether.
    struct Case { plc_kind_t kind; VariableRemoteInfo remote; const char* stream; };
    const Case cases[] = {
        {PLC_U16, VariableRemoteInfo(), "<VariableDescr local 'speed' (u16)>"},
        {PLC_FLOAT, VariableRemoteInfo("modbus/tcp", "10.0.0.5", 502, -1, 1, 4, 10),
         "<VariableDescr remote 'speed' (f) (addr 4:10)>"},
        {PLC_U32, VariableRemoteInfo("modbus/tcp", "plc", 502, -1, 1, 3, 4294967295u),
         "<VariableDescr remote 'speed' (u32) (addr 3:4294967295)>"},
        // Not remote without a connection: the local form.
        {PLC_BOOL, VariableRemoteInfo("modbus/tcp", "", 502, -1, 1, 0, 3), "<VariableDescr local 'speed' (bool)>"},
        {PLC_STRING, VariableRemoteInfo("s7", "plc", 102, 2, -1, 4, 16), "<VariableDescr remote 'speed' (s) (addr 4:16)>"},
    };
    for (const Case& c : cases) {
        VariableDescr vd(c.kind);
        vd.name = "speed";
        vd.remote = c.remote;
        std::ostringstream os;
        os << std::hex << vd;
        EXPECT_EQ(os.str(), c.stream);
        EXPECT_EQ(vd.repr(), "<Variable 'speed'>");
    }
}

TEST(VariableDescrTexts, DumpWritesReprAndANewLine)
{
    VariableDescr vd(PLC_U8);
    vd.name = "level";
    ::testing::internal::CaptureStdout();
    // dump writes repr plus a newline to standard output and returns the descriptor itself, so
    // calls can be chained.
    const VariableDescr& returned = vd.dump();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "<Variable 'level'>\n");
    EXPECT_EQ(&returned, &vd);
}

// --- copy and assignment ----------------------------------------------------------------------

// A descriptor of the given kind with every field away from its default.
VariableDescr full_descr(plc_kind_t kind, const std::string& tag)
{
    VariableDescr vd(kind);
    vd.index = 4;
    vd.name = "name_" + tag;
    vd.description = "descr_" + tag;
    vd.hasDefault = true;
    vd.mode = VARIABLE_MODE_R;
    vd.decimals = 2;
    vd.minReference = 1;
    vd.maxReference = 2;
    vd.minReferenceName = "lo_" + tag;
    vd.maxReferenceName = "hi_" + tag;
    vd.hasMin = true;
    vd.hasMax = true;
    vd.bit = 3;
    vd.mask = 0xF0;
    vd.shift = 4;
    vd.access = 5;
    vd.refresh = 6;
    vd.refresh_visible = 7;
    vd.refresh_current = 8;
    vd.do_log = true;
    vd.notes = "notes_" + tag;
    vd.recipes = {"r_" + tag};
    vd.remote = VariableRemoteInfo("modbus/tcp", "host_" + tag, 502, 1, 2, 4, 100);
    vd.transformer = "xf_" + tag;
    vd.getter = [](const DataStore&, const VariableDescr&, VariableValue&, VariableValue&) {};
    vd.hasTransformer = true;
    vd.strKind = PLC_CSTRING;
    vd.maxLength = 9;
    vd.headReference = 3;
    vd.refresh_offset = 11;
    // The block is shared: expect_same_fields compares the pointers, so copies must point to the
    // same block.
    vd.m_vblock_ptr = std::make_shared<VariableBlock>(nullptr, 4, 4);
    vd.m_trace = true;
    vd.unit("unit_" + tag, 2.5, 1.5);
    VariableDescr::choices_t choices;
    // String kinds get a string default and string choices but no min/max. Other kinds get int32
    // numbers set into values of the kind.
    if (kind == PLC_STRING) {
        vd.defaultValue = string_value("default_" + tag);
        choices.emplace_back(0, string_value("a_" + tag), "first_" + tag);
        choices.emplace_back(1, string_value("b_" + tag), "second_" + tag);
    } else {
        vd.defaultValue.set(int32_t(12));
        vd.min.set(int32_t(1));
        vd.max.set(int32_t(99));
        VariableValue first(kind), second(kind);
        first.set(int32_t(1));
        second.set(int32_t(2));
        choices.emplace_back(0, first, "first_" + tag);
        choices.emplace_back(1, second, "second_" + tag);
    }
    vd.choices = std::move(choices);
    // With two observers added, the next uid is 3, which the copy test checks.
    vd.addObserver([](DataStore&, VariableDescr&, VariableValue&, VariableValue&) { return true; });
    vd.addObserver([](DataStore&, VariableDescr&, VariableValue&, VariableValue&) { return true; });
    return vd;
}

void expect_same_fields(const VariableDescr& a, const VariableDescr& b)
{
    EXPECT_EQ(a.index, b.index);
    EXPECT_EQ(a.kind, b.kind);
    EXPECT_EQ(a.name, b.name);
    EXPECT_EQ(a.description, b.description);
    // For string kinds the ids differ between a copy and its source, so these equality checks must
    // hold for values whose ids differ.
    EXPECT_EQ(a.defaultValue, b.defaultValue);
    EXPECT_EQ(a.hasDefault, b.hasDefault);
    EXPECT_EQ(a.mode, b.mode);
    EXPECT_EQ(a.decimals, b.decimals);
    EXPECT_EQ(a.min, b.min);
    EXPECT_EQ(a.max, b.max);
    EXPECT_EQ(a.minReference, b.minReference);
    EXPECT_EQ(a.maxReference, b.maxReference);
    EXPECT_EQ(a.minReferenceName, b.minReferenceName);
    EXPECT_EQ(a.maxReferenceName, b.maxReferenceName);
    EXPECT_EQ(a.hasMin, b.hasMin);
    EXPECT_EQ(a.hasMax, b.hasMax);
    EXPECT_EQ(a.bit, b.bit);
    EXPECT_EQ(a.mask, b.mask);
    EXPECT_EQ(a.shift, b.shift);
    EXPECT_EQ(a.access, b.access);
    EXPECT_EQ(a.refresh, b.refresh);
    EXPECT_EQ(a.refresh_visible, b.refresh_visible);
    EXPECT_EQ(a.refresh_current, b.refresh_current);
    EXPECT_EQ(a.do_log, b.do_log);
    EXPECT_EQ(a.notes, b.notes);
    EXPECT_EQ(a.recipes, b.recipes);
    // The remote info is compared through repr and isModbusTCP, and the function objects are
    // compared only by whether they are set.
    EXPECT_EQ(a.remote.repr(), b.remote.repr());
    EXPECT_EQ(a.remote.isModbusTCP(), b.remote.isModbusTCP());
    ASSERT_EQ(a.choices.size(), b.choices.size());
    for (size_t i = 0; i < a.choices.size(); ++i) {
        EXPECT_EQ(a.choices[i].index, b.choices[i].index);
        EXPECT_EQ(a.choices[i].vk, b.choices[i].vk);
        EXPECT_EQ(a.choices[i].text, b.choices[i].text);
    }
    EXPECT_EQ(a.transformer, b.transformer);
    EXPECT_EQ(static_cast<bool>(a.getter), static_cast<bool>(b.getter));
    EXPECT_EQ(static_cast<bool>(a.setter), static_cast<bool>(b.setter));
    EXPECT_EQ(a.hasTransformer, b.hasTransformer);
    EXPECT_EQ(a.strKind, b.strKind);
    EXPECT_EQ(a.maxLength, b.maxLength);
    EXPECT_EQ(a.headReference, b.headReference);
    EXPECT_EQ(a.nextObserverUid(), b.nextObserverUid());
    const observers_t ao = a.getObservers(), bo = b.getObservers();
    ASSERT_EQ(ao.size(), bo.size());
    // Observers are compared by uid and order; the callables themselves cannot be compared.
    for (size_t i = 0; i < ao.size(); ++i)
        EXPECT_EQ(ao[i].first, bo[i].first);
    EXPECT_EQ(a.refresh_offset, b.refresh_offset);
    EXPECT_EQ(a.m_vblock_ptr, b.m_vblock_ptr);
    EXPECT_EQ(a.m_trace, b.m_trace);
    EXPECT_EQ(a.nativeUnit, b.nativeUnit);
    EXPECT_EQ(a.unit(), b.unit());
    EXPECT_EQ(a.m_linear_unit_scale, b.m_linear_unit_scale);
    EXPECT_EQ(a.m_linear_unit_offset, b.m_linear_unit_offset);
}

TEST(VariableDescrCopy, CopyConstructionCopiesEveryField)
{
    const VariableDescr source = full_descr(PLC_U16, "x");
    const VariableDescr copy(source);
    expect_same_fields(copy, source);
    EXPECT_EQ(copy.nextObserverUid(), 3);
}

TEST(VariableDescrCopy, StringValuesGetFreshIdsWithTheSameText)
{
    VariableDescr source = full_descr(PLC_STRING, "s");
    {
        // The copy registers new string ids for its default and for each choice, with the same
        // texts.
        const VariableDescr copy(source);
        EXPECT_GT(copy.defaultValue.v.str_id, 0);
        EXPECT_NE(copy.defaultValue.v.str_id, source.defaultValue.v.str_id);
        EXPECT_EQ(copy.defaultValue.getStr(), "default_s");
        for (size_t i = 0; i < copy.choices.size(); ++i) {
            EXPECT_NE(copy.choices[i].vk.v.str_id, source.choices[i].vk.v.str_id);
            EXPECT_EQ(copy.choices[i].vk.getStr(), source.choices[i].vk.getStr());
        }
    }
    // The copy's ids are gone, the source's texts stay.
    EXPECT_EQ(source.defaultValue.getStr(), "default_s");
    EXPECT_EQ(source.choices[0].vk.getStr(), "a_s");
    EXPECT_EQ(source.choices[1].vk.getStr(), "b_s");
}

struct KindChange {
    plc_kind_t from;
    plc_kind_t to;
};

void PrintTo(const KindChange& c, std::ostream* os) { *os << plc_kind_str(c.from) << " to " << plc_kind_str(c.to); }

class VariableDescrAssign : public ::testing::TestWithParam<KindChange> {};

// Assigning over a descriptor of another kind takes the other's kind everywhere, choices included.
TEST_P(VariableDescrAssign, TakesTheOtherKind)
{
    const KindChange c = GetParam();
    const VariableDescr source = full_descr(c.to, "src");
    VariableDescr target = full_descr(c.from, "dst");
    // Copy-assignment across kinds: when the target was a string and the source is not, or the
    // other way round, every value, choices included, takes the source's kind.
    target = source;
    expect_same_fields(target, source);
    EXPECT_EQ(target.defaultValue.kind, c.to);
    for (const VariableDescr::choice_t& choice : target.choices)
        EXPECT_EQ(choice.vk.kind, c.to);
    if (c.to == PLC_STRING) {
        EXPECT_NE(target.defaultValue.v.str_id, source.defaultValue.v.str_id);
        EXPECT_NE(target.choices[0].vk.v.str_id, source.choices[0].vk.v.str_id);
        EXPECT_EQ(target.choices[0].vk.getStr(), "a_src");
    }
}

TEST_P(VariableDescrAssign, MoveAssignmentToo)
{
    const KindChange c = GetParam();
    VariableDescr source = full_descr(c.to, "src");
    // The expected fields are copied before the move, because the source is left moved-from.
    const VariableDescr expected(source);
    VariableDescr target = full_descr(c.from, "dst");
    target = std::move(source);
    expect_same_fields(target, expected);
}

INSTANTIATE_TEST_SUITE_P(Kinds, VariableDescrAssign,
                         ::testing::Values(KindChange{PLC_U16, PLC_U16}, KindChange{PLC_STRING, PLC_STRING},
                                           KindChange{PLC_U16, PLC_STRING}, KindChange{PLC_STRING, PLC_U16},
                                           KindChange{PLC_FLOAT, PLC_BOOL}, KindChange{PLC_U8, PLC_I32}),
                         krvtest::PrintedCaseName());

TEST(VariableDescrCopy, AssignmentOverADefaultDescriptor)
{
    const VariableDescr source = full_descr(PLC_STRING, "s");
    VariableDescr target;
    target = source;
    expect_same_fields(target, source);
}

TEST(VariableDescrCopy, SelfAssignmentKeepsEverything)
{
    VariableDescr vd = full_descr(PLC_STRING, "self");
    const VariableDescr before(vd);
    // Assigning through a reference avoids a direct vd = vd. The text check afterwards shows the
    // string default is still readable after assigning the descriptor to itself.
    VariableDescr& alias = vd;
    vd = alias;
    expect_same_fields(vd, before);
    EXPECT_EQ(vd.defaultValue.getStr(), "default_self");
}

TEST(VariableDescrCopy, MoveConstruction)
{
    VariableDescr source = full_descr(PLC_STRING, "m");
    const VariableDescr expected(source);
    const VariableDescr moved(std::move(source));
    expect_same_fields(moved, expected);
}

TEST(VariableDescrCopy, ChoiceCopyGetsAFreshStringId)
{
    const VariableDescr::choice_t a(3, string_value("on"), "On");
    // Copying a single choice also takes a fresh string id with the same text.
    const VariableDescr::choice_t b(a);
    EXPECT_EQ(b.index, 3);
    EXPECT_EQ(b.text, "On");
    EXPECT_EQ(b.vk.getStr(), "on");
    EXPECT_NE(b.vk.v.str_id, a.vk.v.str_id);
}

// --- observers --------------------------------------------------------------------------------

class VariableDescrObservers : public ::testing::Test {
protected:
    // Builds an observer that checks it was handed the fixture's own objects, by address, logs its
    // tag and returns result. A false result stops the walk, as FirstFalseEndsTheCalls shows.
    VariableObserver recorder(int tag, bool result = true)
    {
        return [this, tag, result](DataStore& ds, VariableDescr& vd, VariableValue& old, VariableValue& current) {
            EXPECT_EQ(&ds, &m_ds);
            EXPECT_EQ(&vd, &m_vd);
            EXPECT_EQ(&old, &m_old);
            EXPECT_EQ(&current, &m_current);
            m_calls.push_back(tag);
            return result;
        };
    }
    void signal() { m_vd.signalObservers(m_ds, m_old, m_current); }
    // The uids of the current list, in list order.
    std::vector<ouid_t> uids() const
    {
        std::vector<ouid_t> result;
        for (const observer_pair& entry : m_vd.getObservers())
            result.push_back(entry.first);
        return result;
    }

    DataStore m_ds;
    VariableDescr m_vd{PLC_U16};
    VariableValue m_old{PLC_U16};
    VariableValue m_current{PLC_U16};
    std::vector<int> m_calls;
};

TEST_F(VariableDescrObservers, UidsFromOneInTheOrderAdded)
{
    // Uids start at 1 and go up by one for each observer added, and the calls follow the order in
    // which the observers were added.
    EXPECT_EQ(m_vd.addObserver(recorder(10)), 1);
    EXPECT_EQ(m_vd.addObserver(recorder(20)), 2);
    EXPECT_EQ(m_vd.addObserver(recorder(30)), 3);
    EXPECT_EQ(uids(), (std::vector<ouid_t>{1, 2, 3}));
    signal();
    EXPECT_EQ(m_calls, (std::vector<int>{10, 20, 30}));
}

TEST_F(VariableDescrObservers, RemovalKeepsTheOrderAndUidsAreNotReused)
{
    m_vd.addObserver(recorder(10));
    m_vd.addObserver(recorder(20));
    m_vd.addObserver(recorder(30));
    // removeObserver returns the descriptor itself. The unknown uids 42 and 0 change nothing, and
    // the next uid is 4: uid 2 is not reused.
    EXPECT_EQ(&m_vd.removeObserver(2), &m_vd);
    EXPECT_EQ(uids(), (std::vector<ouid_t>{1, 3}));
    m_vd.removeObserver(42);
    m_vd.removeObserver(0);
    EXPECT_EQ(uids(), (std::vector<ouid_t>{1, 3}));
    EXPECT_EQ(m_vd.addObserver(recorder(40)), 4);
    signal();
    EXPECT_EQ(m_calls, (std::vector<int>{10, 30, 40}));
}

TEST_F(VariableDescrObservers, ClearRestartsUidsAtOne)
{
    m_vd.addObserver(recorder(10));
    m_vd.addObserver(recorder(20));
    m_vd.addObserver(recorder(30));
    // clearObservers also resets the uid counter, so the next observer added gets uid 1 again.
    EXPECT_EQ(&m_vd.clearObservers(), &m_vd);
    EXPECT_EQ(m_vd.nObservers(), 0u);
    EXPECT_EQ(m_vd.addObserver(recorder(50)), 1);
    signal();
    EXPECT_EQ(m_calls, (std::vector<int>{50}));
}

TEST_F(VariableDescrObservers, FirstFalseEndsTheCalls)
{
    // A false result ends only the current walk; the next signal starts again from the first
    // observer.
    m_vd.addObserver(recorder(1, true));
    m_vd.addObserver(recorder(2, false));
    m_vd.addObserver(recorder(3, true));
    signal();
    EXPECT_EQ(m_calls, (std::vector<int>{1, 2}));
    signal();
    EXPECT_EQ(m_calls, (std::vector<int>{1, 2, 1, 2}));
}

TEST_F(VariableDescrObservers, ObserverRemovingItselfDuringTheCalls)
{
    m_vd.addObserver(recorder(1));
    ouid_t self = 0;
    // self is captured by reference so the lambda reads the uid that is assigned after addObserver
    // returns. Observer 3 still runs in the same walk, and only the next walk skips the removed
    // observer.
    self = m_vd.addObserver([this, &self](DataStore&, VariableDescr& vd, VariableValue&, VariableValue&) {
        m_calls.push_back(2);
        vd.removeObserver(self);
        return true;
    });
    m_vd.addObserver(recorder(3));
    signal();
    EXPECT_EQ(m_calls, (std::vector<int>{1, 2, 3}));
    signal();
    EXPECT_EQ(m_calls, (std::vector<int>{1, 2, 3, 1, 3}));
}

TEST_F(VariableDescrObservers, ObserverRemovedByAnEarlierOneIsNotCalled)
{
    // Removal by an earlier observer takes effect within the same walk, so observer 2 is skipped.
    m_vd.addObserver([this](DataStore&, VariableDescr& vd, VariableValue&, VariableValue&) {
        m_calls.push_back(1);
        vd.removeObserver(2);
        return true;
    });
    m_vd.addObserver(recorder(2));
    m_vd.addObserver(recorder(3));
    signal();
    EXPECT_EQ(m_calls, (std::vector<int>{1, 3}));
}

TEST_F(VariableDescrObservers, ObserverAddedDuringTheCallsWaitsForTheNextChange)
{
    m_vd.addObserver([this](DataStore&, VariableDescr& vd, VariableValue&, VariableValue&) {
        m_calls.push_back(1);
        // The nObservers() guard adds the recorder once only. It is not called in the walk that
        // added it.
        if (vd.nObservers() == 1)
            vd.addObserver(recorder(2));
        return true;
    });
    signal();
    EXPECT_EQ(m_calls, (std::vector<int>{1}));
    signal();
    EXPECT_EQ(m_calls, (std::vector<int>{1, 1, 2}));
}

TEST_F(VariableDescrObservers, CopiesCarryTheObserversWithTheirUids)
{
    m_vd.addObserver(recorder(10));
    m_vd.addObserver(recorder(20));
    m_vd.removeObserver(1);
    VariableDescr copy(m_vd);
    // The copy keeps the surviving uid 2 and the uid counter, so its next uid is 3.
    EXPECT_EQ(copy.getObservers().size(), 1u);
    EXPECT_EQ(copy.getObservers()[0].first, 2);
    EXPECT_EQ(copy.addObserver(recorder(30)), 3);
    // The original's list is its own.
    EXPECT_EQ(uids(), (std::vector<ouid_t>{2}));
}

// Application code that fills a descriptor as a record: every field is read and written by its name,
// the observers' field as a vector of entries.
TEST_F(VariableDescrObservers, FieldsReadAndWrittenAsARecord)
{
    m_vd.notes = "checked daily";
    m_vd.recipes.push_back("night");
    m_vd.choices.push_back(VariableDescr::choice_t(0, VariableValue(uint16_t(3)), "Three"));
    m_vd.transformer = "x2";
    m_vd.getter = [](const DataStore&, const VariableDescr&, VariableValue&, VariableValue& out) { out.set(7); };
    m_vd.minReferenceName = "lo";
    m_vd.maxReferenceName = "hi";
    // Setting the unit name field directly is enough for unit() to return it.
    m_vd.m_native_unit_name = "mm";
    EXPECT_EQ(m_vd.unit(), "mm");
    EXPECT_TRUE(m_vd.isInRecipe("night"));
    EXPECT_TRUE(m_vd.hasGetter());
    EXPECT_FALSE(m_vd.hasSetter());

    EXPECT_TRUE(m_vd.observers.empty());
    m_vd.observers.push_back(observer_pair(5, recorder(50)));
    m_vd.observers.emplace_back(9, recorder(90));
    ASSERT_EQ(m_vd.observers.size(), 2u);
    EXPECT_EQ(m_vd.observers[0].first, 5);
    EXPECT_EQ(m_vd.observers.back().first, 9);
    std::vector<ouid_t> walked;
    for (const observer_pair& entry : m_vd.observers)
        walked.push_back(entry.first);
    EXPECT_EQ(walked, (std::vector<ouid_t>{5, 9}));
    // Entries pushed by hand keep their uids; addObserver goes on from the uid field.
    m_vd.m_next_observer_uid = 20;
    EXPECT_EQ(m_vd.addObserver(recorder(200)), 20);
    EXPECT_EQ(m_vd.m_next_observer_uid, 21);
    signal();
    EXPECT_EQ(m_calls, (std::vector<int>{50, 90, 200}));

    m_vd.removeObserver(9);
    // After uid 9 is removed, the list holds 5 and then 20, the entry that addObserver appended
    // last.
    const observers_t copy = m_vd.observers;
    ASSERT_EQ(copy.size(), 2u);
    EXPECT_EQ(copy[1].first, 20);
    // Replacing the list with an empty one stops every call. clearObservers then resets the
    // counter even though the list is already empty.
    m_vd.observers = observers_t();
    EXPECT_TRUE(m_vd.observers.empty());
    EXPECT_EQ(m_vd.observers.begin(), m_vd.observers.end());
    m_calls.clear();
    signal();
    EXPECT_TRUE(m_calls.empty());
    m_vd.observers.clear();
    m_vd.clearObservers();
    EXPECT_EQ(m_vd.m_next_observer_uid, 1);
}

TEST_F(VariableDescrObservers, AnObserverExceptionPropagatesAndLeavesTheListUsable)
{
    m_vd.addObserver([](DataStore&, VariableDescr&, VariableValue&, VariableValue&) -> bool {
        throw std::runtime_error("observer failed");
    });
    // The observer's exception escapes from signalObservers.
    EXPECT_THROW(signal(), std::runtime_error);
    // The lock was released: registration still works from another thread.
    std::thread other([this] { m_vd.removeObserver(1); });
    other.join();
    EXPECT_EQ(m_vd.nObservers(), 0u);
}

// An observer that removes another one of its variable, while a second thread is inside that other
// one's call: the removal returns only once that call is over.
TEST_F(VariableDescrObservers, RemovalFromAnObserverWaitsForTheOtherThreadsCall)
{
    // Flags shared by the two threads. overWhenRemoved records whether observer 2's call on the
    // other thread had finished when this thread's removal returned.
    std::atomic<bool> inside{false};
    std::atomic<bool> over{false};
    std::atomic<bool> overWhenRemoved{false};
    std::atomic<int> firstCalls{0};
    m_vd.addObserver([&](DataStore&, VariableDescr& vd, VariableValue&, VariableValue&) {
        if (firstCalls++ == 0)
            return true;   // the other thread's walk goes on to the second observer
        // The 5-second deadlines keep the test from hanging if the other thread never reaches
        // observer 2.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!inside.load() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        vd.removeObserver(2);
        overWhenRemoved = over.load();
        return true;
    });
    m_vd.addObserver([&](DataStore&, VariableDescr&, VariableValue&, VariableValue&) {
        inside = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        over = true;
        return true;
    });
    std::thread other([this] {
        VariableValue old(PLC_U16), current(PLC_U16);
        m_vd.signalObservers(m_ds, old, current);
    });
    // This thread signals only after the other thread has made the first call, so its own call to
    // observer 1 is the second one and takes the removal branch.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (firstCalls.load() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    signal();
    other.join();
    EXPECT_TRUE(inside.load());
    EXPECT_TRUE(overWhenRemoved.load());
    // Observer 2 was removed before this thread's walk reached it, so only uid 1 is left.
    EXPECT_EQ(uids(), (std::vector<ouid_t>{1}));
}

// An observer that adds and removes observers of its own variable on every call: the lists it
// replaces are freed once the calls are over (the sanitizer suite finds any that is not).
TEST_F(VariableDescrObservers, ObserverReRegisteringOnEveryCall)
{
    std::deque<ouid_t> added;
    m_vd.addObserver([this, &added](DataStore&, VariableDescr& vd, VariableValue&, VariableValue&) {
        // Once two recorders are queued, the oldest is removed before a new one is added. This
        // holds the list at three entries from the third signal on.
        if (added.size() == 2) {
            vd.removeObserver(added.front());
            added.pop_front();
        }
        added.push_back(vd.addObserver(recorder(7)));
        return true;
    });
    for (int i = 0; i < 100; ++i)
        signal();
    EXPECT_EQ(m_vd.nObservers(), 3u);
    // The one added waits for the next change, the one removed is not called: one call from the second on.
    EXPECT_EQ(m_calls.size(), 99u);
}

// The observers thread walks the list while the GUI thread adds and removes observers and copies
// the descriptor; no observer may run once its removal has returned.
TEST_F(VariableDescrObservers, RegistrationWhileAnotherThreadSignals)
{
    constexpr int kRounds = 1000;
    std::atomic<bool> stop{false};
    std::atomic<long> calls{0};
    std::atomic<int> lateCalls{0};
    m_vd.addObserver([&calls](DataStore&, VariableDescr&, VariableValue&, VariableValue&) {
        ++calls;
        return true;
    });

    std::thread walker([&] {
        while (!stop.load()) {
            m_vd.signalObservers(m_ds, m_old, m_current);
            std::this_thread::yield();
        }
    });

    for (int round = 0; round < kRounds; ++round) {
        // The flag is shared by this round's three observers and is set only after all three
        // removals have returned. Any call that sees it set ran after its removal returned and
        // counts as late.
        auto removed = std::make_shared<std::atomic<bool>>(false);
        std::vector<ouid_t> added;
        for (int k = 0; k < 3; ++k)
            added.push_back(m_vd.addObserver(
                [removed, &calls, &lateCalls](DataStore&, VariableDescr&, VariableValue&, VariableValue&) {
                    // Widens the window in which a removal could overlap this call.
                    std::this_thread::yield();
                    if (removed->load())
                        ++lateCalls;
                    ++calls;
                    return true;
                }));
        VariableDescr copy(m_vd);
        // The copy is made while the walker runs. It holds at least the permanent observer plus
        // this round's three.
        EXPECT_GE(copy.nObservers(), 4u);
        for (ouid_t uid : added)
            m_vd.removeObserver(uid);
        removed->store(true);
    }
    // On a loaded machine the walker may not have run yet: let it call at least once.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (calls.load() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    stop.store(true);
    walker.join();

    EXPECT_EQ(lateCalls.load(), 0);
    EXPECT_GT(calls.load(), 0);
    EXPECT_EQ(uids(), (std::vector<ouid_t>{1}));
    // The first observer took uid 1, and each of the 1000 rounds added three, so the counter ends
    // at 2 + 3 * 1000.
    EXPECT_EQ(m_vd.nextObserverUid(), 2 + 3 * kRounds);
}

} // namespace
