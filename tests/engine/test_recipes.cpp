// Recipes: the file as an independent msgpack reader sees it, round trips of every kind, the listing,
// progress reports, the remote-update pause, broken and hostile files, failed saves, the push to a PLC.

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <limits>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <msgpack.hpp>

#include "config_files.h"
#include "engine.h"
#include "plc_server.h"
#include "plc_store.h"
#include "python_peer.h"
#include "recipe_file_private.h"
#include "shared_value_private.h"
#include "value_store_fixture.h"
#include "wait_until.h"

using namespace KRV;
using KRV::test::ValueStoreBuilder;
using krvtest::TempDir;
using krvtest::write_file;

namespace {

// Special float values used both to save a recipe and to compare what loads back. NaN never equals
// itself, so NaN results are checked with std::isnan rather than compared.
const float F_INF = std::numeric_limits<float>::infinity();
const float F_NAN = std::numeric_limits<float>::quiet_NaN();

// ---- crafting recipe files with the msgpack library's own packer --------------------------

class Craft {
public:
    // The packer writes into m_buf. m_buf is declared before m_pk, so it is constructed first and
    // exists by the time the packer takes it.
    Craft() : m_pk(m_buf) {}

    // Packs the nine-element header array: the magic text, three version numbers, three fixed date
    // fields, the name and the record count. size is written exactly as given, so tests can
    // announce more records than follow, or a negative or oversized count.
    Craft& header(int64_t major, int64_t minor, int64_t micro, int64_t size, const std::string& name = "R")
    {
        m_pk.pack_array(9);
        m_pk.pack(std::string("RCPMPLOMA"));
        m_pk.pack(major).pack(minor).pack(micro);
        m_pk.pack(2024).pack(5).pack(17);
        m_pk.pack(name);
        m_pk.pack(size);
        return *this;
    }
    // Packs a record of format 1.1.0 as four elements: name, kind, value field, string. value is
    // int64_t, so a test can write a negative value or one above 32 bits, which the reader must
    // refuse.
    Craft& record(const std::string& name, int64_t kind, int64_t value, const std::string& str = "")
    {
        m_pk.pack_array(4);
        m_pk.pack(name).pack(kind).pack(value).pack(str);
        return *this;
    }
    // Packs a record of format 1.0.0, which has three elements and no string field.
    Craft& record100(const std::string& name, int64_t kind, int64_t value)
    {
        m_pk.pack_array(3);
        m_pk.pack(name).pack(kind).pack(value);
        return *this;
    }
    // Gives tests the packer itself, so they can hand-build headers and records of any shape,
    // including malformed ones.
    msgpack::packer<msgpack::sbuffer>& pk() { return m_pk; }
    // Appends the bytes unchanged, without the packer, so a file can end in bytes that are no
    // valid msgpack at all.
    Craft& raw(const std::string& bytes)
    {
        m_buf.write(bytes.data(), bytes.size());
        return *this;
    }
    // Copies out everything packed or appended so far, in order. Chained calls therefore build a
    // whole file front to back.
    std::string bytes() const { return std::string(m_buf.data(), m_buf.size()); }

private:
    msgpack::sbuffer m_buf;
    msgpack::packer<msgpack::sbuffer> m_pk;
};

// Returns the names in a directory without "." and "..", or an empty list if the directory cannot
// be opened. Tests use it to prove that a failed save left no extra file beside the recipe.
std::vector<std::string> dir_entries(const std::string& path)
{
    std::vector<std::string> names;
    DIR* d = opendir(path.c_str());
    if (d == nullptr)
        return names;
    while (dirent* e = readdir(d)) {
        const std::string n = e->d_name;
        if (n != "." && n != "..")
            names.push_back(n);
    }
    closedir(d);
    // readdir gives no defined order, so the names are sorted to allow a direct comparison with an
    // expected list.
    std::sort(names.begin(), names.end());
    return names;
}

// Everything loading may touch: values, dirty flags, states.
struct StoreImage {
    std::vector<VariableValue> values;
    std::vector<bool> dirty;
    std::vector<variable_state_t> states;

    // Snapshots every index of the store's data, dirty flags and variable states, in index order,
    // so two images of the same store line up element by element.
    explicit StoreImage(const DataStore& ds)
    {
        for (uint32_t i = 0; i < ds.size; i++) {
            values.push_back(ds.data[i]);
            dirty.push_back(ds.dirty[i]);
            states.push_back(ds.variable_state[i]);
        }
    }
    // Equal only if all three vectors match. A failed load is expected to leave even dirty flags
    // and states untouched.
    bool operator==(const StoreImage& o) const { return values == o.values && dirty == o.dirty && states == o.states; }
};

// One progress callback call as the recorder saw it. paused holds the remote-update pause flag
// read during that call.
struct Progress {
    std::string path;
    std::string name;
    double progress;
    bool paused;
};

// ---- a store with one recipe variable of every kind ---------------------------------------

class RecipeTest : public ::testing::Test {
protected:
    // Builds a store with one recipe variable of each kind in recipe R. u16 is also in Q, other is
    // only in Q, and free is in no recipe. Saving R therefore gives nine records and saving Q
    // gives two.
    void SetUp() override
    {
        ValueStoreBuilder b;
        b.add(PLC_BOOL, "b").recipes = {"R"};
        b.add(PLC_U8, "u8").recipes = {"R"};
        b.add(PLC_I8, "i8").recipes = {"R"};
        b.add(PLC_U16, "u16").recipes = {"Q", "R"};
        b.add(PLC_I16, "i16").recipes = {"R"};
        b.add(PLC_U32, "u32").recipes = {"R"};
        b.add(PLC_I32, "i32").recipes = {"R"};
        b.add(PLC_FLOAT, "f").recipes = {"R"};
        b.add(PLC_STRING, "s").recipes = {"R"};
        b.add(PLC_U8, "other").recipes = {"Q"};
        b.add(PLC_I32, "free");
        ds = b.build();
        // The recipe file lives inside the fixture's temporary directory, which directory-listing
        // checks rely on.
        path = dir.file("r.rcp");
    }

    // Extreme values per kind (maximum unsigned, minimum signed, a string with punctuation). These
    // show how each kind fills the 32-bit value field.
    void setSample()
    {
        raw("b")._set(true);
        raw("u8")._set(uint8_t(255));
        raw("i8")._set(int8_t(-128));
        raw("u16")._set(uint16_t(65535));
        raw("i16")._set(int16_t(-5));
        raw("u32")._set(uint32_t(4294967295u));
        raw("i32")._set(int32_t(INT32_MIN));
        raw("f")._set(1.5f);
        raw("s")._set(std::string("hello, world"));
        raw("other")._set(uint8_t(7));
        raw("free")._set(int32_t(9));
    }

    // Values that differ from setSample for every variable. After setOther, a load shows up as a
    // change back, and a skipped record shows up as the setOther value staying.
    void setOther()
    {
        raw("b")._set(false);
        raw("u8")._set(uint8_t(1));
        raw("i8")._set(int8_t(2));
        raw("u16")._set(uint16_t(3));
        raw("i16")._set(int16_t(4));
        raw("u32")._set(uint32_t(5));
        raw("i32")._set(int32_t(6));
        raw("f")._set(7.25f);
        raw("s")._set(std::string("eight"));
        raw("other")._set(uint8_t(10));
        raw("free")._set(int32_t(11));
    }

    // Reference straight to the stored value; _set writes it without the store's usual write path.
    VariableValue& raw(const std::string& name) { return ds->getRawValue(name); }

    // Loads and expects the failure message; nothing may change and the cycle must not stay paused.
    void expectLoadFails(const std::string& file, const std::string& message, const std::string& recipe = "R")
    {
        // Starts from known values, so the snapshot below can prove that no field of the file was
        // applied.
        setOther();
        const StoreImage before(*ds);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        // Stays as the reported text when loadRecipe returns without throwing, so that case fails
        // the message check.
        std::string what = "(no exception)";
        try {
            ds->loadRecipe(file, recipe);
        } catch (const std::runtime_error& e) {
            what = e.what();
        } catch (const std::exception& e) {
            // Any other exception type is reported with a prefix, so a wrong exception class shows
            // in the message comparison.
            what = std::string("not a runtime_error: ") + e.what();
        }
        // The captured output is discarded here only to end both captures; a capture left running
        // would swallow the next test's output.
        testing::internal::GetCapturedStdout();
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(what, message);
        EXPECT_TRUE(StoreImage(*ds) == before) << message;
        // A failed load must not leave the remote-update cycle paused.
        EXPECT_FALSE(ds->m_remote_update_pause.load());
    }

    // Captures the loading line into lastStdout so tests can check it. A default-constructed
    // callback is passed when the test gives none.
    bool load(const std::string& file, const std::string& recipe = "R",
              RecipeProgressUpdateCallback cb = RecipeProgressUpdateCallback())
    {
        testing::internal::CaptureStdout();
        const bool ok = ds->loadRecipe(file, recipe, cb);
        lastStdout = testing::internal::GetCapturedStdout();
        return ok;
    }

    TempDir dir;
    std::unique_ptr<DataStore> ds;
    std::string path;
    std::string lastStdout;
};

// ---- the file as another msgpack implementation reads it -----------------------------------

const char* const READ_RECIPE_PY = R"PY(
import sys, json, datetime, msgpack
with open(sys.argv[1], 'rb') as fh:
    objs = list(msgpack.Unpacker(fh, raw=False))
h = objs[0]
today = datetime.date.today()
dates = [[d.year, d.month, d.day] for d in (today, today - datetime.timedelta(days=1))]
print(json.dumps({"fields": len(h), "magic": h[0], "version": h[1:4], "dated": h[4:7] in dates,
                  "name": h[7], "size": h[8], "records": objs[1:]}, sort_keys=True))
)PY";

// Returns the JSON the Python script prints for the file, or an empty string when no Python with
// msgpack is found. The script reports "dated" as true when the date fields match today or
// yesterday, so a save just before midnight still passes.
std::string read_with_python(const std::string& file)
{
    const std::string python = krvtest::python_with_module("msgpack");
    if (python.empty())
        return std::string();
    std::string out;
    // The exit code must be 0; on failure the script's output is shown.
    EXPECT_EQ(krvtest::run_python(python, READ_RECIPE_PY, {file}, out), 0) << out;
    return out;
}

TEST_F(RecipeTest, SavedFileAsReadByPythonMsgpack)
{
    if (krvtest::python_with_module("msgpack").empty())
        GTEST_SKIP() << "python3-msgpack is not installed";
    setSample();
    // In the expected records, signed values are sign-extended into the unsigned 32-bit field: i8
    // -128 appears as 4294967168 and i32 INT32_MIN as 2147483648. f appears as its bit pattern,
    // and strings keep 0 in the value field.
    ASSERT_TRUE(ds->saveRecipe(path, "R"));
    // Value bits from python3: struct.unpack('<I', struct.pack('<i', v)) / struct.pack('<f', v).
    EXPECT_EQ(read_with_python(path),
              "{\"dated\": true, \"fields\": 9, \"magic\": \"RCPMPLOMA\", \"name\": \"R\", \"records\": ["
              "[\"b\", 1, 1, \"\"], [\"u8\", 2, 255, \"\"], [\"i8\", 3, 4294967168, \"\"], "
              "[\"u16\", 4, 65535, \"\"], [\"i16\", 5, 4294967291, \"\"], [\"u32\", 6, 4294967295, \"\"], "
              "[\"i32\", 7, 2147483648, \"\"], [\"f\", 8, 1069547520, \"\"], [\"s\", 9, 0, \"hello, world\"]], "
              "\"size\": 9, \"version\": [1, 1, 0]}\n");

    // Another recipe of the same store: only its members, in index order.
    ASSERT_TRUE(ds->saveRecipe(path, "Q"));
    // Saving Q writes only its two members, u16 and then other, in index order. They carry the
    // values setSample left (65535 and 7), and the header names Q with size 2.
    EXPECT_EQ(read_with_python(path),
              "{\"dated\": true, \"fields\": 9, \"magic\": \"RCPMPLOMA\", \"name\": \"Q\", \"records\": ["
              "[\"u16\", 4, 65535, \"\"], [\"other\", 2, 7, \"\"]], \"size\": 2, \"version\": [1, 1, 0]}\n");

    // A name no variable belongs to still saves a header, with size 0 and no records.
    ASSERT_TRUE(ds->saveRecipe(path, "nothing"));
    EXPECT_EQ(read_with_python(path),
              "{\"dated\": true, \"fields\": 9, \"magic\": \"RCPMPLOMA\", \"name\": \"nothing\", \"records\": [], "
              "\"size\": 0, \"version\": [1, 1, 0]}\n");
}

TEST_F(RecipeTest, SpecialFloatsSaveAsTheirBitsAndLoadBack)
{
    if (krvtest::python_with_module("msgpack").empty())
        GTEST_SKIP() << "python3-msgpack is not installed";
    // python3: struct.unpack('<I', struct.pack('<f', x)) for inf, -inf, nan, 3.4028234663852886e38, 1.1754943508222875e-38
    const struct {
        float value;
        const char* bits;
    } cases[] = {
        {F_INF, "2139095040"},        {-F_INF, "4286578688"},
        {F_NAN, "2143289344"},        {std::numeric_limits<float>::max(), "2139095039"},
        {std::numeric_limits<float>::min(), "8388608"},  {-2.5f, "3223322624"},
    };
    // For each value: save, check the value field Python reads, zero f, load, and compare. The
    // zeroing makes the loaded value come from the file.
    for (const auto& c : cases) {
        raw("f")._set(c.value);
        ASSERT_TRUE(ds->saveRecipe(path, "R")) << c.bits;
        // Searches for the whole record text, so a match on some other record's digits cannot
        // pass.
        EXPECT_NE(read_with_python(path).find("[\"f\", 8, " + std::string(c.bits) + ", \"\"]"), std::string::npos)
            << c.bits;
        raw("f")._set(0.0f);
        ASSERT_TRUE(load(path)) << c.bits;
        const float back = raw("f").getF();
        if (std::isnan(c.value))
            EXPECT_TRUE(std::isnan(back));
        else
            EXPECT_EQ(back, c.value) << c.bits;
    }
}

// ---- round trips ---------------------------------------------------------------------------

TEST_F(RecipeTest, EveryKindRoundTrips)
{
    setSample();
    ASSERT_TRUE(ds->saveRecipe(path, "R"));
    setOther();
    EXPECT_TRUE(load(path));
    EXPECT_EQ(lastStdout, "Loading recipe 'R' from '" + path + "'. Recipe format 1.1.0\n");

    EXPECT_EQ(raw("b").getB(), true);
    EXPECT_EQ(raw("u8").getU8(), 255);
    EXPECT_EQ(raw("i8").getI8(), -128);
    EXPECT_EQ(raw("u16").getU16(), 65535);
    EXPECT_EQ(raw("i16").getI16(), -5);
    EXPECT_EQ(raw("u32").getU32(), 4294967295u);
    EXPECT_EQ(raw("i32").getI32(), INT32_MIN);
    EXPECT_EQ(raw("f").getF(), 1.5f);
    EXPECT_EQ(raw("s").getStr(), "hello, world");
    // Not members of R.
    EXPECT_EQ(raw("other").getU8(), 10);
    EXPECT_EQ(raw("free").getI32(), 11);
}

TEST_F(RecipeTest, StringsKeepTheirBytesUpToTheRecordLimit)
{
    // python3: len(msgpack.packb(["s", 9, 0, "x" * 1015])) == 1023
    const std::string utf8 = u8"Grüße, 温度 °C";
    // Covers the empty string, a multibyte UTF-8 text and 1015 characters, the longest that keeps
    // the record within 1023 bytes. Each is saved, overwritten and loaded back byte for byte.
    for (const std::string& text : {std::string(), utf8, std::string(1015, 'x')}) {
        raw("s")._set(text);
        ASSERT_TRUE(ds->saveRecipe(path, "R"));
        raw("s")._set(std::string("changed"));
        ASSERT_TRUE(load(path)) << text.size();
        EXPECT_EQ(raw("s").getStr(), text);
    }
}

// Raw, but within the limits: the clamp of every other write, with a warning naming the variable.
TEST_F(RecipeTest, LoadStoresRawValuesWithoutTransformerDirtyOrStateButClamped)
{
    VariableDescr& vd = ds->getDescription("i32");
    // A maximum of 10, so the saved raw 50 lies outside the limits when it is loaded.
    vd.hasMax = true;
    vd.max = VariableValue(int32_t(10));
    int setterCalls = 0;
    // The setter doubles its input and counts its calls. A count of zero after the load shows the
    // load did not go through the setter.
    vd.setter = [&setterCalls](const DataStore&, const VariableDescr&, VariableValue& in, VariableValue& out) {
        setterCalls++;
        out.set(in.asInt() * 2);
    };
    // The getter adds 1000, so a save that used it would write 1050 instead of the raw 50.
    vd.getter = [](const DataStore&, const VariableDescr&, VariableValue& in, VariableValue& out) {
        out.set(in.asInt() + 1000);
    };
    raw("i32")._set(int32_t(50));
    ASSERT_TRUE(ds->saveRecipe(path, "R"));   // the raw 50, not the getter's 1050
    raw("i32")._set(int32_t(3));
    // Clears the dirty flags and sets a READ state, so the checks below can show that the load
    // changed neither.
    ds->clearDirty();
    const int i = vd.index;
    ds->variable_state[i] = VARIABLE_STATE_READ;

    testing::internal::CaptureStderr();
    ASSERT_TRUE(load(path));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(raw("i32").getI32(), 10);   // clamped to max, not doubled
    EXPECT_NE(err.find("WARNING: variable 'i32' in recipe has value 50 outside its limits, stored as 10"),
              std::string::npos)
        << err;
    EXPECT_EQ(setterCalls, 0);
    EXPECT_FALSE(ds->dirty[i]);
    EXPECT_EQ(ds->variable_state[i], VARIABLE_STATE_READ);
}

TEST_F(RecipeTest, RecipesListsEveryNameOnce)
{
    // u16 belongs to both Q and R, yet the set holds each name once; free adds no name.
    EXPECT_EQ(ds->recipes(), (std::set<std::string>{"Q", "R"}));

    ValueStoreBuilder b;
    b.add(PLC_BOOL, "x").recipes = {"A", "B"};
    b.add(PLC_BOOL, "y").recipes = {"B", "C"};
    b.add(PLC_BOOL, "z");
    EXPECT_EQ(b.build()->recipes(), (std::set<std::string>{"A", "B", "C"}));
    // A store with no variables lists no recipes.
    EXPECT_TRUE(ValueStoreBuilder().build()->recipes().empty());
}

// ---- progress and the pause ----------------------------------------------------------------

class ProgressRecipeTest : public RecipeTest {
protected:
    RecipeProgressUpdateCallback recorder()
    {
        return [this](const DataStore& store, const std::string& p, const std::string& n, double progress) {
            EXPECT_EQ(&store, ds.get());
            // Reads the pause flag during the callback itself, to show that reports are made while
            // the remote-update cycle is paused.
            calls.push_back({p, n, progress, store.m_remote_update_pause.load()});
        };
    }
    std::vector<double> progressValues() const
    {
        std::vector<double> v;
        for (const Progress& c : calls)
            v.push_back(c.progress);
        return v;
    }
    std::vector<Progress> calls;
};

TEST_F(ProgressRecipeTest, ThreeVariablesReportZeroThenEachThirdWhilePaused)
{
    // Replaces the fixture's store with one that has three recipe variables, so progress steps by
    // thirds.
    ValueStoreBuilder b;
    b.add(PLC_BOOL, "b").recipes = {"R"};
    b.add(PLC_I16, "i16").recipes = {"R"};
    b.add(PLC_FLOAT, "f").recipes = {"R"};
    ds = b.build();
    raw("b")._set(true);
    raw("i16")._set(int16_t(-5));
    raw("f")._set(1.5f);
    ASSERT_TRUE(ds->saveRecipe(path, "R"));
    raw("b")._set(false);
    raw("i16")._set(int16_t(0));
    raw("f")._set(0.0f);

    // Reports 0 before the first record and then one report per applied variable: 0, 33.3, 66.7,
    // 100, four calls in all.
    ASSERT_TRUE(load(path, "R", recorder()));
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].progress, 0.0);
    EXPECT_NEAR(calls[1].progress, 100.0 / 3, 1e-9);
    EXPECT_NEAR(calls[2].progress, 200.0 / 3, 1e-9);
    EXPECT_EQ(calls[3].progress, 100.0);
    for (const Progress& c : calls) {
        EXPECT_EQ(c.path, path);
        EXPECT_EQ(c.name, "R");
        EXPECT_TRUE(c.paused);
    }
    EXPECT_FALSE(ds->m_remote_update_pause.load());
    EXPECT_TRUE(raw("b").getB());
    EXPECT_EQ(raw("i16").getI16(), -5);
    EXPECT_EQ(raw("f").getF(), 1.5f);
}

TEST_F(ProgressRecipeTest, SkippedRecordsDoNotCountAndWrongKindsStillDo)
{
    // u16 in the file as I32: the warning, the value kept, progress advances. "gone" is unknown,
    // "other" is not in R, "free" in no recipe: skipped without a count.
    write_file(path, Craft()
                         .header(1, 1, 0, 6)
                         .record("b", PLC_BOOL, 1)
                         .record("gone", PLC_I32, 5)
                         .record("u16", PLC_I32, 9)
                         .record("other", PLC_U8, 3)
                         .record("free", PLC_I32, 4)
                         .record("i16", PLC_I16, 0xFFFFFFFE)
                         .bytes());
    // setOther gives u16 the value 3, which must survive the wrong-kind record.
    setOther();
    testing::internal::CaptureStderr();
    ASSERT_TRUE(load(path, "R", recorder()));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "WARNING: variable 'u16' in recipe has wrong type, ignoring...\n");
    // The step is 100 divided by the header's count of 6, not by the three records that count. b,
    // u16 (wrong kind, still counted) and i16 give 100/6, 200/6 and 300/6, so the last report
    // never reaches 100.
    EXPECT_EQ(progressValues(), (std::vector<double>{0.0, 100.0 / 6, 200.0 / 6, 300.0 / 6}));
    EXPECT_TRUE(raw("b").getB());
    EXPECT_EQ(raw("u16").getU16(), 3);
    EXPECT_EQ(raw("other").getU8(), 10);
    EXPECT_EQ(raw("free").getI32(), 11);
    // The value field 0xFFFFFFFE loads as I16 -2: only its low 16 bits are kept, read as signed.
    EXPECT_EQ(raw("i16").getI16(), -2);
}

TEST_F(ProgressRecipeTest, RecipeNameSelectsTheMembersToApply)
{
    setSample();
    ASSERT_TRUE(ds->saveRecipe(path, "R"));
    setOther();
    // A file saved as R applied as Q: only u16 is a member of Q.
    ASSERT_TRUE(load(path, "Q", recorder()));
    // The file holds nine records and Q matches only u16. That gives 0 and then 100/9, with no
    // further reports.
    EXPECT_EQ(progressValues(), (std::vector<double>{0.0, 100.0 / 9}));
    EXPECT_EQ(raw("u16").getU16(), 65535);
    EXPECT_EQ(raw("b").getB(), false);
    EXPECT_EQ(raw("s").getStr(), "eight");
}

TEST_F(ProgressRecipeTest, ThrowingCallbackReleasesThePause)
{
    setSample();
    ASSERT_TRUE(ds->saveRecipe(path, "R"));

    // With nine records there are ten reports. throwAt 0 throws at the first report (0%), and 3
    // throws at the fourth report, after three variables were applied.
    for (int throwAt : {0, 3}) {
        int n = 0;
        auto cb = [&n, throwAt](const DataStore&, const std::string&, const std::string&, double) {
            if (n++ == throwAt)
                throw std::logic_error("operator cancelled");
        };
        std::string what;
        try {
            // The exception escapes load() before it reads back stdout, so the capture is still
            // running here.
            load(path, "R", cb);
        } catch (const std::logic_error& e) {
            what = e.what();
        }
        // Ends the stdout capture that load() began and could not end.
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(what, "operator cancelled");
        EXPECT_FALSE(ds->m_remote_update_pause.load()) << throwAt;
    }

    // A pause the caller holds stays held: the load puts back what it found.
    ds->pauseRemoteUpdate(true);
    EXPECT_THROW(load(path, "R", [](const DataStore&, const std::string&, const std::string&, double) {
                     throw std::logic_error("x");
                 }),
                 std::logic_error);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(ds->m_remote_update_pause.load());
    // Releases the pause taken above, so the store is not left paused.
    ds->pauseRemoteUpdate(false);
}

TEST_F(ProgressRecipeTest, RemoteCycleRunsOnAfterAThrowingCallback)
{
    setSample();
    ASSERT_TRUE(ds->saveRecipe(path, "R"));

    std::atomic<bool> returned(false);
    // Runs the remote-update cycle on its own thread, so the pause the load takes and drops acts
    // on a live cycle.
    std::thread cycle([this, &returned] {
        ds->updateRemotesBlocks(5);
        returned = true;
    });
    // Throws from a report past 50%, that is, partway through applying the recipe.
    EXPECT_THROW(load(path, "R", [](const DataStore&, const std::string&, const std::string&, double p) {
                     if (p > 50)
                         throw std::logic_error("x");
                 }),
                 std::logic_error);
    testing::internal::GetCapturedStdout();

    ds->stopRemoteUpdate();
    // wait_until reports whether the thread returned. If the cycle stayed paused, the stop alone
    // cannot end it.
    const bool stoppedByItself = krvtest::wait_until([&returned] { return returned.load(); });
    // Unpauses only so the thread can finish and be joined; the test still fails below.
    if (!stoppedByItself)
        ds->pauseRemoteUpdate(false);   // free the cycle so the thread can be joined
    cycle.join();
    EXPECT_TRUE(stoppedByItself) << "the remote-update cycle stayed paused";
}

// ---- format 1.0.0 and versions -------------------------------------------------------------

TEST_F(RecipeTest, Format100StoresNumbersAndRefusesStrings)
{
    // In format 1.0.0 the value field holds the number itself. So f gets 3, i16 gets 0xFFFFFFFB
    // read as -5, and u8 gets 0x1FF cut to 0xFF. The string record has no string field and is
    // skipped with a warning.
    write_file(path, Craft()
                         .header(1, 0, 0, 4)
                         .record100("f", PLC_FLOAT, 3)
                         .record100("i16", PLC_I16, 0xFFFFFFFB)
                         .record100("s", PLC_STRING, 0)
                         .record100("u8", PLC_U8, 0x1FF)
                         .bytes());
    setOther();
    testing::internal::CaptureStderr();
    ASSERT_TRUE(load(path));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "WARNING: variable 's' in recipe has type 'string', unsupported in recipe format 1.0.0, ignoring...\n");
    EXPECT_EQ(lastStdout, "Loading recipe 'R' from '" + path + "'. Recipe format 1.0.0\n");
    EXPECT_EQ(raw("f").getF(), 3.0f);   // the number, not a bit pattern
    EXPECT_EQ(raw("i16").getI16(), -5);
    EXPECT_EQ(raw("s").getStr(), "eight");
    EXPECT_EQ(raw("u8").getU8(), 0xFF);   // the kind keeps its low bits
}

TEST_F(RecipeTest, Format110FloatIsABitPatternAndOutOfRangeIntegersKeepLowBits)
{
    // In format 1.1.0, f's field 1069547520 is the bit pattern of 1.5f. u16's 0x12345 keeps its
    // low 16 bits, 0x2345, and bool 2 loads as true.
    write_file(path, Craft()
                         .header(1, 1, 0, 3)
                         .record("f", PLC_FLOAT, 1069547520)
                         .record("u16", PLC_U16, 0x12345)
                         .record("b", PLC_BOOL, 2)
                         .bytes());
    setOther();
    ASSERT_TRUE(load(path));
    EXPECT_EQ(raw("f").getF(), 1.5f);
    EXPECT_EQ(raw("u16").getU16(), 0x2345);
    EXPECT_TRUE(raw("b").getB());
}

TEST_F(RecipeTest, UnsupportedVersionIsReportedAfterTheLoadingLine)
{
    // Versions 2.0.0, 1.2.0 and 0.0.0 are each refused. The loading line naming the version is
    // still printed first, and b keeps the false that setOther gave it.
    for (const auto& v : {std::vector<int>{2, 0, 0}, std::vector<int>{1, 2, 0}, std::vector<int>{0, 0, 0}}) {
        write_file(path, Craft().header(v[0], v[1], v[2], 1).record("b", PLC_BOOL, 1).bytes());
        const std::string version = std::to_string(v[0]) + "." + std::to_string(v[1]) + "." + std::to_string(v[2]);
        setOther();
        // Calls loadRecipe directly with its own capture, because the load() helper would lose the
        // output when the call throws.
        testing::internal::CaptureStdout();
        std::string what;
        try {
            ds->loadRecipe(path, "R");
        } catch (const std::runtime_error& e) {
            what = e.what();
        }
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "Loading recipe 'R' from '" + path + "'. Recipe format " + version + "\n");
        EXPECT_EQ(what, "unsupported recipe format " + version + " in " + path);
        EXPECT_FALSE(raw("b").getB());
    }
}

TEST_F(RecipeTest, DateAndHeaderNameAreNotChecked)
{
    Craft c;
    // A hand-built header whose three date fields are zero and whose name differs from the recipe
    // applied. It still loads, since neither is checked.
    c.pk().pack_array(9);
    c.pk().pack(std::string("RCPMPLOMA")).pack(1).pack(1).pack(0).pack(0).pack(0).pack(0);
    c.pk().pack(std::string("another name")).pack(1);
    c.record("b", PLC_BOOL, 1);
    write_file(path, c.bytes());
    setOther();
    ASSERT_TRUE(load(path));
    EXPECT_TRUE(raw("b").getB());
}

// A file whose first object only looks like a recipe header is no recipe: nothing of it is applied.
TEST_F(RecipeTest, HeaderWithAnotherMagicIsRefused)
{
    // Message prefix for a wrong magic. The second text of each case is how the message shows the
    // bytes, with NUL and control bytes escaped.
    const std::string malformed = "malformed recipe header in " + path + ": magic '";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"XXXXXXXXX", "XXXXXXXXX"},
        {"SOMETHING", "SOMETHING"},
        {"", ""},
        {"rcpmploma", "rcpmploma"},
        {"RCPMPLOMAX", "RCPMPLOMAX"},
        {"RCPMPLOM", "RCPMPLOM"},
        {std::string("RCPMPLOMA\0", 10), "RCPMPLOMA\\x00"},
        {"RCP\x1b[2J", "RCP\\x1b[2J"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.second);
        Craft craft;
        craft.pk().pack_array(9);
        // Apart from the magic, the header is a valid 1.1.0 header with one record, so the magic
        // alone causes the refusal.
        craft.pk().pack(c.first).pack(1).pack(1).pack(0).pack(2026).pack(1).pack(1);
        craft.pk().pack(std::string("R")).pack(1);
        craft.record("b", PLC_BOOL, 1);
        write_file(path, craft.bytes());
        setOther();
        // A valid b record follows the header; expectLoadFails and the check below prove that it
        // was not applied.
        expectLoadFails(path, malformed + c.second + "' is not 'RCPMPLOMA'");
        EXPECT_FALSE(raw("b").getB());
    }
}

// ---- broken and hostile files --------------------------------------------------------------

std::string header_then(const std::string& tail, int64_t size = 2)
{
    // A valid 1.1.0 header, one valid b record, then the tail bytes. With the default count of 2
    // the tail is the record the reader meets at index 1.
    return Craft().header(1, 1, 0, size).record("b", PLC_BOOL, 1).raw(tail).bytes();
}

// Lets a test pack any object through a lambda and get back just its bytes.
std::string record_bytes(const std::function<void(msgpack::packer<msgpack::sbuffer>&)>& fill)
{
    Craft c;
    fill(c.pk());
    return c.bytes();
}

TEST_F(RecipeTest, MissingOrEmptyFileHasNoHeader)
{
    // An empty file, a missing file and a directory each fail with the same message: no header
    // found.
    write_file(dir.file("empty"), "");
    const std::string noHeader = "can't find recipe header in ";
    expectLoadFails(dir.file("empty"), noHeader + dir.file("empty"));
    expectLoadFails(dir.file("absent"), noHeader + dir.file("absent"));
    expectLoadFails(dir.path(), noHeader + dir.path());

    setSample();
    ASSERT_TRUE(ds->saveRecipe(path, "R"));
    const std::string whole = krvtest::read_file(path);
    // Keeps 18 bytes of a real recipe. That is fewer than the 19 bytes the smallest header takes,
    // so no header can be read.
    write_file(dir.file("cut"), whole.substr(0, 18));
    expectLoadFails(dir.file("cut"), noHeader + dir.file("cut"));
    // Bytes that form no header, written as the whole file.
    write_file(dir.file("junk"), std::string("\xc1\xc1\xc1\xc1\xc1\xc1\xc1\xc1\xc1\xc1\xc1\xc1\xc1\xc1\xc1\xc1\xc1\xc1\xc1\xc1"));
    expectLoadFails(dir.file("junk"), noHeader + dir.file("junk"));
}

TEST_F(RecipeTest, TruncatedFileChangesNothing)
{
    setSample();
    ASSERT_TRUE(ds->saveRecipe(path, "R"));
    const std::string whole = krvtest::read_file(path);
    // The last record (the string) loses its final byte; every earlier record is complete.
    write_file(path, whole.substr(0, whole.size() - 1));
    // Records are counted from zero, so the string, the ninth record, is reported as the 8th. The
    // eight records before it are complete, yet none of them is applied.
    expectLoadFails(path, "can't deserialize 8th variable from recipe 'R' in '" + path + "'");
    // A header that announces more records than the file holds.
    write_file(path, Craft().header(1, 1, 0, 3).record("b", PLC_BOOL, 1).record("u8", PLC_U8, 4).bytes());
    // The header announces three records but only b and u8 follow, so reading fails at index 2.
    // The two complete records are not applied either.
    expectLoadFails(path, "can't deserialize 2th variable from recipe 'R' in '" + path + "'");
}

// A record the reader cannot take is never saved: the save fails naming the variable, and the recipe saved
// before stays as it was and loads.
TEST_F(RecipeTest, OverlongRecordIsRefusedAtSaveNamingTheVariable)
{
    setSample();
    ASSERT_TRUE(ds->saveRecipe(path, "R"));
    // The file as saved before, which each failed save must leave byte for byte.
    const std::string saved = krvtest::read_file(path);
    // python3: len(msgpack.packb(["s", 9, 0, "x" * n])) for n = 1016 and 2000: 1024 and 2008.
    for (const auto& c : {std::make_pair(size_t(1016), "1024"), std::make_pair(size_t(2000), "2008")}) {
        // 1016 characters is one past the 1015 that fit: the record takes 1024 bytes, one over the
        // 1023-byte limit. 2000 characters lies well past it.
        raw("s")._set(std::string(c.first, 'x'));
        testing::internal::CaptureStderr();
        EXPECT_FALSE(ds->saveRecipe(path, "R"));
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "ERROR: can't save recipe 'R' to '" + path + "': variable 's' takes " + c.second +
                      " bytes in the file, more than the 1023 a recipe record may hold\n");
        // The refused save left the old file untouched.
        EXPECT_EQ(krvtest::read_file(path), saved) << c.first;
    }
    // Loading the old file after the refused saves gives back setSample's string, proving the file
    // is still whole.
    setOther();
    bool loaded = false;
    testing::internal::CaptureStdout();
    EXPECT_NO_THROW(loaded = ds->loadRecipe(path, "R"));
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(loaded);
    EXPECT_EQ(raw("s").getStr(), "hello, world");

    // A name the header cannot hold: python3: len(msgpack.packb(["RCPMPLOMA", 1, 1, 0, 2026, 12, 16, "N" * 1100, 0]))
    testing::internal::CaptureStderr();
    // A recipe name of 1100 characters makes a 1123-byte header, which is also refused, and the
    // file stays as saved.
    EXPECT_FALSE(ds->saveRecipe(path, std::string(1100, 'N')));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("': the recipe name takes 1123 bytes in the file"),
              std::string::npos);
    EXPECT_EQ(krvtest::read_file(path), saved);
}

// Such a record made elsewhere is still refused by the reader.
TEST_F(RecipeTest, OverlongRecordInAFileDoesNotLoad)
{
    // The same overlong record, written here by hand, fails at index 0 when loaded.
    write_file(path, Craft().header(1, 1, 0, 1).record("s", PLC_STRING, 0, std::string(1016, 'x')).bytes());
    expectLoadFails(path, "can't deserialize 0th variable from recipe 'R' in '" + path + "'");
}

struct BadRecord {
    const char* what;
    std::string bytes;   // the whole file
    const char* reason;  // after the standard text, or "" for none
    // Defaults to 1 because header_then puts a valid b record at index 0.
    int index = 1;       // of the record refused
};

TEST_F(RecipeTest, HostileRecordsAreRefusedBeforeAnythingIsApplied)
{
    using Pk = msgpack::packer<msgpack::sbuffer>;
    // The bytes of the nested-arrays case, placed where the record at index 1 is read.
    const std::string nested = std::string(100, '\x91') + std::string("\x01", 1);
    // Each case is a whole file. An empty reason means the message ends after the quoted path. The
    // last case announces INT32_MAX records with two present, so reading fails at index 2.
    const std::vector<BadRecord> cases = {
        {"short record", header_then(record_bytes([](Pk& p) { p.pack_array(2).pack(std::string("u8")).pack(2); })),
         "not a variable record of format 1.1.0"},
        {"empty array", header_then(std::string("\x90", 1) + Craft().record("u8", PLC_U8, 1).bytes()),
         "not a variable record of format 1.1.0"},
        {"not an array", header_then(record_bytes([](Pk& p) { p.pack(12345); }) + Craft().record("u8", 2, 1).bytes()),
         "not a variable record of format 1.1.0"},
        {"map", header_then(record_bytes([](Pk& p) { p.pack_map(1).pack(std::string("name")).pack(1); })),
         "not a variable record of format 1.1.0"},
        {"name not a string", header_then(record_bytes([](Pk& p) { p.pack_array(4).pack(7).pack(2).pack(1).pack(std::string()); })),
         "not a variable record of format 1.1.0"},
        {"kind a string", header_then(record_bytes([](Pk& p) {
             p.pack_array(4).pack(std::string("u8")).pack(std::string("u8")).pack(1).pack(std::string());
         })),
         "not a variable record of format 1.1.0"},
        {"negative value", header_then(Craft().record("u8", PLC_U8, -1).bytes()),
         "not a variable record of format 1.1.0"},
        {"value above 32 bits", header_then(Craft().record("u8", PLC_U8, int64_t(1) << 33).bytes()),
         "not a variable record of format 1.1.0"},
        {"float value", header_then(record_bytes([](Pk& p) {
             p.pack_array(4).pack(std::string("f")).pack(8).pack(1.5).pack(std::string());
         })),
         "not a variable record of format 1.1.0"},
        {"str_value not a string", header_then(record_bytes([](Pk& p) {
             p.pack_array(4).pack(std::string("s")).pack(9).pack(0).pack(5);
         })),
         "not a variable record of format 1.1.0"},
        {"nested arrays", header_then(nested), ""},
        {"unknown kind", header_then(Craft().record("u8", 42, 1).bytes()), "unknown kind 42"},
        {"kind zero", header_then(Craft().record("u8", 0, 1).bytes()), "unknown kind 0"},
        {"invalid msgpack byte", header_then(std::string("\xc1\x00\x00\x00\x00\x00", 6)), ""},
        {"array of 2^32-1 elements", header_then(std::string("\xdd\xff\xff\xff\xff\x00\x00\x00", 8)), ""},
        {"string of 4 GiB", header_then(std::string("\x94\xdb\xff\xff\xff\xff", 6) + std::string(100, 'a')), ""},
        {"map of 2^32-1 pairs", header_then(std::string("\xdf\xff\xff\xff\xff\x00\x00\x00", 8)), ""},
        {"huge count, few records", header_then(Craft().record("u8", PLC_U8, 1).bytes(), INT32_MAX), "", 2},
    };
    // Every case must fail with its message and leave the store exactly as it was, including the
    // valid b record.
    for (const BadRecord& c : cases) {
        SCOPED_TRACE(c.what);
        write_file(path, c.bytes);
        // The first record (b = true) is valid: it must not be applied either.
        std::string message =
            "can't deserialize " + std::to_string(c.index) + "th variable from recipe 'R' in '" + path + "'";
        // A non-empty reason is appended after a colon.
        if (*c.reason)
            message += std::string(": ") + c.reason;
        expectLoadFails(path, message);
    }
}

TEST_F(RecipeTest, HostileHeadersAreRefused)
{
    using Pk = msgpack::packer<msgpack::sbuffer>;
    // A valid record after each bad header, so only the header can be the cause of the refusal.
    const std::string tail = Craft().record("b", PLC_BOOL, 1).bytes();
    const std::string malformed = "malformed recipe header in " + path;
    // The cases are: a header of eight elements, counts of 2^40 and -1, a major version of 2^33,
    // and a string in place of the header array. Only the negative count gets its own reason. The
    // last case is a file whose bytes give no header at all.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {record_bytes([](Pk& p) {
             p.pack_array(8).pack(std::string("RCPMPLOMA")).pack(1).pack(1).pack(0).pack(2024).pack(1).pack(1);
             p.pack(std::string("R"));
         }) + tail,
         malformed},
        {Craft().header(1, 1, 0, int64_t(1) << 40).bytes() + tail, malformed},
        {Craft().header(1, 1, 0, -1).bytes() + tail, malformed + ": negative record count -1"},
        {Craft().header(int64_t(1) << 33, 1, 0, 1).bytes() + tail, malformed},
        {record_bytes([](Pk& p) { p.pack(std::string(30, 'x')); }) + tail, malformed},
        {std::string("\xdd\xff\xff\xff\xff") + std::string(30, '\0'), "can't find recipe header in " + path},
    };
    for (const auto& c : cases) {
        write_file(path, c.first);
        expectLoadFails(path, c.second);
    }
}

// ---- the incremental reader ----------------------------------------------------------------

TEST(RecipeReader, MinimalReadSizesAreThePackedDefaults)
{
    // python3: len(msgpack.packb(["RCPMPLOMA",0,0,0,0,0,0,"",0])), ...(["",-1,0]), ...(["",-1,0,""])
    EXPECT_EQ(recipe_entity_min_size(MPRecipeHeader()), 19u);
    // The fewest bytes the reader takes before it parses an entity: the packed form of the type's
    // default values, as the Python lengths above show. A shorter remainder ends reading.
    EXPECT_EQ(recipe_entity_min_size(MPVariable_1_0_0()), 4u);
    EXPECT_EQ(recipe_entity_min_size(MPVariable_1_1_0()), 5u);
}

TEST(RecipeReader, EachReadEndsRightAfterItsRecord)
{
    // A record shorter than the first read ([] is one byte, the reader asks for five) must not
    // swallow the start of the next one.
    std::istringstream in(std::string("\x90", 1) + Craft().record("a", 2, 7).record("b", 4, 8, "t").bytes() +
                          std::string("\x93\xa1z\x01", 4));
    // One record object is reused across reads, so each read must overwrite every field it sets.
    MPVariable_1_1_0 r;
    // The empty array fails as a record, but the reader consumed only its one byte. The next read
    // still finds record "a" intact.
    EXPECT_THROW(stream_read_recipe_entity(r, in), msgpack::type_error);
    ASSERT_TRUE(stream_read_recipe_entity(r, in));
    EXPECT_EQ(r.name, "a");
    EXPECT_EQ(r.value, 7u);
    ASSERT_TRUE(stream_read_recipe_entity(r, in));
    EXPECT_EQ(r.name, "b");
    EXPECT_EQ(r.str_value, "t");
    EXPECT_FALSE(stream_read_recipe_entity(r, in));   // four bytes left, a record needs five

    // Extra elements are ignored.
    std::istringstream extra(record_bytes([](msgpack::packer<msgpack::sbuffer>& p) {
        p.pack_array(5).pack(std::string("x")).pack(3).pack(4).pack(std::string("y")).pack(true);
    }));
    // A five-element record reads its first four fields; the fifth is dropped.
    ASSERT_TRUE(stream_read_recipe_entity(r, extra));
    EXPECT_EQ(r.name, "x");
    EXPECT_EQ(r.kind, 3);
}

TEST(RecipePacking, ValueFieldByKind)
{
    EXPECT_EQ(v_pack(true), 1u);
    EXPECT_EQ(v_pack(false), 0u);
    // Signed kinds are sign-extended into the 32-bit field: int8 -1 gives 0xFFFFFFFF, int16 -5
    // gives 4294967291, and INT32_MIN gives 2147483648.
    EXPECT_EQ(v_pack(int8_t(-1)), 0xFFFFFFFFu);
    EXPECT_EQ(v_pack(uint8_t(200)), 200u);
    EXPECT_EQ(v_pack(int16_t(-5)), 4294967291u);
    EXPECT_EQ(v_pack(uint16_t(65535)), 65535u);
    EXPECT_EQ(v_pack(int32_t(INT32_MIN)), 2147483648u);
    EXPECT_EQ(v_pack(uint32_t(123456789)), 123456789u);
    // A float packs as its raw bits, and v_unpack turns the bits back into the float, including
    // infinity and NaN.
    EXPECT_EQ(v_pack(1.5f), 1069547520u);
    EXPECT_EQ(v_unpack(1069547520u), 1.5f);
    EXPECT_EQ(v_unpack(2139095040u), F_INF);
    EXPECT_TRUE(std::isnan(v_unpack(2143289344u)));
}

// ---- failed saves --------------------------------------------------------------------------

TEST_F(RecipeTest, SaveToADirectoryOrMissingFolderFails)
{
    setSample();
    testing::internal::CaptureStderr();
    // The directory itself, a path through a folder that does not exist, and an empty path all
    // fail.
    EXPECT_FALSE(ds->saveRecipe(dir.path(), "R"));
    EXPECT_FALSE(ds->saveRecipe(dir.file("no/such/folder.rcp"), "R"));
    EXPECT_FALSE(ds->saveRecipe("", "R"));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("ERROR: can't save recipe 'R' to '" + dir.path() + "'"), std::string::npos) << err;
    // None of the failed saves left any file, temporary or final, in the directory.
    EXPECT_TRUE(dir_entries(dir.path()).empty());
}

class FileSizeLimit {
public:
    // Lowers only the soft file-size limit for the process and restores it when the object goes
    // out of scope.
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &m_saved);
        // With SIGXFSZ ignored, a write past the limit fails with an error instead of killing the
        // test process.
        m_handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lim = m_saved;
        lim.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &lim);
    }
    // Restores the saved limit first and then the previous signal handler.
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_handler);
        // A log line written under the limit to output that is a file fails, and the failed stream would drop
        // every later line: the tests after this one read those lines.
        std::cout.clear();
        std::cerr.clear();
    }

private:
    rlimit m_saved;
    void (*m_handler)(int);
};

TEST_F(RecipeTest, FailedWriteKeepsTheOldRecipe)
{
    setSample();
    ASSERT_TRUE(ds->saveRecipe(path, "R"));
    const std::string old = krvtest::read_file(path);
    // A 500-character string makes the new file exceed the 40-byte limit, so the save fails
    // partway through writing.
    raw("s")._set(std::string(500, 'y'));
    {
        // A disk that fills up after 40 bytes.
        FileSizeLimit limit(40);
        // Runs inside the inner scope, so the limit is lifted again before the file is read back.
        EXPECT_FALSE(ds->saveRecipe(path, "R"));
    }
    EXPECT_EQ(krvtest::read_file(path), old);
    // Only the recipe remains: no partly written temporary file was left beside it.
    EXPECT_EQ(dir_entries(dir.path()), std::vector<std::string>{"r.rcp"});
    setOther();
    ASSERT_TRUE(load(path));
    EXPECT_EQ(raw("s").getStr(), "hello, world");
}

TEST_F(RecipeTest, ReadOnlyRecipeIsNotReplaced)
{
    // Root can write a 0444 file, so the refusal this test expects would not happen.
    if (geteuid() == 0)
        GTEST_SKIP() << "root may write any file";
    setSample();
    ASSERT_TRUE(ds->saveRecipe(path, "R"));
    const std::string old = krvtest::read_file(path);
    // Makes the saved recipe read-only before trying to overwrite it with b changed.
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    raw("b")._set(false);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(ds->saveRecipe(path, "R"));
    testing::internal::GetCapturedStderr();
    // The read-only file keeps its old content, and no second file appeared.
    EXPECT_EQ(krvtest::read_file(path), old);
    EXPECT_EQ(dir_entries(dir.path()), std::vector<std::string>{"r.rcp"});
}

TEST_F(RecipeTest, SaveReplacesTheTargetOfALinkAndKeepsPermissions)
{
    setSample();
    ASSERT_TRUE(ds->saveRecipe(path, "R"));
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    const std::string link = dir.file("link.rcp");
    // link.rcp points to r.rcp, and the save below goes through the link.
    ASSERT_EQ(symlink(path.c_str(), link.c_str()), 0);
    raw("u8")._set(uint8_t(42));
    ASSERT_TRUE(ds->saveRecipe(link, "R"));

    struct stat st;
    // lstat shows link.rcp is still a symbolic link, so the save wrote the target instead of
    // replacing the link.
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The target keeps the 0640 permissions set before the save.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(dir_entries(dir.path()), (std::vector<std::string>{"link.rcp", "r.rcp"}));
    raw("u8")._set(uint8_t(0));
    // Loading through the target path yields 42, the value saved through the link.
    ASSERT_TRUE(load(path));
    EXPECT_EQ(raw("u8").getU8(), 42);
}

// ---- push to an online PLC -----------------------------------------------------------------

TEST(RecipePlc, AppliedValuesArePushedToOnlineConnectionsOnly)
{
    krvtest::PlcServer plc;
    TempDir dir;
    const std::string path = dir.file("plc.rcp");

    ValueStoreBuilder b;
    VariableDescr& sp = b.add(PLC_U16, "sp");
    sp.mode = VARIABLE_MODE_RW;
    // sp and on sit on the test PLC; far sits on another unit of it, and local has no remote at
    // all.
    sp.remote = VariableRemoteInfo("modbus/tcp", plc.host(), plc.port(), -1, 1, 4, 100);
    sp.recipes = {"R"};
    VariableDescr& on = b.add(PLC_BOOL, "on");
    on.mode = VARIABLE_MODE_RW;
    on.remote = VariableRemoteInfo("modbus/tcp", plc.host(), plc.port(), -1, 1, 0, 5);
    on.recipes = {"R"};
    // Another unit on the same PLC, whose write connection has never completed a request.
    VariableDescr& far = b.add(PLC_U16, "far");
    far.mode = VARIABLE_MODE_RW;
    far.remote = VariableRemoteInfo("modbus/tcp", plc.host(), plc.port(), -1, 2, 4, 200);
    far.recipes = {"R"};
    VariableDescr& local = b.add(PLC_U16, "local");
    local.mode = VARIABLE_MODE_RW;
    local.recipes = {"R"};
    std::unique_ptr<DataStore> ds = b.build();

    // One write brings the unit 1 connection online.
    ds->getRawValue("sp")._set(uint16_t(1));
    // A successful write brings the connection that sp uses online, which a recipe push requires.
    ASSERT_TRUE(ds->pushRemoteVariable("sp"));
    ASSERT_EQ(plc.getRegister(100), 1);
    ASSERT_TRUE(ds->variableOnline(ds->getDescription("sp"), VARIABLE_MODE_RW));

    ds->getRawValue("sp")._set(uint16_t(1234));
    ds->getRawValue("on")._set(true);
    ds->getRawValue("far")._set(uint16_t(77));
    ds->getRawValue("local")._set(uint16_t(5));
    // Saves the four values, then zeroes them, so the load must bring each one back.
    ASSERT_TRUE(ds->saveRecipe(path, "R"));
    ds->getRawValue("sp")._set(uint16_t(0));
    ds->getRawValue("on")._set(false);
    ds->getRawValue("far")._set(uint16_t(0));
    ds->getRawValue("local")._set(uint16_t(0));

    std::vector<std::pair<uint16_t, bool>> seenAtProgress;
    testing::internal::CaptureStdout();
    // At each progress report, records what the PLC holds in register 100 and bit 5. This shows
    // whether each push happened before its report.
    ASSERT_TRUE(ds->loadRecipe(path, "R", [&](const DataStore&, const std::string&, const std::string&, double) {
        seenAtProgress.push_back({plc.getRegister(100), plc.getBit(5)});
    }));
    testing::internal::GetCapturedStdout();

    EXPECT_EQ(plc.getRegister(100), 1234);
    EXPECT_TRUE(plc.getBit(5));
    EXPECT_EQ(plc.getRegister(200), 0);   // not online: applied locally
    EXPECT_EQ(ds->getRawValue("far").getU16(), 77);
    EXPECT_EQ(ds->getRawValue("local").getU16(), 5);
    // and left for the remote-update cycle to deliver, as an operator's edit is.
    EXPECT_EQ(ds->variable_state[ds->getDescription("sp").index], VARIABLE_STATE_WRITTEN);
    EXPECT_EQ(ds->variable_state[ds->getDescription("far").index], VARIABLE_STATE_SET);
    // local has no remote, so its state stays as it was before the load.
    EXPECT_EQ(ds->variable_state[ds->getDescription("local").index], VARIABLE_STATE_UNINITIALIZED);
    // One cycle pass delivers far, whose value the load left waiting with state SET.
    ds->_updateRemotesBlocksPass();
    EXPECT_EQ(plc.getRegister(200), 77);
    EXPECT_EQ(ds->variable_state[ds->getDescription("far").index], VARIABLE_STATE_WRITTEN);
    // Each value reached the PLC before its progress report.
    ASSERT_EQ(seenAtProgress.size(), 5u);
    // Five reports: 0 and one per variable. After sp the register holds 1234 and the bit is still
    // false; after on both are set.
    EXPECT_EQ(seenAtProgress[1], std::make_pair(uint16_t(1234), false));
    EXPECT_EQ(seenAtProgress[2], std::make_pair(uint16_t(1234), true));
}

// A recipe applied while its PLC does not take it (the PLC gone, or refusing every request) is delivered once
// the PLC answers again, as an operator's edit is, and the PLC's old values do not come back in its place; the
// store is then online again. The remote-update cycle runs all along.
TEST(RecipePlc, ValuesThePlcDidNotTakeAreDeliveredWhenItAnswers)
{
    enum class Outage { stopped, failing };
    for (const Outage outage : {Outage::stopped, Outage::failing}) {
        SCOPED_TRACE(outage == Outage::stopped ? "PLC stopped" : "PLC refusing requests");
        krvtest::PlcServer plc;
        TempDir dir;
        const std::string path = dir.file("oven.rcp");
        // Writes the float's bits into registers 130 and 131, low word first, and the time into
        // 132, as the store's layout for these variables expects.
        const auto set_plc = [&plc](float setpoint, uint16_t time) {
            uint32_t bits;
            std::memcpy(&bits, &setpoint, sizeof(bits));
            plc.setRegisters(130, {static_cast<uint16_t>(bits & 0xFFFF), static_cast<uint16_t>(bits >> 16), time});
        };
        // Reads the three registers back in the same word order and compares them with the
        // expected setpoint and time.
        const auto plc_holds = [&plc](float setpoint, uint16_t time) {
            const std::vector<uint16_t> r = plc.getRegisters(130, 3);
            const uint32_t bits = static_cast<uint32_t>(r[0]) | static_cast<uint32_t>(r[1]) << 16;
            float f;
            std::memcpy(&f, &bits, sizeof(f));
            return f == setpoint && r[2] == time;
        };
        // The PLC's values before the outage, which must not come back in place of the recipe's
        // values.
        set_plc(447.0f, 45);

        krvtest::PlcStoreBuilder b(plc.port());
        b.add("oven_setpoint", PLC_FLOAT, 4, 130).recipes = {"R"};
        b.add("cool_time", PLC_U16, 4, 132).recipes = {"R"};
        std::unique_ptr<DataStore> ds = b.build();
        const auto store_holds = [&ds](float setpoint, uint16_t time) {
            return ds->getRawValueAsFloat("oven_setpoint") == setpoint && ds->getRawValueAsInt("cool_time") == time;
        };
        // Waits until the cycle counter has advanced by n passes from its value at the call.
        const auto passes = [&ds](uint32_t n) {
            const uint32_t from = load_word(ds->remote_cycle_ctr);
            return krvtest::wait_until([&] { return load_word(ds->remote_cycle_ctr) - from >= n; });
        };

        float setpoint = 600.0f;
        uint32_t bits;
        std::memcpy(&bits, &setpoint, sizeof(bits));
        // The recipe: setpoint 600 as its float bits and a cooling time of 90.
        krvtest::write_file(path, Craft()
                                      .header(1, 1, 0, 2)
                                      .record("oven_setpoint", PLC_FLOAT, bits)
                                      .record("cool_time", PLC_U16, 90)
                                      .bytes());

        testing::internal::CaptureStdout();
        std::thread cycle([&ds] { ds->updateRemotesBlocks(5); });
        // The cycle has read the PLC's old values, so the store is in step with the PLC before the
        // outage.
        EXPECT_TRUE(krvtest::wait_until([&] { return store_holds(447.0f, 45); }));
        if (outage == Outage::stopped) {
            plc.stop();
        } else {
            // The write connection in use first: the recipe's pushes are sent, and refused.
            ASSERT_TRUE(ds->pushRemoteVariable("cool_time"));
            plc.failRequests(true);
        }
        // Three passes run during the outage before the recipe is applied.
        EXPECT_TRUE(passes(3));

        double last = -1;
        // The load succeeds and reaches 100% although the PLC takes nothing.
        EXPECT_TRUE(ds->loadRecipe(path, "R", [&last](const DataStore&, const std::string&, const std::string&,
                                                      double progress) { last = progress; }));
        EXPECT_EQ(last, 100.0);
        EXPECT_TRUE(store_holds(600.0f, 90));
        // After more passes the store still holds the recipe's values: reads during the outage did
        // not replace them.
        EXPECT_TRUE(passes(3));
        EXPECT_TRUE(store_holds(600.0f, 90));

        if (outage == Outage::stopped)
            plc.start();
        else
            plc.failRequests(false);
        // After recovery the cycle delivers the waiting values to the PLC, and the store then
        // reports online.
        EXPECT_TRUE(krvtest::wait_until([&] { return plc_holds(600.0f, 90); }));
        EXPECT_TRUE(krvtest::wait_until([&] { return ds->online(); }));
        EXPECT_TRUE(passes(3));
        EXPECT_TRUE(store_holds(600.0f, 90));
        EXPECT_TRUE(plc_holds(600.0f, 90));
        EXPECT_TRUE(ds->online());

        // Stops the cycle before joining its thread, then ends the stdout capture of this round.
        ds->stopRemoteUpdate();
        cycle.join();
        testing::internal::GetCapturedStdout();
    }
}

// A recipe value beyond the limits never reaches the PLC: it is clamped before it is stored and pushed.
TEST(RecipePlc, ValuesBeyondTheLimitsAreClampedBeforeThePush)
{
    krvtest::PlcServer plc;
    TempDir dir;
    const std::string path = dir.file("limits.rcp");

    ValueStoreBuilder b;
    VariableDescr& sp = b.add(PLC_I16, "sp");
    sp.remote = VariableRemoteInfo("modbus/tcp", plc.host(), plc.port(), -1, 1, 4, 100);
    // sp is limited to -100..100, and low has only a minimum of -1.5.
    sp.hasMin = sp.hasMax = true;
    sp.min.set(int16_t(-100));
    sp.max.set(int16_t(100));
    sp.recipes = {"R"};
    VariableDescr& low = b.add(PLC_FLOAT, "low");
    low.remote = VariableRemoteInfo("modbus/tcp", plc.host(), plc.port(), -1, 1, 4, 101);
    low.hasMin = true;
    low.min.set(-1.5f);
    low.recipes = {"R"};
    std::unique_ptr<DataStore> ds = b.build();
    // A successful push brings the connection online, so the load pushes the values at once.
    ASSERT_TRUE(ds->pushRemoteVariable("sp"));   // the connection is online
    ASSERT_TRUE(ds->variableOnline(ds->getDescription("sp"), VARIABLE_MODE_RW));

    // -10 is below low's minimum and goes into the file as its float bits.
    float minusTen = -10.0f;
    uint32_t bits;
    std::memcpy(&bits, &minusTen, sizeof(bits));
    krvtest::write_file(path, Craft()
                                  .header(1, 1, 0, 2)
                                  .record("sp", PLC_I16, 1000)
                                  .record("low", PLC_FLOAT, static_cast<int64_t>(bits))
                                  .bytes());
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    ASSERT_TRUE(ds->loadRecipe(path, "R"));
    const std::string err = testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();

    // 1000 is clamped to 100 and pushed as 100. -10 is stored as -1.5, and each clamp prints a
    // warning with both values.
    EXPECT_EQ(ds->getRawValue("sp").getI16(), 100);
    EXPECT_EQ(plc.getRegister(100), 100);
    EXPECT_EQ(ds->getRawValue("low").getF(), -1.5f);
    EXPECT_NE(err.find("WARNING: variable 'sp' in recipe has value 1000 outside its limits, stored as 100"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("WARNING: variable 'low' in recipe has value -10 outside its limits, stored as -1.5"),
              std::string::npos)
        << err;
}

} // namespace
