// tablecompile run as a process: its command line, the table format and the configuration it writes,
// read back by libconfig and msgpack-c themselves and then by the engine.

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>
#include <libconfig.h++>
#include <msgpack.hpp>

#include "config_files.h"
#include "engine.h"
#include "plc_server.h"
#include "tool_process.h"
#include "wait_until.h"

using krvtest::ProcessResult;
using krvtest::TempDir;

namespace {

// Runs the tablecompile binary in a fresh temporary folder for each test, feeding it tab-separated
// tables and command lines, then checking its exit status, its exact stderr text and which files
// it leaves behind. The fixture writes table.tsv, appends the two file names after any options,
// and on success parses out.cfg with libconfig so tests can look variables up by name. Binary
// twins (.bcfg) are checked by unpacking their msgpack objects in sequence: version, descriptions,
// blocks, checksum. The last tests load the output into KRV::DataStore and, against a PlcServer,
// poll remote values on a background thread that must be stopped and joined.
const std::string TOOL = std::string(KRV_TOOLS_DIR) + "/tablecompile";
// Folder of fixture tables; only tc_plant.tsv is read from it, by PlantTableLoadsInTheEngine.
const std::string DATA = std::string(KRV_SOURCE_DIR) + "/tests/data/tools";

// Runs of white space as one blank: the option library wraps long help texts.
std::string squeezed(const std::string& text)
{
    // Example: "a \n\tb" becomes "a b". Leading blanks are never emitted because out is still
    // empty, and a trailing run leaves one trailing blank. Only space, newline and tab count as
    // blanks, so a '\r' is kept as it is.
    std::string out;
    for (const char c : text) {
        const bool blank = c == ' ' || c == '\n' || c == '\t';
        if (!blank)
            out += c;
        else if (!out.empty() && out.back() != ' ')
            out += ' ';
    }
    return out;
}

// Each test gets its own TempDir, so file names never clash between tests. cfg starts empty and is
// replaced by every compileOk; var, text, integer and has dereference it, so they may only be used
// after a compileOk.
class TableCompileTest : public ::testing::Test {
protected:
    TempDir dir;
    std::unique_ptr<libconfig::Config> cfg;

    // Tests pass bare names such as table.tsv and then find the outputs under dir, so dir.path()
    // is where those relative names resolve.
    ProcessResult tool(const std::vector<std::string>& args) { return krvtest::run_process(TOOL, args, dir.path()); }

    // Writes the table and compiles it to out.cfg (gone before); the options go before the two file names.
    ProcessResult compile(const std::string& table, std::vector<std::string> options = {})
    {
        // Both outputs are deleted first, so expectFailure's check that neither file exists proves
        // this run wrote nothing rather than seeing stale files from an earlier compile in the
        // same test. std::remove simply fails when the file is absent.
        std::remove(dir.file("out.cfg").c_str());
        std::remove(dir.file("out.bcfg").c_str());
        krvtest::write_file(dir.file("table.tsv"), table);
        // The input and output names always come last, after the options, as two positional
        // arguments.
        options.push_back("table.tsv");
        options.push_back("out.cfg");
        return tool(options);
    }

    // Compiles a table that must succeed and reads the text configuration with libconfig.
    void compileOk(const std::string& table, std::vector<std::string> options = {})
    {
        const ProcessResult r = compile(table, options);
        // An ASSERT failure inside this void helper returns only from the helper, and cfg then
        // keeps whatever the previous parse left.
        ASSERT_TRUE(r.exited) << r.err;
        ASSERT_EQ(0, r.status) << r.err;
        cfg.reset(new libconfig::Config());
        // readFile throws a libconfig exception if the file is missing or unparsable, and gtest
        // reports that as a failure of the test.
        cfg->readFile(dir.file("out.cfg").c_str());
    }

    const libconfig::Setting& variables() const { return cfg->lookup("variables"); }

    // Linear search over the variables list. Entries without a name key are skipped and the first
    // match wins. An unknown name throws, which gtest reports as a test failure.
    const libconfig::Setting& var(const std::string& name) const
    {
        const libconfig::Setting& vars = variables();
        for (int i = 0; i < vars.getLength(); ++i)
            if (vars[i].exists("name") && std::string(vars[i]["name"].c_str()) == name)
                return vars[i];
        throw std::runtime_error("no variable '" + name + "' in out.cfg");
    }

    // var(name)[key] throws when the key is absent, so tests call has() first wherever the key is
    // optional.
    std::string text(const std::string& name, const char* key) const { return var(name)[key].c_str(); }
    int integer(const std::string& name, const char* key) const { return var(name)[key]; }
    bool has(const std::string& name, const char* key) const { return var(name).exists(key); }

    // An empty errPart always matches, because find("") returns 0. Callers pass it when they
    // compare the whole stderr text separately afterwards. Status 1 and the absence of UNHANDLED
    // together show that the tool reported the error itself instead of dying on an uncaught
    // exception.
    void expectFailure(const ProcessResult& r, const std::string& errPart)
    {
        ASSERT_TRUE(r.exited) << r.err;
        EXPECT_EQ(1, r.status);
        EXPECT_NE(std::string::npos, r.err.find(errPart)) << r.err;
        EXPECT_EQ(std::string::npos, r.err.find("UNHANDLED")) << r.err;
        EXPECT_FALSE(krvtest::file_present(dir.file("out.cfg")));
        EXPECT_FALSE(krvtest::file_present(dir.file("out.bcfg")));
    }
};

// ---- command line ----

TEST_F(TableCompileTest, HelpListsEveryOptionWithItsDefault)
{
    // The third command line gives both -h and -V, which shows that help takes precedence over the
    // version.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"-h"}, {"--help"}, {"-h", "-V"}}) {
        const ProcessResult r = tool(args);
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(0, r.status);
        const std::string help = squeezed(r.out);
        // The help text must begin with "Usage:" at offset 0, with nothing printed before it.
        EXPECT_EQ(0u, help.find("Usage:")) << help;
        // Each part is searched in the squeezed text, so the option library's line wrapping and
        // indentation do not matter; the defaults shown here are the ones DefaultFileNames and
        // RemoteOptionsAndTheCoilAreaOfBooleans rely on.
        for (const char* part :
             {"-h [ --help ] Display this help message", "-i [ --input-file ] arg (=Parameter.TSV) Input file",
              "-o [ --output-file ] arg (=output.cfg) Output file (.cfg)",
              "-p [ --remote-protocol ] arg (=modbus/tcp) Remote protocol",
              "-C [ --remote-ip ] arg (=192.168.0.10) Remote IP (connection)",
              "-P [ --remote-port ] arg (=502) Remote port", "-N [ --remote-node ] arg (=0) Remote node",
              "-S [ --remote-slave ] arg (=255) Remote slave",
              "-A [ --remote-area ] arg (=4) Remote area (0:coils, 1:discrete inputs, 3:input registers, "
              "4:holding registers)",
              "-v [ --verbose ] [=arg(=1)] (=0) Verbose", "-V [ --version ] Display the version number"})
            EXPECT_NE(std::string::npos, help.find(part)) << part << "\n" << r.out;
        // Checked in the raw output, so no version line at all may appear when -h is given.
        EXPECT_EQ(std::string::npos, r.out.find("version 0.9")) << "help wins over version";
    }
}

TEST_F(TableCompileTest, VersionLine)
{
    for (const char* option : {"-V", "--version"}) {
        const ProcessResult r = tool({option});
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(0, r.status);
        // text_lines is checked for emptiness first, so that indexing [0] cannot run past the end.
        ASSERT_FALSE(krvtest::text_lines(r.out).empty());
        EXPECT_EQ("tablecompile version 0.9", krvtest::text_lines(r.out)[0]);
    }
}

TEST_F(TableCompileTest, RejectedCommandLinesEndWithStatusOne)
{
    // A valid table exists, so each refusal below comes from the command line and not from the
    // input file.
    krvtest::write_file(dir.file("table.tsv"), "name\ttype\nx\tINT\n");
    // The cases are an unknown option, a non-numeric port, a fractional slave, a third positional
    // name, a positional name after -i, and -o without a value. args[0] labels each failure
    // message.
    const std::vector<std::vector<std::string>> cases = {
        {"--bogus"},
        {"-P", "abc", "table.tsv"},
        {"--remote-slave=1.5", "table.tsv"},
        {"table.tsv", "out.cfg", "third"},
        {"-i", "table.tsv", "second.tsv"},
        {"table.tsv", "-o"},
    };
    for (const std::vector<std::string>& args : cases) {
        const ProcessResult r = tool(args);
        ASSERT_TRUE(r.exited) << args[0];
        EXPECT_EQ(1, r.status) << args[0];
        EXPECT_EQ(0u, r.err.find("ERROR: ")) << r.err;
        EXPECT_EQ(std::string::npos, r.err.find("UNHANDLED")) << r.err;
        EXPECT_FALSE(krvtest::file_present(dir.file("out.cfg")));
    }
}

TEST_F(TableCompileTest, InputThatCannotBeOpened)
{
    const ProcessResult r = tool({"missing.tsv", "out.cfg"});
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(1, r.status);
    // The comparison is exact, so it pins down the double blank after "file" and the system's text
    // for ENOENT.
    EXPECT_EQ("ERROR: can't open file  'missing.tsv' : No such file or directory\n", r.err);
    EXPECT_FALSE(krvtest::file_present(dir.file("out.cfg")));
}

TEST_F(TableCompileTest, DefaultFileNames)
{
    // With no arguments, the defaults shown in the help apply: Parameter.TSV is read and
    // output.cfg is written, with output.bcfg next to it.
    krvtest::write_file(dir.file("Parameter.TSV"), "name\ttype\nx\tINT\n");
    const ProcessResult r = tool({});
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_TRUE(krvtest::file_present(dir.file("output.cfg")));
    EXPECT_TRUE(krvtest::file_present(dir.file("output.bcfg")));
}

TEST_F(TableCompileTest, InputAndOutputOptions)
{
    krvtest::write_file(dir.file("in.tsv"), "name\ttype\nx\tINT\n");
    // Short options, long options with a separate or an '=' value, and plain positionals must all
    // work. Each output name ending in .cfg gets a twin whose name ends in .bcfg.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-i", "in.tsv", "-o", "a.cfg"}, {"--input-file", "in.tsv", "--output-file=b.cfg"},
          {"in.tsv", "c.cfg"}}) {
        const ProcessResult r = tool(args);
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(0, r.status) << r.err;
    }
    for (const char* out : {"a.cfg", "a.bcfg", "b.cfg", "b.bcfg", "c.cfg", "c.bcfg"})
        EXPECT_TRUE(krvtest::file_present(dir.file(out))) << out;
}

// options is the command line for one compile; the other fields are the remote settings expected
// in out.cfg, with area applying only to the non-boolean row.
struct RemoteCase {
    std::vector<std::string> options;
    std::string connection;
    int port, node, slave, area;
};

TEST_F(TableCompileTest, RemoteOptionsAndTheCoilAreaOfBooleans)
{
    // The first case passes no options and expects the defaults listed in the help.
    const std::vector<RemoteCase> cases = {
        {{}, "192.168.0.10", 502, 0, 255, 4},
        {{"-C", "10.1.2.3", "-P", "1502", "-N", "3", "-S", "7", "-A", "3"}, "10.1.2.3", 1502, 3, 7, 3},
        {{"--remote-ip", "plc2.local", "--remote-port", "503", "--remote-node", "1", "--remote-slave", "2",
          "--remote-area", "1"},
         "plc2.local", 503, 1, 2, 1},
    };
    for (const RemoteCase& c : cases) {
        // Both rows have addresses, so both get a remote group. The BOOL row always gets area 0
        // (coils) whatever -A says, while the INT row gets the -A value.
        compileOk("name\ttype\taddress\nlevel\tINT\t10\nstart\tBOOL\t2\n", c.options);
        for (const char* name : {"level", "start"}) {
            SCOPED_TRACE(std::string(name) + " with " + c.connection);
            ASSERT_TRUE(has(name, "remote"));
            const libconfig::Setting& remote = var(name)["remote"];
            EXPECT_EQ("modbus/tcp", std::string(remote["protocol"].c_str()));
            EXPECT_EQ(c.connection, std::string(remote["connection"].c_str()));
            EXPECT_EQ(c.port, int(remote["port"]));
            EXPECT_EQ(c.node, int(remote["node"]));
            EXPECT_EQ(c.slave, int(remote["slave"]));
        }
        EXPECT_EQ(c.area, int(var("level")["remote"]["area"]));
        EXPECT_EQ(0, int(var("start")["remote"]["area"]));
        EXPECT_EQ(10, int(var("level")["remote"]["address"]));
        EXPECT_EQ(2, int(var("start")["remote"]["address"]));
    }
}

// Only a Modbus/TCP address is written to the text file; the twin keeps any protocol.
TEST_F(TableCompileTest, ProtocolOptionReachesTheTwin)
{
    // Although the row has an address, a protocol other than modbus/tcp leaves the text file
    // without a remote group.
    compileOk("name\ttype\taddress\nlevel\tINT\t10\n", {"-p", "modbus/rtu"});
    EXPECT_FALSE(has("level", "remote"));
    const std::string twin = krvtest::read_file(dir.file("out.bcfg"));
    // offset advances across successive unpack calls; the first object (the version) is unpacked
    // and discarded only to reach the descriptions.
    std::size_t offset = 0;
    msgpack::unpack(twin.data(), twin.size(), offset);
    const msgpack::object_handle descrs = msgpack::unpack(twin.data(), twin.size(), offset);
    // Index 22 of the first description is an 8-element remote array, in which this test reads
    // index 1 as the protocol, 2 as the connection and 7 as the address.
    const msgpack::object& remote = descrs.get().via.array.ptr[0].via.array.ptr[22];
    ASSERT_EQ(8u, remote.via.array.size);
    EXPECT_EQ("modbus/rtu", remote.via.array.ptr[1].as<std::string>());
    EXPECT_EQ("192.168.0.10", remote.via.array.ptr[2].as<std::string>());
    EXPECT_EQ(10u, remote.via.array.ptr[7].as<unsigned>());
}

TEST_F(TableCompileTest, VerboseLines)
{
    // One table is written and reused by every command line below.
    krvtest::write_file(dir.file("table.tsv"), "name\ttype\na\tINT\nb\tREAL\n");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"table.tsv", "out.cfg", "-v"}, {"--verbose", "-i", "table.tsv", "-o", "out.cfg"},
          {"-v2", "table.tsv", "out.cfg"}}) {
        const ProcessResult r = tool(args);
        ASSERT_TRUE(r.exited);
        ASSERT_EQ(0, r.status) << r.err;
        const std::vector<std::string> lines = krvtest::text_lines(r.out);
        const std::vector<std::string> expected = {"Input file: 'table.tsv'", "Output file: 'out.cfg'",
                                                   "Added 2 variables.", "DataStore config saved to 'out.cfg' (2 variables)"};
        // Subsequence match: the expected lines must appear in this order, but other lines may
        // come between them.
        size_t at = 0;
        for (const std::string& line : lines)
            if (at < expected.size() && line == expected[at])
                ++at;
        EXPECT_EQ(expected.size(), at) << r.out;
    }
    // Without -v, none of those progress lines are printed.
    const ProcessResult quiet = tool({"table.tsv", "out.cfg"});
    EXPECT_EQ(std::string::npos, quiet.out.find("Added")) << quiet.out;
    EXPECT_EQ(std::string::npos, quiet.out.find("Input file")) << quiet.out;
}

// ---- table format ----

TEST_F(TableCompileTest, TypeNames)
{
    // Each pair maps a table type name to the kind string written to out.cfg. BYTE shares u8 with
    // USINT, WORD shares u16 with UINT, and DWORD shares u32 with UDINT.
    const std::vector<std::pair<std::string, std::string>> types = {
        {"BOOL", "b"},  {"SINT", "i8"},   {"USINT", "u8"},  {"BYTE", "u8"},  {"INT", "i16"}, {"UINT", "u16"},
        {"WORD", "u16"}, {"DINT", "i32"}, {"UDINT", "u32"}, {"DWORD", "u32"}, {"REAL", "f"},  {"STRING", "s"},
    };
    std::string table = "name\ttype\n";
    for (const auto& t : types)
        table += "v_" + t.first + "\t" + t.first + "\n";
    compileOk(table);
    ASSERT_EQ(int(types.size()), variables().getLength());
    for (size_t i = 0; i < types.size(); ++i) {
        // Variables must come out in the order of the table, not sorted.
        EXPECT_EQ("v_" + types[i].first, std::string(variables()[int(i)]["name"].c_str())) << "table order";
        EXPECT_EQ(types[i].second, text("v_" + types[i].first, "kind"));
    }
}

TEST_F(TableCompileTest, UnknownOrMissingTypeWritesNothing)
{
    // The bad row has blanks around it and around its name. The LINE echo drops the row's outer
    // blanks but keeps the blank after "bad", while the reported name is trimmed to 'bad'. The
    // valid first row does not lead to a partial output file.
    ProcessResult r = compile("name\tdescription\ttype\nok\tfine\tINT\n  bad \tdesc\tLREAL  \n");
    expectFailure(r, "");
    EXPECT_EQ("ERROR: unknown type 'LREAL' in variable 'bad'\nLINE: bad \tdesc\tLREAL\n", r.err);

    // Without a type column, the type reads as empty and is refused like any other unknown name.
    r = compile("name\tdescription\nx\tno type column\n");
    expectFailure(r, "");
    EXPECT_EQ("ERROR: unknown type '' in variable 'x'\nLINE: x\tno type column\n", r.err);

    // Type names are case sensitive, so 'int' is refused, while 'int' is accepted as a variable
    // name.
    r = compile("name\ttype\nint\tint\n");
    expectFailure(r, "ERROR: unknown type 'int' in variable 'int'");
}

TEST_F(TableCompileTest, DefaultsOfAbsentColumns)
{
    // With only name and type given, the assertions below fix the defaults: description "--", mode
    // R/W, decimals 0, refresh -2 and refresh_visible 10, with no default, min, max, remote or
    // notes key.
    compileOk("name\ttype\nplain\tINT\n");
    const libconfig::Setting& v = var("plain");
    EXPECT_EQ("--", text("plain", "description"));
    EXPECT_FALSE(v.exists("default"));
    EXPECT_FALSE(v.exists("min"));
    EXPECT_FALSE(v.exists("max"));
    EXPECT_FALSE(v.exists("remote"));
    EXPECT_FALSE(v.exists("notes"));
    EXPECT_EQ("R/W", text("plain", "mode"));
    EXPECT_EQ(0, integer("plain", "decimals"));
    EXPECT_EQ(-2, integer("plain", "refresh"));
    EXPECT_EQ(10, integer("plain", "refresh_visible"));
}

TEST_F(TableCompileTest, NameAndDescriptionAreTrimmedNotesAreNot)
{
    // The note column is written under the key "notes" with its inner and outer blanks kept. An
    // empty description becomes "--", and an empty note writes no notes key at all.
    compileOk("name\tdescription\tnote\ttype\n"
              "  pump \t  Pump speed  \t  two  blanks \tINT\n"
              "valve\t\t\tBOOL\n");
    EXPECT_EQ("Pump speed", text("pump", "description"));
    EXPECT_EQ("  two  blanks ", text("pump", "notes"));
    EXPECT_EQ("--", text("valve", "description"));
    EXPECT_FALSE(has("valve", "notes"));
}

// settingType chooses which expected field is compared: integer for TypeInt and for TypeBoolean
// (as non-zero), real for TypeFloat, and str for TypeString.
struct ValueCase {
    const char* type;
    const char* text;
    libconfig::Setting::Type settingType;
    long long integer;
    double real;
    const char* str;
};

TEST_F(TableCompileTest, DefaultValuesInTheVariablesKind)
{
    using S = libconfig::Setting;
    // The cases show that blanks around numbers are ignored, that 0x hex and leading-0 octal are
    // accepted, that WORD -1 wraps to 65535, and that BOOL accepts 1, true, 0 and f. Strings are
    // trimmed.
    const std::vector<ValueCase> cases = {
        {"INT", "-5", S::TypeInt, -5, 0, ""},
        {"INT", " 12 ", S::TypeInt, 12, 0, ""},
        {"UINT", "65535", S::TypeInt, 65535, 0, ""},
        {"WORD", "-1", S::TypeInt, 65535, 0, ""},
        {"USINT", "0x1F", S::TypeInt, 31, 0, ""},
        {"BYTE", "010", S::TypeInt, 8, 0, ""},
        {"SINT", "-128", S::TypeInt, -128, 0, ""},
        {"DINT", "-2147483648", S::TypeInt, -2147483647LL - 1, 0, ""},
        // The text form holds a u32 as the signed number of the same bits.
        {"UDINT", "4294967295", S::TypeInt, -1, 0, ""},
        {"DWORD", "0x80000000", S::TypeInt, -2147483647LL - 1, 0, ""},
        {"REAL", "2.5", S::TypeFloat, 0, 2.5, ""},
        {"REAL", "-1e3", S::TypeFloat, 0, -1000.0, ""},
        {"BOOL", "1", S::TypeBoolean, 1, 0, ""},
        {"BOOL", "true", S::TypeBoolean, 1, 0, ""},
        {"BOOL", "0", S::TypeBoolean, 0, 0, ""},
        {"BOOL", "f", S::TypeBoolean, 0, 0, ""},
        {"STRING", "  hello world ", S::TypeString, 0, 0, "hello world"},
    };
    for (const ValueCase& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " '" + c.text + "'");
        // Each case is its own compile, with a single-row table whose value column holds the text.
        compileOk(std::string("name\ttype\tvalue\nv\t") + c.type + "\t" + c.text + "\n");
        ASSERT_TRUE(has("v", "default"));
        const libconfig::Setting& d = var("v")["default"];
        ASSERT_EQ(c.settingType, d.getType());
        if (c.settingType == S::TypeInt)
            EXPECT_EQ(c.integer, static_cast<long long>(int(d)));
        else if (c.settingType == S::TypeFloat)
            EXPECT_DOUBLE_EQ(c.real, double(d));
        else if (c.settingType == S::TypeBoolean)
            EXPECT_EQ(c.integer != 0, bool(d));
        else
            EXPECT_EQ(c.str, std::string(d.c_str()));
    }
}

TEST_F(TableCompileTest, LimitsAndAnEmptyValueField)
{
    // An empty value field gives no default, and an empty min field gives no min, while the other
    // columns of the same row still apply.
    compileOk("name\ttype\tvalue\tmin\tmax\n"
              "temp\tREAL\t\t-20.5\t80\n"
              "count\tDINT\t7\t\t1000\n"
              "label\tSTRING\tidle\tA\tZ\n");
    EXPECT_FALSE(has("temp", "default"));
    EXPECT_DOUBLE_EQ(-20.5, double(var("temp")["min"]));
    EXPECT_DOUBLE_EQ(80.0, double(var("temp")["max"]));
    EXPECT_EQ(7, integer("count", "default"));
    EXPECT_FALSE(has("count", "min"));
    EXPECT_EQ(1000, integer("count", "max"));
    // A text has no limits.
    EXPECT_EQ("idle", text("label", "default"));
    EXPECT_FALSE(has("label", "min"));
    EXPECT_FALSE(has("label", "max"));
}

// The engine's parser would store 0, a truncated or a cut number, or false: a compiled default or limit
// must never silently differ from the table.
TEST_F(TableCompileTest, ValuesThatDoNotFitTheKindAreRefused)
{
    // Each text is refused in both the value and the max column. The cases cover a fraction in an
    // integer kind, trailing unit text, values outside the kind's range, a decimal comma, and BOOL
    // "TRUE" in upper case (lower-case "true" is accepted above).
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"INT", "1.5"},   {"INT", "abc"},        {"INT", "12 mm"},  {"INT", "65536"},   {"SINT", "-129"},
        {"USINT", "256"}, {"UDINT", "4294967296"}, {"DINT", "-2147483649"}, {"REAL", "1,5"}, {"REAL", "x"},
        {"BOOL", "TRUE"}, {"BOOL", "yes"},
    };
    for (const auto& c : cases) {
        for (const char* column : {"value", "max"}) {
            SCOPED_TRACE(std::string(c.first) + " " + column + " '" + c.second + "'");
            const ProcessResult r =
                compile(std::string("name\ttype\t") + column + "\nv\t" + c.first + "\t" + c.second + "\n");
            // The message quotes the column, the text as written and the variable, and then the
            // line and file.
            expectFailure(r, std::string("ERROR: invalid ") + column + " '" + c.second + "' for variable 'v'");
            EXPECT_NE(std::string::npos, r.err.find("line 2 of 'table.tsv'")) << r.err;
        }
    }
}

// table is the whole input, remote says whether a remote group is expected, and address is checked
// only when it is.
struct AddressCase {
    const char* table;
    bool remote;
    int address;
};

TEST_F(TableCompileTest, AddressColumn)
{
    // An empty address field followed by a later column still yields a remote group at address 0.
    // A row shorter than its header, which ends before the address column, gets no remote group at
    // all.
    const std::vector<AddressCase> cases = {
        {"name\ttype\taddress\nv\tINT\t40\n", true, 40},
        {"name\ttype\taddress\nv\tINT\t0x10\n", true, 16},
        {"name\ttype\taddress\nv\tINT\t010\n", true, 8},
        {"name\ttype\taddress\tnote\nv\tINT\t\tempty address\n", true, 0},
        {"name\ttype\taddress\nv\tINT\t65535\n", true, 65535},
        {"name\ttype\nv\tINT\n", false, 0},
        {"name\ttype\taddress\tnote\nv\tINT\n", false, 0},
    };
    for (const AddressCase& c : cases) {
        SCOPED_TRACE(c.table);
        compileOk(c.table);
        ASSERT_EQ(c.remote, has("v", "remote"));
        if (c.remote) {
            EXPECT_EQ(c.address, int(var("v")["remote"]["address"]));
        }
    }
    // A negative number, one above 65535, and text after the digits are all refused.
    for (const char* bad : {"abc", "-1", "65536", "12 x"}) {
        const ProcessResult r = compile(std::string("name\ttype\taddress\nv\tINT\t") + bad + "\n");
        expectFailure(r, std::string("ERROR: invalid address '") + bad + "' for variable 'v'");
    }
}

// An address is read as strtol in base 0 reads it, blanks and a fraction of zeros around it allowed; any
// other text after the number is refused, never dropped.
TEST_F(TableCompileTest, AddressesAsASpreadsheetWritesThem)
{
    // The accepted forms include a quoted field, a trailing dot, a fraction of zeros, hex, octal,
    // a plus sign, and a field of blanks only, which reads as 0.
    const std::vector<std::pair<const char*, int>> good = {
        {"40 ", 40}, {" 40", 40}, {"\"40 \"", 40}, {"40.0", 40}, {"40.", 40}, {"40.000", 40},
        {"0.0", 0}, {"0x28 ", 40}, {"050 ", 40}, {"+40", 40}, {"65535.0", 65535}, {" ", 0},
    };
    for (const auto& c : good) {
        SCOPED_TRACE(c.first);
        // A last field keeps a blank after it; the note column after it keeps a tab too.
        compileOk(std::string("name\ttype\taddress\tnote\nv\tINT\t") + c.first + "\tn\n");
        ASSERT_TRUE(has("v", "remote"));
        EXPECT_EQ(c.second, int(var("v")["remote"]["address"]));
    }
    // The refused forms include a non-zero fraction, the letter O for zero, a fraction after a hex
    // or octal number, 08 (not octal), a leading dot, repeated dots, an inner blank, 65536.0 (out
    // of range) and -0.0.
    for (const char* bad : {"40.5", "40.01", "4O", "40 x", "0x28.0", "050.0", "08", ".5", "40..0", "40.0.0", "4 0",
                            "65536.0", "-0.0"}) {
        SCOPED_TRACE(bad);
        const ProcessResult r = compile(std::string("name\ttype\taddress\tnote\nv\tINT\t") + bad + "\tn\n");
        // The message spells out the accepted range and bases before the line reference.
        expectFailure(r, std::string("ERROR: invalid address '") + bad + "' for variable 'v' (0 to 65535, decimal, "
                                                                         "0x hexadecimal or 0 octal) (line 2");
    }
}

// The command line's port, slave and area and the row's registers must make an address the engine can
// reach; a table without addresses does not use them.
TEST_F(TableCompileTest, UnusableRemoteAddressesAreRefused)
{
    // A single row with an address, so the remote options are checked against it.
    const std::string table = "name\ttype\taddress\nlevel\tINT\t10\n";
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"-P", "99999999"}, "port 99999999 is above 65535"},
        {{"-P", "65536"}, "port 65536 is above 65535"},
        {{"-A", "7"}, "area 7 is none of 0 (coils), 1 (discrete inputs), 3 (input registers), 4 (holding registers)"},
        {{"-A", "2"}, "area 2 is none of"},
        {{"-S", "256"}, "slave 256 is outside 0..255"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.second);
        const ProcessResult r = compile(table, c.first);
        expectFailure(r, "ERROR: variable 'level' has no usable remote address: " + c.second);
        EXPECT_NE(std::string::npos, r.err.find(" (line 2 of 'table.tsv')\n")) << r.err;
        // The same option is accepted for a table with no address column, which shows that these
        // checks only apply to rows with remote addresses.
        compileOk("name\ttype\nlevel\tINT\n", c.first);
    }
    // A UDINT takes two registers, so address 65535 would need 65536, which passes the last
    // address.
    expectFailure(compile("name\ttype\taddress\nv\tUDINT\t65535\n"),
                  "ERROR: variable 'v' has no usable remote address: address 65535 with its 2 registers passes the "
                  "last address, 65535 (line 2");
    // The edges that are accepted: a UDINT at 65534 (registers 65534..65535), a BOOL at 65535,
    // port 65535, slave 0 and area 3.
    compileOk("name\ttype\taddress\nv\tUDINT\t65534\nw\tBOOL\t65535\n", {"-P", "65535", "-S", "0", "-A", "3"});
    EXPECT_EQ(65535, int(var("v")["remote"]["port"]));
    // A port below 1 is the pool's default port, 1502, and kept as given.
    for (const char* port : {"0", "-5"}) {
        compileOk(table, {"-P", port});
        // Ports 0 and -5 are written to out.cfg unchanged.
        EXPECT_EQ(std::stoi(port), int(var("level")["remote"]["port"]));
    }
}

TEST_F(TableCompileTest, UnitMaskGivesDecimals)
{
    // In these cases, decimals is the number of x characters after the dot, and a dot followed by
    // anything else gives 0, as does a mask with no dot. The ° sign is multibyte in UTF-8, and it
    // comes before the dot, so it does not change the count.
    const std::vector<std::pair<const char*, int>> cases = {
        {"mm.xxxx", 4}, {"bar.xxx", 3}, {"°C.xx", 2}, {".x", 1}, {"rpm", 0}, {"x.y", 0},
    };
    for (const auto& c : cases) {
        compileOk(std::string("name\ttype\tum\nv\tINT\t") + c.first + "\n");
        EXPECT_EQ(c.second, integer("v", "decimals")) << c.first;
    }
}

TEST_F(TableCompileTest, ReadOnlyColumn)
{
    // Only the exact text "false" gives mode W; true, FALSE and no all give R.
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"false", "W"}, {"true", "R"}, {"FALSE", "R"}, {"no", "R"},
    };
    for (const auto& c : cases) {
        compileOk(std::string("name\ttype\tRO\nv\tINT\t") + c.first + "\n");
        EXPECT_EQ(c.second, text("v", "mode")) << c.first;
    }
    // An empty field before a filled one is an RO text of its own.
    compileOk("name\ttype\tRO\tnote\nv\tINT\t\tn\n");
    EXPECT_EQ("R", text("v", "mode"));
    compileOk("name\ttype\nv\tINT\n");
    EXPECT_EQ("R/W", text("v", "mode"));
}

TEST_F(TableCompileTest, RefreshColumns)
{
    // These fields are read like strtol in base 0, with any trailing text ignored: 0x10 gives 16,
    // 5s gives 5, 010 gives 8, and abc gives 0, which is not written. A refresh_visible of -1 is
    // kept. Address fields, by contrast, refuse trailing text.
    compileOk("name\ttype\trefresh\trefresh_visible\n"
              "hex\tINT\t0x10\t3\n"
              "suffix\tINT\t5s\t010\n"
              "text\tINT\tabc\t-1\n");
    EXPECT_EQ(16, integer("hex", "refresh"));
    EXPECT_EQ(3, integer("hex", "refresh_visible"));
    EXPECT_EQ(5, integer("suffix", "refresh"));
    EXPECT_EQ(8, integer("suffix", "refresh_visible"));
    EXPECT_FALSE(has("text", "refresh")) << "0 is not written";
    EXPECT_EQ(-1, integer("text", "refresh_visible"));
}

TEST_F(TableCompileTest, HeaderWithLeadingHash)
{
    // A header that starts with "#\t" drops the '#' column, so the four row fields map onto name,
    // description, type and address.
    compileOk("#\tname\tdescription\ttype\taddress\npump\tPump\tINT\t7\n");
    EXPECT_EQ("Pump", text("pump", "description"));
    EXPECT_EQ("i16", text("pump", "kind"));
    EXPECT_EQ(7, int(var("pump")["remote"]["address"]));

    // "#name" glued together is read as the name column, and the row's leading blank is trimmed
    // from the name.
    compileOk("#name\ttype\n pump\tINT\n");
    EXPECT_EQ("i16", text("pump", "kind"));
}

TEST_F(TableCompileTest, CommentsBlankLinesAndLineEnds)
{
    // CRLF and LF endings are mixed. Comment lines (indented or not), lines of blanks only, a line
    // of tabs only and an empty line are all skipped, and the last row has no line end.
    compileOk("name\ttype\tdescription\r\n"
              "# a comment\r\n"
              "   \r\n"
              "\t\t\n"
              "  # an indented comment\n"
              "a\tINT\tfirst\r\n"
              "\n"
              "b\tBOOL\tsecond");
    ASSERT_EQ(2, variables().getLength());
    EXPECT_EQ("first", text("a", "description"));
    EXPECT_EQ("second", text("b", "description"));
}

TEST_F(TableCompileTest, ColumnsByName)
{
    // A header name that appears twice maps to its later column. An unknown column such as colour
    // is ignored and not written.
    compileOk("colour\ttype\tdescription\tname\tdescription\n"
              "red\tINT\tfirst\tv\tsecond\n");
    EXPECT_EQ("second", text("v", "description")) << "a later column of the same name wins";
    EXPECT_FALSE(has("v", "colour"));

    // Name and TYPE match no known column, so only the lower-case columns are used.
    compileOk("Name\tname\tTYPE\ttype\nupper\tv\tREAL\tINT\n");
    EXPECT_EQ("i16", text("v", "kind")) << "column names compare exactly";
}

// field is the text as it appears in the table; description is the value expected in out.cfg after
// unquoting.
struct QuotingCase {
    const char* field;
    const char* description;
};

TEST_F(TableCompileTest, QuotingAndEscapes)
{
    // Double or single quotes keep a tab inside the field. Backslash escapes \", \', \\, \n and
    // backslash-tab, and a quoted empty field falls back to the "--" default.
    const std::vector<QuotingCase> cases = {
        {"\"tab\there\"", "tab\there"},
        {"'single\tquoted'", "single\tquoted"},
        {"say \\\"hi\\\"", "say \"hi\""},
        {"it\\'s", "it's"},
        {"back\\\\slash", "back\\slash"},
        {"line\\nbreak", "line\nbreak"},
        {"\"\"", "--"},
        {"tab\\\tescaped", "tab\tescaped"},
    };
    for (const QuotingCase& c : cases) {
        SCOPED_TRACE(c.field);
        compileOk(std::string("name\tdescription\ttype\nv\t") + c.field + "\tINT\n");
        EXPECT_EQ(c.description, text("v", "description"));
        // The kind i16 proves that the type field was still read as the third field.
        EXPECT_EQ("i16", text("v", "kind")) << "the field did not swallow the next one";
    }
}

TEST_F(TableCompileTest, UnknownEscapeIsRefused)
{
    const ProcessResult r = compile("name\tdescription\ttype\nok\tfine\tINT\nv\tC:\\temp\tINT\n");
    expectFailure(r, "ERROR: can't split line 3 of 'table.tsv'");
    EXPECT_NE(std::string::npos, r.err.find("LINE: v\tC:\\temp\tINT\n")) << r.err;
}

// A leading tab is an empty first field: trimming it away would move every field one column left.
TEST_F(TableCompileTest, EmptyFieldsKeepTheirColumns)
{
    // A first field that is empty or holds only blanks stays in its column. Trailing tabs give
    // empty fields, and the valve row has fewer fields than the header.
    compileOk("note\tname\ttype\tvalue\tdescription\n"
              "\tpump\tINT\t\tPump speed\n"
              "  \tvalve\tBOOL\t1\n"
              "remark\tfan\tREAL\t\t\n");
    ASSERT_EQ(3, variables().getLength());
    EXPECT_EQ("i16", text("pump", "kind"));
    EXPECT_EQ("Pump speed", text("pump", "description"));
    EXPECT_FALSE(has("pump", "default"));
    EXPECT_FALSE(has("pump", "notes"));
    EXPECT_EQ("b", text("valve", "kind"));
    EXPECT_TRUE(bool(var("valve")["default"]));
    EXPECT_EQ("remark", text("fan", "notes"));
    EXPECT_EQ("f", text("fan", "kind"));
}

TEST_F(TableCompileTest, RowsThatCannotBeRead)
{
    // The cases are an empty name field, no name column at all, and more fields than the header
    // has columns.
    expectFailure(compile("name\ttype\n\tINT\n"), "ERROR: the row has no variable name (line 2 of 'table.tsv')");
    expectFailure(compile("description\ttype\nno name column\tINT\n"), "ERROR: the row has no variable name");
    expectFailure(compile("name\ttype\nv\tINT\textra\n"),
                  "ERROR: the row has 3 fields, but the header names 2 columns (line 2 of 'table.tsv')");
}

// A table of its header only, or of no lines at all, is an error naming the file; nothing is written.
TEST_F(TableCompileTest, TableWithoutVariableRowsIsAnError)
{
    // A commented header, a header followed by only a comment and blank lines, and a header
    // without a line end are each refused, and that message is the only text on stderr.
    for (const char* table : {"#name\tdescription\ttype\n", "name\ttype\n# nothing yet\n\n", "name\ttype"}) {
        SCOPED_TRACE(table);
        const ProcessResult r = compile(table);
        expectFailure(r, "ERROR: file 'table.tsv' holds no variable rows: nothing written");
        EXPECT_EQ("ERROR: file 'table.tsv' holds no variable rows: nothing written\n", r.err);
    }
    const ProcessResult r = compile("");
    // A file of zero bytes gets a message of its own, because it does not even have a header.
    expectFailure(r, "ERROR: file 'table.tsv' is empty: a table starts with its header line");
}

TEST_F(TableCompileTest, RowsThatNoConfigurationCanHoldAreRefused)
{
    // A seven-column header; each row below fills only the leading columns it needs.
    const std::string header = "name\tdescription\ttype\tvalue\tmin\tmax\taddress\n";
    const std::vector<std::pair<std::string, std::string>> cases = {
        // '@' stands for a NUL byte.
        {"a@b\tA\tINT\n", "ERROR: the field of column 'name' holds a NUL byte (line 2 of 'table.tsv')"},
        {"@\tA\tINT\n", "ERROR: the field of column 'name' holds a NUL byte (line 2 of 'table.tsv')"},
        {"ab\tA@\tINT\n", "ERROR: the field of column 'description' holds a NUL byte (line 2"},
        {"s\tS\tSTRING\tx@y\n", "ERROR: the field of column 'value' holds a NUL byte (line 2"},
        {"a\tA\tINT\n" "b\tB\tINT\n" "a\tA again\tREAL\n",
         "ERROR: variable 'a' is defined twice: on line 2 and on this line (line 4 of 'table.tsv')"},
        {"a\tA\tINT\n" " a \tA again\tINT\n", "ERROR: variable 'a' is defined twice: on line 2 and on this line (line 3"},
        {"r\tR\tREAL\t1e39\n", "ERROR: invalid value '1e39' for variable 'r' of kind f: is beyond the float range"},
        {"r\tR\tREAL\t\t\t1e39\n", "ERROR: invalid max '1e39' for variable 'r' of kind f: is beyond the float range"},
        {"r\tR\tREAL\t\t-3.5e38\n", "ERROR: invalid min '-3.5e38' for variable 'r' of kind f: is beyond the float range"},
        {"r\tR\tREAL\tinf\n", "ERROR: invalid value 'inf' for variable 'r' of kind f: is beyond the float range"},
        {"r\tR\tREAL\t-infinity\n", "ERROR: invalid value '-infinity' for variable 'r' of kind f: is beyond"},
        {"r\tR\tREAL\tnan\n", "ERROR: invalid value 'nan' for variable 'r' of kind f: is not a number"},
        {"r\tR\tREAL\t\tNAN\n", "ERROR: invalid min 'NAN' for variable 'r' of kind f: is not a number"},
        {"r\tR\tREAL\t1e-50\n", "ERROR: invalid value '1e-50' for variable 'r' of kind f: is too small for a float"},
        {"r\tR\tREAL\t1e400\n", "ERROR: invalid value '1e400' for variable 'r' of kind f: is beyond the float range"},
        {"r\tR\tREAL\t-1e300\n", "ERROR: invalid value '-1e300' for variable 'r' of kind f: is beyond the float range"},
        // The first value that rounds to infinity as a float.
        {"r\tR\tREAL\t\t\t3.4028235677973366e38\n", "ERROR: invalid max '3.4028235677973366e38' for variable 'r' of "
                                                   "kind f: is beyond the float range"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.second);
        std::string rows = c.first;
        // std::string holds embedded zeros, so the NUL bytes reach the table file as part of the
        // text.
        std::replace(rows.begin(), rows.end(), '@', '\0');
        expectFailure(compile(header + rows), c.second);
    }
    // The edges of the float range stay.
    compileOk(header + "r\tR\tREAL\t3.4028234e38\t-3.4028234e38\t1e-45\n");
    EXPECT_EQ(3.4028234e38f, float(double(var("r")["default"])));
    EXPECT_EQ(-3.4028234e38f, float(double(var("r")["min"])));
    EXPECT_GT(double(var("r")["max"]), 0.0);
    // Beyond the largest float but rounding to it, as the largest float is printed with 9 digits.
    compileOk(header + "r\tR\tREAL\t3.40282347e38\t-3.4028235677973362e38\n");
    // These texts lie beyond FLT_MAX but round to it, so they are accepted, whereas
    // 3.4028235677973366e38 above rounds to infinity and is refused.
    EXPECT_EQ(FLT_MAX, float(double(var("r")["default"])));
    EXPECT_EQ(-FLT_MAX, float(double(var("r")["min"])));
}

// Rows sharing registers read and write each other's value: compiled, with a warning naming both rows.
TEST_F(TableCompileTest, OverlappingRegistersAreWarnedNamingBothRows)
{
    // rows follow a fixed header of name, type and address; warnings lists the exact stderr lines
    // expected, in order.
    struct Case {
        const char* rows;
        std::vector<std::string> warnings;
    };
    const std::string in = " in 'table.tsv'";
    // UDINT, REAL and DINT take two registers, shown as "registers a..b", while the other kinds
    // take one. In every case the variable named first starts at the higher register, and when
    // both start at the same register it is the one on the later line.
    const std::vector<Case> cases = {
        {"wide\tUDINT\t10\nnarrow\tUINT\t11\n",
         {"WARNING: variable 'narrow' (line 3, area 4, register 11) overlaps variable 'wide' (line 2, area 4, "
          "registers 10..11)" + in}},
        {"narrow\tUINT\t11\nwide\tUDINT\t10\n",
         {"WARNING: variable 'narrow' (line 2, area 4, register 11) overlaps variable 'wide' (line 3, area 4, "
          "registers 10..11)" + in}},
        {"a\tINT\t5\nb\tWORD\t5\n",
         {"WARNING: variable 'b' (line 3, area 4, register 5) overlaps variable 'a' (line 2, area 4, register 5)" + in}},
        {"x\tBOOL\t7\ny\tBOOL\t7\n",
         {"WARNING: variable 'y' (line 3, area 0, register 7) overlaps variable 'x' (line 2, area 0, register 7)" + in}},
        {"big\tREAL\t0\nin1\tINT\t1\nnext\tREAL\t2\nlong\tDINT\t3\n",
         {"WARNING: variable 'in1' (line 3, area 4, register 1) overlaps variable 'big' (line 2, area 4, registers 0..1)" + in,
          "WARNING: variable 'long' (line 5, area 4, registers 3..4) overlaps variable 'next' (line 4, area 4, "
          "registers 2..3)" + in}},
        // Apart: the next free register, another area, a local variable.
        {"f\tREAL\t0\ng\tREAL\t2\nc\tBOOL\t0\nl\tREAL\n", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rows);
        const ProcessResult r = compile(std::string("name\ttype\taddress\n") + c.rows);
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(0, r.status) << r.err;
        std::string expected;
        for (const std::string& w : c.warnings)
            expected += w + "\n";
        // Exit status is 0, and stderr holds exactly the warnings, so the case with no overlaps
        // must leave stderr empty.
        EXPECT_EQ(expected, r.err);
    }
}

// "plant.bcfg" names its own twin: the text written there would be overwritten by the twin at once.
TEST_F(TableCompileTest, OutputThatIsItsOwnTwinIsRefused)
{
    krvtest::write_file(dir.file("t.tsv"), "name\ttype\nv\tINT\n");
    // The three spellings are a bare name, an absolute path and a path into a folder that does not
    // exist. The error quotes the output name exactly as it was given.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"t.tsv", "plant.bcfg"}, {"t.tsv", "-o", dir.file("plant.bcfg")}, {"-i", "t.tsv", "-o", "sub.d/plant.bcfg"}}) {
        const ProcessResult r = tool(args);
        ASSERT_TRUE(r.exited) << r.err;
        EXPECT_EQ(1, r.status);
        EXPECT_NE(std::string::npos, r.err.find("ERROR: output file '" + args.back() + "' is its own compiled twin"))
            << r.err;
        EXPECT_EQ(std::string::npos, r.err.find("UNHANDLED")) << r.err;
    }
    // After all three refusals, the folder still holds only the table, with no partial file and no
    // created subfolder.
    EXPECT_EQ((std::vector<std::string>{"t.tsv"}), krvtest::folder_entries(dir.path()));
}

// libconfig's file error escapes while saving and is reported by the terminate handler.
TEST_F(TableCompileTest, OutputThatCannotBeWritten)
{
    krvtest::write_file(dir.file("table.tsv"), "name\ttype\nv\tINT\n");
    const ProcessResult r = tool({"table.tsv", "no/such/folder/out.cfg", "-v"});
    // The process does not exit normally: it is ended by SIGABRT, so r.status carries no meaning
    // here.
    EXPECT_FALSE(r.exited);
    EXPECT_EQ(SIGABRT, r.signal);
    EXPECT_NE(std::string::npos, r.err.find("UNHANDLED EXCEPTION: FileIOException")) << r.err;
    // -v makes the progress lines appear, and they must already be in stdout when the abort
    // happens.
    EXPECT_NE(std::string::npos, r.out.find("Added 1 variables.")) << "output flushed before the abort: " << r.out;
}

// An output (or its twin) that is the input, by its name, another name or a link, is refused: the table stays.
TEST_F(TableCompileTest, OutputThatIsTheInputIsRefused)
{
    const std::string table = "name\ttype\taddress\nv\tINT\t1\n";
    krvtest::write_file(dir.file("plant.tsv"), table);
    // plant.bcfg holds a valid table, so it can serve as an input whose name is the twin of
    // plant.cfg.
    krvtest::write_file(dir.file("plant.bcfg"), table);
    // The link target is relative to the link's own folder, so link.cfg resolves to plant.tsv.
    ASSERT_EQ(0, symlink("plant.tsv", dir.file("link.cfg").c_str()));
    // The cases are the same name, the same file through ./, a symbolic link, a twin that collides
    // with the input, and an absolute path.
    const std::vector<std::vector<std::string>> cases = {
        {"plant.tsv", "plant.tsv"},
        {"plant.tsv", "./plant.tsv"},
        {"plant.tsv", "link.cfg"},
        {"plant.bcfg", "plant.cfg"},   // the twin of plant.cfg is the input
        {"-i", "plant.tsv", "-o", dir.file("plant.tsv")},
    };
    for (const std::vector<std::string>& args : cases) {
        const ProcessResult r = tool(args);
        ASSERT_TRUE(r.exited) << r.err;
        EXPECT_EQ(1, r.status) << args.back();
        EXPECT_NE(std::string::npos, r.err.find("' is the input file '")) << r.err;
        // Both possible inputs must be left byte for byte as written after every refusal.
        EXPECT_EQ(table, krvtest::read_file(dir.file("plant.tsv"))) << args.back();
        EXPECT_EQ(table, krvtest::read_file(dir.file("plant.bcfg"))) << args.back();
    }
    EXPECT_FALSE(krvtest::file_present(dir.file("plant.cfg")));
}

TEST_F(TableCompileTest, TwinHoldsTheTableOrderAndNoBlocks)
{
    // The table order z_last, a_first, m_local is not alphabetical, so the twin's order can be
    // told apart from a sorted one.
    compileOk("name\ttype\taddress\nz_last\tINT\t9\na_first\tBOOL\t1\nm_local\tREAL\n");
    const std::string twin = krvtest::read_file(dir.file("out.bcfg"));
    std::size_t offset = 0;
    const msgpack::object_handle version = msgpack::unpack(twin.data(), twin.size(), offset);
    // The first object must equal this exact value.
    EXPECT_EQ(0x20100u, version.get().as<unsigned>());
    const msgpack::object_handle descrs = msgpack::unpack(twin.data(), twin.size(), offset);
    const msgpack::object_handle blocks = msgpack::unpack(twin.data(), twin.size(), offset);
    // The checksum of every byte before it ends the twin.
    const msgpack::object_handle checksum = msgpack::unpack(twin.data(), twin.size(), offset);
    EXPECT_EQ(msgpack::type::POSITIVE_INTEGER, checksum.get().type);
    // offset reaching the size means that nothing follows the checksum.
    EXPECT_EQ(twin.size(), offset);
    ASSERT_EQ(msgpack::type::ARRAY, descrs.get().type);
    ASSERT_EQ(3u, descrs.get().via.array.size);
    const char* names[] = {"z_last", "a_first", "m_local"};
    const int kinds[] = {KRV::PLC_I16, KRV::PLC_BOOL, KRV::PLC_FLOAT};
    for (unsigned i = 0; i < 3; ++i) {
        const msgpack::object& d = descrs.get().via.array.ptr[i];
        // Element 0 of each description is the kind as the engine's numeric constant, and element
        // 1 is the name.
        EXPECT_EQ(kinds[i], d.via.array.ptr[0].as<int>());
        EXPECT_EQ(names[i], d.via.array.ptr[1].as<std::string>());
    }
    ASSERT_EQ(msgpack::type::ARRAY, blocks.get().type);
    EXPECT_EQ(0u, blocks.get().via.array.size);
}

// A STRING row is a text variable that the text reader accepts again (a kind it refuses would make the
// whole configuration unloadable).
TEST_F(TableCompileTest, StringRowLoadsAgain)
{
    // The DINT row beside the STRING row checks that the rest of the file still loads too.
    compileOk("name\ttype\tvalue\tdescription\nlabel\tSTRING\tBatch 7\tBatch label\ncount\tDINT\t3\n");
    EXPECT_EQ("s", text("label", "kind"));

    KRV::DataStore fromText;
    // Each store in these tests calls backingStore(false) before it loads.
    fromText.backingStore(false);
    ASSERT_NO_THROW(fromText._loadConfigTxt(dir.file("out.cfg")));
    ASSERT_EQ(2u, fromText.getNVariables());
    EXPECT_EQ(KRV::PLC_STRING, fromText.getDescription("label").kind);
    EXPECT_EQ("Batch 7", fromText.getValueAsString("label"));
    EXPECT_EQ(3, fromText.getValueAsInt("count"));
}

// Every column of a plant table, compiled and then loaded by the engine through the twin and the text.
TEST_F(TableCompileTest, PlantTableLoadsInTheEngine)
{
    // The data table is copied into the temporary folder, so that the twin is written there and
    // not beside the source.
    krvtest::write_file(dir.file("plant.tsv"), krvtest::read_file(DATA + "/tc_plant.tsv"));
    const ProcessResult r = tool({"-C", "10.0.0.5", "-S", "1", "plant.tsv", "plant.cfg"});
    ASSERT_TRUE(r.exited);
    ASSERT_EQ(0, r.status) << r.err;

    KRV::DataStore twin;
    twin.backingStore(false);
    twin.loadConfig(dir.file("plant.cfg"));
    // loadConfig is given the .cfg name, but configPathname shows that the twin next to it was the
    // file loaded.
    EXPECT_EQ(dir.file("plant.bcfg"), twin.configPathname()) << "the twin is not older than the text";
    ASSERT_EQ(12u, twin.getNVariables());

    KRV::DataStore text;
    text.backingStore(false);
    text._loadConfigTxt(dir.file("plant.cfg"));
    ASSERT_EQ(12u, text.getNVariables());
    // The twin holds no blocks: its load detects them as the text load does.
    ASSERT_FALSE(twin.blocks().empty());
    // Both loads must find the same number of blocks, and the loop below checks that the variables
    // come in the same order.
    ASSERT_EQ(text.blocks().size(), twin.blocks().size());
    for (size_t i = 0; i < 12; ++i)
        EXPECT_EQ(text.getDescription(static_cast<int>(i)).name, twin.getDescription(static_cast<int>(i)).name);

    // The same expectations apply to both stores, so the twin and the text must agree on every
    // field.
    for (KRV::DataStore* ds : {&twin, &text}) {
        const KRV::VariableDescr& speed = ds->getDescription("conveyor_speed");
        EXPECT_EQ(KRV::PLC_I16, speed.kind);
        EXPECT_EQ("Conveyor speed", speed.description);
        // decimals 2 comes from the unit mask, and area 4 from the default -A, since the command
        // line sets only the IP and slave.
        EXPECT_EQ(2, speed.decimals);
        EXPECT_EQ(KRV::VARIABLE_MODE_RW, speed.mode);
        EXPECT_TRUE(speed.isModbusTCP());
        EXPECT_EQ("10.0.0.5", speed.remote.connection());
        EXPECT_EQ(1, speed.remote.slave());
        EXPECT_EQ(4, speed.remote.area());
        EXPECT_EQ(100u, speed.remote.address());
        EXPECT_EQ(150, ds->getValueAsInt("conveyor_speed"));
        EXPECT_EQ(5, speed.refresh);
        EXPECT_EQ(1, speed.refresh_visible);

        const KRV::VariableDescr& start = ds->getDescription("start_button");
        EXPECT_EQ(0, start.remote.area());
        EXPECT_EQ(KRV::VARIABLE_MODE_W, start.mode);

        const KRV::VariableDescr& temp = ds->getDescription("oven_temperature");
        EXPECT_EQ(KRV::VARIABLE_MODE_R, temp.mode);
        EXPECT_TRUE(temp.hasMin);
        EXPECT_FLOAT_EQ(-20.0f, temp.min.asFloat());
        EXPECT_FLOAT_EQ(185.5f, ds->getValueAsFloat("oven_temperature"));
        // The newline comes from a \n escape in the table's notes field.
        EXPECT_EQ("Measured at the\nexit", temp.notes);

        EXPECT_FALSE(ds->getDescription("batch_name").isRemote());
        EXPECT_EQ("Batch \"A\"\tline 1", ds->getValueAsString("batch_name"));
        // getRawValue reads the full u32, which out.cfg stores as a signed number with the same
        // bits.
        EXPECT_EQ(4294967295u, ds->getRawValue("run_hours").asU32());
    }
}

// A compiled table loaded from its twin (newer than its text) reads its PLC as well as it writes it.
TEST_F(TableCompileTest, CompiledTableReadsAndWritesItsPlc)
{
    krvtest::PlcServer plc;
    // Every row has refresh 1, and the registers are set only after compiling, right before the
    // store connects.
    krvtest::write_file(dir.file("plant.tsv"), "name\ttype\taddress\trefresh\nspeed\tINT\t100\t1\n"
                                               "level\tUINT\t101\t1\nsetpoint\tINT\t102\t1\nlamp\tBOOL\t3\t1\n");
    const ProcessResult r =
        tool({"-C", plc.host(), "-P", std::to_string(plc.port()), "-S", "1", "plant.tsv", "plant.cfg"});
    ASSERT_TRUE(r.exited);
    ASSERT_EQ(0, r.status) << r.err;
    plc.setRegister(100, 1500);
    plc.setRegister(101, 42);
    plc.setBit(3, true);

    KRV::DataStore ds;
    ds.backingStore(false);
    // Output from the load and from the remote updates is captured to keep the test log quiet, and
    // it is discarded afterwards.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    ds.loadConfig(dir.file("plant.cfg"));
    ASSERT_EQ(dir.file("plant.bcfg"), ds.configPathname());
    // updateRemotesBlocks keeps running on its own thread until stopRemoteUpdate is called; it
    // must be stopped before the join below, or the join would wait on a loop that never ends.
    std::thread remotes([&] { ds.updateRemotesBlocks(5); });
    // The int16_t -7 reaches register 102 as 0xFFF9, its 16-bit two's-complement pattern.
    ds.setValue("setpoint", int16_t(-7));
    // The result of wait_until is not checked here; the same conditions are asserted again once
    // the thread has been joined.
    krvtest::wait_until([&] {
        return ds.getValueAsInt("speed") == 1500 && ds.getValueAsInt("level") == 42 && ds.getValueAsBool("lamp") &&
               plc.getRegister(102) == 0xFFF9;
    });
    ds.stopRemoteUpdate();
    remotes.join();
    testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(1500, ds.getValueAsInt("speed"));
    EXPECT_EQ(42, ds.getValueAsInt("level"));
    EXPECT_TRUE(ds.getValueAsBool("lamp"));
    EXPECT_EQ(0xFFF9, plc.getRegister(102));
}

// The example plant table: the oven's setpoint (no refresh: read once) shares its block with the measured
// temperature (refresh 2). The temperature on the PLC moves and the store follows it, in a store that detects
// the blocks of tablecompile's twin and in one that restores them from the twin that load wrote.
TEST_F(TableCompileTest, ExamplePlantFollowsItsPlcInABlockWithAReadOnceVariable)
{
    krvtest::PlcServer plc;
    krvtest::write_file(dir.file("plant.tsv"), krvtest::read_file(std::string(KRV_SOURCE_DIR) + "/examples/plant.tsv"));
    const ProcessResult r =
        tool({"-C", plc.host(), "-P", std::to_string(plc.port()), "-S", "1", "plant.tsv", "plant.cfg"});
    ASSERT_TRUE(r.exited);
    ASSERT_EQ(0, r.status) << r.err;
    // The float's bits are split into two registers, with the low 16 bits at 132 and the high 16
    // bits at 133.
    const auto setTemp = [&plc](float celsius) {
        uint32_t bits;
        std::memcpy(&bits, &celsius, sizeof(bits));
        plc.setRegisters(132, {static_cast<uint16_t>(bits & 0xFFFF), static_cast<uint16_t>(bits >> 16)});
    };

    // The order matters: the first pass loads the text and detects the blocks, writing the twin
    // that the second pass then loads.
    for (const char* load : {"blocks detected", "blocks from the twin"}) {
        SCOPED_TRACE(load);
        // This resets the temperature, because the previous pass left it at 189.
        setTemp(184.0f);
        KRV::DataStore ds;
        ds.backingStore(false);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        ds.loadConfig(dir.file("plant.cfg"));
        const std::string out = testing::internal::GetCapturedStdout();
        testing::internal::GetCapturedStderr();
        // Only the first pass may print the message about detecting blocks.
        EXPECT_EQ(std::string(load) == "blocks detected",
                  out.find("holds no blocks: detecting them") != std::string::npos) << out;
        const KRV::VariableDescr& temp = ds.getDescription("oven_temp");
        ASSERT_EQ(temp.getVariableBlock(), ds.getDescription("oven_setpoint").getVariableBlock());
        // The block starts at oven_setpoint, which comes before oven_temp in the block.
        ASSERT_EQ(temp.getVariableBlock()->first().name, "oven_setpoint");

        testing::internal::CaptureStdout();
        std::thread remotes([&] { ds.updateRemotesBlocks(5); });
        // reaches returns wait_until's result, so each EXPECT_TRUE below fails if the value is not
        // reached.
        const auto reaches = [&ds](float celsius) {
            return krvtest::wait_until([&] { return ds.getValueAsFloat("oven_temp") == celsius; });
        };
        EXPECT_TRUE(reaches(184.0f));
        setTemp(189.0f);
        EXPECT_TRUE(reaches(189.0f));
        // Stopping before the join ends the update loop so that the thread can finish, before ds
        // goes out of scope at the end of the pass.
        ds.stopRemoteUpdate();
        remotes.join();
        testing::internal::GetCapturedStdout();
    }
}

} // namespace
