// What the string side file holds of each text: every byte of it, whether or not the text is UTF-8, in a file
// that any JSON reader takes; and whose text it is, so that no variable takes another one's text.

#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>
#include <json/json.h>
#include <modbus/modbus.h>

#include "announced_port.h"
#include "backing_records.h"
#include "config_files.h"
#include "engine.h"
#include "hex_bytes.h"
#include "plc_server.h"
#include "python_peer.h"
#include "store_probe.h"
#include "tool_process.h"

using namespace KRV;
using krvtest::hex_of;
using krvtest::string_records;

namespace {

// Named texts as they come from PLCs, Modbus clients and operators: UTF-8 and not.
struct Text {
    const char* name;
    std::string bytes;
};

const std::vector<Text> TEXTS = {
    {"ascii", "lot 42"},
    {"utf8", "100 \xC2\xB0" "C, Stra\xC3\x9F" "e, \xE2\x82\xAC, \xF0\x9F\x94\xA7"},
    {"latin1_cafe", "caf\xE9 au lait"},
    {"latin1_street", "Stra\xDF" "e 12"},
    {"latin1_degree", "\xB0" "C"},
    {"surrogate", "\xED\xA0\x80 half of a pair"},
    {"beyond_unicode", "\xF4\x90\x80\x80 past U+10FFFF"},
    {"overlong", "\xC0\xAF slash"},
    {"cut_short", "euro \xE2\x82"},
    {"stray_continuations", "\x80\xBF\xFF\xFE"},
    {"nul_inside", std::string("before\0after", 12)},
};

// The configuration of one string variable per text.
std::string texts_config()
{
    std::string cfg = "variables = (\n";
    for (size_t i = 0; i < TEXTS.size(); ++i)
        cfg += std::string(i ? ",\n" : "") + "  { name = \"" + TEXTS[i].name + "\"; kind = \"s\"; description = \"T\"; }";
    return cfg + "\n);\n";
}

std::vector<std::string> text_commands()
{
    std::vector<std::string> commands;
    for (const Text& t : TEXTS) {
        commands.push_back("text");
        commands.push_back(t.name);
    }
    return commands;
}

std::vector<std::string> text_answers()
{
    std::vector<std::string> answers;
    for (const Text& t : TEXTS)
        answers.push_back(std::string("text ") + t.name + " " + hex_of(t.bytes));
    return answers;
}

// An independent reader of the side file: python's json, in strict UTF-8. Prints each element's "variable" and
// the code points of its "value".
const char* const PYTHON_READER = R"(import json, sys
with open(sys.argv[1], encoding='utf-8', errors='strict') as f:
    for e in json.load(f):
        print(e['variable'], ' '.join('%x' % ord(c) for c in e['value']))
)";

std::string code_points(const std::string& utf8)
{
    std::ostringstream out;
    out << std::hex;
    for (size_t i = 0; i < utf8.size();) {
        const unsigned char c = static_cast<unsigned char>(utf8[i]);
        const int length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        uint32_t cp = length == 1 ? c : c & (0x3F >> (length - 1));
        for (int k = 1; k < length; ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        out << (i ? " " : "") << cp;
        i += static_cast<size_t>(length);
    }
    return out.str();
}

// What a reader that knows nothing of "bytes" sees: every valid character, each other byte as U+FFFD.
const std::vector<std::pair<const char*, std::string>> SEEN_AS_UTF8 = {
    {"latin1_cafe", "caf\xEF\xBF\xBD au lait"},
    {"latin1_street", "Stra\xEF\xBF\xBD" "e 12"},
    {"latin1_degree", "\xEF\xBF\xBD" "C"},
    {"utf8", "100 \xC2\xB0" "C, Stra\xC3\x9F" "e, \xE2\x82\xAC, \xF0\x9F\x94\xA7"},
};

TEST(SideFileTexts, EveryTextComesBackByteForByteAfterAnExit)
{
    krvtest::TempDir dir;
    const std::string cfg = dir.file("plant.cfg");
    krvtest::write_file(cfg, texts_config());
    std::vector<std::string> setting = {cfg};
    for (const Text& t : TEXTS) {
        setting.push_back("settext");
        setting.push_back(t.name);
        setting.push_back(hex_of(t.bytes));
    }
    const krvtest::ProbeResult first = krvtest::run_store_probe(KRV_STORE_PROBE, setting);
    ASSERT_TRUE(first.process.exited && first.process.status == 0) << first.process.err;

    std::vector<std::string> reading = {cfg};
    const std::vector<std::string> commands = text_commands();
    reading.insert(reading.end(), commands.begin(), commands.end());
    for (int start = 0; start < 2; ++start) {
        const krvtest::ProbeResult next = krvtest::run_store_probe(KRV_STORE_PROBE, reading);
        ASSERT_TRUE(next.process.exited && next.process.status == 0) << next.process.err;
        EXPECT_EQ(next.answers, text_answers()) << "start " << start << "\n" << krvtest::read_file(dir.file("plant.str"));
    }

    const std::string python = krvtest::python_with_module("json");
    if (python.empty())
        GTEST_SKIP() << "no python3";
    std::string seen;
    ASSERT_EQ(krvtest::run_python(python, PYTHON_READER, {dir.file("plant.str")}, seen), 0)
        << seen << krvtest::read_file(dir.file("plant.str"));
    for (const auto& expected : SEEN_AS_UTF8)
        EXPECT_NE(seen.find(std::string(expected.first) + " " + code_points(expected.second) + "\n"), std::string::npos)
            << expected.first << "\n" << seen;
}

// A side file of the earlier releases (no "variable", no "bytes", non-ASCII escaped as the earlier writer did)
// loads as it always did.
TEST(SideFileTexts, FileOfAnEarlierReleaseLoadsAsBefore)
{
    krvtest::TempDir dir;
    const std::string cfg = dir.file("plant.cfg");
    krvtest::write_file(cfg, R"(variables = (
      { name = "unit"; kind = "s"; description = "U"; },
      { name = "lot"; kind = "s"; description = "L"; } );)");
    ASSERT_EQ(krvtest::run_store_probe(KRV_STORE_PROBE, {cfg}).process.status, 0);
    krvtest::write_file(dir.file("plant.bin"), string_records({5, 9}));
    krvtest::write_file(dir.file("plant.str"), "[\n   {\n      \"id\" : 5,\n      \"value\" : \"\\u00b0C\"\n   },\n"
                                               "   {\n      \"id\" : 9,\n      \"value\" : \"caf\\u9821u lait\"\n   }\n]\n");
    const krvtest::ProbeResult r = krvtest::run_store_probe(KRV_STORE_PROBE, {cfg, "text", "unit", "text", "lot"});
    ASSERT_EQ(r.process.status, 0) << r.process.err;
    EXPECT_EQ(r.answers, (std::vector<std::string>{"text unit " + hex_of("\xC2\xB0" "C"),
                                                   "text lot " + hex_of("caf\xE9\xA0\xA1u lait")}));
}

// Each record takes the text that the side file wrote for its own variable: the variable's newest text (its
// first element) whatever id the record holds; for a variable the file does not name, by its id, unless that id
// was written for another variable of the configuration.
TEST(SideFileTexts, ARecordTakesOnlyItsOwnVariablesText)
{
    krvtest::TempDir dir;
    const std::string cfg = dir.file("plant.cfg");
    krvtest::write_file(cfg, R"(variables = (
      { name = "batch"; kind = "s"; description = "B"; },
      { name = "recipe"; kind = "s"; description = "R"; },
      { name = "operator"; kind = "s"; description = "O"; },
      { name = "shift"; kind = "s"; description = "S"; } );)");
    ASSERT_EQ(krvtest::run_store_probe(KRV_STORE_PROBE, {cfg}).process.status, 0);
    krvtest::write_file(dir.file("plant.bin"), string_records({3, 9, 11, 13}));
    krvtest::write_file(dir.file("plant.str"), R"([
      { "id" : 3, "value" : "PVC 2 mm", "variable" : "recipe" },
      { "id" : 7, "value" : "lot 8", "variable" : "batch" },
      { "id" : 9, "value" : "PVC 3 mm", "variable" : "recipe" },
      { "id" : 5, "value" : "lot 7", "variable" : "batch" },
      { "id" : 13, "value" : "night", "variable" : "shift_name" } ])");
    const krvtest::ProbeResult r = krvtest::run_store_probe(
        KRV_STORE_PROBE, {cfg, "text", "batch", "text", "recipe", "text", "operator", "text", "shift"});
    ASSERT_EQ(r.process.status, 0) << r.process.err;
    EXPECT_EQ(r.answers, (std::vector<std::string>{
                             "text batch " + hex_of("lot 8"),      // id 3 is recipe's: batch's newest text
                             "text recipe " + hex_of("PVC 2 mm"),  // its id 9 names an older text
                             "text operator -",                    // no text of its own on disk
                             "text shift " + hex_of("night"),      // a name the configuration no longer has
                         }))
        << r.process.err;
    EXPECT_NE(r.process.err.find("variable 'batch' string id 3 is variable 'recipe's in strings file"),
              std::string::npos)
        << r.process.err;
}

// Latin-1 bytes written into a C-string run, by a stock libmodbus client through the store's server or read
// from a stock libmodbus PLC, which the application keeps in a text variable: the normal exit and the restart
// give back the exact bytes.
class Latin1Texts : public ::testing::TestWithParam<bool> {};

const std::string LATIN1 = "caf\xE9 Stra\xDF" "e \xB0" "C";   // 14 bytes

// The 7 registers of the 14 bytes, two to a register, the first in the low byte.
std::vector<uint16_t> latin1_registers()
{
    std::vector<uint16_t> regs;
    for (size_t i = 0; i < LATIN1.size(); i += 2)
        regs.push_back(static_cast<uint16_t>(static_cast<unsigned char>(LATIN1[i]) |
                                             static_cast<unsigned char>(LATIN1[i + 1]) << 8));
    return regs;
}

TEST_P(Latin1Texts, SurviveANormalExitAndARestart)
{
    const bool fromPlc = GetParam();
    krvtest::PlcServer plc;
    krvtest::TempDir dir;
    const std::string cfg = dir.file("plant.cfg");
    // The run: 15 characters and the NUL, eight U16 elements.
    const std::string remote = fromPlc ? "; refresh = 1; remote = { protocol = \"modbus/tcp\"; connection = \"127.0.0.1\"; "
                                         "port = " + std::to_string(plc.port()) + "; slave = 1; area = 4; address = 0; }"
                                       : "";
    krvtest::write_file(cfg, "variables = (\n"
                             "  { name = \"lot\"; kind = \"s\"; description = \"Lot\"; },\n"
                             "  { name = \"plc_lot\"; kind = \"u16\"; description = \"PLC lot\"; str_kind = \"cstring\"; "
                             "max_length = 15" + remote + "; }\n);\n");
    if (fromPlc)
        plc.setRegisters(0, latin1_registers());
    std::vector<std::string> args = {cfg, "copy", "plc_lot", "lot", "observers", "50"};
    if (fromPlc) {
        args.insert(args.end(), {"remotes", "50"});
    } else {
        args.insert(args.end(), {"server", "0"});
    }
    args.insert(args.end(), {"waittext", "lot", hex_of(LATIN1)});
    krvtest::BackgroundProcess panel(KRV_STORE_PROBE, args, dir.file("out"), dir.file("err"));
    if (!fromPlc) {
        ASSERT_TRUE(panel.waitOutput("probe: server")) << krvtest::read_file(dir.file("err"));
        const int port = krvtest::announced_port(krvtest::read_file(dir.file("out")));
        modbus_t* client = modbus_new_tcp("127.0.0.1", port);
        ASSERT_NE(client, nullptr);
        ASSERT_EQ(modbus_connect(client), 0) << modbus_strerror(errno);
        // Variable 1 + k owns the registers 2 + 2k (its value's low half) and 3 + 2k.
        std::vector<uint16_t> regs;
        for (const uint16_t chars : latin1_registers())
            regs.insert(regs.end(), {chars, 0});
        EXPECT_EQ(modbus_write_registers(client, 2, static_cast<int>(regs.size()), regs.data()),
                  static_cast<int>(regs.size()));
        modbus_close(client);
        modbus_free(client);
    }
    ASSERT_EQ(panel.wait(), 0) << krvtest::read_file(dir.file("err"));

    const krvtest::ProbeResult next = krvtest::run_store_probe(KRV_STORE_PROBE, {cfg, "text", "lot"});
    ASSERT_EQ(next.process.status, 0) << next.process.err;
    EXPECT_EQ(next.answers, (std::vector<std::string>{"text lot " + hex_of(LATIN1)}))
        << krvtest::read_file(dir.file("plant.str"));
}

INSTANTIATE_TEST_SUITE_P(Sources, Latin1Texts, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "FromAPlc" : "FromAModbusClient");
                         });

} // namespace
