// The text configuration (.cfg): every key into its descriptor field, the name tables, templates,
// C-string runs, units, limit references, defaults, every error, and the written file as libconfig
// (and python3-libconf) read it back.

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <libconfig.h++>

#include "config_files.h"
#include "config_txt_private.h"
#include "engine.h"
#include "global_locale.h"
#include "plc_server.h"
#include "python_peer.h"
#include "quiet_load.h"
#include "store_probe.h"
#include "wait_bound.h"

using namespace KRV;
using krvtest::TempDir;
using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

namespace {

// A store loaded from the given text in a fresh folder; the store is gone before the folder.
struct TextLoad {
    // Declared first, so it is initialised before cfg, whose path it builds, and destroyed after
    // every other member.
    TempDir dir;
    std::string cfg = dir.file("plant.cfg");
    std::unique_ptr<DataStore> ds = std::make_unique<DataStore>();

    // Backing defaults to off, so most tests leave no plant.bin behind; the error and reference
    // tests pass true to check that a failed load makes none.
    explicit TextLoad(bool backing = false) { ds->backingStore(backing); }
    // The destructor body runs before any member is destroyed, so the store is closed while its
    // folder still exists.
    ~TextLoad() { ds.reset(); }

    // Overwrites plant.cfg with the text on every call and loads it through loadConfig; any
    // exception of the load reaches the caller, which is how the error tests see the reader's
    // messages.
    DataStore& load(const std::string& text)
    {
        krvtest::write_file(cfg, text);
        ds->loadConfig(cfg);
        return *ds;
    }
};

// Wraps the body in a one-element variables list: a u16 named v with description V. The body goes
// inside the group before its closing brace, so each key in it must end with a semicolon, e.g.
// one_variable("decimals = 3;").
std::string one_variable(const std::string& body)
{
    return "variables = ( { name = \"v\"; kind = \"u16\"; description = \"V\"; " + body + " } );\n";
}

// ---- name tables

struct KindRow {
    // The spelling as it appears in the file.
    const char* text;
    // The kind the loader must give it.
    plc_kind_t kind;
    // The single spelling the writer uses for that kind.
    const char* written;
};

// Each row loads into a fresh store, checks the kind, then saves and reads the file back with
// libconfig++. The synonyms s8, s16 and s32 come back as i8, i16 and i32, so every kind has one
// written name.
TEST(ConfigTxtTables, KindNamesAndSynonyms)
{
    const KindRow rows[] = {
        {"b", PLC_BOOL, "b"},     {"u8", PLC_U8, "u8"},     {"i8", PLC_I8, "i8"},     {"s8", PLC_I8, "i8"},
        {"u16", PLC_U16, "u16"},  {"i16", PLC_I16, "i16"},  {"s16", PLC_I16, "i16"},  {"u32", PLC_U32, "u32"},
        {"i32", PLC_I32, "i32"},  {"s32", PLC_I32, "i32"},  {"f", PLC_FLOAT, "f"},    {"s", PLC_STRING, "s"},
    };
    for (const KindRow& row : rows) {
        SCOPED_TRACE(row.text);
        TextLoad t;
        t.load(std::string("variables = ( { name = \"v\"; kind = \"") + row.text + "\"; description = \"V\"; } );");
        EXPECT_EQ(t.ds->getDescription("v").kind, row.kind);
        const std::string out = t.dir.file("out.cfg");
        t.ds->_saveConfigTxt(out);
        libconfig::Config cfg;
        cfg.readFile(out.c_str());
        EXPECT_STREQ(cfg.getRoot()["variables"][0]["kind"].c_str(), row.written);
    }
    // The table still names PLC_UNKNOWN, although the next test shows that a file giving "UNKNOWN"
    // is refused; the writer uses this name for variables made in code.
    EXPECT_STREQ(config_kind_name(PLC_UNKNOWN), "UNKNOWN");
}

TEST(ConfigTxtTables, KindNamesAreCaseSensitiveAndUnknownIsRefused)
{
    // Upper-case spellings, the word "bool" and the empty text are all refused with the exact
    // message, the empty one as "unknown variable kind ''".
    for (const char* text : {"S16", "U8", "UNKNOWN", "bool", ""}) {
        SCOPED_TRACE(text);
        TextLoad t;
        try {
            t.load(std::string("variables = ( { name = \"v\"; kind = \"") + text + "\"; description = \"V\"; } );");
            // Reached only when the load returned instead of throwing.
            ADD_FAILURE() << "loaded";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), std::string("unknown variable kind '") + text + "' for variable 'v'");
        }
    }
}

// The rows show that mode matching ignores case and accepts the short, word and hyphenated forms.
// "readonly", with no hyphen, and "" fall back to read-write. The writer gives R, W or R/W.
TEST(ConfigTxtTables, ModeTexts)
{
    struct Row {
        const char* text;
        variable_mode_t mode;
        const char* written;
    };
    const Row rows[] = {
        {"r", VARIABLE_MODE_R, "R"},          {"read", VARIABLE_MODE_R, "R"},
        {"Read-Only", VARIABLE_MODE_R, "R"},  {"W", VARIABLE_MODE_W, "W"},
        {"write", VARIABLE_MODE_W, "W"},      {"WRITE-ONLY", VARIABLE_MODE_W, "W"},
        {"rw", VARIABLE_MODE_RW, "R/W"},      {"R/W", VARIABLE_MODE_RW, "R/W"},
        {"Read/Write", VARIABLE_MODE_RW, "R/W"}, {"readonly", VARIABLE_MODE_RW, "R/W"},
        {"", VARIABLE_MODE_RW, "R/W"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        TextLoad t;
        // stderr is captured so the check below can prove that no message about the mode was
        // printed.
        CaptureStderr();
        t.load(one_variable(std::string("mode = \"") + row.text + "\";"));
        // A text in none of the lists leaves the mode read-write without a message.
        EXPECT_EQ(GetCapturedStderr().find("mode"), std::string::npos);
        EXPECT_EQ(t.ds->getDescription("v").mode, row.mode);
        const std::string out = t.dir.file("out.cfg");
        t.ds->_saveConfigTxt(out);
        libconfig::Config cfg;
        cfg.readFile(out.c_str());
        EXPECT_STREQ(cfg.getRoot()["variables"][0]["mode"].c_str(), row.written);
    }
    // The undefined mode has no text; LocalAndUnknownKindVariables shows that the writer then
    // leaves the mode key out.
    EXPECT_EQ(config_mode_text(VARIABLE_MODE_UNDEFINED), nullptr);
}

// Each str_kind name reads into its enum and config_str_kind_name gives the same name back, so the
// names survive a round trip.
TEST(ConfigTxtTables, StringKinds)
{
    const std::pair<const char*, plc_string_kind_t> rows[] = {
        {"no", PLC_NO_STRING}, {"id", PLC_ID_STRING}, {"cstring", PLC_CSTRING}, {"zstring", PLC_ZSTRING}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.first);
        TextLoad t;
        // The kind is i16 so that cstring makes no run here (HeadAndElements shows that i16 is no
        // proper kind for one), and only the field is tested.
        t.load("variables = ( { name = \"v\"; kind = \"i16\"; description = \"V\"; str_kind = \"" +
               std::string(row.first) + "\"; } );");
        EXPECT_EQ(t.ds->getDescription("v").strKind, row.second);
        EXPECT_STREQ(config_str_kind_name(row.second), row.first);
    }
}

// ---- every key into its field

struct KeyRow {
    // The row's label, shown by SCOPED_TRACE.
    const char* name;
    // Key text placed inside variable v by one_variable.
    const char* body;
    // Runs its expectations on v's descriptor after the load; a std::function so that each row can
    // hold its own lambda.
    std::function<void(const VariableDescr&)> check;
};

TEST(ConfigTxtKeys, EachKeyFillsItsField)
{
    const KeyRow rows[] = {
        {"absent keys keep the descriptor defaults", "",
         [](const VariableDescr& vd) {
             EXPECT_EQ(vd.mode, VARIABLE_MODE_RW);
             EXPECT_EQ(vd.decimals, 0);
             EXPECT_FALSE(vd.hasTransformer);
             EXPECT_EQ(vd.strKind, PLC_NO_STRING);
             EXPECT_EQ(vd.maxLength, 0);
             // -1 marks a variable that is no element of a C- or Z-string run.
             EXPECT_EQ(vd.headReference, -1);
             EXPECT_FALSE(vd.hasDefault);
             // The default of a u16 with no default key is a u16 value of zero.
             EXPECT_EQ(vd.defaultValue, VariableValue(PLC_U16));
             EXPECT_FALSE(vd.hasMin);
             EXPECT_FALSE(vd.hasMax);
             EXPECT_FALSE(vd.isRemote());
             EXPECT_EQ(vd.access, 0);
             EXPECT_EQ(vd.notes, "");
             EXPECT_EQ(vd.mask, 0u);
             EXPECT_EQ(vd.refresh, 0);
             EXPECT_EQ(vd.refresh_visible, 0);
             EXPECT_TRUE(vd.choices.empty());
             EXPECT_TRUE(vd.recipes.empty());
             EXPECT_FALSE(vd.trace());
             EXPECT_EQ(vd.unit(), "");
             // -1 means no limit reference; ResolvedToFinalIndicesWithDependents shows the index a
             // resolved name gets.
             EXPECT_EQ(vd.minReference, -1);
             EXPECT_EQ(vd.maxReference, -1);
             EXPECT_EQ(vd.description, "V");
         }},
        {"mode", "mode = \"w\";", [](const VariableDescr& vd) { EXPECT_EQ(vd.mode, VARIABLE_MODE_W); }},
        {"decimals", "decimals = 3;", [](const VariableDescr& vd) { EXPECT_EQ(vd.decimals, 3); }},
        {"decimals from a float", "decimals = 2.0;", [](const VariableDescr& vd) { EXPECT_EQ(vd.decimals, 2); }},
        {"decimals from a 64-bit integer", "decimals = 4L;", [](const VariableDescr& vd) { EXPECT_EQ(vd.decimals, 4); }},
        {"str_kind", "str_kind = \"id\";", [](const VariableDescr& vd) { EXPECT_EQ(vd.strKind, PLC_ID_STRING); }},
        {"max_length", "max_length = 7;", [](const VariableDescr& vd) { EXPECT_EQ(vd.maxLength, 7); }},
        {"head_reference of no element", "head_reference = -1;", [](const VariableDescr& vd) { EXPECT_EQ(vd.headReference, -1); }},
        {"default", "default = 40000;",
         [](const VariableDescr& vd) {
             EXPECT_TRUE(vd.hasDefault);
             EXPECT_EQ(vd.defaultValue.getU16(), 40000);
         }},
        {"default from a string", "default = \"0x10\";", [](const VariableDescr& vd) { EXPECT_EQ(vd.defaultValue.getU16(), 16); }},
        {"default from a boolean", "default = true;", [](const VariableDescr& vd) { EXPECT_EQ(vd.defaultValue.getU16(), 1); }},
        {"default from a float", "default = 2.9;", [](const VariableDescr& vd) { EXPECT_EQ(vd.defaultValue.getU16(), 2); }},
        {"default from a 64-bit integer keeps its low bits", "default = 0x100000005L;",
         [](const VariableDescr& vd) { EXPECT_EQ(vd.defaultValue.getU16(), 5); }},
        {"min and max", "min = 10; max = 20;",
         [](const VariableDescr& vd) {
             EXPECT_TRUE(vd.hasMin);
             EXPECT_TRUE(vd.hasMax);
             EXPECT_EQ(vd.min.getU16(), 10);
             EXPECT_EQ(vd.max.getU16(), 20);
         }},
        {"remote", "remote = { protocol = \"modbus/tcp\"; connection = \"10.0.0.5\"; port = 1502; node = 2; slave = 7; "
                   "area = 3; address = 0x1234; };",
         [](const VariableDescr& vd) {
             EXPECT_TRUE(vd.isModbusTCP());
             EXPECT_EQ(vd.remote.connection(), "10.0.0.5");
             EXPECT_EQ(vd.remote.port(), 1502);
             EXPECT_EQ(vd.remote.node(), 2);
             EXPECT_EQ(vd.remote.slave(), 7);
             EXPECT_EQ(vd.remote.area(), 3);
             EXPECT_EQ(vd.remote.address(), 0x1234u);
         }},
        {"remote without the optional keys", "remote = { protocol = \"modbus/tcp\"; connection = \"plc\"; };",
         [](const VariableDescr& vd) {
             // Optional remote keys that are absent read as -1, except the address, which reads as
             // 0.
             EXPECT_EQ(vd.remote.port(), -1);
             EXPECT_EQ(vd.remote.node(), -1);
             EXPECT_EQ(vd.remote.slave(), -1);
             EXPECT_EQ(vd.remote.area(), -1);
             EXPECT_EQ(vd.remote.address(), 0u);
         }},
        {"remote at the last port, slave and Modbus address",
         "remote = { protocol = \"modbus/tcp\"; connection = \"plc\"; port = 65535; slave = 255; area = 3; "
         "address = 65535; };",
         [](const VariableDescr& vd) {
             // The highest port, slave and address are accepted; the error table shows that 65536
             // and slave 256 are refused.
             EXPECT_EQ(vd.remote.port(), 65535);
             EXPECT_EQ(vd.remote.slave(), 255);
             EXPECT_EQ(vd.remote.address(), 65535u);
         }},
        {"remote address as a 64-bit integer", "remote = { protocol = \"modbus/tcp\"; connection = \"plc\"; address = 65535L; };",
         [](const VariableDescr& vd) { EXPECT_EQ(vd.remote.address(), 65535u); }},
        {"access", "access = 3;", [](const VariableDescr& vd) { EXPECT_EQ(vd.access, 3); }},
        {"notes", "notes = \"see manual\";", [](const VariableDescr& vd) { EXPECT_EQ(vd.notes, "see manual"); }},
        {"mask of all bits", "mask = 0xFFFFFFFF;", [](const VariableDescr& vd) { EXPECT_EQ(vd.mask, 0xFFFFFFFFu); }},
        {"mask as a 64-bit integer", "mask = 0xFFFFFFFFL;", [](const VariableDescr& vd) { EXPECT_EQ(vd.mask, 0xFFFFFFFFu); }},
        {"mask in decimal", "mask = 12;", [](const VariableDescr& vd) { EXPECT_EQ(vd.mask, 12u); }},
        {"refresh", "refresh = -2; refresh_visible = 5;",
         [](const VariableDescr& vd) {
             EXPECT_EQ(vd.refresh, -2);
             EXPECT_EQ(vd.refresh_visible, 5);
         }},
        {"choices", "choices = ( (0, \"Off\"), (7, \"On\") );",
         [](const VariableDescr& vd) {
             ASSERT_EQ(vd.choices.size(), 2u);
             EXPECT_EQ(vd.choices[0].index, 0);
             EXPECT_EQ(vd.choices[0].vk.getU16(), 0);
             EXPECT_EQ(vd.choices[0].text, "Off");
             // index is the position in the list, not the value: the second pair has index 1 and
             // value 7.
             EXPECT_EQ(vd.choices[1].index, 1);
             EXPECT_EQ(vd.choices[1].vk.getU16(), 7);
             EXPECT_EQ(vd.choices[1].text, "On");
         }},
        {"one recipe", "recipe = \"night\";",
         [](const VariableDescr& vd) { EXPECT_EQ(vd.recipes, std::vector<std::string>({"night"})); }},
        {"recipes", "recipe = (\"night\", \"day\");",
         [](const VariableDescr& vd) { EXPECT_EQ(vd.recipes, std::vector<std::string>({"night", "day"})); }},
        {"trace", "trace = true;", [](const VariableDescr& vd) { EXPECT_TRUE(vd.trace()); }},
        {"built-in unit", "unit = \"mm\";",
         [](const VariableDescr& vd) {
             EXPECT_EQ(vd.unit(), "mm");
             // A built-in unit is the manager's own entry, and linearUnitScale() gives -1 for any
             // unit that is not linear.
             EXPECT_EQ(vd.unitPtr(), DisplayUnitManager::Get("mm"));
             EXPECT_EQ(vd.linearUnitScale(), -1.0);
         }},
        {"linear unit", "unit = { kind = \"linear\"; scale = 0.1; offset = 2; };",
         [](const VariableDescr& vd) {
             // A linear unit is named from its scale and offset, here linear_0.1_2.
             EXPECT_EQ(vd.unit(), "linear_0.1_2");
             ASSERT_TRUE(vd.unitPtr());
             EXPECT_EQ(vd.linearUnitScale(), 0.1);
             EXPECT_EQ(vd.linearUnitOffset(), 2.0);
         }},
        {"linear unit defaults", "unit = { kind = \"linear\"; };",
         [](const VariableDescr& vd) {
             // Scale and offset default to 1 and 0, giving the name linear_1_0.
             EXPECT_EQ(vd.unit(), "linear_1_0");
             EXPECT_EQ(vd.linearUnitScale(), 1.0);
             EXPECT_EQ(vd.linearUnitOffset(), 0.0);
         }},
        {"keys the reader ignores", "bit = 3; shift = 2; log = true;",
         [](const VariableDescr& vd) {
             // bit, shift and log are not read, yet KeyOrderTypesAndHexForms shows that the writer
             // emits them, so they do not survive a round trip.
             EXPECT_EQ(vd.bit, -1);
             EXPECT_EQ(vd.shift, 0);
             EXPECT_FALSE(vd.do_log);
         }},
    };
    // A fresh store per row, so no row sees another's variables or units.
    for (const KeyRow& row : rows) {
        SCOPED_TRACE(row.name);
        TextLoad t;
        t.load(one_variable(row.body));
        row.check(t.ds->getDescription("v"));
    }
}

// Names one letter off a key, of the same first letter and length, or past the longest key, are no
// keys: the variable keeps every default.
TEST(ConfigTxtKeys, NearMissesOfKeysAreUnknownMembers)
{
    // The empty stderr shows that unknown member names are dropped silently, with no warning.
    TextLoad t;
    CaptureStderr();
    t.load(one_variable("Name = \"x\"; nane = \"x\"; descriptiom = \"Z\"; mide = \"r\"; mosk = 5; mun = 1; mix = 2; "
                        "reqipe = \"r\"; remoto = { protocol = \"modbus/tcp\"; connection = \"plc\"; }; "
                        "mixReference = \"v\"; maxReferencf = \"v\"; refresh_visiblE = 5; refresh_visible_ = 6; "
                        "trace2 = true; chioces = ( (0, \"a\") ); uni = \"mm\";"));
    EXPECT_EQ(GetCapturedStderr(), "");
    ASSERT_EQ(t.ds->getNVariables(), 1u);
    // Looked up by index 0 because the store must hold exactly this one variable.
    const VariableDescr& v = t.ds->getDescription(0);
    EXPECT_EQ(v.name, "v");
    EXPECT_EQ(v.description, "V");
    EXPECT_EQ(v.mode, VARIABLE_MODE_RW);
    EXPECT_EQ(v.mask, 0u);
    EXPECT_FALSE(v.hasMin);
    EXPECT_FALSE(v.hasMax);
    EXPECT_TRUE(v.recipes.empty());
    EXPECT_FALSE(v.remote.isRemote());
    EXPECT_EQ(v.minReference, -1);
    EXPECT_EQ(v.maxReference, -1);
    EXPECT_EQ(v.refresh_visible, 0);
    EXPECT_FALSE(v.trace());
    EXPECT_TRUE(v.choices.empty());
    EXPECT_EQ(v.unit(), "");
}

// For a string variable the default is kept, while min and max are dropped; min keeps its unset
// kind, PLC_UNKNOWN.
TEST(ConfigTxtKeys, StringVariableIgnoresLimits)
{
    TextLoad t;
    t.load("variables = ( { name = \"s\"; kind = \"s\"; description = \"S\"; default = \"abc\"; min = 1; max = 2; } );");
    const VariableDescr& vd = t.ds->getDescription("s");
    EXPECT_EQ(vd.defaultValue.getStr(), "abc");
    EXPECT_FALSE(vd.hasMin);
    EXPECT_FALSE(vd.hasMax);
    EXPECT_EQ(vd.min.kind, PLC_UNKNOWN);
}

// A name with no registered transformer is kept with hasTransformer set and a warning, but binds
// no getter. The second store registers scale2 before its load, and only then are the getter and
// setter bound, so registration must come first.
TEST(ConfigTxtKeys, TransformerBoundWhenRegisteredElseWarned)
{
    TextLoad t;
    CaptureStderr();
    t.load(one_variable("transform = \"scale2\";"));
    EXPECT_NE(GetCapturedStderr().find("WARNING: variable 'v' has a 'transform' function specified but not yet "
                                       "registered ('scale2')"),
              std::string::npos);
    const VariableDescr& vd = t.ds->getDescription("v");
    EXPECT_EQ(vd.transformer, "scale2");
    EXPECT_TRUE(vd.hasTransformer);
    EXPECT_FALSE(vd.getter);

    TextLoad r;
    // A transformer that changes nothing, passed as both functions.
    const ValueTransformer id = [](const DataStore&, const VariableDescr&, VariableValue&, VariableValue&) {};
    r.ds->setValueTransformers("scale2", id, id);
    CaptureStderr();
    r.load(one_variable("transform = \"scale2\";"));
    EXPECT_EQ(GetCapturedStderr().find("WARNING"), std::string::npos);
    EXPECT_TRUE(r.ds->getDescription("v").getter);
    EXPECT_TRUE(r.ds->getDescription("v").setter);
}

// A notes group only warns and is dropped, whereas notes = 5 (LibconfigExceptionsPassUnchanged)
// raises libconfig's type exception.
TEST(ConfigTxtKeys, NotesOfAnotherShapeAreIgnoredWithAWarning)
{
    TextLoad t;
    CaptureStderr();
    t.load(one_variable("notes = { a = 1; };"));
    EXPECT_NE(GetCapturedStderr().find("WARNING: ignoring notes field for 'v' (wrong type)."), std::string::npos);
    EXPECT_EQ(t.ds->getDescription("v").notes, "");
}

// ---- templates

const char* const TEMPLATES = R"(
templates = {
  plc1 = { protocol = "modbus/tcp"; connection = "10.1.1.1"; port = 502; };
  chained = { template = "plc1"; port = 600; };
  onoff = ( (0, "Off"), (1, "On") );
  modes = ( (10, "Auto"), (20, "Manual"), (30, "Stop") );
};
)";

// a takes every key from plc1, and keys present in neither a nor plc1 keep -1 or 0. b's own port,
// area and address override the template, while its connection still comes from plc1.
TEST(ConfigTxtTemplates, RemoteFromTemplateOwnKeysWin)
{
    TextLoad t;
    t.load(std::string(TEMPLATES) + R"(variables = (
      { name = "a"; kind = "u16"; description = "A"; remote = { template = "plc1"; }; },
      { name = "b"; kind = "u16"; description = "B"; remote = { template = "plc1"; port = 1502; area = 4; address = 9; }; }
    );)");
    const VariableRemoteInfo& a = t.ds->getDescription("a").remote;
    EXPECT_TRUE(a.isModbusTCP());
    EXPECT_EQ(a.connection(), "10.1.1.1");
    EXPECT_EQ(a.port(), 502);
    EXPECT_EQ(a.node(), -1);
    EXPECT_EQ(a.slave(), -1);
    EXPECT_EQ(a.area(), -1);
    EXPECT_EQ(a.address(), 0u);
    const VariableRemoteInfo& b = t.ds->getDescription("b").remote;
    EXPECT_EQ(b.port(), 1502);
    EXPECT_EQ(b.area(), 4);
    EXPECT_EQ(b.address(), 9u);
    EXPECT_EQ(b.connection(), "10.1.1.1");
}

// chained names plc1, but its own group lacks protocol and connection, and they are not fetched
// through a second template, so the mandatory check fails.
TEST(ConfigTxtTemplates, InheritanceIsOneLevelDeep)
{
    TextLoad t;
    EXPECT_THROW(
        {
            try {
                t.load(std::string(TEMPLATES) +
                       R"(variables = ( { name = "c"; kind = "u16"; description = "C"; remote = { template = "chained"; }; } );)");
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "variable 'c' remote section is missing mandatory fields");
                // Rethrown after the message check so that EXPECT_THROW still sees the exception.
                throw;
            }
        },
        std::runtime_error);
}

// The two trees the settings code is written for: libconfig's C tree, which the reader walks, and a
// libconfig++ configuration. Both read the same file and must answer alike.
template <typename S> struct ParsedTree;

// The C tree, read through ConfigTree, with the settings view built over its root.
template <> struct ParsedTree<config_setting_t> {
    ConfigTree tree;
    explicit ParsedTree(const std::string& file) { tree.readFile(file.c_str()); }
    config_setting_t& root() { return tree.getRoot(); }
    BasicTemplatedSettings<config_setting_t> settings() { return BasicTemplatedSettings<config_setting_t>(root()); }
};

// The libconfig++ tree, with auto-conversion on so that lookups convert between number types; the
// C tree's settings must give the same answers.
template <> struct ParsedTree<libconfig::Setting> {
    libconfig::Config cfg;
    explicit ParsedTree(const std::string& file)
    {
        cfg.setAutoConvert(true);
        cfg.readFile(file.c_str());
    }
    libconfig::Setting& root() { return cfg.getRoot(); }
    TemplatedSettings settings() { return TemplatedSettings(cfg); }
};

// The fixture writes the text to settings.cfg and parses it. The tree is returned on the heap
// because a libconfig::Config cannot be copied, and the settings and the members found keep
// referring into it.
template <typename S> class ConfigTxtSettings : public ::testing::Test {
protected:
    TempDir dir;

    std::unique_ptr<ParsedTree<S>> parse(const std::string& text)
    {
        // Each parse rewrites the same file; an earlier tree has already read its copy, so it is
        // unaffected.
        const std::string file = dir.file("settings.cfg");
        krvtest::write_file(file, text);
        return std::make_unique<ParsedTree<S>>(file);
    }
};

using BothTrees = ::testing::Types<config_setting_t, libconfig::Setting>;
// Every TYPED_TEST below runs once for each tree type.
TYPED_TEST_SUITE(ConfigTxtSettings, BothTrees);

// h names a template that does not exist and counts as not templated. g's lookups see its own keys
// first and plc1's next: port 7 is g's own, connection comes from plc1.
TYPED_TEST(ConfigTxtSettings, TemplatedLookups)
{
    using S = TypeParam;
    const auto parsed = this->parse(std::string(TEMPLATES) +
                                    "g = { template = \"plc1\"; port = 7; x = -1; big = 4294967295L; f = 1.5; };"
                                    "h = { template = \"nothing\"; };");
    S& root = parsed->root();
    const auto ts = parsed->settings();
    ASSERT_TRUE(ts.hasTemplates());
    const S& g = *find_member(root, "g");
    EXPECT_TRUE(ts.isTemplated(g));
    EXPECT_FALSE(ts.isTemplated(*find_member(root, "h")));
    EXPECT_TRUE(ts.hasSetting(g, "connection"));
    EXPECT_FALSE(ts.hasSetting(g, "slave"));
    // getTemplate returns the very member of the templates group, not a copy.
    EXPECT_EQ(&ts.getTemplate(g), find_member(ts.templatesSetting(), "plc1"));

    int port = 0;
    EXPECT_TRUE(ts.lookup(g, "port", port));
    EXPECT_EQ(port, 7);
    std::string connection;
    EXPECT_TRUE(ts.lookup(g, "connection", connection));
    EXPECT_EQ(connection, "10.1.1.1");
    // 42 is a sentinel: a failed lookup must leave its output untouched.
    int slave = 42;
    EXPECT_FALSE(ts.lookup(g, "slave", slave));
    EXPECT_EQ(slave, 42);
    unsigned int u = 0;
    // -1 read into an unsigned gives all 32 bits set.
    EXPECT_TRUE(ts.lookup(g, "x", u));
    EXPECT_EQ(u, 0xFFFFFFFFu);
    // A 64-bit value that fits 32 unsigned bits is accepted.
    EXPECT_TRUE(ts.lookup(g, "big", u));
    EXPECT_EQ(u, 0xFFFFFFFFu);
    long long ll = 0;
    EXPECT_TRUE(ts.lookup(g, "big", ll));
    EXPECT_EQ(ll, 4294967295LL);
    double d = 0;
    EXPECT_TRUE(ts.lookup(g, "f", d));
    EXPECT_EQ(d, 1.5);
    int fromFloat = 0;
    EXPECT_TRUE(ts.lookup(g, "f", fromFloat));
    EXPECT_EQ(fromFloat, 1);
    // 4294967295 does not fit an int, and the lookup throws instead of truncating.
    EXPECT_THROW(ts.lookup(g, "big", fromFloat), std::runtime_error);
    EXPECT_THROW(ts.getSetting(g, "slave"), libconfig::SettingNotFoundException);

    // A file with no templates group reports none.
    const auto plain = this->parse("a = 1;");
    EXPECT_FALSE(plain->settings().hasTemplates());
}

// A template name from the file is looked up as libconfig looks up a member: up to its first '.', '/'
// or ':'.
TYPED_TEST(ConfigTxtSettings, TemplateNamesMatchAsLibconfigMatchesThem)
{
    using S = TypeParam;
    // Names with a separator suffix resolve to onoff. A prefix, a longer name or a leading dot
    // fail, and the exception's path carries the whole given name after "templates.".
    const auto parsed = this->parse(std::string(TEMPLATES));
    const auto ts = parsed->settings();
    const S* onoff = find_member(ts.templatesSetting(), "onoff");
    for (const char* name : {"onoff", "onoff.x", "onoff/", "onoff:zz"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(&ts.getTemplate(name), onoff);
    }
    for (const char* name : {"onof", "onoffx", ".onoff"}) {
        SCOPED_TRACE(name);
        try {
            ts.getTemplate(name);
            ADD_FAILURE() << "found";
        } catch (const libconfig::SettingNotFoundException& e) {
            EXPECT_EQ(std::string(e.getPath()), std::string("templates.") + name);
        }
    }
}

// An element past the end, or of a setting that holds none, raises libconfig++'s exceptions with the
// path libconfig++ gives.
TYPED_TEST(ConfigTxtSettings, ElementOutOfRangeRaisesLibconfigsException)
{
    using S = TypeParam;
    // l is a list of two, a an array of one, g a group of one member and n a scalar. Only l[1]
    // exists. Every index outside the elements is not found, INT32_MAX included with no overflow
    // in the path, and indexing the scalar n is a type error.
    const auto parsed = this->parse("l = ( 1, 2 ); a = [ 3 ]; g = { m = 4; }; n = 5;");
    S& root = parsed->root();
    struct Row {
        const char* setting;
        int index;
        bool notFound; // else a type exception
        const char* path;
    };
    const Row rows[] = {
        {"l", 1, false, nullptr},       {"l", 2, true, "l.[2]"},   {"l", -1, true, "l.[-1]"},
        {"l", INT32_MAX, true, "l.[2147483647]"}, {"a", 1, true, "a.[1]"}, {"g", 1, true, "g.[1]"},
        {"n", 0, false, "n.[0]"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.setting) + "[" + std::to_string(row.index) + "]");
        const S& s = *find_member(root, row.setting);
        if (row.path == nullptr) {
            // The one row that finds an element, whose value is 2.
            EXPECT_EQ(setting_int(setting_elem(s, row.index)), 2);
            continue;
        }
        try {
            setting_elem(s, row.index);
            ADD_FAILURE() << "found";
        } catch (const libconfig::SettingNotFoundException& e) {
            EXPECT_TRUE(row.notFound);
            EXPECT_STREQ(e.getPath(), row.path);
        } catch (const libconfig::SettingTypeException& e) {
            EXPECT_FALSE(row.notFound);
            EXPECT_STREQ(e.getPath(), row.path);
        }
    }
}

// Choices may name a template by string or by a group with a template key. Indices are list
// positions 0..2, and each value is read as the variable's kind, so onoff's 1 becomes a boolean
// true for b.
TEST(ConfigTxtTemplates, ChoicesByTemplateName)
{
    TextLoad t;
    t.load(std::string(TEMPLATES) + R"(variables = (
      { name = "a"; kind = "u16"; description = "A"; choices = "modes"; },
      { name = "b"; kind = "b"; description = "B"; choices = { template = "onoff"; }; }
    );)");
    const VariableDescr& a = t.ds->getDescription("a");
    ASSERT_EQ(a.choices.size(), 3u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(a.choices[static_cast<size_t>(i)].index, i);
    EXPECT_EQ(a.choices[2].vk.getU16(), 30);
    EXPECT_EQ(a.choices[2].text, "Stop");
    const VariableDescr& b = t.ds->getDescription("b");
    ASSERT_EQ(b.choices.size(), 2u);
    EXPECT_EQ(b.choices[1].vk, VariableValue(true));
    EXPECT_EQ(b.choices[1].text, "On");
}

// libconfig++ took a template name up to its first '.', '/' or ':' ("ch.x" names ch); files written
// so load as they always did.
TEST(ConfigTxtTemplates, ChoicesTemplateNameEndsAtAPathSeparator)
{
    // Each name with a separator suffix resolves to ch, and the loaded pairs match ch's list.
    const std::string ch = "templates = { ch = ( (0, \"off\"), (1, \"on\") ); };\n";
    for (const char* name : {"ch.x", "ch/", "ch:zz"}) {
        SCOPED_TRACE(name);
        TextLoad t;
        t.load(ch + one_variable(std::string("choices = \"") + name + "\";"));
        const VariableDescr& v = t.ds->getDescription("v");
        ASSERT_EQ(v.choices.size(), 2u);
        EXPECT_EQ(v.choices[0].text, "off");
        EXPECT_EQ(v.choices[1].vk.getU16(), 1);
        EXPECT_EQ(v.choices[1].text, "on");
    }
    // "a.b" is the group a, not the list inside it.
    TextLoad t;
    try {
        t.load("templates = { a = { b = ( (0, \"off\") ); }; };\n" + one_variable("choices = \"a.b\";"));
        ADD_FAILURE() << "loaded";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(),
                     "variable 'v' choices are not a list of (value, text) pairs (setting 'templates.a' (line 1))");
    }
}

// ---- remote ports

// A PLC where a port below 1 leads, 1502, on an address of the loopback net of its own (127.0.0.1:1502 may be
// another program's); null when every address stays taken for 20 s, as a server of all interfaces on 1502
// takes them all while it runs.
std::unique_ptr<krvtest::PlcServer> plc_at_the_default_port()
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    do {
        for (int last = 2; last < 10; ++last) {
            try {
                return std::make_unique<krvtest::PlcServer>("127.0.0." + std::to_string(last), 1502);
            } catch (const std::runtime_error&) {
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < deadline);
    return nullptr;
}

// Port 0, a negative port from a template and port 1502 load, from the text and on the next start from the
// twin, and all three reach the PLC at port 1502, over pool entries of their own.
TEST(ConfigTxtRemotePorts, PortsBelowOneLoadAndReachTheDefaultPort)
{
    // The test is skipped rather than failed when no address could be bound.
    const std::unique_ptr<krvtest::PlcServer> plc = plc_at_the_default_port();
    if (!plc)
        GTEST_SKIP() << "port 1502 is taken on every loopback address tried";
    // Registers 10, 11 and 12 hold the values read through p0, pneg and p1502 at addresses 10, 11
    // and 12.
    plc->setRegisters(10, {111, 222, 333});
    const std::string host = plc->host();
    const std::string remote = "protocol = \"modbus/tcp\"; connection = \"" + host + "\"; slave = 1; area = 4;";
    TextLoad t;
    // The file is written directly because the load goes through load_config_quietly. pneg takes
    // port -5 from the template below.
    krvtest::write_file(t.cfg, "templates = { below = { " + remote + " port = -5; }; };\nvariables = (\n"
           "  { name = \"p0\"; kind = \"u16\"; description = \"P0\"; remote = { " + remote + " port = 0; address = 10; }; },\n"
           "  { name = \"pneg\"; kind = \"u16\"; description = \"Pneg\"; remote = { template = \"below\"; address = 11; }; },\n"
           "  { name = \"p1502\"; kind = \"u16\"; description = \"P1502\"; remote = { " + remote + " port = 1502; address = 12; }; }\n"
           ");\n");
    krvtest::load_config_quietly(*t.ds, t.cfg);
    DataStore& ds = *t.ds;
    CaptureStdout();
    CaptureStderr();
    // One pass reads every remote block; what it prints is captured and discarded.
    ds._updateRemotesBlocksPass();
    GetCapturedStderr();
    GetCapturedStdout();
    // The descriptors keep the ports as written, 0 and -5; only the connection uses 1502.
    EXPECT_EQ(ds.getDescription("p0").remote.port(), 0);
    EXPECT_EQ(ds.getDescription("pneg").remote.port(), -5);
    EXPECT_EQ(ds.getValue("p0").getU16(), 111);
    EXPECT_EQ(ds.getValue("pneg").getU16(), 222);
    EXPECT_EQ(ds.getValue("p1502").getU16(), 333);
    // The signature carries the port as stored, so p0 and p1502 differ and each gets its own pool
    // entry: three connections, three clients at the PLC.
    EXPECT_EQ(ModbusConnector::GetVariableRemoteInfoSignature(1, ds.getDescription("p0").remote), "R" + host + ":0:1");
    EXPECT_EQ(ModbusConnector::GetVariableRemoteInfoSignature(1, ds.getDescription("p1502").remote),
              "R" + host + ":1502:1");
    EXPECT_EQ(ds.m_modbus.nConnections(), 3);
    EXPECT_TRUE(plc->waitForClients(3));

    // A new process loads the same path and, per the check below, takes the twin plant.bcfg
    // written by the first load.
    const krvtest::ProbeResult next = krvtest::run_store_probe(KRV_STORE_PROBE, {t.cfg, "show", "p0", "show", "pneg"});
    ASSERT_EQ(next.process.status, 0) << next.process.err;
    EXPECT_NE(next.process.out.find("loading compiled config COMPLETED: '" + t.dir.file("plant.bcfg") + "'"),
              std::string::npos)
        << next.process.out;
    EXPECT_EQ(next.answers, (std::vector<std::string>{"show p0 0", "show pneg 0"}));
}

// ---- C-string runs

TEST(ConfigTxtCStrings, HeadAndElements)
{
    // In these cases a run has max_length / element bytes + 1 variables: txt, u16 with 10, gives
    // 10/2+1 = 6, and z, u32 with 7, gives 7/4+1 = 2. x and n add one each.
    TextLoad t;
    t.load(R"(variables = (
      { name = "x"; kind = "b"; description = "X"; },
      { name = "txt"; kind = "u16"; description = "Text"; str_kind = "cstring"; max_length = 10; default = 3; },
      { name = "z"; kind = "u32"; description = "Z"; str_kind = "zstring"; max_length = 7; },
      { name = "n"; kind = "i16"; description = "N"; str_kind = "cstring"; max_length = 10; }
    );)");
    DataStore& ds = *t.ds;
    // x, txt and its 5 elements, z and z__1, then n: 10 variables.
    ASSERT_EQ(ds.getNVariables(), 1u + 6u + 2u + 1u);
    const VariableDescr& head = ds.getDescription("txt");
    EXPECT_EQ(head.headReference, -1);
    for (int j = 1; j <= 5; ++j) {
        SCOPED_TRACE(j);
        const VariableDescr& e = ds.getDescription("txt__" + std::to_string(j));
        // Elements directly follow their head, named head__j with j from 1, each pointing back at
        // the head's index.
        EXPECT_EQ(e.index, head.index + j);
        EXPECT_EQ(e.headReference, head.index);
        EXPECT_EQ(e.kind, PLC_U16);
        EXPECT_EQ(e.strKind, PLC_CSTRING);
        EXPECT_EQ(e.maxLength, 10);
        // Every element copies the head's kind, str_kind, max_length and default.
        EXPECT_EQ(e.defaultValue.getU16(), 3);
    }
    EXPECT_FALSE(ds.hasVariable("txt__6"));
    EXPECT_TRUE(ds.hasVariable("z__1"));
    EXPECT_FALSE(ds.hasVariable("z__2"));
    // Not a proper kind: no run.
    EXPECT_FALSE(ds.hasVariable("n__1"));
    // Each run is a block of its own.
    EXPECT_EQ(head.getVariableBlock()->start, head.index);
    EXPECT_EQ(head.getVariableBlock()->end, head.index + 5);

    // Written back: the heads only.
    const std::string out = t.dir.file("out.cfg");
    ds._saveConfigTxt(out);
    libconfig::Config cfg;
    cfg.readFile(out.c_str());
    const libconfig::Setting& vars = cfg.getRoot()["variables"];
    ASSERT_EQ(vars.getLength(), 4);
    EXPECT_STREQ(vars[1]["name"].c_str(), "txt");
    // The writer gives the four heads only, with no head_reference, and keeps max_length so that
    // the run is rebuilt on load.
    EXPECT_FALSE(vars[1].exists("head_reference"));
    EXPECT_EQ(static_cast<int>(vars[1]["max_length"]), 10);
}

// The file holds heads only: a head_reference would make a variable of the file an element of no run, whose
// writes reach nothing and which the writer leaves out, so that the next start has no such variable.
TEST(ConfigTxtCStrings, AHeadReferenceInTheFileIsRefusedWithTheVariableAndLine)
{
    // The run s has variables at indices 0..2 (4/2+1 = 3), so a is at index 3. The cases reference
    // index 99 (no variable), 3 (a itself), 0 (the head s, from a non-run variable) and 1 (the
    // element s__1).
    const std::string run = R"({ name = "s"; kind = "u16"; description = "S"; str_kind = "cstring"; max_length = 4; })";
    const struct {
        const char* name;
        std::string variable;
        const char* reference;
    } cases[] = {
        {"a string naming no variable",
         R"({ name = "a"; kind = "u16"; str_kind = "cstring"; description = "A"; max_length = 10; head_reference = 99; })",
         "99"},
        {"a string naming itself",
         R"({ name = "a"; kind = "u16"; str_kind = "cstring"; description = "A"; max_length = 10; head_reference = 3; })",
         "3"},
        {"a number naming the head of another run",
         R"({ name = "a"; kind = "u16"; description = "A"; head_reference = 0; })", "0"},
        {"a string id naming an element", R"({ name = "a"; kind = "s"; str_kind = "id"; description = "A"; head_reference = 1; })",
         "1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string cfg = dir.file("plant.cfg");
        krvtest::write_file(cfg, "variables = ( " + run + ",\n" + c.variable + " );\n");
        // Run in a child process so that the exit status, stderr and the files left can be
        // checked.
        const krvtest::ProbeResult first = krvtest::run_store_probe(KRV_STORE_PROBE, {cfg, "set", "a", "1234"});
        EXPECT_EQ(first.process.status, 1);
        EXPECT_NE(first.process.err.find("RUNTIME ERROR: variable 'a' has head_reference " + std::string(c.reference) +
                                         ", but names no head of its own: the elements of a C- or Z-string are made "
                                         "from their head (line 2 of '" + cfg + "')\n"),
                  std::string::npos)
            << first.process.err;
        EXPECT_TRUE(first.answers.empty());
        // The refusal comes before the twin or the backing file is written.
        EXPECT_EQ(krvtest::folder_entries(dir.path()), std::vector<std::string>{"plant.cfg"}) << "no twin, no backing file";
    }

    // Without it the string is written, saved and there on the next start.
    TempDir dir;
    const std::string cfg = dir.file("plant.cfg");
    const std::string saved = dir.file("saved.cfg");
    // head_reference = -1 means no head and is accepted.
    krvtest::write_file(cfg, R"(variables = ( { name = "a"; kind = "u16"; description = "A"; str_kind = "cstring";
      max_length = 10; head_reference = -1; } );)");
    const krvtest::ProbeResult first =
        krvtest::run_store_probe(KRV_STORE_PROBE, {cfg, "set", "a", "1234", "raw", "a", "save", saved});
    ASSERT_EQ(first.process.status, 0) << first.process.err;
    EXPECT_EQ(first.answers, (std::vector<std::string>{"set a", "raw a 1234", "save " + saved}));
    // The save also wrote a twin saved.bcfg; removing it makes the next start read the saved text.
    ASSERT_EQ(::unlink(dir.file("saved.bcfg").c_str()), 0);
    const krvtest::ProbeResult next = krvtest::run_store_probe(KRV_STORE_PROBE, {saved, "head", "a", "head", "a__5"});
    ASSERT_EQ(next.process.status, 0) << next.process.err;
    // a__5 exists on the next start, so the run was rebuilt from the head in the saved text.
    EXPECT_EQ(next.answers, (std::vector<std::string>{"head a 0 -1 -", "head a__5 5 0 a"}));
}

struct RunAddressCase {
    // The variable kind of the run.
    const char* kind;
    // max_length of the run.
    int maxLength;
    std::vector<uint32_t> addresses;  // head first
};

// Gives gtest the kind when it prints a parameter in a failure message.
void PrintTo(const RunAddressCase& c, std::ostream* os) { *os << c.kind; }

// Element j sits j times its kind's register count after the head, so the run is one block.
class ConfigTxtRemoteRun : public ::testing::TestWithParam<RunAddressCase> {};

// Loads one remote run at address 100 and checks each element's name, address and block, then
// checks that saving and reloading gives the last element the same address.
TEST_P(ConfigTxtRemoteRun, ElementsFollowTheHeadsAddress)
{
    const RunAddressCase& c = GetParam();
    TextLoad t;
    CaptureStdout();
    t.load(std::string(R"(variables = ( { name = "r"; kind = ")") + c.kind +
           R"("; description = "R"; str_kind = "cstring"; max_length = )" + std::to_string(c.maxLength) +
           R"(; remote = { protocol = "modbus/tcp"; connection = "plc"; area = 4; address = 100; }; } );)");
    const std::string out = GetCapturedStdout();
    ASSERT_EQ(t.ds->getNVariables(), c.addresses.size());
    const VariableDescr& head = t.ds->getDescription("r");
    for (size_t j = 0; j < c.addresses.size(); ++j) {
        SCOPED_TRACE(j);
        // descr_v is indexed from the head because the elements follow it.
        const VariableDescr& e = *t.ds->descr_v[static_cast<size_t>(head.index) + j];
        EXPECT_EQ(e.name, j == 0 ? std::string("r") : "r__" + std::to_string(j));
        EXPECT_EQ(e.remote.address(), c.addresses[j]);
        EXPECT_EQ(e.getVariableBlock(), head.getVariableBlock()) << out;
    }
    // Written back as the head alone, read again the same way.
    t.ds->_saveConfigTxt(t.dir.file("again.cfg"));
    DataStore again;
    again.backingStore(false);
    CaptureStdout();
    again._loadConfigTxt(t.dir.file("again.cfg"));
    GetCapturedStdout();
    EXPECT_EQ(again.getDescription("r__" + std::to_string(c.addresses.size() - 1)).remote.address(),
              c.addresses.back());
}

// u8 and u16 elements take one register each, u32 two: 100, 102, 104.
INSTANTIATE_TEST_SUITE_P(Kinds, ConfigTxtRemoteRun,
                         ::testing::Values(RunAddressCase{"u8", 2, {100, 101, 102}},
                                           RunAddressCase{"u16", 7, {100, 101, 102, 103}},
                                           RunAddressCase{"u32", 9, {100, 102, 104}}),
                         [](const ::testing::TestParamInfo<RunAddressCase>& info) {
                             return std::string(info.param.kind);
                         });

// A stock libmodbus PLC holds "ABCD" in registers 20..23 (two characters each, low byte first).
TEST(ConfigTxtCStrings, RemoteRunReadsAndWritesItsOwnRegisters)
{
    krvtest::PlcServer plc;
    // The run of label covers 20..23 (7/2+1 = 4 variables); register 24 is a neighbour whose value
    // must survive the write.
    plc.setRegisters(20, {0x4241, 0x4443, 0, 0});
    plc.setRegister(24, 0x7777);
    TextLoad t;
    CaptureStdout();
    t.load(R"(variables = ( { name = "label"; kind = "u16"; description = "Label"; str_kind = "cstring";
      max_length = 7; remote = { protocol = "modbus/tcp"; connection = "127.0.0.1"; port = )" +
           std::to_string(plc.port()) + R"(; slave = 1; area = 4; address = 20; }; } );)");
    GetCapturedStdout();
    DataStore& ds = *t.ds;
    // Fetching the head's block reads the whole run; requestCount proves it was one request.
    EXPECT_TRUE(ds._fetchModbusBlock(*ds.getDescription("label").getVariableBlock()));
    EXPECT_EQ(plc.requestCount(), 1u) << "the run is read in one request";
    EXPECT_EQ(ds.getCString("label"), std::string("ABCD\0\0\0\0", 8)) << "the whole run, its padding included";

    ds.setCString("label", "WXYZ12");
    // Each of the four run variables is pushed on its own.
    for (int j = 0; j < 4; ++j)
        ds.pushRemoteVariable(ds.getDescription("label").index + j);
    // The run's four registers are rewritten and 24 keeps 0x7777, so the write stays within the
    // run.
    EXPECT_EQ(plc.getRegisters(20, 5), (std::vector<uint16_t>{0x5857, 0x5A59, 0x3231, 0, 0x7777}));
}

TEST(ConfigTxtCStrings, AVariableOnTheRegistersOfARunIsRefused)
{
    // The overlap is found whichever of the two comes first in the file.
    for (const bool before : {true, false}) {
        SCOPED_TRACE(before ? "defined before the run" : "defined after the run");
        const std::string label = R"({ name = "label"; kind = "u16"; description = "Label"; str_kind = "cstring";
          max_length = 7; remote = { protocol = "modbus/tcp"; connection = "plc"; area = 4; address = 20; }; })";
        const std::string status = R"({ name = "status"; kind = "u16"; description = "Status";
          remote = { protocol = "modbus/tcp"; connection = "plc"; area = 4; address = 22; }; })";
        TextLoad t;
        CaptureStdout();
        try {
            t.load("variables = ( " + (before ? status + ", " + label : label + ", " + status) + " );");
            ADD_FAILURE() << "loaded";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find("variable 'status' lies on the registers of the cstring 'label'"),
                      std::string::npos)
                << e.what();
        }
        GetCapturedStdout();
        // A refused text leaves no twin.
        EXPECT_FALSE(krvtest::file_present(t.dir.file("plant.bcfg"))) << "no twin of a refused text";
    }
    // Just after the run is free.
    TextLoad t;
    CaptureStdout();
    EXPECT_NO_THROW(t.load(R"(variables = (
      { name = "label"; kind = "u16"; description = "Label"; str_kind = "cstring"; max_length = 7;
        remote = { protocol = "modbus/tcp"; connection = "plc"; area = 4; address = 20; }; },
      { name = "status"; kind = "u16"; description = "Status";
        remote = { protocol = "modbus/tcp"; connection = "plc"; area = 4; address = 24; }; } );)"));
    GetCapturedStdout();
}

// ---- units

TEST(ConfigTxtUnits, LinearUnitsOfEqualScaleAndOffsetAreShared)
{
    // a and b define equal linear units, and c names one by its name; all three share the same
    // unit object.
    TextLoad t;
    t.load(R"(variables = (
      { name = "a"; kind = "i32"; description = "A"; unit = { kind = "linear"; scale = 0.001; offset = 0.0; }; },
      { name = "b"; kind = "i32"; description = "B"; unit = { kind = "linear"; scale = 0.001; }; },
      { name = "c"; kind = "i32"; description = "C"; unit = "linear_0.001_0"; }
    );)");
    const VariableDescr& a = t.ds->getDescription("a");
    EXPECT_EQ(a.unit(), "linear_0.001_0");
    ASSERT_TRUE(a.unitPtr());
    EXPECT_EQ(a.unitPtr(), t.ds->getDescription("b").unitPtr());
    EXPECT_EQ(a.unitPtr(), t.ds->getDescription("c").unitPtr());
    // A linear unit has kind Unknown.
    EXPECT_EQ(a.unitPtr()->kind(), DisplayUnitKind::Unknown);
    // 12345 × 0.001 = 12.345, converted to no unit as 12.
    EXPECT_EQ(DisplayUnitManager::Convert(a.unitPtr(), nullptr, 12345), 12);
    // A unit named in the file, not defined there, keeps no linear fields.
    EXPECT_EQ(t.ds->getDescription("c").linearUnitScale(), -1.0);
}

// Unit names keep 6 significant digits: scales 3.280839 and 3.2808399 (offsets 100.0001 and 100.00012) give one
// name. The second variable would convert with the first one's unit: it is an error naming it and its line.
// Loading the same file again, in the process that made its units, still works.
TEST(ConfigTxtUnits, TwoLinearUnitsOfOneNameAreAnErrorNamingTheVariable)
{
    struct Case {
        const char* first;
        const char* second;
        const char* message;
    };
    const Case cases[] = {
        {"scale = 3.280839;", "scale = 3.2808399;",
         "variable 'b' has a linear unit of scale 3.2808399 and offset 0, named 'linear_3.28084_0' as the unit of "
         "scale 3.280839 and offset 0 (unit names keep 6 significant digits of the scale and the offset) (line 4 of '"},
        {"scale = 2.0; offset = 100.0001;", "scale = 2.0; offset = 100.00012;",
         "variable 'b' has a linear unit of scale 2 and offset 100.00012, named 'linear_2_100' as the unit of scale 2 "
         "and offset 100.0001 (unit names keep"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.second);
        const std::string text = std::string("variables = (\n"
                                             "  { name = \"a\"; kind = \"i32\"; description = \"A\"; unit = { kind = \"linear\"; ") +
                                 c.first + " }; },\n  { name = \"b\"; kind = \"i32\"; description = \"B\";\n    unit = { kind = \"linear\"; " +
                                 c.second + " }; }\n);\n";
        TextLoad t;
        CaptureStdout();
        std::string what = "(loaded)";
        try {
            t.load(text);
        } catch (const std::runtime_error& e) {
            what = e.what();
        }
        GetCapturedStdout();
        EXPECT_NE(what.find(c.message), std::string::npos) << what;
        // b is not added, and no twin is written.
        EXPECT_FALSE(t.ds->hasVariable("b"));
        EXPECT_FALSE(krvtest::file_present(t.dir.file("plant.bcfg")));
    }
    // The first variable alone, in two stores of one process: its unit is the one of its name.
    const std::string alone = "variables = ( { name = \"a\"; kind = \"i32\"; description = \"A\"; "
                              "unit = { kind = \"linear\"; scale = 3.280839; }; } );";
    // Units are shared by the process through DisplayUnitManager. The second store's a finds the
    // unit made by the first with the same scale, takes that object and raises no error.
    for (int store = 0; store < 2; ++store) {
        TextLoad t;
        CaptureStdout();
        t.load(alone);
        GetCapturedStdout();
        EXPECT_EQ(t.ds->getDescription("a").unitPtr(), DisplayUnitManager::Get("linear_3.28084_0"));
    }
}

// Every unit that loads is saved in a form that loads back to the same unit, in a process that has met none of
// them before (no twin: the saved text is read). A negative scale (a sign inversion) is a linear unit too.
TEST(ConfigTxtUnits, EverySavedUnitLoadsBackInANewProcess)
{
    // Two probe processes: the first loads the text and saves it, the second starts from the saved
    // text with no unit met before.
    TempDir dir;
    const std::string cfg = dir.file("plant.cfg");
    const std::string saved = dir.file("saved.cfg");
    krvtest::write_file(cfg, R"(variables = (
      { name = "axis.pos"; kind = "i32"; description = "Axis"; unit = { kind = "linear"; scale = -1.0; }; },
      { name = "tilt"; kind = "i16"; description = "Tilt"; decimals = 1; unit = { kind = "linear"; scale = -0.5; offset = 3.0; }; },
      { name = "gap"; kind = "i32"; description = "Gap"; unit = { kind = "linear"; scale = 0.1; offset = 2.0; }; },
      { name = "gap2"; kind = "i32"; description = "Gap 2"; unit = "linear_0.1_2"; },
      { name = "len"; kind = "i32"; description = "Length"; unit = "mm"; },
      { name = "temp"; kind = "f"; description = "Temperature"; unit = "°F"; }
    );)");
    // One unit query for each variable, sent to both processes.
    const std::vector<std::string> units = {"unit", "axis.pos", "unit", "tilt", "unit", "gap", "unit", "gap2",
                                            "unit", "len", "unit", "temp"};
    std::vector<std::string> first = {cfg};
    first.insert(first.end(), units.begin(), units.end());
    first.insert(first.end(), {"save", saved});
    const krvtest::ProbeResult before = krvtest::run_store_probe(KRV_STORE_PROBE, first);
    ASSERT_EQ(before.process.status, 0) << before.process.err;
    // Removing the saved twin makes the second process read saved.cfg.
    ASSERT_EQ(::unlink(dir.file("saved.bcfg").c_str()), 0);

    // The writer's form, as libconfig reads it: the inversion is a linear unit section, not a name.
    libconfig::Config peer;
    peer.readFile(saved.c_str());
    const libconfig::Setting& axis = peer.getRoot()["variables"][0];
    ASSERT_EQ(std::string(axis["name"].c_str()), "axis.pos");
    ASSERT_TRUE(axis["unit"].isGroup());
    EXPECT_EQ(double(axis["unit"]["scale"]), -1.0);

    std::vector<std::string> second = {saved};
    second.insert(second.end(), units.begin(), units.end());
    // After the unit queries, sets in display units and reads the raw stored values.
    second.insert(second.end(), {"set", "axis.pos", "5", "raw", "axis.pos", "set", "tilt", "1.0", "raw", "tilt"});
    const krvtest::ProbeResult after = krvtest::run_store_probe(KRV_STORE_PROBE, second);
    ASSERT_EQ(after.process.status, 0) << after.process.err;
    EXPECT_NE(after.process.out.find("loading text config: '" + saved + "'"), std::string::npos) << after.process.out;
    const std::vector<std::string> expected = {
        "unit axis.pos linear_-1_0 made -1 0", "unit tilt linear_-0.5_3 made -0.5 3", "unit gap linear_0.1_2 made 0.1 2",
        "unit gap2 linear_0.1_2 made -1 0",    "unit len mm made -1 0",               "unit temp °F made -1 0"};
    // The first six answers of the first process are the unit queries.
    EXPECT_EQ(std::vector<std::string>(before.answers.begin(), before.answers.begin() + 6), expected);
    // The variable that named another's unit now carries the unit's scale and offset itself: the same unit.
    std::vector<std::string> reloaded = expected;
    // gap2 named gap's unit in the file; once saved it is written with that unit's scale and
    // offset, so it now reports 0.1 and 2 itself.
    reloaded[3] = "unit gap2 linear_0.1_2 made 0.1 2";
    // Six unit answers plus two sets and two raw reads; the raw answers are at positions 7 and 9.
    ASSERT_EQ(after.answers.size(), 10u);
    EXPECT_EQ(std::vector<std::string>(after.answers.begin(), after.answers.begin() + 6), reloaded);
    // Stored in the variables' own units: 5 is -5 in the inverted one, 1.0 is 1.0 * -0.5 + 3 = 2.5 in tilt's.
    EXPECT_EQ(after.answers[7], "raw axis.pos -5");
    // tilt has decimals 1, so its 2.5 is stored as 25.
    EXPECT_EQ(after.answers[9], "raw tilt 25");
}

// ---- defaults and the backing file

TEST(ConfigTxtDefaults, WrittenOnlyIntoANewBackingFile)
{
    // The stores here keep backing on. The first load creates plant.bin and writes the defaults
    // into it. The second store finds the file Loaded and keeps the changed values instead of the
    // defaults.
    TempDir dir;
    const std::string cfg = dir.file("plant.cfg");
    krvtest::write_file(cfg, R"(variables = (
      { name = "n"; kind = "i16"; description = "N"; default = -7; },
      { name = "s"; kind = "s"; description = "S"; default = "hello"; },
      { name = "f"; kind = "f"; description = "F"; default = 2.5; }
    );)");
    {
        DataStore ds;
        ds._loadConfigTxt(cfg);
        EXPECT_EQ(ds.backingStoreMode(), BackingStoreMode::Created);
        EXPECT_EQ(ds.getRawValue("n").getI16(), -7);
        EXPECT_EQ(ds.getRawValue("s").getStr(), "hello");
        // Its own string entry, not the default's.
        EXPECT_NE(ds.getRawValue("s").v.str_id, ds.getDescription("s").defaultValue.v.str_id);
        EXPECT_EQ(ds.getRawValue("f").getF(), 2.5f);
        ds.setValue("n", int16_t(99));
        ds.setValue("s", std::string("changed"));
    }
    DataStore again;
    again._loadConfigTxt(cfg);
    EXPECT_EQ(again.backingStoreMode(), BackingStoreMode::Loaded);
    EXPECT_EQ(again.getRawValue("n").getI16(), 99);
    EXPECT_EQ(again.getRawValue("s").getStr(), "changed");
}

TEST(ConfigTxtDefaults, WithoutBackingStoreEveryValueStartsAtItsDefault)
{
    // With backing off nothing writes plant.bin, yet the twin plant.bcfg is still written. u has
    // no default and starts at 0.
    TextLoad t;
    t.load("variables = ( { name = \"b\"; kind = \"b\"; description = \"B\"; default = true; },"
           "{ name = \"u\"; kind = \"u32\"; description = \"U\"; } );");
    EXPECT_EQ(t.ds->getRawValue("b"), VariableValue(true));
    EXPECT_EQ(t.ds->getRawValue("u").getU32(), 0u);
    EXPECT_FALSE(krvtest::file_present(t.dir.file("plant.bin")));
    EXPECT_TRUE(krvtest::file_present(t.dir.file("plant.bcfg")));
}

// ---- limit references

TEST(ConfigTxtReferences, ResolvedToFinalIndicesWithDependents)
{
    // r references lo and hi by name; after the sort its references hold their final indices.
    TextLoad t;
    // Remote variables sort after local ones, so the final indices differ from the file order.
    t.load(R"(variables = (
      { name = "r"; kind = "i16"; description = "R"; minReference = "lo"; maxReference = "hi";
        remote = { protocol = "modbus/tcp"; connection = "plc"; area = 4; address = 1; }; },
      { name = "lo"; kind = "i16"; description = "Lo"; },
      { name = "hi"; kind = "i16"; description = "Hi"; }
    );)");
    DataStore& ds = *t.ds;
    const VariableDescr& r = ds.getDescription("r");
    EXPECT_EQ(r.minReference, ds.getDescription("lo").index);
    EXPECT_EQ(r.maxReference, ds.getDescription("hi").index);
    EXPECT_EQ(r.minReferenceName, "lo");
    // The dependent lists are indexed by the referenced variable's index and hold the variables
    // that use it as a limit.
    ASSERT_EQ(ds.m_minRef_dependents[ds.getDescription("lo").index].size(), 1u);
    EXPECT_EQ(ds.m_minRef_dependents[ds.getDescription("lo").index][0]->name, "r");
    ASSERT_EQ(ds.m_maxRef_dependents[ds.getDescription("hi").index].size(), 1u);
}

// A typo in a reference must fail before the storage exists: a new backing file full of zeros would
// be taken as loaded, defaults never written, by the next start.
TEST(ConfigTxtReferences, UnknownNameFailsBeforeAnyFileIsCreated)
{
    // Backing is on, so the test can show that no plant.bin is made. The error is also printed to
    // stderr with an ERROR: prefix, and data stays null because no storage was allocated.
    TextLoad t(true);
    CaptureStderr();
    try {
        t.load(one_variable("maxReference = \"nope\";"));
        ADD_FAILURE() << "loaded";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "referencing inexistent variable 'nope'");
    }
    EXPECT_NE(GetCapturedStderr().find("ERROR: referencing inexistent variable 'nope'"), std::string::npos);
    EXPECT_FALSE(krvtest::file_present(t.dir.file("plant.bin")));
    EXPECT_FALSE(krvtest::file_present(t.dir.file("plant.bcfg")));
    EXPECT_EQ(t.ds->data, nullptr);
}

// ---- one configuration per store

// A store holding a configuration and what shows it: its values, storage, blocks and the files beside it.
struct LoadedStore {
    // The folder is declared first so that it outlives the files and the store.
    TempDir dir;
    std::string cfg = dir.file("plant.cfg");
    // The twin the load writes beside plant.cfg.
    std::string twin = dir.file("plant.bcfg");
    // A second text with names of its own, used for the "another text" cases.
    std::string other = dir.file("other.cfg");
    std::unique_ptr<DataStore> ds = std::make_unique<DataStore>();
    // The twin's bytes and time, taken after the load, so that any later write to it shows.
    std::string twinBytes;
    std::time_t twinTime = 0;
    // The folder listing after the values were set, the side file included.
    std::vector<std::string> entries;

    // The store keeps backing on by default, so the load makes the backing file. a and s are
    // changed after it, so the values differ from the defaults and any reload of defaults would
    // show.
    LoadedStore()
    {
        krvtest::write_file(cfg, R"(variables = (
          { name = "a"; kind = "u16"; description = "A"; default = 7; },
          { name = "s"; kind = "s"; description = "S"; default = "text"; },
          { name = "r"; kind = "u16"; description = "R"; remote = { protocol = "modbus/tcp"; connection = "plc";
            area = 4; address = 10; }; } );)");
        // Names of its own: its variables would join the store's, their blocks over the store's.
        krvtest::write_file(other, R"(variables = (
          { name = "b"; kind = "u32"; description = "B"; },
          { name = "c"; kind = "u16"; description = "C"; remote = { protocol = "modbus/tcp"; connection = "plc";
            area = 4; address = 11; }; } );)");
        CaptureStdout();
        CaptureStderr();
        ds->loadConfig(cfg);
        GetCapturedStderr();
        GetCapturedStdout();
        ds->setValue("a", static_cast<uint16_t>(42));
        ds->setValue("s", std::string("changed"));
        twinBytes = krvtest::read_file(twin);
        twinTime = krvtest::file_mtime(twin);
        // The side file may already be there: texts are written as they are set.
        entries = krvtest::folder_entries(dir.path());
    }
    // Closes the store before the folder is removed.
    ~LoadedStore() { ds.reset(); }

    // Checks that the storage pointer and the first block are the same objects, that the values,
    // the path and the twin are unchanged, and that the folder holds the same files.
    void expectUnchanged(const VariableValue* data, const VariableBlock* firstBlock) const
    {
        // Fatal where the reads below would throw.
        ASSERT_EQ(ds->getNVariables(), 3u);
        // size is the storage's count and must match the variable count.
        ASSERT_EQ(ds->size, 3u);
        ASSERT_EQ(ds->data, data);
        EXPECT_TRUE(ds->backingStoreActive());
        EXPECT_EQ(ds->getValue("a").getU16(), 42);
        EXPECT_EQ(ds->getValue("s").getStr(), "changed");
        EXPECT_EQ(ds->blocks().size(), 3u);
        EXPECT_EQ(ds->blocks()[0].get(), firstBlock);
        EXPECT_EQ(ds->configPathname(), cfg);
        EXPECT_FALSE(ds->hasVariable("b"));
        EXPECT_EQ(krvtest::read_file(twin), twinBytes);
        EXPECT_EQ(krvtest::file_mtime(twin), twinTime);
        EXPECT_EQ(krvtest::folder_entries(dir.path()), entries);
    }
};

// The store takes one configuration: a second load, of any form and by any entry, is refused naming the file
// before anything changes, and the store goes on with what it holds; so does the next start.
TEST(ConfigLoadOnce, ASecondLoadIsRefusedAndTheStoreKeepsWhatItHolds)
{
    // Each case tries a second load through another entry point.
    const struct {
        const char* name;
        std::function<void(LoadedStore&)> load;
        // A pointer to the member holding the path the error must name. loadConfig of the text
        // path and _loadConfigBin name the twin, and _loadConfigTxt names the text itself.
        std::string LoadedStore::*refused;  // the file the error names
    } cases[] = {
        {"the same text again", [](LoadedStore& l) { l.ds->_loadConfigTxt(l.cfg); }, &LoadedStore::cfg},
        {"the same configuration again", [](LoadedStore& l) { l.ds->loadConfig(l.cfg); }, &LoadedStore::twin},
        {"its twin", [](LoadedStore& l) { l.ds->_loadConfigBin(l.cfg); }, &LoadedStore::twin},
        {"another text", [](LoadedStore& l) { l.ds->loadConfig(l.other); }, &LoadedStore::other},
        {"another text as the default store",
         [](LoadedStore& l) {
             // Set by the initializer, which must not run when the load is refused.
             bool initialized = false;
             try {
                 l.ds->setupDefault(l.other, [&initialized](DataStore&) { initialized = true; });
             } catch (...) {
                 EXPECT_FALSE(initialized) << "the initializer ran on a loaded store";
                 throw;
             }
         },
         &LoadedStore::other},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoadedStore l;
        const VariableValue* data = l.ds->data;
        const VariableBlock* firstBlock = l.ds->blocks()[0].get();
        CaptureStdout();
        CaptureStderr();
        std::string what = "(loaded)";
        try {
            c.load(l);
        } catch (const std::runtime_error& e) {
            what = e.what();
        }
        GetCapturedStdout();
        GetCapturedStderr();
        // The message names the refused file, the count and the file already held.
        EXPECT_EQ(what, "configuration '" + l.*c.refused + "' not loaded: the store already holds the 3 variables of '" +
                            l.cfg + "'");
        l.expectUnchanged(data, firstBlock);
        // An ASSERT in expectUnchanged only returns from that helper, so its fatal failure is
        // checked here before the store is used.
        if (HasFatalFailure())
            continue;
        // After the refusal the store still takes writes.
        ASSERT_NO_THROW(l.ds->setValue("a", static_cast<uint16_t>(43)));
        EXPECT_EQ(l.ds->getValue("a").getU16(), 43);
        // Closed before the probe so that the backing file holds 43.
        l.ds.reset();

        // The next start loads from the twin and finds 43 in the backing file.
        const krvtest::ProbeResult next = krvtest::run_store_probe(KRV_STORE_PROBE, {l.cfg, "raw", "a"});
        ASSERT_EQ(next.process.status, 0) << next.process.err;
        EXPECT_NE(next.process.out.find("loading compiled config COMPLETED: '" + l.twin + "'"), std::string::npos)
            << next.process.out;
        EXPECT_EQ(next.answers, std::vector<std::string>{"raw a 43"});
    }
}

// ---- errors

struct BadText {
    // The row's label, shown by SCOPED_TRACE.
    const char* name;
    // The whole file text.
    std::string text;
    const char* message;  // the whole message, or a part when partial
    // When set, the message need only contain the text; otherwise it must match exactly.
    bool partial;
};

TEST(ConfigTxtErrors, EachGivesItsRuntimeError)
{
    // Among the rows: a negative address -2 is reported as 4294967294, read as 32 unsigned bits.
    // Only areas 0, 1, 3 and 4 exist. The port limit holds for any protocol and through a
    // template. A u32 at 65535 needs two registers, and a u16 run of max_length 10 at 65532 needs
    // 6 (10/2+1), ending past 65535. A name repeated by a run element is "defined twice", with the
    // indices of both.
    const BadText rows[] = {
        {"no description", "variables = ( { name = \"v\"; kind = \"u8\"; } );",
         "variable 'v' is missing mandatory fields", false},
        {"no name", "variables = ( { kind = \"u8\"; description = \"V\"; } );", "variable '' is missing mandatory fields",
         false},
        {"no kind", "variables = ( { name = \"v\"; description = \"V\"; } );", "variable 'v' is missing mandatory fields",
         false},
        {"name not a string", "variables = ( { name = 5; kind = \"u8\"; description = \"V\"; } );",
         "variable '' is missing mandatory fields", false},
        {"element not a group", "variables = ( 5 );", "variable '' is missing mandatory fields", false},
        {"unexpected str_kind", one_variable("str_kind = \"pascal\";"), "unexpected str_kind 'pascal' for variable 'v'",
         false},
        {"remote without connection", one_variable("remote = { protocol = \"modbus/tcp\"; };"),
         "variable 'v' remote section is missing mandatory fields", false},
        {"remote template naming nothing",
         std::string(TEMPLATES) + one_variable("remote = { template = \"nothing\"; protocol = \"modbus/tcp\"; };"),
         "variable 'v' remote section is missing mandatory fields", false},
        {"remote not a group", one_variable("remote = \"plc\";"), "variable 'v' remote section is missing mandatory fields",
         false},
        {"unknown unit", one_variable("unit = \"furlong\";"), "variable 'v' has unknown unit 'furlong'", false},
        {"unit without kind", one_variable("unit = { scale = 2.0; };"),
         "variable 'v' unit section is missing mandatory field 'kind'", false},
        {"unit of unknown kind", one_variable("unit = { kind = \"log\"; };"),
         "variable 'v' unit section is of unknown kind 'log'", false},
        {"unit scale 0", one_variable("unit = { kind = \"linear\"; scale = 0.0; };"),
         "variable 'v' has a linear unit with scale 0", true},
        {"unit of another shape", one_variable("unit = 5;"), "variable 'v' has a unit that is neither", true},
        {"decimals above 9", one_variable("decimals = 10;"), "variable 'v' has decimals 10 outside 0..9", true},
        {"decimals below 0", one_variable("decimals = -1;"), "variable 'v' has decimals -1 outside 0..9", true},
        {"max_length too long", one_variable("max_length = 2147483647;"), "variable 'v' has max_length 2147483647", true},
        {"max_length negative", one_variable("max_length = -5;"), "variable 'v' has max_length -5", true},
        {"integer beyond 32 bits", one_variable("refresh = 5000000000L;"),
         "variable 'v' has refresh 5000000000, beyond 32 bits", true},
        {"mask beyond 32 bits", one_variable("mask = 0x1FFFFFFFFL;"),
         "variable 'v' has mask 8589934591, which does not fit 32 bits", true},
        {"remote port beyond 32 bits",
         one_variable("remote = { protocol = \"modbus/tcp\"; connection = \"plc\"; port = 5000000000L; };"),
         "variable 'v' remote section: setting", true},
        {"default a group", one_variable("default = { a = 1; };"), "variable 'v' has a default that is not a single value",
         true},
        {"min a list", one_variable("min = ( 1 );"), "variable 'v' has a min that is not a single value", true},
        {"max an array", one_variable("max = [ 1 ];"), "variable 'v' has a max that is not a single value", true},
        {"choices an array", one_variable("choices = [ 1, 2 ];"), "variable 'v' has choices that are neither", true},
        {"choices a group without template", one_variable("choices = { a = 1; };"), "variable 'v' has choices", true},
        {"choices name without templates", one_variable("choices = \"onoff\";"),
         "variable 'v' names the choices template 'onoff' but the file has no templates", true},
        {"choices template not a list",
         "templates = { t = { a = 1; }; };\n" + one_variable("choices = \"t\";"), "variable 'v' choices are not a list",
         true},
        {"choice not a pair", one_variable("choices = ( (1) );"), "variable 'v' choice 0 is not a (value, text) pair",
         true},
        {"choice value a list", one_variable("choices = ( ((1), \"x\") );"), "variable 'v' choice 0", true},
        {"str_kind an array", one_variable("str_kind = [ \"no\" ];"), "variable 'v' has a str_kind that is not", true},
        {"recipe an array", one_variable("recipe = [ \"a\" ];"), "variable 'v' has a recipe that is neither", true},
        {"recipe a group", one_variable("recipe = { a = \"b\"; };"), "variable 'v' has a recipe that is neither", true},
        {"variables not a list", "variables = 5;", "is not a list of variables", true},
        {"remote port beyond 16 bits",
         one_variable("remote = { protocol = \"modbus/tcp\"; connection = \"plc\"; port = 99999999; };"),
         "variable 'v' remote section: port 99999999 is above 65535 (line 1 of '", true},
        {"remote port one past the last", one_variable("remote = { protocol = \"modbus/tcp\"; connection = \"plc\"; port = 65536; };"),
         "variable 'v' remote section: port 65536 is above 65535 (line 1 of '", true},
        {"remote port of another protocol", one_variable("remote = { protocol = \"x\"; connection = \"plc\"; port = 70000; };"),
         "variable 'v' remote section: port 70000 is above 65535", true},
        {"remote address of all bits",
         one_variable("remote = { protocol = \"modbus/tcp\"; connection = \"plc\"; address = 4294967295; };"),
         "variable 'v' remote section: address 4294967295 is outside 0..65535", true},
        {"remote address of all bits, 64-bit",
         one_variable("remote = { protocol = \"modbus/tcp\"; connection = \"plc\"; address = 4294967295L; };"),
         "variable 'v' remote section: address 4294967295 is outside 0..65535", true},
        {"remote address negative", one_variable("remote = { protocol = \"modbus/tcp\"; connection = \"plc\"; address = -2; };"),
         "variable 'v' remote section: address 4294967294 is outside 0..65535", true},
        {"remote address past the last", one_variable("remote = { protocol = \"modbus/tcp\"; connection = \"plc\"; address = 65536; };"),
         "variable 'v' remote section: address 65536 is outside 0..65535", true},
        {"remote u32 on the last register",
         "variables = ( { name = \"v\"; kind = \"u32\"; description = \"V\"; remote = { protocol = \"modbus/tcp\"; "
         "connection = \"plc\"; address = 65535; }; } );",
         "variable 'v' remote section: address 65535 with its 2 registers passes the last address, 65535", true},
        {"remote string run past the last register",
         one_variable("str_kind = \"cstring\"; max_length = 10; remote = { protocol = \"modbus/tcp\"; "
                      "connection = \"plc\"; address = 65532; };"),
         "variable 'v' remote section: address 65532 with its 6 registers passes the last address, 65535", true},
        {"remote area 7", one_variable("remote = { protocol = \"modbus/tcp\"; connection = \"plc\"; area = 7; };"),
         "variable 'v' remote section: area 7 is none of 0 (coils), 1 (discrete inputs), 3 (input registers), 4 "
         "(holding registers)",
         true},
        {"remote area 2", one_variable("remote = { protocol = \"modbus/tcp\"; connection = \"plc\"; area = 2; };"),
         "variable 'v' remote section: area 2 is none of", true},
        {"remote area -2", one_variable("remote = { protocol = \"modbus/tcp\"; connection = \"plc\"; area = -2; };"),
         "variable 'v' remote section: area -2 is none of", true},
        {"remote slave 256", one_variable("remote = { protocol = \"modbus/tcp\"; connection = \"plc\"; slave = 256; };"),
         "variable 'v' remote section: slave 256 is outside 0..255", true},
        {"remote port from a template",
         "templates = { plc = { protocol = \"modbus/tcp\"; connection = \"plc\"; port = 70000; }; };\n" +
             one_variable("remote = { template = \"plc\"; };"),
         "variable 'v' remote section: port 70000 is above 65535", true},
        {"two variables named a",
         "variables = ( { name = \"a\"; kind = \"u8\"; description = \"A\"; },\n"
         "{ name = \"a\"; kind = \"u16\"; description = \"A2\"; } );",
         "variable 'a' is defined twice (index 0 and index 1) (line 2 of '", true},
        {"a variable named as an element of a string run",
         "variables = ( { name = \"s\"; kind = \"u16\"; description = \"S\"; str_kind = \"cstring\"; max_length = 4; },\n"
         "\n{ name = \"s__2\"; kind = \"u16\"; description = \"X\"; } );",
         "variable 's__2' is defined twice (index 2 and index 3) (line 3 of '", true},
        {"a string run whose element is named as a variable before it",
         "variables = ( { name = \"s__1\"; kind = \"u16\"; description = \"X\"; },\n"
         "{ name = \"s\"; kind = \"u16\"; description = \"S\"; str_kind = \"cstring\"; max_length = 4; } );",
         "variable 's__1' is defined twice (index 0 and index 2) (line 2 of '", true},
    };
    // Backing is on, so every row can check that a failed load made neither the twin nor
    // plant.bin.
    for (const BadText& row : rows) {
        SCOPED_TRACE(row.name);
        TextLoad t(true);
        CaptureStderr();
        try {
            t.load(row.text);
            ADD_FAILURE() << "loaded";
        } catch (const std::runtime_error& e) {
            if (row.partial)
                EXPECT_NE(std::string(e.what()).find(row.message), std::string::npos) << e.what();
            else
                EXPECT_STREQ(e.what(), row.message);
        }
        GetCapturedStderr();
        // No twin is written by a failed load, and no backing file made.
        EXPECT_FALSE(krvtest::file_present(t.dir.file("plant.bcfg")));
        EXPECT_FALSE(krvtest::file_present(t.dir.file("plant.bin")));
    }
}

// The line of an error is counted in the file that holds the setting: an @include'd file is named itself.
TEST(ConfigTxtErrors, AnErrorInAnIncludedFileNamesThatFile)
{
    // Each case writes main_dec.cfg including part.cfg and checks the line and file in the
    // message.
    TempDir dir;
    const std::string part = dir.file("part.cfg");
    const std::string main = dir.file("main_dec.cfg");
    // The part's path is placed inside the quoted @include string, so it must hold no quote.
    ASSERT_EQ(part.find('"'), std::string::npos);
    const std::string include = "@include \"" + part + "\"\n";
    const struct {
        const char* name;
        std::string main;
        std::string part;
        std::string message;
    } cases[] = {
        {"variables in the included file", "# plant\n" + include + "\n",
         "variables = (\n  { name = \"a\"; kind = \"u16\"; description = \"A\"; },\n\n"
         "  { name = \"b\"; kind = \"u16\"; description = \"B\"; decimals = 12; }\n);\n",
         "variable 'b' has decimals 12 outside 0..9 (line 4 of '" + part + "')"},
        {"a name given twice, its second in the included file",
         "variables = (\n  { name = \"a\"; kind = \"u16\"; description = \"A\"; },\n" + include + ");\n",
         "\n{ name = \"a\"; kind = \"u8\"; description = \"A2\"; }\n",
         "variable 'a' is defined twice (index 0 and index 1) (line 2 of '" + part + "')"},
        {"templates included, the error in the main file", include + "variables = (\n\n"
         "  { name = \"v\"; kind = \"u16\"; description = \"V\"; remote = { template = \"plc\"; area = 7; }; }\n);\n",
         "templates = { plc = { protocol = \"modbus/tcp\"; connection = \"plc\"; }; };\n",
         "variable 'v' remote section: area 7 is none of 0 (coils), 1 (discrete inputs), 3 (input registers), 4 "
         "(holding registers) (line 4 of '" + main + "')"},
        {"variables not a list, in the included file", include, "\n\nvariables = 5;\n",
         "'variables' of '" + main + "' is not a list of variables (line 3 of '" + part + "')"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        krvtest::write_file(main, c.main);
        krvtest::write_file(part, c.part);
        // A fresh store for each case, with backing off.
        DataStore ds;
        ds.backingStore(false);
        CaptureStdout();
        std::string what = "(loaded)";
        try {
            ds.loadConfig(main);
        } catch (const std::runtime_error& e) {
            what = e.what();
        }
        GetCapturedStdout();
        EXPECT_EQ(what, c.message);
    }
}

TEST(ConfigTxtErrors, LibconfigExceptionsPassUnchanged)
{
    {
        TextLoad t;
        // A missing file raises libconfig's I/O exception unchanged.
        EXPECT_THROW(t.ds->loadConfig(t.dir.file("missing.cfg")), libconfig::FileIOException);
    }
    {
        TextLoad t;
        try {
            t.load("variables = ( { name = \"v\"; \n kind = ; } );");
            ADD_FAILURE();
        } catch (const libconfig::ParseException& e) {
            EXPECT_EQ(e.getLine(), 2);
        }
    }
    {
        TextLoad t;
        // A file with templates and no variables raises not-found for variables.
        EXPECT_THROW(t.load("templates = { };"), libconfig::SettingNotFoundException);
    }
    {
        TextLoad t;
        EXPECT_THROW(t.load(one_variable("notes = 5;")), libconfig::SettingTypeException);
    }
    {
        TextLoad t;
        // A string where decimals must be a number is a type error, not a conversion.
        EXPECT_THROW(t.load(one_variable("decimals = \"2\";")), libconfig::SettingTypeException);
    }
    {
        TextLoad t;
        // A choices name absent from the templates raises not-found.
        EXPECT_THROW(t.load(std::string(TEMPLATES) + one_variable("choices = \"nothing\";")),
                     libconfig::SettingNotFoundException);
    }
}

// The exceptions of libconfig++ name the setting by its path: the reader raises them with the path
// libconfig++ itself gives ("variables.[1].recipe.[0]").
TEST(ConfigTxtErrors, LibconfigExceptionsNameTheSetting)
{
    // Variable a is valid, so variable b, at element 1, shows its index in the paths.
    const std::string good = "{ name = \"a\"; kind = \"u16\"; description = \"A\"; }";
    const std::string variableB = "{ name = \"b\"; kind = \"u16\"; description = \"B\"; ";
    struct Row {
        std::string text;
        bool notFound; // else a type exception
        const char* path;
    };
    // Paths run into list elements by index, e.g. variables.[0].choices.[1].[1] for the text slot
    // of the second pair. A templates list is a type error on "templates", and a template key's
    // error names the template's own path, templates.p.connection.
    const Row rows[] = {
        {one_variable("notes = 5;"), false, "variables.[0].notes"},
        {"variables = ( " + good + ", " + variableB + "decimals = \"2\"; } );", false, "variables.[1].decimals"},
        {"variables = ( " + good + ", " + variableB + "recipe = ( \"r\", 5 ); } );", false, "variables.[1].recipe.[1]"},
        {"variables = ( " + good + ", " + variableB + "trace = 1; } );", false, "variables.[1].trace"},
        {one_variable("str_kind = 3;"), false, "variables.[0].str_kind"},
        {std::string(TEMPLATES) + one_variable("remote = { template = \"plc1\"; slave = \"x\"; };"), false,
         "variables.[0].remote.slave"},
        {"templates = { p = { protocol = \"modbus/tcp\"; connection = 5; }; };\n" +
             one_variable("remote = { template = \"p\"; };"),
         false, "templates.p.connection"},
        {one_variable("choices = ( (0, \"Off\"), (1, 2) );"), false, "variables.[0].choices.[1].[1]"},
        {"templates = ( 1 );\n" + one_variable("choices = \"onoff\";"), false, "templates"},
        {std::string(TEMPLATES) + one_variable("choices = \"nothing\";"), true, "templates.nothing"},
        // libconfig++ names a missing member of the root so.
        {"templates = { };", true, ".variables"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        TextLoad t;
        CaptureStderr();
        try {
            t.load(row.text);
            ADD_FAILURE() << "loaded";
        } catch (const libconfig::SettingNotFoundException& e) {
            EXPECT_TRUE(row.notFound);
            EXPECT_STREQ(e.getPath(), row.path);
            // what() of libconfig++'s exceptions is the exception class's name.
            EXPECT_STREQ(e.what(), "SettingNotFoundException");
        } catch (const libconfig::SettingTypeException& e) {
            EXPECT_FALSE(row.notFound);
            EXPECT_STREQ(e.getPath(), row.path);
            EXPECT_STREQ(e.what(), "SettingTypeException");
        }
        GetCapturedStderr();
    }
    // A syntax error names the file, its line and libconfig's own text.
    TextLoad t;
    try {
        // The '@' on the third line is the syntax error.
        t.load("variables = (\n { name = \"v\"; }\n @ );");
        ADD_FAILURE() << "loaded";
    } catch (const libconfig::ParseException& e) {
        EXPECT_STREQ(e.getFile(), t.cfg.c_str());
        EXPECT_EQ(e.getLine(), 3);
        EXPECT_STREQ(e.getError(), "syntax error");
        EXPECT_STREQ(e.what(), "ParseException");
    }
}

// libconfig++ writes a setting's path with a stream, whose numbers follow the global locale (an
// application may set one with digit grouping): the reader's own messages name a setting the same way.
TEST(ConfigTxtErrors, SettingPathsFollowTheGlobalLocaleAsLibconfigsDo)
{
    // GlobalLocale installs a locale with digit grouping; the test is skipped when it is
    // unavailable.
    krvtest::GlobalLocale german;
    if (!german.active())
        GTEST_SKIP() << german.unavailable();
    std::ostringstream grouped;
    grouped << 1000;
    // Without grouping the test would prove nothing, so it stops here.
    ASSERT_NE(grouped.str(), "1000") << "the locale groups no digits";

    struct Row {
        const char* name;
        std::string member;
        const char* at; // the member's setting in the last variable
        bool runtime;   // the reader's own error, else libconfig++'s type exception
    };
    const Row rows[] = {
        {"reader's error", "remote = { protocol = \"modbus/tcp\"; connection = \"plc\"; port = 5000000000L; };",
         "remote", true},
        {"libconfig's exception", "notes = 5;", "notes", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string text = "variables = (\n";
        // 1000 filler variables make the last one element 1000, an index the locale prints with a
        // separator.
        for (int i = 0; i < 1000; ++i)
            text += "{ name = \"v" + std::to_string(i) + "\"; kind = \"u16\"; description = \"V\"; },\n";
        text += "{ name = \"last\"; kind = \"u16\"; description = \"L\"; " + row.member + " }\n);\n";
        TextLoad t;
        krvtest::write_file(t.cfg, text);
        // The path and line libconfig++ itself gives the setting, in this locale.
        libconfig::Config cfg;
        cfg.readFile(t.cfg.c_str());
        // libconfig++'s own path for the setting is the reference the reader's messages must
        // match.
        libconfig::Setting& member = cfg.getRoot()["variables"][1000][row.at];
        // For the reader's own error the setting named is port inside remote.
        const libconfig::Setting& named = row.runtime ? member["port"] : member;
        const std::string path = named.getPath();
        ASSERT_NE(path.find("[" + grouped.str() + "]"), std::string::npos) << path;
        CaptureStderr();
        try {
            t.ds->loadConfig(t.cfg);
            ADD_FAILURE() << "loaded";
        } catch (const libconfig::SettingTypeException& e) {
            EXPECT_FALSE(row.runtime);
            EXPECT_EQ(e.getPath(), path);
        } catch (const std::runtime_error& e) {
            EXPECT_TRUE(row.runtime);
            // The reader's message gives the path as libconfig++ prints it and the line libconfig
            // records for the setting.
            EXPECT_EQ(std::string(e.what()), "variable 'last' remote section: setting '" + path + "' (line " +
                                                 std::to_string(named.getSourceLine()) +
                                                 "): 5000000000 does not fit 32 bits");
        }
        GetCapturedStderr();
    }
}

TEST(ConfigTxtErrors, WhatWasAddedBeforeTheFailureStays)
{
    // b lacks kind and description and fails after a was added; a stays, but no storage was made.
    TextLoad t;
    EXPECT_THROW(t.load("variables = ( { name = \"a\"; kind = \"u8\"; description = \"A\"; }, { name = \"b\"; } );"),
                 std::runtime_error);
    EXPECT_TRUE(t.ds->hasVariable("a"));
    EXPECT_EQ(t.ds->data, nullptr);
}

// ---- writing, read back by libconfig itself

const char* const RICH = R"(
variables = (
  { name = "u"; kind = "u32"; description = "U"; default = 4294967295; mask = 0xFFFFFFFF; access = 2;
    refresh = 5; refresh_visible = 3; notes = "n"; recipe = ("r1", "r2"); decimals = 2; mode = "r";
    remote = { protocol = "modbus/tcp"; connection = "plc"; port = 502; node = 1; slave = 2; area = 4;
               address = 40000; };
    unit = { kind = "linear"; scale = 0.5; offset = 1.0; }; minReference = "f"; },
  { name = "f"; kind = "f"; description = "F"; default = 2.5; min = -1.5; max = 1000.0; unit = "mm";
    transform = "none"; },
  { name = "t"; kind = "u8"; description = "T"; str_kind = "zstring"; max_length = 3; trace = true;
    choices = ( (1, "a") ); },
  { name = "s"; kind = "s"; description = "S"; default = "quote \" and \\ end"; }
);
)";

// RICH is loaded, f's bit, shift and log are set on its descriptor, and the saved file is read
// back by libconfig++ to check each variable's keys, their order and their types.
TEST(ConfigTxtWrite, KeyOrderTypesAndHexForms)
{
    TextLoad t;
    CaptureStderr();
    t.load(RICH);
    GetCapturedStderr();
    DataStore& ds = *t.ds;
    // Set after the load because the reader ignores these keys; the writer still writes them.
    ds.getDescription("f").bit = 4;
    ds.getDescription("f").shift = -3;
    ds.getDescription("f").do_log = true;
    const std::string out = t.dir.file("out.cfg");
    ds._saveConfigTxt(out);
    // Written to the path as given, and no twin beside it.
    EXPECT_FALSE(krvtest::file_present(t.dir.file("out.bcfg")));

    libconfig::Config cfg;
    cfg.readFile(out.c_str());
    const libconfig::Setting& vars = cfg.getRoot()["variables"];
    using T = libconfig::Setting::Type;
    struct Expected {
        const char* key;
        T type;
    };
    // Descriptor order after detection: local f, t (run of 2), s, then remote u.
    const std::vector<std::vector<Expected>> expected = {
        {{"name", T::TypeString}, {"kind", T::TypeString}, {"description", T::TypeString}, {"default", T::TypeFloat},
         {"min", T::TypeFloat}, {"max", T::TypeFloat}, {"transform", T::TypeString}, {"mode", T::TypeString},
         {"decimals", T::TypeInt}, {"bit", T::TypeInt}, {"shift", T::TypeInt}, {"access", T::TypeInt},
         {"log", T::TypeBoolean}, {"unit", T::TypeString}},
        {{"name", T::TypeString}, {"kind", T::TypeString}, {"description", T::TypeString}, {"mode", T::TypeString},
         {"decimals", T::TypeInt}, {"access", T::TypeInt}, {"str_kind", T::TypeString}, {"max_length", T::TypeInt}},
        {{"name", T::TypeString}, {"kind", T::TypeString}, {"description", T::TypeString}, {"default", T::TypeString},
         {"mode", T::TypeString}, {"decimals", T::TypeInt}, {"access", T::TypeInt}},
        {{"name", T::TypeString}, {"kind", T::TypeString}, {"description", T::TypeString}, {"default", T::TypeInt},
         {"minReference", T::TypeString}, {"remote", T::TypeGroup}, {"mode", T::TypeString}, {"decimals", T::TypeInt},
         {"mask", T::TypeInt}, {"access", T::TypeInt}, {"refresh", T::TypeInt}, {"refresh_visible", T::TypeInt},
         {"notes", T::TypeString}, {"recipe", T::TypeList}, {"unit", T::TypeGroup}},
    };
    ASSERT_EQ(vars.getLength(), static_cast<int>(expected.size()));
    for (size_t v = 0; v < expected.size(); ++v) {
        const libconfig::Setting& g = vars[static_cast<int>(v)];
        SCOPED_TRACE(g["name"].c_str());
        // The key count must match exactly, so the writer adds no other keys.
        ASSERT_EQ(g.getLength(), static_cast<int>(expected[v].size()));
        for (size_t k = 0; k < expected[v].size(); ++k) {
            EXPECT_STREQ(g[static_cast<int>(k)].getName(), expected[v][k].key);
            EXPECT_EQ(g[static_cast<int>(k)].getType(), expected[v][k].type) << expected[v][k].key;
        }
    }
    const libconfig::Setting& u = vars[3];
    EXPECT_EQ(u["mask"].getFormat(), libconfig::Setting::FormatHex);
    // u's default 4294967295 is written as an int, which libconfig++ reads as -1.
    EXPECT_EQ(static_cast<int>(u["default"]), -1);
    EXPECT_EQ(static_cast<int>(u["remote"]["address"]), 40000);
    // The remote keys are written in this order.
    const char* remoteKeys[] = {"protocol", "connection", "port", "node", "slave", "area", "address"};
    for (int k = 0; k < 7; ++k)
        EXPECT_STREQ(u["remote"][k].getName(), remoteKeys[k]);
    EXPECT_STREQ(u["mode"].c_str(), "R");
    EXPECT_EQ(static_cast<double>(u["unit"]["scale"]), 0.5);
    EXPECT_EQ(static_cast<double>(vars[0]["default"]), 2.5);
    EXPECT_STREQ(vars[2]["default"].c_str(), "quote \" and \\ end");

    // The hexadecimal form as written.
    const std::string text = krvtest::read_file(out);
    // The mask is written in hexadecimal in the file text.
    EXPECT_NE(text.find("mask = 0xFFFFFFFF;"), std::string::npos);
}

TEST(ConfigTxtWrite, RoundTripKeepsWhatTheFormatHolds)
{
    TextLoad t;
    CaptureStderr();
    t.load(RICH);
    const std::string out = t.dir.file("copy.cfg");
    t.ds->_saveConfigTxt(out);
    // A second folder, so the copy loads into a store of its own.
    TextLoad again;
    again.ds->loadConfig(out);
    GetCapturedStderr();
    for (const VariableDescr& a : t.ds->getDescriptions()) {
        SCOPED_TRACE(a.name);
        const VariableDescr& b = again.ds->getDescription(a.name);
        EXPECT_EQ(a.index, b.index);
        EXPECT_EQ(a.kind, b.kind);
        EXPECT_EQ(a.description, b.description);
        EXPECT_EQ(a.hasDefault, b.hasDefault);
        if (a.kind == PLC_STRING)
            EXPECT_EQ(a.defaultValue.getStr(), b.defaultValue.getStr());
        else
            EXPECT_EQ(a.defaultValue, b.defaultValue);
        EXPECT_EQ(a.min, b.min);
        EXPECT_EQ(a.max, b.max);
        EXPECT_EQ(a.mode, b.mode);
        EXPECT_EQ(a.decimals, b.decimals);
        EXPECT_EQ(a.mask, b.mask);
        EXPECT_EQ(a.access, b.access);
        EXPECT_EQ(a.refresh, b.refresh);
        EXPECT_EQ(a.refresh_visible, b.refresh_visible);
        EXPECT_EQ(a.notes, b.notes);
        EXPECT_EQ(a.recipes, b.recipes);
        EXPECT_EQ(a.remote.repr(), b.remote.repr());
        EXPECT_EQ(a.unit(), b.unit());
        EXPECT_EQ(a.linearUnitScale(), b.linearUnitScale());
        EXPECT_EQ(a.minReference, b.minReference);
        EXPECT_EQ(a.strKind, b.strKind);
        EXPECT_EQ(a.maxLength, b.maxLength);
        // Only the sign of headReference is compared, i.e. whether each variable is an element of
        // a run.
        EXPECT_EQ(a.headReference >= 0, b.headReference >= 0);
        // Not written: choices and trace flags are lost.
        EXPECT_TRUE(b.choices.empty());
        EXPECT_FALSE(b.trace());
    }
    // The u32 default of all bits and the address 40000 come back intact.
    EXPECT_EQ(again.ds->getDescription("u").defaultValue.getU32(), 4294967295u);
    EXPECT_EQ(again.ds->getDescription("u").remote.address(), 40000u);
}

TEST(ConfigTxtWrite, LocalAndUnknownKindVariables)
{
    // The store is built with addVariable, not from a file, so the writer meets an unknown kind
    // and a protocol other than Modbus/TCP.
    TempDir dir;
    DataStore ds;
    ds.backingStore(false);
    VariableDescr unknown(PLC_UNKNOWN);
    unknown.index = 0;
    unknown.name = "str";
    unknown.description = "from a table";
    unknown.hasDefault = true;
    // With the undefined mode, config_mode_text has no text, so no mode key is written.
    unknown.mode = VARIABLE_MODE_UNDEFINED;
    ds.addVariable(unknown);
    VariableDescr plainRemote(PLC_U16);
    plainRemote.index = 1;
    plainRemote.name = "other";
    plainRemote.remote = VariableRemoteInfo("profinet", "plc", 1, 2, 3, 4, 5);
    ds.addVariable(plainRemote);
    const std::string out = dir.file("t.cfg");
    ds._saveConfigTxt(out);
    libconfig::Config cfg;
    cfg.readFile(out.c_str());
    const libconfig::Setting& v0 = cfg.getRoot()["variables"][0];
    // The kind, and the default of the unknown kind, are both written as "UNKNOWN".
    EXPECT_STREQ(v0["kind"].c_str(), "UNKNOWN");
    EXPECT_STREQ(v0["default"].c_str(), "UNKNOWN");
    EXPECT_FALSE(v0.exists("mode"));
    // Only Modbus/TCP addresses are written.
    EXPECT_FALSE(cfg.getRoot()["variables"][1].exists("remote"));
}

TEST(ConfigTxtWrite, UnwritableFileRaisesLibconfigsException)
{
    TempDir dir;
    DataStore ds;
    CaptureStderr();
    // The missing folders make the write fail: libconfig's I/O exception and an error line on
    // stderr naming the path.
    EXPECT_THROW(ds._saveConfigTxt(dir.file("no/such/folder/x.cfg")), libconfig::FileIOException);
    EXPECT_NE(GetCapturedStderr().find("ERROR: can't write configuration '" + dir.file("no/such/folder/x.cfg") + "': "),
              std::string::npos);
}

// A process killed again and again in the middle of saving its configuration (the moment its file is short or
// its temporary file exists): libconfig reads the text file after every kill, and the next save removes the
// temporary files the killed saves left.
TEST(ConfigTxtWrite, KilledSavesLeaveAFileLibconfigReads)
{
    // 1000 remote variables with long descriptions make the file large, so one save takes long
    // enough to be caught halfway.
    TempDir dir;
    const std::string cfg = dir.file("plant.cfg");
    DataStore ds;
    for (int i = 0; i < 1000; ++i) {
        VariableDescr vd(PLC_I32);
        vd.index = i;
        vd.name = "variable_" + std::to_string(i);
        vd.description = "a variable with a description long enough to make the file large";
        vd.remote = VariableRemoteInfo("modbus/tcp", "10.0.0.5", 502, -1, 1, 4, static_cast<uint32_t>(2 * i));
        ds.addVariable(vd);
    }
    ds._saveConfigTxt(cfg);
    // The size of a complete file, against which a short file is detected.
    const off_t whole = static_cast<off_t>(krvtest::read_file(cfg).size());
    // True while a save is underway: the file cannot be stat'ed, its size differs from the whole,
    // or the folder holds a dot-named temporary file.
    auto mid_save = [&] {
        struct stat st;
        if (::stat(cfg.c_str(), &st) != 0 || st.st_size != whole)
            return true;
        for (const std::string& name : krvtest::folder_entries(dir.path()))
            if (name[0] == '.')
                return true;
        return false;
    };
    // Rounds go on (bounded) until five kills came in the middle of a save: how many of ten do depends on how the
    // machine shares out its cores.
    int midSave = 0;
    const auto bound = std::chrono::steady_clock::now() + krvtest::WAIT_BOUND;
    // At least ten rounds, then more until five kills came mid-save or WAIT_BOUND runs out.
    for (int round = 0; round < 10 || (midSave < 5 && std::chrono::steady_clock::now() < bound); ++round) {
        // Flushes stdio buffers before fork so that the child does not write the parent's buffered
        // output a second time.
        std::fflush(nullptr);
        const pid_t saver = fork();
        ASSERT_GE(saver, 0);
        // The child saves without end until it is killed.
        if (saver == 0)
            for (;;)
                ds._saveConfigTxt(cfg);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        bool caught = false;
        // Spins for up to 3 s waiting for a moment inside a save.
        while (!(caught = mid_save()) && std::chrono::steady_clock::now() < deadline)
            ;
        // SIGKILL cannot be handled, so the child gets no chance to clean up; waitpid reaps it
        // before the file is read.
        kill(saver, SIGKILL);
        waitpid(saver, nullptr, 0);
        midSave += caught ? 1 : 0;
        libconfig::Config parsed;
        // After every kill the file parses and holds all 1000 variables.
        ASSERT_NO_THROW(parsed.readFile(cfg.c_str())) << "round " << round;
        EXPECT_EQ(parsed.getRoot()["variables"].getLength(), 1000) << "round " << round;
    }
    EXPECT_GE(midSave, 5);
    // A save in the parent process removes any temporary files the killed saves left, so only
    // plant.cfg remains.
    ds._saveConfigTxt(cfg);
    EXPECT_EQ(krvtest::folder_entries(dir.path()), (std::vector<std::string>{"plant.cfg"}));
}

// python3-libconf as an independent reader of the written file.
TEST(ConfigTxtWrite, PythonLibconfReadsTheFile)
{
    // An empty path means no python3 with libconf was found.
    const std::string python = krvtest::python_with_module("libconf");
    if (python.empty())
        GTEST_SKIP() << "python3 with libconf not available";
    TextLoad t;
    CaptureStderr();
    t.load(RICH);
    GetCapturedStderr();
    const std::string out = t.dir.file("out.cfg");
    t.ds->_saveConfigTxt(out);
    // Prints each variable's name and keys, then selected values of u, f and s.
    const char* script = R"(
import io, sys, libconf
with io.open(sys.argv[1], encoding='utf-8') as f:
    cfg = libconf.load(f)
for v in cfg['variables']:
    print(v['name'], ','.join(v.keys()))
u = cfg['variables'][3]
print('default', u['default'], 'mask', u['mask'], 'address', u['remote']['address'], 'scale', repr(u['unit']['scale']))
print('fdefault', repr(cfg['variables'][0]['default']), 'recipes', '/'.join(u['recipe']))
print('sdefault', cfg['variables'][2]['default'])
)";
    std::string output;
    ASSERT_EQ(krvtest::run_python(python, script, {out}, output), 0) << output;
    // f has no bit, shift or log here because this store keeps their defaults, unlike
    // KeyOrderTypesAndHexForms. u's default reads as -1 and its mask as 4294967295.
    EXPECT_EQ(output,
              "f name,kind,description,default,min,max,transform,mode,decimals,access,unit\n"
              "t name,kind,description,mode,decimals,access,str_kind,max_length\n"
              "s name,kind,description,default,mode,decimals,access\n"
              "u name,kind,description,default,minReference,remote,mode,decimals,mask,access,refresh,refresh_visible,"
              "notes,recipe,unit\n"
              "default -1 mask 4294967295 address 40000 scale 0.5\n"
              "fdefault 2.5 recipes r1/r2\n"
              "sdefault quote \" and \\ end\n");
}

} // namespace
