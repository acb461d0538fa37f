// Processes running a store the way an application does (store_probe), killed while they set texts, and power
// losses modelled by keeping only what was synced (power_loss_preload): after any of them, each string variable
// reads its newest text on disk or a newer one of its own, never another variable's text and never the empty
// string once it had a text on disk.

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <json/json.h>
#include <modbus/modbus.h>

#include "announced_port.h"
#include "config_files.h"
#include "engine.h"
#include "hex_bytes.h"
#include "tool_process.h"
#include "wait_until.h"

using namespace KRV;
using krvtest::bytes_of;
using krvtest::hex_of;

namespace {

// The texts of a side file, by variable, in file order.
std::multimap<std::string, std::string> side_file_texts(const std::string& text)
{
    std::multimap<std::string, std::string> texts;
    Json::Value root;
    std::istringstream in(text);
    if (!Json::parseFromStream(Json::CharReaderBuilder(), in, &root, nullptr) || !root.isArray())
        return texts;
    for (const Json::Value& element : root)
        if (element.isObject() && element["value"].isString())
            texts.emplace(element["variable"].asString(), element["value"].asString());
    return texts;
}

bool side_file_holds(const std::string& path, const std::string& variable, const std::string& text)
{
    const auto texts = side_file_texts(krvtest::read_file(path));
    const auto range = texts.equal_range(variable);
    return std::any_of(range.first, range.second, [&](const auto& entry) { return entry.second == text; });
}

class SideFileKills : public ::testing::Test {
protected:
    krvtest::TempDir dir;

    std::string cfg() const { return dir.file("plant.cfg"); }
    std::string sideFile() const { return dir.file("plant.str"); }

    // Added to the environment of every start.
    std::vector<std::string> env;

    // The store's program in the background, running the commands after its load.
    std::unique_ptr<krvtest::BackgroundProcess> start(const std::vector<std::string>& commands)
    {
        std::vector<std::string> args = {cfg()};
        args.insert(args.end(), commands.begin(), commands.end());
        return std::make_unique<krvtest::BackgroundProcess>(KRV_STORE_PROBE, args, dir.file("probe.out"),
                                                           dir.file("probe.err"), env);
    }

    std::string probeErr() const { return krvtest::read_file(dir.file("probe.err")); }

    // The next start's texts of the variables, by a start that then ends normally.
    std::map<std::string, std::string> textsAtNextStart(const std::vector<std::string>& names)
    {
        std::vector<std::string> commands;
        for (const std::string& name : names)
            commands.insert(commands.end(), {"text", name});
        auto run = start(commands);
        EXPECT_EQ(run->wait(), 0) << probeErr();
        std::map<std::string, std::string> texts;
        for (const std::string& line : krvtest::text_lines(krvtest::read_file(dir.file("probe.out")))) {
            std::istringstream words(line);
            std::string probe, text, name, hex;
            if (words >> probe >> text >> name >> hex && probe == "probe:" && text == "text")
                texts[name] = bytes_of(hex);
        }
        return texts;
    }

    // The texts reach the side file while the program runs (the wait is bounded only for a hung run: they are
    // written within the interval); it is killed then, and the next start reads them.
    void expectWrittenThenKept(krvtest::BackgroundProcess& panel, const std::map<std::string, std::string>& expected)
    {
        const bool written = krvtest::wait_until(
            [&] {
                return std::all_of(expected.begin(), expected.end(), [&](const auto& text) {
                    return side_file_holds(sideFile(), text.first, text.second);
                });
            },
            std::chrono::seconds(30));
        ASSERT_TRUE(panel.end(SIGKILL));
        EXPECT_TRUE(written) << krvtest::read_file(sideFile());
        std::vector<std::string> names;
        for (const auto& text : expected)
            names.push_back(text.first);
        EXPECT_EQ(textsAtNextStart(names), expected) << krvtest::read_file(sideFile());
    }
};

const char* const RUNNER_CONFIG = R"(variables = (
  { name = "batch"; kind = "s"; description = "Batch"; },
  { name = "note"; kind = "s"; description = "Note"; },
  { name = "recipe"; kind = "s"; description = "Recipe"; },
  { name = "speed"; kind = "u16"; description = "Speed"; }
);
)";

// The widget library's runner: observers every 200 ms, remote updates every 50 ms, the Modbus server.
std::vector<std::string> runner_threads()
{
    return {"observers", "200", "remotes", "50", "server", "0"};
}

// A text set within the interval after the side file was last written is not on disk yet: a kill then loses
// it, but never the text that was on disk before it.
TEST_F(SideFileKills, KillWithinTheIntervalKeepsTheTextAlreadyOnDisk)
{
    krvtest::write_file(cfg(), RUNNER_CONFIG);
    auto first = start({"settext", "batch", hex_of("lot A1"), "settext", "note", hex_of("kept")});
    ASSERT_EQ(first->wait(), 0) << probeErr();

    for (int round = 0; round < 3; ++round) {
        std::vector<std::string> commands = runner_threads();
        commands.insert(commands.end(), {"settext", "batch", hex_of("lot A2"), "sleep", "300", "settext", "batch",
                                         hex_of("lot B"), "sleep", "300", "hold"});
        auto panel = start(commands);
        ASSERT_TRUE(panel->waitOutput("probe: hold")) << probeErr();
        ASSERT_TRUE(panel->end(SIGKILL));

        const auto texts = textsAtNextStart({"batch", "note"});
        const std::string batch = texts.at("batch");
        EXPECT_TRUE(batch == "lot A1" || batch == "lot A2" || batch == "lot B")
            << "round " << round << ": batch reads '" << batch << "'\n" << krvtest::read_file(sideFile());
        EXPECT_EQ(texts.at("note"), "kept") << "round " << round;
    }
}

// A stock libmodbus client rewrites a text every 100 ms until the store's process is killed: the next start
// reads one of the texts it wrote.
TEST_F(SideFileKills, ModbusClientRewritingATextIsKilled)
{
    krvtest::write_file(cfg(), RUNNER_CONFIG);
    auto first = start({"settext", "batch", hex_of("start")});
    ASSERT_EQ(first->wait(), 0) << probeErr();
    std::mt19937 rng(31);
    std::set<std::string> written = {"start"};
    for (int round = 0; round < 3; ++round) {
        std::vector<std::string> commands = runner_threads();
        commands.push_back("hold");
        auto panel = start(commands);
        ASSERT_TRUE(panel->waitOutput("probe: hold")) << probeErr();
        const int port = krvtest::announced_port(krvtest::read_file(dir.file("probe.out")));
        modbus_t* client = modbus_new_tcp("127.0.0.1", port);
        ASSERT_NE(client, nullptr);
        ASSERT_EQ(modbus_connect(client), 0) << modbus_strerror(errno);
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500 + rng() % 1500);
        for (uint32_t n = 1000u * static_cast<uint32_t>(round + 1); std::chrono::steady_clock::now() < until; ++n) {
            // batch is variable 0: registers 0 (low half) and 1.
            const uint16_t regs[2] = {static_cast<uint16_t>(n & 0xFFFF), static_cast<uint16_t>(n >> 16)};
            ASSERT_EQ(modbus_write_registers(client, 0, 2, regs), 2) << modbus_strerror(errno);
            written.insert(std::to_string(n));
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ASSERT_TRUE(panel->end(SIGKILL));
        modbus_close(client);
        modbus_free(client);

        const std::string batch = textsAtNextStart({"batch"}).at("batch");
        EXPECT_EQ(written.count(batch), 1u) << "round " << round << ": batch reads '" << batch << "'\n"
                                            << krvtest::read_file(sideFile());
    }
}

// The remote-update cycle alone, held in the pause (a recipe being applied), runs no pass; the texts set
// meanwhile reach the disk all the same, one of them set long after the cycle began to wait.
TEST_F(SideFileKills, HeldRemoteCycleWritesTheTextsSetMeanwhile)
{
    krvtest::write_file(cfg(), RUNNER_CONFIG);
    auto panel = start({"remotes", "50", "pause", "settext", "batch", hex_of("lot 7"), "settext", "recipe",
                        hex_of("PVC 2 mm"), "sleep", "1500", "settext", "note", hex_of("set while held"), "hold"});
    ASSERT_TRUE(panel->waitOutput("probe: hold")) << probeErr();
    expectWrittenThenKept(*panel, {{"batch", "lot 7"}, {"recipe", "PVC 2 mm"}, {"note", "set while held"}});
}

// A program that runs only the store's Modbus server: the texts its clients write, and a text set on its main
// thread, reach the disk without any cycle.
TEST_F(SideFileKills, ServerAloneWritesTheTexts)
{
    krvtest::write_file(cfg(), RUNNER_CONFIG);
    auto panel = start({"server", "0", "settext", "note", hex_of("from main"), "hold"});
    ASSERT_TRUE(panel->waitOutput("probe: hold")) << probeErr();
    const int port = krvtest::announced_port(krvtest::read_file(dir.file("probe.out")));
    modbus_t* client = modbus_new_tcp("127.0.0.1", port);
    ASSERT_NE(client, nullptr);
    ASSERT_EQ(modbus_connect(client), 0) << modbus_strerror(errno);
    // batch and recipe (variables 0 and 2) in a burst: 4711, then 815.
    const uint16_t batch[2] = {4711, 0};
    const uint16_t recipe[2] = {815, 0};
    EXPECT_EQ(modbus_write_registers(client, 0, 2, batch), 2);
    EXPECT_EQ(modbus_write_registers(client, 4, 2, recipe), 2);
    modbus_close(client);
    modbus_free(client);
    expectWrittenThenKept(*panel, {{"batch", "4711"}, {"recipe", "815"}, {"note", "from main"}});
}

// ---- a backing file created anew -------------------------------------------------------------------------

const char* const CREATED_CONFIG = R"(variables = (
  { name = "batch"; kind = "s"; description = "Batch"; },
  { name = "note"; kind = "s"; description = "Note"; }
);
)";

// The same with a string default for note.
const char* const CREATED_CONFIG_WITH_DEFAULT = R"(variables = (
  { name = "batch"; kind = "s"; description = "Batch"; },
  { name = "note"; kind = "s"; description = "Note"; default = "fresh note"; }
);
)";

class CreatedBackingFile : public SideFileKills {
protected:
    // Texts on disk for both variables, then the backing file deleted (as after a wrong-size error): the side
    // file is left of a store that is gone.
    void leaveAnOrphanedSideFile(const char* config)
    {
        krvtest::write_file(cfg(), config);
        auto first = start({"settext", "batch", hex_of("lot 1"), "settext", "note", hex_of("old note")});
        ASSERT_EQ(first->wait(), 0) << probeErr();
        ASSERT_EQ(std::remove(dir.file("plant.bin").c_str()), 0);
    }

    // The runner's threads on the new file, until killed.
    std::unique_ptr<krvtest::BackgroundProcess> startHolding()
    {
        std::vector<std::string> commands = runner_threads();
        commands.push_back("hold");
        return start(commands);
    }
};

// Killed before any text was set: the new records hold no ids, and no text of the gone store comes back to them.
TEST_F(CreatedBackingFile, KilledBeforeAnyTextGivesNoTextOfTheGoneStore)
{
    leaveAnOrphanedSideFile(CREATED_CONFIG);
    auto panel = startHolding();
    ASSERT_TRUE(panel->waitOutput("probe: hold")) << probeErr();
    ASSERT_TRUE(panel->end(SIGKILL));
    EXPECT_EQ(textsAtNextStart({"batch", "note"}),
              (std::map<std::string, std::string>{{"batch", ""}, {"note", ""}}))
        << krvtest::read_file(sideFile());
}

// The configured default of a created file reaches the side file within the interval; killed then, the next
// start reads it, and nothing of the gone store.
TEST_F(CreatedBackingFile, KilledAfterTheDefaultsWereWrittenKeepsThem)
{
    leaveAnOrphanedSideFile(CREATED_CONFIG_WITH_DEFAULT);
    auto panel = startHolding();
    ASSERT_TRUE(panel->waitOutput("probe: hold")) << probeErr();
    const bool written =
        krvtest::wait_until([&] { return side_file_holds(sideFile(), "note", "fresh note"); }, std::chrono::seconds(30));
    ASSERT_TRUE(panel->end(SIGKILL));
    EXPECT_TRUE(written) << krvtest::read_file(sideFile());
    EXPECT_EQ(textsAtNextStart({"batch", "note"}),
              (std::map<std::string, std::string>{{"batch", ""}, {"note", "fresh note"}}))
        << krvtest::read_file(sideFile());
}

// ---- power losses ----------------------------------------------------------------------------------------

const std::vector<std::string> CHAIN_VARIABLES = {"s_a", "s_b", "s_c", "s_d", "s_e", "s_f"};

// The configuration of the chains, with string defaults for the first `variant` variables: the defaults take
// ids of the string table before the backing file is mapped, so a start with more of them than the start before
// renumbers the texts.
std::string chain_config(int variant)
{
    std::string cfg = "variables = (\n";
    for (size_t j = 0; j < CHAIN_VARIABLES.size(); ++j) {
        cfg += "  { name = \"" + CHAIN_VARIABLES[j] + "\"; kind = \"s\"; description = \"S\"";
        if (static_cast<int>(j) < variant)
            cfg += "; default = \"default " + std::to_string(variant) + " " + std::to_string(j) + "\"";
        cfg += "; },\n";
    }
    return cfg + "  { name = \"count\"; kind = \"u32\"; description = \"Count\"; }\n);\n";
}

class PowerLoss : public SideFileKills {
protected:
    // Every start runs with the model of the disk preloaded.
    void SetUp() override
    {
        writeConfig(0);
        std::string asan = "verify_asan_link_order=0";
        if (const char* options = std::getenv("ASAN_OPTIONS"))
            asan = std::string(options) + ":" + asan;
        env = {"LD_PRELOAD=" + std::string(KRV_POWER_LOSS_PRELOAD), "KRV_SYNCED_DATA_OF=" + dir.file("plant.bin"),
               "KRV_SYNCED_DATA_TO=" + diskBin(), "KRV_SYNCED_NAME_OF=" + sideFile(),
               "KRV_SYNCED_NAME_TO=" + diskStr(), "ASAN_OPTIONS=" + asan};
    }

    // The next start reads this variant; its compiled twin is made again.
    void writeConfig(int variant)
    {
        krvtest::write_file(cfg(), chain_config(variant));
        std::remove(dir.file("plant.bcfg").c_str());
    }

    std::string diskBin() const { return dir.file("disk.bin"); }
    std::string diskStr() const { return dir.file("disk.str"); }

    // The id that the record of the chain variable j holds in the backing file on disk.
    int32_t idOnDisk(size_t j)
    {
        uint32_t record[2] = {0, 0};
        const std::string records = krvtest::read_file(diskBin());
        EXPECT_GE(records.size(), (j + 1) * sizeof(record));
        if (records.size() >= (j + 1) * sizeof(record))
            std::memcpy(record, records.data() + j * sizeof(record), sizeof(record));
        return static_cast<int32_t>(record[1]);
    }

    // Only what was synced is left.
    void powerLoss()
    {
        ASSERT_TRUE(krvtest::file_present(diskBin()) && krvtest::file_present(diskStr()));
        krvtest::write_file(dir.file("plant.bin"), krvtest::read_file(diskBin()));
        krvtest::write_file(sideFile(), krvtest::read_file(diskStr()));
    }

    // The store's own description of what is on disk: every id that a string record of the backing file on
    // disk holds is named by the side file on disk, for that variable.
    void expectEveryIdOnDiskNamed(const std::string& when)
    {
        const std::string records = krvtest::read_file(diskBin());
        Json::Value root;
        std::istringstream in(krvtest::read_file(diskStr()));
        ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &root, nullptr)) << when;
        std::map<int, std::string> named;
        for (const Json::Value& element : root)
            named[element["id"].asInt()] = element["variable"].asString();
        for (size_t j = 0; j < CHAIN_VARIABLES.size(); ++j) {
            uint32_t record[2];
            ASSERT_GE(records.size(), (j + 1) * sizeof(record)) << when;
            std::memcpy(record, records.data() + j * sizeof(record), sizeof(record));
            ASSERT_EQ(record[0], static_cast<uint32_t>(PLC_STRING)) << when;
            const int id = static_cast<int>(record[1]);
            if (id <= 0)
                continue;
            const auto found = named.find(id);
            EXPECT_TRUE(found != named.end() && (found->second == CHAIN_VARIABLES[j] || found->second.empty()))
                << when << ": " << CHAIN_VARIABLES[j] << " holds id " << id << " on disk\n"
                << krvtest::read_file(diskStr());
        }
    }

    // A first run that sets every variable's text and exits normally.
    void firstRun(std::map<std::string, std::set<std::string>>& own)
    {
        std::vector<std::string> commands;
        for (const std::string& name : CHAIN_VARIABLES) {
            const std::string text = "text of " + name.substr(2);
            commands.insert(commands.end(), {"settext", name, hex_of(text)});
            own[name].insert(text);
        }
        auto run = start(commands);
        ASSERT_EQ(run->wait(), 0) << probeErr();
    }

    // Each variable reads one of its own texts, none the empty string (all had one on disk from the first run).
    void expectOwnTexts(const std::map<std::string, std::set<std::string>>& own, const std::string& when)
    {
        const auto texts = textsAtNextStart(CHAIN_VARIABLES);
        for (const std::string& name : CHAIN_VARIABLES) {
            const auto found = texts.find(name);
            ASSERT_TRUE(found != texts.end()) << when;
            EXPECT_EQ(own.at(name).count(found->second), 1u)
                << when << ": " << name << " reads '" << found->second << "'\n" << krvtest::read_file(sideFile());
        }
    }
};

// Starts that are each killed right after loading, with more string defaults each time, then none: each load
// renumbers the texts and writes the side file, the last one hands out the lowest ids again; the backing file on
// disk stays as the last sync left it.
TEST_F(PowerLoss, StartsKilledAfterLoadingKeepEveryTextOnDisk)
{
    std::map<std::string, std::set<std::string>> own;
    firstRun(own);
    for (const int variant : {1, 2, 3, 4, 5, 0}) {
        const std::string when = "start with " + std::to_string(variant) + " defaults";
        writeConfig(variant);
        auto panel = start({"hold"});
        ASSERT_TRUE(panel->waitOutput("probe: hold")) << when << "\n" << probeErr();
        ASSERT_TRUE(panel->end(SIGKILL));
        expectEveryIdOnDiskNamed(when);
    }
    powerLoss();
    expectOwnTexts(own, "after the power loss");
}

// Random chains of starts (killed after loading, or while the runner's cycles write new texts), normal exits
// and power losses, with and without changes of the string defaults.
class PowerLossChains : public PowerLoss, public ::testing::WithParamInterface<int> {};

TEST_P(PowerLossChains, NoVariableEverReadsAnotherOnesText)
{
    std::mt19937 rng(static_cast<unsigned>(GetParam()));
    const bool defaultsChange = GetParam() % 2 == 0;
    std::map<std::string, std::set<std::string>> own;
    firstRun(own);
    int textNo = 0;
    for (int step = 0; step < 8; ++step) {
        const std::string when = "step " + std::to_string(step);
        if (defaultsChange)
            writeConfig(static_cast<int>(rng() % (CHAIN_VARIABLES.size() + 1)));
        const unsigned kind = rng() % 4;
        if (kind == 0) {
            auto panel = start({"hold"});
            ASSERT_TRUE(panel->waitOutput("probe: hold")) << when << "\n" << probeErr();
            ASSERT_TRUE(panel->end(SIGKILL));
            continue;
        }
        if (kind == 3) {
            powerLoss();
            expectOwnTexts(own, when + " (power loss)");
            continue;
        }
        std::vector<std::string> commands;
        if (kind == 1)
            commands.insert(commands.end(), {"observers", "200", "remotes", "50"});
        for (int k = 0; k < 3; ++k) {
            const std::string& name = CHAIN_VARIABLES[rng() % CHAIN_VARIABLES.size()];
            const std::string text = name + " text " + std::to_string(++textNo);
            commands.insert(commands.end(), {"settext", name, hex_of(text), "sleep", std::to_string(rng() % 400)});
            own[name].insert(text);
        }
        if (kind == 2) {
            auto run = start(commands);
            ASSERT_EQ(run->wait(), 0) << when << "\n" << probeErr();
            continue;
        }
        commands.push_back("hold");
        auto panel = start(commands);
        // Killed at any moment of its sets.
        ASSERT_TRUE(panel->waitOutput("probe: remotes")) << when << "\n" << probeErr();
        std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 1500));
        ASSERT_TRUE(panel->end(SIGKILL));
    }
    powerLoss();
    expectOwnTexts(own, "at the end");
}

// The power is cut right after the side file holding a new text became durable, before the backing file's
// msync that follows it: the record on disk still holds the older id, which that side file names too, with the
// older text, for the same variable. The next start reads the new text.
TEST_F(PowerLoss, CutAfterTheSideFileBeforeTheBackingFileSync)
{
    std::map<std::string, std::set<std::string>> own;
    firstRun(own);
    auto before = start({"settext", "s_c", hex_of("lot-1")});
    ASSERT_EQ(before->wait(), 0) << probeErr();
    own["s_c"] = {"lot-2"};

    env.push_back("KRV_POWER_CUT_WHEN_NAME_HOLDS=lot-2");
    auto cut = start({"settext", "s_c", hex_of("lot-2"), "hold"});
    EXPECT_EQ(cut->wait(), -1) << probeErr();
    env.pop_back();
    ASSERT_EQ(krvtest::read_file(dir.file("probe.out")).find("probe: settext"), std::string::npos)
        << "the power was cut after the set";

    // The disk as the cut left it: lot-2 first for s_c, lot-1 under the id its record holds.
    uint32_t record[2];
    const std::string records = krvtest::read_file(diskBin());
    ASSERT_GE(records.size(), 3 * sizeof(record));
    std::memcpy(record, records.data() + 2 * sizeof(record), sizeof(record));
    Json::Value root;
    std::istringstream in(krvtest::read_file(diskStr()));
    ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &root, nullptr));
    std::vector<std::pair<int, std::string>> texts;
    for (const Json::Value& element : root)
        if (element["variable"].asString() == "s_c")
            texts.emplace_back(element["id"].asInt(), element["value"].asString());
    ASSERT_FALSE(texts.empty()) << krvtest::read_file(diskStr());
    ASSERT_EQ(texts[0].second, "lot-2") << krvtest::read_file(diskStr());
    ASSERT_EQ(std::count(texts.begin(), texts.end(), std::make_pair(static_cast<int>(record[1]), std::string("lot-1"))),
              1)
        << "s_c holds id " << record[1] << " on disk\n" << krvtest::read_file(diskStr());

    powerLoss();
    expectOwnTexts(own, "after the power cut");
}

// The same cut for a variable's first text: its record on disk holds no id yet. The next start reads the text.
TEST_F(PowerLoss, CutAfterTheSideFileBeforeTheBackingFileSyncOfAFirstText)
{
    auto before = start({"settext", "s_b", hex_of("b-text")});
    ASSERT_EQ(before->wait(), 0) << probeErr();

    env.push_back("KRV_POWER_CUT_WHEN_NAME_HOLDS=lot-1");
    auto cut = start({"settext", "s_a", hex_of("lot-1"), "hold"});
    EXPECT_EQ(cut->wait(), -1) << probeErr();
    env.pop_back();
    ASSERT_EQ(idOnDisk(0), 0);
    ASSERT_TRUE(side_file_holds(diskStr(), "s_a", "lot-1")) << krvtest::read_file(diskStr());

    powerLoss();
    EXPECT_EQ(textsAtNextStart({"s_a", "s_b"}), (std::map<std::string, std::string>{{"s_a", "lot-1"},
                                                                                     {"s_b", "b-text"}}))
        << krvtest::read_file(sideFile());
}

// A record given a value without an id (as an observer's change to such a value stores it) has no text from then
// on: neither a kill after the side file was written again, nor a power cut after that write and before the
// backing file's sync (its record on disk still holds the old id), gives the old text back.
TEST_F(PowerLoss, AClearedTextStaysCleared)
{
    auto first = start({"settext", "s_a", hex_of("lot-1"), "settext", "s_b", hex_of("b-1")});
    ASSERT_EQ(first->wait(), 0) << probeErr();
    // The clear is the first change of its start: it is written at once.
    auto killed = start({"cleartext", "s_a", "hold"});
    ASSERT_TRUE(killed->waitOutput("probe: hold")) << probeErr();
    ASSERT_TRUE(killed->end(SIGKILL));
    EXPECT_EQ(textsAtNextStart({"s_a", "s_b"}), (std::map<std::string, std::string>{{"s_a", ""}, {"s_b", "b-1"}}))
        << "after a kill\n" << krvtest::read_file(sideFile());

    auto again = start({"settext", "s_a", hex_of("lot-2")});
    ASSERT_EQ(again->wait(), 0) << probeErr();
    // s_c's text is written at once, the clear and b-2 within the interval after it: with the text set after the
    // interval, in the write that the power cut stops before its sync.
    env.push_back("KRV_POWER_CUT_WHEN_NAME_HOLDS=b-2");
    auto cut = start({"settext", "s_c", hex_of("c-1"), "cleartext", "s_a", "settext", "s_b", hex_of("b-2"), "sleep",
                      "1500", "settext", "s_c", hex_of("c-2"), "hold"});
    EXPECT_EQ(cut->wait(), -1) << probeErr();
    env.pop_back();
    const int32_t held = idOnDisk(0);
    powerLoss();
    EXPECT_EQ(textsAtNextStart({"s_a", "s_b"}), (std::map<std::string, std::string>{{"s_a", ""}, {"s_b", "b-2"}}))
        << "after the power cut (s_a held id " << held << " on disk)\n" << krvtest::read_file(sideFile());
}

INSTANTIATE_TEST_SUITE_P(Seeds, PowerLossChains, ::testing::Range(1, 7),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return "Seed" + std::to_string(info.param);
                         });

} // namespace
