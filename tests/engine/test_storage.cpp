#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <json/json.h>

#include "engine.h"
#include "utils.h"
#include "victim_process.h"
#include "wait_until.h"

using namespace KRV;
namespace fs = std::filesystem;

namespace {

// One 8-byte record of the backing file: kind, then the payload, little-endian.
std::string record(uint32_t kind, uint32_t payload)
{
    std::string bytes(8, '\0');
    for (int k = 0; k < 4; ++k) {
        bytes[k] = static_cast<char>((kind >> (8 * k)) & 0xFF);
        bytes[4 + k] = static_cast<char>((payload >> (8 * k)) & 0xFF);
    }
    return bytes;
}

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_file(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Runs body in a forked child and returns its exit code (or 128 + the signal that ended it).
int in_child(const std::function<int()>& body)
{
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        int rc = 99;
        try {
            rc = body();
        } catch (...) {
            rc = 98;
        }
        std::fflush(nullptr);
        _exit(rc);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

struct Var {
    const char* name;
    plc_kind_t kind;
};

// The table of a fresh process, with `others` strings of its own before any store's.
void fresh_table(int others)
{
    StringTable::CleanUp();
    for (int k = 0; k < others; ++k)
        StringTable::Alloc("other " + std::to_string(k));
}

// Counts the times a file of a folder is replaced whole (renamed over), from construction on.
class Replacements {
public:
    Replacements(const std::string& dir, const std::string& name)
        : m_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), m_name(name)
    {
        if (m_fd < 0 || inotify_add_watch(m_fd, dir.c_str(), IN_MOVED_TO) < 0)
            throw std::runtime_error("inotify on '" + dir + "': " + std::strerror(errno));
    }
    ~Replacements() { close(m_fd); }
    Replacements(const Replacements&) = delete;
    Replacements& operator=(const Replacements&) = delete;

    int count()
    {
        alignas(inotify_event) char buffer[64 * 1024];
        for (;;) {
            const ssize_t got = read(m_fd, buffer, sizeof(buffer));
            if (got <= 0)
                return m_count;
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->len > 0 && m_name == event->name)
                    ++m_count;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }

private:
    int m_fd;
    std::string m_name;
    int m_count = 0;
};

class StorageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/krv_storage_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        m_dir = tmpl;
    }

    void TearDown() override { fs::remove_all(m_dir); }

    std::string cfg() const { return m_dir + "/plant.cfg"; }
    std::string bin() const { return m_dir + "/plant.bin"; }
    std::string str() const { return m_dir + "/plant.str"; }

    // A store of the given variables, configured as if loaded from plant.cfg; not yet allocated.
    std::unique_ptr<DataStore> store(const std::vector<Var>& vars, const std::string& config = "")
    {
        auto ds = std::make_unique<DataStore>();
        for (size_t i = 0; i < vars.size(); ++i) {
            VariableDescr vd(vars[i].kind);
            vd.name = vars[i].name;
            vd.index = static_cast<int>(i);
            ds->addVariable(vd);
        }
        ds->m_db_config_pathname = config.empty() ? cfg() : config;
        return ds;
    }

    // Allocates quietly; what it wrote on stderr is kept in m_err, on stdout in m_out.
    void alloc(DataStore& ds)
    {
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        try {
            ds._allocStorage();
        } catch (...) {
            m_err = ::testing::internal::GetCapturedStderr();
            m_out = ::testing::internal::GetCapturedStdout();
            throw;
        }
        m_err = ::testing::internal::GetCapturedStderr();
        m_out = ::testing::internal::GetCapturedStdout();
    }

    // Destroys quietly; returns what the destruction wrote on stderr.
    std::string destroy(std::unique_ptr<DataStore>& ds)
    {
        ::testing::internal::CaptureStderr();
        ds.reset();
        return ::testing::internal::GetCapturedStderr();
    }

    std::vector<std::string> dir_entries() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(m_dir))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    const std::vector<Var> threeVars = {{"a", PLC_BOOL}, {"b", PLC_U16}, {"c", PLC_STRING}};
    std::string m_dir;
    std::string m_err;
    std::string m_out;
};

// --- backing file -------------------------------------------------------------------------------

TEST_F(StorageTest, NewFileIsCreatedZeroedWithMode0600)
{
    auto ds = store(threeVars);
    alloc(*ds);
    EXPECT_NE(m_out.find("backing store filename: '" + bin() + "'\n"), std::string::npos) << m_out;
    EXPECT_NE(m_out.find("allocated 3 variables\n"), std::string::npos) << m_out;
    EXPECT_NE(m_err.find("DataStore backing store mapped in memory (file '" + bin() + "', size 24 bytes).\n"),
              std::string::npos)
        << m_err;
    EXPECT_EQ(ds->backingStoreMode(), BackingStoreMode::Created);
    EXPECT_TRUE(ds->backingStoreActive());
    EXPECT_EQ(ds->size, 3u);
    EXPECT_EQ(ds->remote_cycle_ctr, 1u);

    struct stat st;
    ASSERT_EQ(stat(bin().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(read_file(bin()), record(1, 0) + record(4, 0) + record(9, 0));
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(ds->shadow[i].kind, ds->descr_v[i]->kind);
        EXPECT_EQ(ds->variable_state[i], VARIABLE_STATE_UNINITIALIZED);
        EXPECT_FALSE(ds->dirty[i]);
    }
}

TEST_F(StorageTest, ValuesWrittenThroughTheApiAreInTheFileAtOnce)
{
    auto ds = store({{"flag", PLC_BOOL}, {"word", PLC_U16}, {"neg", PLC_I32}, {"real", PLC_FLOAT}});
    alloc(*ds);
    ds->setValue(0, true);
    ds->setValue(1, uint16_t(0xBEEF));
    ds->setValue(2, int32_t(-5));
    ds->setValue(3, 1.5f);
    // No save, no sync: another reader of the file sees the shared pages.
    EXPECT_EQ(read_file(bin()), record(1, 1) + record(4, 0xBEEF) + record(7, 0xFFFFFFFBu) + record(8, 0x3FC00000u));
}

TEST_F(StorageTest, ExistingFileIsLoadedAndKeepsItsValues)
{
    {
        auto ds = store(threeVars);
        alloc(*ds);
        ds->setValue(1, uint16_t(4242));
        destroy(ds);
    }
    auto ds = store(threeVars);
    alloc(*ds);
    EXPECT_EQ(ds->backingStoreMode(), BackingStoreMode::Loaded);
    EXPECT_EQ(ds->getRawValueAsInt(1), 4242);
    EXPECT_EQ(ds->getRawValueAsString(2), "");
}

TEST_F(StorageTest, WrongSizeIsRefusedAndTheFileLeftAlone)
{
    const std::string bytes = record(1, 0) + record(4, 0);
    write_file(bin(), bytes);
    auto ds = store(threeVars);
    try {
        alloc(*ds);
        FAIL() << "no exception";
    } catch (const BackingStoreWrongSize& e) {
        EXPECT_EQ(std::string(e.what()),
                  "file backing '" + bin() + "' data store has wrong size (16 bytes instead of 24 bytes)");
    }
    EXPECT_EQ(ds->data, nullptr);
    EXPECT_EQ(ds->m_backing_fd, -1);
    destroy(ds);
    EXPECT_EQ(read_file(bin()), bytes);
    EXPECT_FALSE(fs::exists(str()));
}

TEST_F(StorageTest, WrongKindIsRefusedWithoutTouchingEitherFile)
{
    const std::string sideFile = "[ { \"id\" : 4, \"value\" : \"keep me\" } ]\n";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {record(1, 1) + record(5, 7) + record(9, 4), "(expecting:u16 got:i16 index:1)"},
        {record(1, 1) + record(0xDEADBEEF, 7) + record(9, 4), "(expecting:u16 got:UNKNOWN index:1)"},
        {record(1, 1) + record(4, 7) + record(8, 4), "variable c in file backing"},
    };
    for (const auto& c : cases) {
        write_file(bin(), c.first);
        write_file(str(), sideFile);
        auto ds = store(threeVars);
        try {
            alloc(*ds);
            ADD_FAILURE() << "no exception";
        } catch (const BackingStoreException& e) {
            EXPECT_NE(std::string(e.what()).find(c.second), std::string::npos) << e.what();
        }
        // The refused file is not kept mapped, so nothing can use or save values that were never checked.
        EXPECT_EQ(ds->data, nullptr);
        EXPECT_FALSE(ds->backingStoreActive());
        EXPECT_EQ(ds->backingStoreMode(), BackingStoreMode::NotActive);
        destroy(ds);
        EXPECT_EQ(read_file(bin()), c.first);
        EXPECT_EQ(read_file(str()), sideFile);
    }
}

TEST_F(StorageTest, WrongKindMessageInFull)
{
    write_file(bin(), record(1, 0) + record(5, 0) + record(9, 0));
    auto ds = store(threeVars);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    std::string what;
    try {
        ds->_allocStorage();
    } catch (const BackingStoreException& e) {
        what = e.what();
    }
    ::testing::internal::GetCapturedStderr();
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(what, "variable b in file backing '" + bin() + "' has wrong kind (expecting:u16 got:i16 index:1)");
}

TEST_F(StorageTest, BooleansAndUnusedBytesFromAFileAreMadeCanonical)
{
    // A true flag stored as 2 with noise above it, a u8 with noise in the bytes it does not use.
    std::string bytes = record(1, 0xAB000002u) + record(2, 0x00CD0041u);
    write_file(bin(), bytes);
    auto ds = store({{"flag", PLC_BOOL}, {"byte", PLC_U8}});
    alloc(*ds);
    EXPECT_TRUE(ds->getRawValueAsBool(0));
    EXPECT_EQ(ds->getRawValue(1).getU8(), 0x41);
    EXPECT_EQ(ds->getRawValue(1), VariableValue(PLC_U8).set(uint8_t(0x41)));
    EXPECT_EQ(read_file(bin()), record(1, 1) + record(2, 0x41));
}

TEST_F(StorageTest, DisabledBackingStoreTouchesNoFile)
{
    auto ds = store(threeVars);
    ds->backingStore(false);
    alloc(*ds);
    EXPECT_FALSE(ds->backingStoreActive());
    EXPECT_EQ(ds->backingStoreMode(), BackingStoreMode::NotActive);
    EXPECT_EQ(ds->getRawValue(1), VariableValue(PLC_U16));
    EXPECT_EQ(ds->getRawValue(2).kind, PLC_STRING);
    ds->setValue(2, std::string("heap text"));
    EXPECT_EQ(ds->getRawValueAsString(2), "heap text");
    destroy(ds);
    EXPECT_TRUE(dir_entries().empty());
}

TEST_F(StorageTest, StoreWithoutConfigurationUsesDbBinInTheWorkingDirectory)
{
    const fs::path before = fs::current_path();
    fs::current_path(m_dir);
    auto ds = store(threeVars);
    ds->m_db_config_pathname.clear();
    alloc(*ds);
    EXPECT_EQ(ds->backingStoreFile(), "db.bin");
    destroy(ds);
    fs::current_path(before);
    EXPECT_EQ(dir_entries(), (std::vector<std::string>{"db.bin", "db.str"}));
}

TEST_F(StorageTest, BackingPathStaysTheOneOfTheFirstMapping)
{
    auto ds = store(threeVars);
    alloc(*ds);
    ds->m_db_config_pathname = m_dir + "/other.cfg";
    alloc(*ds);
    EXPECT_EQ(ds->backingStoreFile(), bin());
    EXPECT_EQ(ds->backingStoreMode(), BackingStoreMode::Loaded);
    EXPECT_FALSE(fs::exists(m_dir + "/other.bin"));
}

// --- names of the files beside a configuration -------------------------------------------------

TEST(DerivedPathname, ExtensionOfTheFileNameOnly)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/data/plant.cfg", "/data/plant.bin"},
        {"plant.cfg", "plant.bin"},
        {"/data/plant.v2.cfg", "/data/plant.v2.bin"},
        {"/data/plant", "/data/plant.bin"},
        {"plant", "plant.bin"},
        {"/data/conf.d/plant", "/data/conf.d/plant.bin"},
        {"./plant", "./plant.bin"},
        {"/data/.plant", "/data/.plant.bin"},
        {"/data/plant.bcfg", "/data/plant.bin"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(derived_pathname(c.first, ".bin"), c.second) << c.first;
    EXPECT_EQ(derived_pathname("/data/plant.bin", ".str"), "/data/plant.str");
    // The plain extension swap is left as it is.
    EXPECT_EQ(replace_ext("/data/conf.d/plant", ".bin"), "/data/conf.bin");
}

TEST(DerivedPathname, RefusesTheFileItselfAndPathsWithoutAFile)
{
    for (const char* bad : {"/data/plant.bin", "plant.bin", "", "/data/", "/data/.", "/data/..", ".."})
        EXPECT_THROW(derived_pathname(bad, ".bin"), std::runtime_error) << bad;
}

TEST_F(StorageTest, ConfigurationIsNeverItsOwnBackingOrSideFile)
{
    const std::string configText = "variables = ( );\n";
    write_file(bin(), configText);
    auto asBin = store(threeVars, bin());
    EXPECT_THROW(alloc(*asBin), std::runtime_error);
    destroy(asBin);
    EXPECT_EQ(read_file(bin()), configText);
    EXPECT_FALSE(fs::exists(str()));
    fs::remove(bin());

    write_file(str(), configText);
    auto asStr = store(threeVars, str());
    EXPECT_THROW(alloc(*asStr), BackingStoreException);
    destroy(asStr);
    EXPECT_EQ(read_file(str()), configText);
    EXPECT_FALSE(fs::exists(bin()));
}

TEST_F(StorageTest, ConfigurationWithoutExtensionKeepsItsFilesInItsFolder)
{
    fs::create_directory(m_dir + "/conf.d");
    auto ds = store(threeVars, m_dir + "/conf.d/plant");
    alloc(*ds);
    destroy(ds);
    EXPECT_TRUE(fs::exists(m_dir + "/conf.d/plant.bin"));
    EXPECT_TRUE(fs::exists(m_dir + "/conf.d/plant.str"));
    EXPECT_FALSE(fs::exists(m_dir + "/conf.bin"));
    EXPECT_FALSE(fs::exists(m_dir + "/conf.str"));
}

// --- crash of the writing process ---------------------------------------------------------------

TEST_F(StorageTest, ValuesSurviveAKill9OfTheWriter)
{
    const std::vector<Var> vars = {{"count", PLC_I32}, {"level", PLC_FLOAT}, {"on", PLC_BOOL}, {"label", PLC_STRING}};
    krvtest::VictimProcess writer([&] {
        DataStore* ds = store(vars).release();  // never destroyed: the process is killed
        ds->_allocStorage();
        ds->setValue("count", int32_t(123456));
        ds->setValue("level", 2.5f);
        ds->setValue("on", true);
        ds->setValue("label", std::string("kept in the side file"));
        return 'R';
    });
    const char status = writer.result();
    const int wstatus = writer.kill();
    ASSERT_EQ(status, 'R');
    ASSERT_TRUE(WIFSIGNALED(wstatus));
    EXPECT_EQ(WTERMSIG(wstatus), SIGKILL);
    // No cycle runs: the set itself wrote the side file, the writer never reached a save of its own.
    EXPECT_TRUE(fs::exists(str()));

    auto ds = store(vars);
    alloc(*ds);
    EXPECT_EQ(ds->backingStoreMode(), BackingStoreMode::Loaded);
    EXPECT_EQ(ds->getRawValueAsInt("count"), 123456);
    EXPECT_EQ(ds->getRawValueAsFloat("level"), 2.5f);
    EXPECT_TRUE(ds->getRawValueAsBool("on"));
    EXPECT_EQ(ds->getRawValueAsString("label"), "kept in the side file") << m_err;
}

// A process killed at any moment of loading the files and writing two strings, again and again, the next
// process of every round renumbering the ids differently (other strings allocated first): each string then
// reads its last saved text or its own newer text (written as it is set, it may be on disk before the kill),
// never another variable's text and never the empty string (every variable had a text on disk).
TEST_F(StorageTest, StringsNeverSwapAcrossKillsDuringLoadAndWrite)
{
    const std::vector<Var> vars = {{"a", PLC_STRING}, {"b", PLC_STRING}, {"c", PLC_STRING}};
    const char* const saved[] = {"alpha", "bravo", "charlie"};
    // b is never written by the killed process.
    const char* const newer[] = {"delta", nullptr, "echo"};
    auto save_cleanly = [&] {
        return in_child([&]() -> int {
            fresh_table(0);
            auto ds = store(vars);
            ds->_allocStorage();
            for (int i = 0; i < 3; ++i)
                ds->setValue(i, std::string(saved[i]));
            return 0;   // the store saves its strings as it goes
        });
    };
    ASSERT_EQ(save_cleanly(), 0);

    std::mt19937 rng(20240517);
    int checks = 0;
    // A fixed number of rounds: the deadline only bounds a hung run, it does not set the count.
    const int rounds = 30;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    for (int round = 0; round < rounds && std::chrono::steady_clock::now() < end; ++round) {
        if (round % 5 == 4) {
            ASSERT_EQ(save_cleanly(), 0);
        }
        std::fflush(nullptr);
        const pid_t victim = fork();
        ASSERT_GE(victim, 0);
        if (victim == 0) {
            const int devnull = open("/dev/null", O_WRONLY);
            dup2(devnull, 1);
            dup2(devnull, 2);
            fresh_table(round % 4);
            DataStore* ds = store(vars).release();   // killed, never destroyed
            ds->_allocStorage();
            ds->setValue(0, std::string(newer[0]));
            ds->setValue(2, std::string(newer[2]));
            for (;;)
                pause();
        }
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % 3000));
        kill(victim, SIGKILL);
        int status = 0;
        waitpid(victim, &status, 0);

        // 0, or 100 + i when variable i took another text, 200 + i when it read the empty string.
        const int rc = in_child([&]() -> int {
            const int devnull = open("/dev/null", O_WRONLY);
            dup2(devnull, 1);
            dup2(devnull, 2);
            fresh_table(static_cast<int>(rng() % 5));
            DataStore* ds = store(vars).release();   // ends without a save too
            ds->_allocStorage();
            for (int i = 0; i < 3; ++i) {
                const std::string text = ds->getRawValueAsString(i);
                if (text.empty())
                    return 200 + i;
                if (text != saved[i] && (newer[i] == nullptr || text != newer[i]))
                    return 100 + i;
            }
            return 0;
        });
        ASSERT_EQ(rc, 0) << "round " << round << ": variable " << vars[static_cast<size_t>(rc % 100)].name
                         << (rc >= 200 ? " read the empty string" : " took another text");
        ++checks;
    }
    EXPECT_EQ(checks, rounds) << "the rounds did not finish in time";
}

// Normal exit, then a restart that renumbers one text and keeps the id of the other, killed with nothing set:
// the side file that the load wrote holds every text, and so do the two starts after it.
TEST_F(StorageTest, KillAfterARestartKeepsEveryText)
{
    const std::vector<Var> vars = {{"panel_language", PLC_STRING}, {"batch", PLC_STRING}};
    ASSERT_EQ(in_child([&]() -> int {
                  fresh_table(0);
                  auto ds = store(vars);
                  ds->_allocStorage();
                  ds->setValue(0, std::string("en"));
                  ds->setValue(1, std::string("Night shift lot 7"));
                  return 0;
              }),
              0);
    Json::Value saved;
    std::istringstream in(read_file(str()));
    ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &saved, nullptr)) << read_file(str());
    ASSERT_EQ(saved.size(), 2u) << read_file(str());
    const int lowest = std::min(saved[0]["id"].asInt(), saved[1]["id"].asInt());
    ASSERT_NE(saved[0]["id"].asInt(), saved[1]["id"].asInt());

    {
        krvtest::VictimProcess victim([&] {
            // The lowest stored id is taken at the restart, the other one is free.
            fresh_table(lowest);
            DataStore* ds = store(vars).release();  // killed, never destroyed
            ds->_allocStorage();
            return 'R';
        });
        ASSERT_EQ(victim.result(), 'R');
    }

    for (int start = 0; start < 2; ++start) {
        const int rc = in_child([&]() -> int {
            const int devnull = open("/dev/null", O_WRONLY);
            dup2(devnull, 1);
            dup2(devnull, 2);
            fresh_table(start);
            auto ds = store(vars);
            ds->_allocStorage();
            return (ds->getRawValueAsString(0) == "en" ? 0 : 1) |
                   (ds->getRawValueAsString(1) == "Night shift lot 7" ? 0 : 2);
        });
        EXPECT_EQ(rc, 0) << "start " << start << " (1: panel_language lost, 2: batch lost)\n" << read_file(str());
    }
}

// A loop setting a text 10000 times writes the side file once per interval at most, with an observers cycle
// running (it writes) or none (the sets write); the last text is on disk at the latest at release. The bound
// follows from the elapsed time: no write comes sooner than the interval after the one before.
class SideFileBurst : public StorageTest, public ::testing::WithParamInterface<bool> {};

TEST_P(SideFileBurst, WritesOncePerIntervalAtMost)
{
    const bool cycle = GetParam();
    auto ds = store({{"counter", PLC_U32}, {"batch", PLC_STRING}});
    alloc(*ds);
    Replacements replaced(m_dir, "plant.str");
    std::thread observers;
    if (cycle)
        observers = std::thread([&] { ds->updateObservers(200); });

    const auto start = std::chrono::steady_clock::now();
    for (int k = 0; k < 10000; ++k)
        ds->setValue("batch", "lot " + std::to_string(k));
    // With a cycle, the last text is on disk within the interval and a period.
    const bool last =
        !cycle || krvtest::wait_until([&] { return read_file(str()).find("\"lot 9999\"") != std::string::npos; });
    const int writes = replaced.count();
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (cycle) {
        ds->stopUpdateObserver();
        observers.join();
    }
    EXPECT_TRUE(last) << read_file(str());
    EXPECT_GE(writes, 1);
    const double interval = std::chrono::duration<double>(DataStore::STRINGS_SAVE_INTERVAL).count();
    EXPECT_LE(writes, 1 + static_cast<int>(elapsed / interval)) << "in " << elapsed << " s";
    destroy(ds);
    EXPECT_NE(read_file(str()).find("\"lot 9999\""), std::string::npos) << read_file(str());
}

INSTANTIATE_TEST_SUITE_P(Cycles, SideFileBurst, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "ObserversCycle" : "NoCycle");
                         });

// --- string side file ---------------------------------------------------------------------------

TEST_F(StorageTest, StringsRoundTripThroughTheSideFile)
{
    const std::vector<Var> vars = {{"first", PLC_STRING}, {"n", PLC_U8}, {"second", PLC_STRING}, {"unset", PLC_STRING}};
    const std::string tricky = "\xC2\xB0" "C \"quoted\"\\ tab\there\nline";
    str_id_t firstId = 0, secondId = 0;
    {
        auto ds = store(vars);
        alloc(*ds);
        ds->setValue("first", std::string("alpha"));
        ds->setValue("second", tricky);
        firstId = ds->getRawValue("first").v.str_id;
        secondId = ds->getRawValue("second").v.str_id;
        const std::string err = destroy(ds);
        EXPECT_NE(err.find("[STRINGS] saving '" + str() + "'\n"), std::string::npos) << err;
        EXPECT_NE(err.find("[STRINGS] saved 2 strings to '" + str() + "'\n"), std::string::npos) << err;
    }

    // An independent JSON reader sees one element per initialised string, in index order.
    const std::string script = "python3 -c \"import json,sys; d=json.load(open(sys.argv[1])); "
                               "print(len(d)); [print(e['id'], json.dumps(e['value'])) for e in d]\" " +
                               str();
    FILE* pipe = popen(script.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char buffer[4096];
    std::string seen;
    while (fgets(buffer, sizeof(buffer), pipe))
        seen += buffer;
    ASSERT_EQ(pclose(pipe), 0) << seen;
    EXPECT_EQ(seen, "2\n" + std::to_string(firstId) + " \"alpha\"\n" + std::to_string(secondId) +
                        " \"\\u00b0C \\\"quoted\\\"\\\\ tab\\there\\nline\"\n");

    auto ds = store(vars);
    alloc(*ds);
    EXPECT_EQ(ds->getRawValueAsString("first"), "alpha");
    EXPECT_EQ(ds->getRawValueAsString("second"), tricky);
    EXPECT_EQ(ds->getRawValueAsString("unset"), "");
    // The texts got fresh ids of this store's own.
    EXPECT_NE(ds->getRawValue("first").v.str_id, firstId);
    EXPECT_NE(ds->getRawValue("first").v.str_id, ds->getRawValue("second").v.str_id);
    struct stat st;
    ASSERT_EQ(stat(str().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(StorageTest, FreshProcessRenumbersTheSavedIds)
{
    write_file(bin(), record(9, 3) + record(9, 7));
    write_file(str(), "[ { \"id\" : 3, \"value\" : \"three\" }, // ids of an earlier process\n"
                      "  { \"id\" : 7, \"value\" : \"seven\" } ]\n");
    const int rc = in_child([&]() -> int {
        StringTable::CleanUp();  // the child's table starts empty, as in a new process
        auto ds = store({{"x", PLC_STRING}, {"y", PLC_STRING}});
        ds->_allocStorage();
        if (ds->getRawValue(0).v.str_id != 1 || ds->getRawValue(1).v.str_id != 2)
            return 1;
        if (ds->getRawValueAsString(0) != "three" || ds->getRawValueAsString(1) != "seven")
            return 2;
        return 0;
    });
    EXPECT_EQ(rc, 0);
}

TEST_F(StorageTest, RemappedIdsPatchEveryStringWithItsLine)
{
    // In a fresh table id 1 is handed out again as 1 and id 7 becomes 2; id 9 is not in the side file.
    write_file(bin(), record(9, 1) + record(9, 7) + record(9, 9) + record(9, 0));
    write_file(str(), "[ { \"id\" : 1, \"value\" : \"one\" }, { \"id\" : 7, \"value\" : \"seven\" } ]\n");
    const int rc = in_child([&]() -> int {
        StringTable::CleanUp();
        auto ds = store({{"x", PLC_STRING}, {"y", PLC_STRING}, {"z", PLC_STRING}, {"unset", PLC_STRING}});
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        ds->_allocStorage();
        const std::string err = ::testing::internal::GetCapturedStderr();
        ::testing::internal::GetCapturedStdout();
        const std::string lines = "[STRINGS] patching string id 1 to new id 1\n"
                                  "[STRINGS] patching string id 7 to new id 2\n"
                                  "[STRINGS] patching string id 9 to new id 0\n";
        if (err.find(lines) == std::string::npos || err.find("patching string id 0") != std::string::npos)
            return 1;
        if (ds->getRawValue(0).v.str_id != 1 || ds->getRawValueAsString(0) != "one")
            return 2;
        if (ds->getRawValue(1).v.str_id != 2 || ds->getRawValueAsString(1) != "seven")
            return 3;
        if (ds->getRawValue(2).v.str_id != 0 || ds->getRawValueAsString(2) != "")
            return 4;
        return 0;
    });
    EXPECT_EQ(rc, 0);
}

TEST_F(StorageTest, LoaderReportsTheRemapping)
{
    // Past the ids of the file, so that every loaded text is renumbered.
    for (int k = 0; k < 8; ++k)
        StringTable::Remove(StringTable::Alloc(""));
    write_file(bin(), record(9, 0) + record(9, 0));
    write_file(str(), "[ { \"id\" : 3, \"value\" : \"three\" }, { \"id\" : 7, \"value\" : \"seven\" } ]\n");
    auto ds = store({{"x", PLC_STRING}, {"y", PLC_STRING}});
    alloc(*ds);
    str_id_remap_t remapped;
    bool hasRemapped = false;
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(ds->_stringsLoad(remapped, hasRemapped));
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(remapped.size(), 2u);
    EXPECT_TRUE(hasRemapped);
    EXPECT_EQ(StringTable::Get(remapped.at(3)), "three");
    EXPECT_EQ(StringTable::Get(remapped.at(7)), "seven");
    EXPECT_NE(err.find("[STRINGS] loaded string 'three' remapped from id:3 to id:" + std::to_string(remapped.at(3))),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("[STRINGS] loaded 2 strings from '" + str() + "'"), std::string::npos) << err;
    for (const auto& entry : remapped)
        StringTable::Remove(entry.second);
}

TEST_F(StorageTest, IdMissingFromTheSideFileBecomesEmptyNotStale)
{
    // The side file is older than the backing file (the writer died after a second string got its id).
    // The loader hands out exactly the ids the file holds, so nothing looks remapped.
    const str_id_t probe = StringTable::Alloc("probe");
    StringTable::Remove(probe);
    const str_id_t next = probe + 1;
    write_file(bin(), record(9, static_cast<uint32_t>(next)) + record(9, static_cast<uint32_t>(next + 1)));
    write_file(str(), "[ { \"id\" : " + std::to_string(next) + ", \"value\" : \"saved\" } ]\n");

    auto ds = store({{"old", PLC_STRING}, {"young", PLC_STRING}});
    alloc(*ds);
    EXPECT_EQ(ds->getRawValue("old").v.str_id, next);
    EXPECT_EQ(ds->getRawValueAsString("old"), "saved");
    EXPECT_EQ(ds->getRawValue("young").v.str_id, 0);
    EXPECT_NE(m_err.find("WARNING [STRINGS]: variable 'young' string id " + std::to_string(next + 1)),
              std::string::npos)
        << m_err;

    // The id the young string held is not handed out again (a kill before the next save would give its
    // text to the record still holding it); nothing else shows up in the variable.
    const VariableValue other(std::string("somebody else's"));
    EXPECT_GT(other.v.str_id, next + 1);
    EXPECT_EQ(ds->getRawValueAsString("young"), "");
    ds->setValue("young", std::string("new text"));
    EXPECT_EQ(other.getStr(), "somebody else's");
}

TEST_F(StorageTest, FailedStringLoadNeverFreesAnotherStoresString)
{
    DataStore other;
    other.backingStore(false);
    VariableDescr vd(PLC_STRING);
    vd.name = "owned";
    vd.index = 0;
    other.addVariable(vd);
    ::testing::internal::CaptureStdout();
    other._allocStorage();
    ::testing::internal::GetCapturedStdout();
    other.setValue(0, std::string("owned by the other store"));
    const str_id_t owned = other.getRawValue(0).v.str_id;

    // A backing file whose strings were never saved, holding that very id.
    write_file(bin(), record(9, static_cast<uint32_t>(owned)) + record(9, static_cast<uint32_t>(owned)));
    auto ds = std::make_unique<DataStore>();
    VariableDescr plain(PLC_STRING);
    plain.name = "plain";
    plain.index = 0;
    ds->addVariable(plain);
    VariableDescr withDefault(PLC_STRING);
    withDefault.name = "withDefault";
    withDefault.index = 1;
    withDefault.defaultValue = VariableValue(std::string("the default"));
    withDefault.hasDefault = true;
    ds->addVariable(withDefault);
    ds->m_db_config_pathname = cfg();
    alloc(*ds);

    EXPECT_NE(m_err.find("WARNING [STRINGS]: can't load strings for data store file backing '" + bin() +
                         "'. Seeing if we can do anyway..."),
              std::string::npos)
        << m_err;
    EXPECT_EQ(ds->getRawValueAsString("plain"), "");
    EXPECT_EQ(ds->getRawValue("plain").v.str_id, -1);
    EXPECT_EQ(ds->getRawValueAsString("withDefault"), "the default");
    EXPECT_NE(ds->getRawValue("withDefault").v.str_id, owned);
    EXPECT_EQ(other.getRawValueAsString(0), "owned by the other store");
    destroy(ds);
    EXPECT_EQ(other.getRawValueAsString(0), "owned by the other store");
}

TEST_F(StorageTest, NoSideFileAndNoInitialisedString)
{
    write_file(bin(), record(9, 0) + record(4, 9));
    auto ds = store({{"s", PLC_STRING}, {"w", PLC_U16}});
    alloc(*ds);
    const size_t skip = m_err.find("[STRINGS] strings file '" + str() +
                                   "' not accessible, but ignoring since all defined strings are uninitialized. "
                                   "Skipping.\n");
    const size_t warn = m_err.find("WARNING [STRINGS]: can't load strings for data store file backing '" + bin() + "'");
    EXPECT_NE(skip, std::string::npos) << m_err;
    EXPECT_NE(warn, std::string::npos) << m_err;
    EXPECT_LT(skip, warn);
    EXPECT_EQ(m_err.find("resetting"), std::string::npos) << m_err;
    EXPECT_EQ(ds->getRawValue(0).v.str_id, 0);
    EXPECT_EQ(ds->getRawValueAsInt(1), 9);
}

TEST_F(StorageTest, SideFileThatIsNoJsonIsRefusedAndLeftAlone)
{
    const std::string backing = record(9, 5);
    const std::string cases[] = {
        "[ { \"id\" : 5, \"value\" : \"cut",
        std::string(5000, '[') + std::string(5000, ']'),   // deeper than the JSON reader's stack limit
    };
    for (const std::string& broken : cases) {
        write_file(bin(), backing);
        write_file(str(), broken);
        auto ds = store({{"s", PLC_STRING}});
        try {
            alloc(*ds);
            ADD_FAILURE() << "no exception for " << broken.substr(0, 40);
        } catch (const BackingStoreException& e) {
            const std::string what = e.what();
            EXPECT_EQ(what.rfind("format error while parsing strings JSON file '" + str() + "': ", 0), 0u) << what;
        }
        EXPECT_EQ(ds->data, nullptr);
        destroy(ds);
        EXPECT_EQ(read_file(bin()), backing);
        EXPECT_EQ(read_file(str()), broken);
    }
}

TEST_F(StorageTest, UnusableSideFileElementsAreSkipped)
{
    write_file(bin(), record(9, 2) + record(9, 4) + record(9, 6));
    write_file(str(), "[ { \"id\" : 0, \"value\" : \"zero\" }, { \"id\" : \"2\", \"value\" : \"text id\" },"
                      "  { \"id\" : 4, \"value\" : 17 }, { \"value\" : \"no id\" }, 12,"
                      "  { \"id\" : 6, \"value\" : \"good\" }, { \"id\" : 6, \"value\" : \"twice\" } ]");
    auto ds = store({{"two", PLC_STRING}, {"four", PLC_STRING}, {"six", PLC_STRING}});
    alloc(*ds);
    EXPECT_EQ(ds->getRawValueAsString("six"), "good");
    EXPECT_EQ(ds->getRawValueAsString("two"), "");
    EXPECT_EQ(ds->getRawValueAsString("four"), "");
    EXPECT_NE(m_err.find("WARNING [STRINGS]: skipping element 0 of strings file"), std::string::npos) << m_err;
    EXPECT_NE(m_err.find("(id 6 given twice)"), std::string::npos) << m_err;
    EXPECT_NE(m_err.find("[STRINGS] loaded 1 strings from"), std::string::npos) << m_err;
}

// Exact bytes beside a readable member that they do not come to (one of the two edited by hand), and bytes
// without their readable member: the readable member is taken, with a warning naming the file and the element.
TEST_F(StorageTest, BytesThatAreNotTheirReadableMemberAreLeftOutWithAWarning)
{
    write_file(bin(), record(9, 2) + record(9, 4) + record(9, 6) + record(9, 0));
    write_file(str(), R"([ { "id" : 2, "value" : "caf\u00e9", "bytes" : "414243" },
      { "id" : 4, "value" : "x", "variable" : "four", "variable_bytes" : "6ee4" },
      { "id" : 6, "value" : "y", "variable_bytes" : "736978" } ])");
    auto ds = store({{"two", PLC_STRING}, {"four", PLC_STRING}, {"six", PLC_STRING}, {"n\xE4", PLC_STRING}});
    alloc(*ds);
    EXPECT_EQ(ds->getRawValueAsString("two"), "caf\xC3\xA9") << m_err;
    EXPECT_EQ(ds->getRawValueAsString("four"), "x") << m_err;
    EXPECT_EQ(ds->getRawValueAsString("six"), "y") << m_err;
    EXPECT_EQ(ds->getRawValueAsString("n\xE4"), "") << m_err;
    const auto warned = [&](int k, const std::string& what) {
        return m_err.find("WARNING [STRINGS]: element " + std::to_string(k) + " of strings file '" + str() + "' has " +
                          what) != std::string::npos;
    };
    EXPECT_TRUE(warned(0, "\"bytes\" that are not its \"value\", its \"value\" taken instead")) << m_err;
    EXPECT_TRUE(warned(1, "\"variable_bytes\" that are not its \"variable\", its \"variable\" taken instead")) << m_err;
    EXPECT_TRUE(warned(2, "\"variable_bytes\" without \"variable\", ignored")) << m_err;
}

TEST_F(StorageTest, TwoRecordsWithOneIdGetAnEntryEach)
{
    write_file(bin(), record(9, 5) + record(9, 5));
    write_file(str(), "[ { \"id\" : 5, \"value\" : \"shared\" } ]");
    auto ds = store({{"x", PLC_STRING}, {"y", PLC_STRING}});
    alloc(*ds);
    EXPECT_EQ(ds->getRawValueAsString("x"), "shared");
    EXPECT_EQ(ds->getRawValueAsString("y"), "shared");
    EXPECT_NE(ds->getRawValue("x").v.str_id, ds->getRawValue("y").v.str_id);
    ds->setValue("x", std::string("changed"));
    EXPECT_EQ(ds->getRawValueAsString("y"), "shared");
}

TEST_F(StorageTest, SideFileIsReplacedWholeNeverRewrittenInPlace)
{
    const std::vector<Var> vars = {{"s", PLC_STRING}};
    {
        auto ds = store(vars);
        alloc(*ds);
        ds->setValue(0, std::string("old text"));
        destroy(ds);
    }

    // A writer that can't finish (file size limit) must leave the old file whole and say so.
    const int rc = in_child([&]() -> int {
        signal(SIGXFSZ, SIG_IGN);
        DataStore* ds = store(vars).release();
        ds->_allocStorage();
        // The load may have rewritten the file (with the old and the new id of the text).
        const std::string before = read_file(str());
        struct rlimit limit = {100, 100};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return 3;
        // The write that the set makes fails as well, and the set goes on.
        ds->setValue(0, std::string(4000, 'x'));
        if (ds->getRawValueAsString(0) != std::string(4000, 'x') || read_file(str()) != before)
            return 5;
        try {
            ds->_stringsSave();
        } catch (const BackingStoreException&) {
            return read_file(str()) == before ? 0 : 4;
        }
        return 1;
    });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(dir_entries(), (std::vector<std::string>{"plant.bin", "plant.str"}));

    Json::Value root;
    std::ifstream in(str());
    Json::CharReaderBuilder builder;
    std::string errors;
    ASSERT_TRUE(Json::parseFromStream(builder, in, &root, &errors)) << errors;
    ASSERT_GE(root.size(), 1u);
    for (const Json::Value& element : root)
        EXPECT_EQ(element["value"].asString(), "old text");
}

TEST_F(StorageTest, FailedSaveIsAnExceptionAndTheDestructorSwallowsIt)
{
    auto ds = store(threeVars);
    alloc(*ds);
    // The side file's name is taken by a folder, in place of the empty side file that the creation wrote.
    fs::remove(str());
    fs::create_directory(str());
    ::testing::internal::CaptureStderr();
    EXPECT_NO_THROW(ds->setValue(2, std::string("can't be saved")));
    const std::string warned = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(warned.find("WARNING [STRINGS]: can't write strings file '" + str() + "'"), std::string::npos)
        << warned;

    ::testing::internal::CaptureStderr();
    EXPECT_THROW(ds->_stringsSave(), BackingStoreException);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("[STRINGS] saved"), std::string::npos) << err;

    std::string destroyed;
    EXPECT_NO_THROW(destroyed = destroy(ds));
    EXPECT_NE(destroyed.find("ERROR: data store released without saving its strings: can't write strings file '" +
                             str() + "'"),
              std::string::npos)
        << destroyed;
    EXPECT_EQ(dir_entries(), (std::vector<std::string>{"plant.bin", "plant.str"}));
    EXPECT_TRUE(fs::is_directory(str()));
}

TEST_F(StorageTest, FreeingTwiceIsHarmless)
{
    auto ds = store(threeVars);
    alloc(*ds);
    ::testing::internal::CaptureStderr();
    ds->_freeStorage();
    ds->_freeStorage();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(ds->data, nullptr);
    EXPECT_EQ(ds->size, 0u);
    EXPECT_EQ(ds->remote_cycle_ctr, 0u);
    EXPECT_EQ(ds->m_backing_fd, -1);
    EXPECT_EQ(err.find("Unmapping DataStore backing store."), err.rfind("Unmapping DataStore backing store."));
}

} // namespace
