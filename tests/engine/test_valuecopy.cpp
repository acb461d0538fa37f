// valuecopy run as a process: values carried by name between stores whose kinds, order and limits
// differ, checked in the destination's backing file and string side file as the test reads them.

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/json.h>

#include "config_files.h"
#include "tool_process.h"

using krvtest::ProcessResult;
using krvtest::TempDir;

namespace {

// Both paths come from build-time macros; fixtures are read from DATA and copied into each test's
// temporary directory before the tool sees them.
const std::string TOOL = std::string(KRV_TOOLS_DIR) + "/valuecopy";
const std::string DATA = std::string(KRV_SOURCE_DIR) + "/tests/data/tools";

// Turns each byte into two lowercase digits, high nibble first, so byte 0xfe becomes "fe". The
// cast to unsigned char keeps bytes above 0x7f from shifting in sign bits.
std::string hex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (const char c : bytes) {
        out += digits[(static_cast<unsigned char>(c) >> 4) & 0xF];
        out += digits[static_cast<unsigned char>(c) & 0xF];
    }
    return out;
}

// Reads the text two digits at a time; a trailing odd digit is dropped because the loop needs i +
// 1 < size, so "2a0" yields the single byte 0x2a. std::stoi throws std::invalid_argument on a pair
// with no hex digit.
std::string unhex(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        out += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
    return out;
}

// Little-endian read of the four bytes at `at`: the loop starts at the highest byte so earlier
// bytes end up in the low bits, e.g. 09 00 00 00 gives 9. There is no bounds check, so callers
// must have at + 4 bytes available.
uint32_t le32(const std::string& bytes, size_t at)
{
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
    return v;
}

// Each test gets a fresh TempDir, so backing and side files written by the tool never leak between
// tests.
class ValueCopyTest : public ::testing::Test {
protected:
    TempDir dir;

    // Runs the tool with the fixture directory passed to run_process. The failure test builds its
    // own TempDir per case and calls run_process directly instead.
    ProcessResult tool(const std::vector<std::string>& args) { return krvtest::run_process(TOOL, args, dir.path()); }

    // Copies a fixture into the temporary directory under the name `as` and returns its full path.
    // The name matters: the tests find the backing file under the same stem, as src.cfg with
    // src.bin and same.cfg with same.bin.
    std::string config(const std::string& fixture, const std::string& as)
    {
        krvtest::write_file(dir.file(as), krvtest::read_file(DATA + "/" + fixture));
        return dir.file(as);
    }

    // The 8-byte record of variable index in a backing file, as hexadecimal text.
    std::string record(const std::string& bin, int index)
    {
        // Record index needs (index + 1) * 8 bytes, so index 7 needs all 64. A shorter file gives
        // a marker text that makes the comparison fail visibly instead of returning a partial
        // record.
        const std::string bytes = krvtest::read_file(dir.file(bin));
        if (bytes.size() < static_cast<size_t>(index + 1) * 8)
            return "(short file)";
        return hex(bytes.substr(static_cast<size_t>(index) * 8, 8));
    }

    // The text that the side file keeps for a string id.
    std::string sideText(const std::string& str, uint32_t id)
    {
        // The side file is parsed as a JSON array of objects with "id" and "value". The first
        // element whose id matches wins. A parse failure or missing id returns a marker text, so
        // EXPECT_EQ shows why the text is absent.
        Json::Value root;
        Json::CharReaderBuilder builder;
        std::string errors;
        std::istringstream in(krvtest::read_file(dir.file(str)));
        if (!Json::parseFromStream(builder, in, &root, &errors))
            return "(not JSON: " + errors + ")";
        for (const Json::Value& element : root)
            if (element["id"].asUInt() == id)
                return element["value"].asString();
        return "(no id " + std::to_string(id) + ")";
    }
};

TEST_F(ValueCopyTest, UsageLine)
{
    // Both zero and one argument must exit with status 1. The usage text names the tool by the
    // exact path it was started with and has two spaces between the arguments.
    for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"only.cfg"}}) {
        const ProcessResult r = tool(args);
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(1, r.status);
        EXPECT_EQ("Usage: " + TOOL + " SRC_DB_CFG  DST_DB_CFG\n", r.out);
    }
}

// Expected records: struct.pack('<I...', kind, value) of Python, little-endian.
TEST_F(ValueCopyTest, ValuesFollowTheDestinationsKindsAndLimits)
{
    const std::string src = config("vc_src.cfg", "src.cfg");
    const std::string dst = config("vc_dst.cfg", "dst.cfg");
    const ProcessResult r = tool({src, dst});
    ASSERT_TRUE(r.exited);
    ASSERT_EQ(0, r.status) << r.err;

    std::string summary;
    // Keeps the last line starting with the 9 characters "VARIABLS "; if none appears, summary
    // stays empty and the check below prints the whole output.
    for (const std::string& line : krvtest::text_lines(r.out))
        if (line.compare(0, 9, "VARIABLS ") == 0)
            summary = line;
    // Each side has 8 variables and 7 names are shared. The source's 'retired' is skipped with the
    // warning below, and the destination's 'added' has no source at all.
    EXPECT_EQ("VARIABLS -  COPIED: 7  SKIPPED: 1  (TOTAL SRC: 8  DST: 8)", summary) << r.out;
    EXPECT_NE(std::string::npos, r.err.find("WARNING: destination db doesn't have variable 'retired'. Skipping...\n"))
        << r.err;

    // 64 bytes is 8 destination variables at 8 bytes each. The file's size follows the destination
    // configuration, not the source.
    ASSERT_EQ(64u, krvtest::read_file(dir.file("dst.bin")).size());
    // Each record is a little-endian u32 kind code followed by four value bytes. For count, 70000
    // is 0x00011170; a u16 keeps 0x1170, stored as 70 11 00 00.
    EXPECT_EQ("070000002a000000", record("dst.bin", 0)) << "added: no source, keeps its own value 42";
    EXPECT_EQ("0400000070110000", record("dst.bin", 2)) << "count: i32 70000 into u16 keeps the low 16 bits, 4464";
    EXPECT_EQ("050000000c000000", record("dst.bin", 3)) << "setpoint: f 12.75 into i16 truncates to 12";
    EXPECT_EQ("0200000001000000", record("dst.bin", 4)) << "enabled: true into u8 is 1";
    EXPECT_EQ("0800000000409a44", record("dst.bin", 5)) << "speed: u16 1234 into f is 1234.0";
    EXPECT_EQ("0500000064000000", record("dst.bin", 6)) << "pressure: 500 clamped to the new max 100";
    EXPECT_EQ("06000000feffffff", record("dst.bin", 7)) << "offset: i32 -2 into u32 is 4294967294";

    // label: a string record holds an id; the side file beside the backing file holds its text.
    const std::string label = unhex(record("dst.bin", 1));
    // The string record is the kind code 9 followed by an id into the side file. The text itself
    // is not in the backing file.
    ASSERT_EQ(8u, label.size());
    EXPECT_EQ(9u, le32(label, 0));
    const uint32_t id = le32(label, 4);
    // The id is checked as a signed value so that both 0 and an id with the top bit set count as
    // no text.
    EXPECT_GT(static_cast<int32_t>(id), 0);
    EXPECT_EQ("hello panel", sideText("dst.str", id));

    // The source keeps its values.
    EXPECT_EQ("0700000070110100", record("src.bin", 0)) << "count 70000";
    EXPECT_EQ("0800000000004c41", record("src.bin", 1)) << "setpoint 12.75";
}

// An existing destination backing file keeps the values no source variable names.
TEST_F(ValueCopyTest, ExistingDestinationValuesStayWhereNoSourceNamesThem)
{
    const std::string src = config("vc_src.cfg", "src.cfg");
    const std::string dst = config("vc_dst.cfg", "dst.cfg");
    // The file is prefilled with the destination's 8 records in its order and kinds, so it has the
    // 64 bytes the tool checks. The label record carries id 0, meaning no text.
    krvtest::write_file(dir.file("dst.bin"), unhex("070000004d000000"     // added 77
                                                   "0900000000000000"     // label, no text yet
                                                   "0400000009000000"     // count 9
                                                   "0500000000000000"     // setpoint 0
                                                   "0200000000000000"     // enabled 0
                                                   "0800000000000000"     // speed 0.0
                                                   "0500000000000000"     // pressure 0
                                                   "0600000000000000"));  // offset 0
    const ProcessResult r = tool({src, dst});
    ASSERT_TRUE(r.exited);
    ASSERT_EQ(0, r.status) << r.err;
    // 'added' has no source variable, so the prefilled 77 (0x4d) survives. Copied names are
    // overwritten: count 9 becomes 4464 and pressure 0 becomes the clamped 100.
    EXPECT_EQ("070000004d000000", record("dst.bin", 0));
    EXPECT_EQ("0400000070110000", record("dst.bin", 2));
    EXPECT_EQ("0500000064000000", record("dst.bin", 6));
    const std::string label = unhex(record("dst.bin", 1));
    // The label gains a side-file id during the copy, even though the prefilled record had none.
    EXPECT_EQ("hello panel", sideText("dst.str", le32(label, 4)));
}

TEST_F(ValueCopyTest, SameVariablesAreAllCopied)
{
    const std::string src = config("vc_src.cfg", "src.cfg");
    // The same configuration under another name gives a second store, same.bin, with identical
    // variables.
    const std::string dst = config("vc_src.cfg", "same.cfg");
    const ProcessResult r = tool({src, dst});
    ASSERT_TRUE(r.exited);
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_NE(std::string::npos, r.out.find("VARIABLS -  COPIED: 8  SKIPPED: 0  (TOTAL SRC: 8  DST: 8)\n")) << r.out;
    EXPECT_EQ(std::string::npos, r.err.find("WARNING: destination")) << r.err;
    // Compares the first two records, count and setpoint, byte for byte between the two backing
    // files.
    EXPECT_EQ(krvtest::read_file(dir.file("src.bin")).substr(0, 16), krvtest::read_file(dir.file("same.bin")).substr(0, 16));
}

struct FailureCase {
    const char* what;
    // Tells whether the source load is the one that fails. This decides whether src.bin must exist
    // afterwards.
    bool srcFails;
    std::string srcText;
    std::string dstText;   // empty: no destination file
    // A substring searched for in stderr, so a message may be matched by its prefix alone.
    std::string report;
};

TEST_F(ValueCopyTest, ConfigurationThatFailsToLoad)
{
    const std::string good = krvtest::read_file(DATA + "/vc_src.cfg");
    // Has a name and kind but lacks the other fields the loader requires, in either role.
    const std::string noDescription = "variables = ( { name = \"x\"; kind = \"i16\"; } );\n";
    const std::vector<FailureCase> cases = {
        {"destination misses a mandatory key", false, good, noDescription,
         "RUNTIME ERROR: variable 'x' is missing mandatory fields\n"},
        {"destination does not exist", false, good, "", "EXCEPTION: FileIOException\n"},
        {"source misses a mandatory key", true, noDescription, "variables = ( );\n",
         "RUNTIME ERROR: variable 'x' is missing mandatory fields\n"},
        {"source has a syntax error", true, "variables = ( {\n", "variables = ( );\n", "EXCEPTION: ParseException ('"},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh directory per case keeps one case's files from satisfying another case's
        // file_present checks.
        TempDir caseDir;
        krvtest::write_file(caseDir.file("src.cfg"), c.srcText);
        if (!c.dstText.empty())
            krvtest::write_file(caseDir.file("dst.cfg"), c.dstText);
        const ProcessResult r = krvtest::run_process(TOOL, {caseDir.file("src.cfg"), caseDir.file("dst.cfg")});
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(1, r.status);
        EXPECT_NE(std::string::npos, r.err.find(c.report)) << r.err;
        EXPECT_EQ(std::string::npos, r.out.find("VARIABLS")) << "nothing is copied";
        // No failing load may leave a destination backing file behind.
        EXPECT_FALSE(krvtest::file_present(caseDir.file("dst.bin")));
        // A source that loaded was destroyed again, its backing file kept.
        EXPECT_EQ(!c.srcFails, krvtest::file_present(caseDir.file("src.bin")));
    }
}

TEST_F(ValueCopyTest, DestinationBackingFileOfTheWrongSize)
{
    const std::string src = config("vc_src.cfg", "src.cfg");
    const std::string dst = config("vc_dst.cfg", "dst.cfg");
    // 16 bytes against the 64 the destination configuration needs; the tool must refuse it.
    krvtest::write_file(dir.file("dst.bin"), std::string(16, '\0'));
    const ProcessResult r = tool({src, dst});
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(1, r.status);
    EXPECT_NE(std::string::npos, r.err.find("EXCEPTION: file backing '" + dir.file("dst.bin") +
                                            "' data store has wrong size (16 bytes instead of 64 bytes)\n"))
        << r.err;
    // The refused file is left exactly as it was, not truncated or rewritten.
    EXPECT_EQ(std::string(16, '\0'), krvtest::read_file(dir.file("dst.bin")));
}

} // namespace
