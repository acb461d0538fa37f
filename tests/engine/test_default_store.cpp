// The default store: which configuration setupDefault loads, its report lines, what a failed load
// leaves behind, the provider, and the store's answer to logins.

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>
#include <libconfig.h++>

#include "config_files.h"
#include "engine.h"

using namespace KRV;
using krvtest::TempDir;
using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

namespace {

// Builds the text of a configuration with one string variable, kind "s", whose default is "start".
// Because the tests tell which file was loaded by this variable's name, each file gets a different
// name. The extra text is pasted inside the group just before the closing brace, so it must be
// whole settings ending in ";". For example, extra "transform = \"upper\";" gives ... default =
// "start"; transform = "upper"; } );.
std::string config_of(const std::string& name, const std::string& extra = "")
{
    return "variables = ( { name = \"" + name + "\"; kind = \"s\"; description = \"D\"; default = \"start\"; " + extra +
           " } );\n";
}

// Runs in a folder of its own with KRV_DB_CONFIG unset and no default store.
class DefaultStore : public testing::Test {
protected:
    // Saves the working folder, then moves into the temporary folder so that relative names such
    // as "db.cfg" and "plant.bin" resolve there. It also stashes and unsets KRV_DB_CONFIG and
    // drops any default store the provider still holds. A failed getcwd or chdir aborts the test
    // before it can touch other folders.
    void SetUp() override
    {
        char buf[4096];
        ASSERT_NE(::getcwd(buf, sizeof(buf)), nullptr);
        m_cwd = buf;
        ASSERT_EQ(::chdir(m_dir.path().c_str()), 0);
        // An existing value is kept so TearDown can restore it. When the variable was unset, m_env
        // stays empty and TearDown unsets it again.
        if (const char* env = std::getenv("KRV_DB_CONFIG"))
            m_env = env;
        ::unsetenv("KRV_DB_CONFIG");
        DataStoreProvider::CleanUp();
    }

    void TearDown() override
    {
        // The provider's store is let go while the temporary folder is still the working folder,
        // before the old working folder and environment come back.
        DataStoreProvider::CleanUp();
        if (m_env)
            ::setenv("KRV_DB_CONFIG", m_env->c_str(), 1);
        else
            ::unsetenv("KRV_DB_CONFIG");
        ASSERT_EQ(::chdir(m_cwd.c_str()), 0);
    }

    std::string file(const std::string& name) const { return m_dir.file(name); }

    // setupDefault's exception, with what it wrote on standard error.
    template <typename E> std::string failingSetup(DataStore& ds, const std::string& path, std::string& err)
    {
        std::string what = "(no exception)";
        CaptureStderr();
        CaptureStdout();
        try {
            ds.setupDefault(path);
        } catch (const E& e) {
            what = e.what();
        }
        GetCapturedStdout();
        err = GetCapturedStderr();
        return what;
    }

    TempDir m_dir;
    std::string m_cwd;
    std::optional<std::string> m_env;
};

// One case of the path precedence test. given is the path passed to setupDefault, and loaded is
// the variable name the chosen file defines. In env, null leaves KRV_DB_CONFIG unset, while ""
// sets it to an empty value.
struct PathRow {
    const char* name;
    const char* given;
    const char* env;  // null: unset
    const char* loaded;
};

TEST_F(DefaultStore, PathPrecedence)
{
    krvtest::write_file(file("given.cfg"), config_of("given"));
    krvtest::write_file(file("env.cfg"), config_of("env"));
    krvtest::write_file(file("db.cfg"), config_of("dflt"));
    // Each row removes one source. Row 3 sets KRV_DB_CONFIG to "" and expects "dflt", so an empty
    // value falls through to db.cfg exactly like an unset one in row 4.
    const PathRow rows[] = {
        {"the given path wins", "given.cfg", "env.cfg", "given"},
        {"then the environment", "", "env.cfg", "env"},
        {"an empty environment counts as unset", "", "", "dflt"},
        {"else db.cfg in the working folder", "", nullptr, "dflt"},
    };
    for (const PathRow& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.env)
            ::setenv("KRV_DB_CONFIG", row.env, 1);
        else
            ::unsetenv("KRV_DB_CONFIG");
        DataStore ds;
        // The backing store is switched off for these loads; only which configuration was read is
        // checked.
        ds.backingStore(false);
        CaptureStdout();
        EXPECT_TRUE(ds.setupDefault(row.given));
        const std::string out = GetCapturedStdout();
        // rfind with start position 0 is a starts-with test: the report must open with this header
        // line.
        EXPECT_EQ(out.rfind("DataStore::setupDefault()\n", 0), 0u);
        EXPECT_TRUE(ds.hasVariable(row.loaded));
        // Exactly one variable: setupDefault read only the chosen file and did not merge the
        // others.
        EXPECT_EQ(ds.getNVariables(), 1u);
    }
}

TEST_F(DefaultStore, MissingDefaultConfigurationIsReportedAndRethrown)
{
    // The folder is empty and no path or environment value is given, so the db.cfg fallback is
    // missing. libconfig's FileIOException is reported with the "GENERIC EXCEPTION: " prefix and
    // then thrown again.
    DataStore ds;
    std::string err;
    const std::string what = failingSetup<libconfig::FileIOException>(ds, "", err);
    EXPECT_NE(what, "(no exception)");
    EXPECT_EQ(err, "GENERIC EXCEPTION: " + what + "\n");
}

TEST_F(DefaultStore, RuntimeErrorIsReportedAndTheStoreLeftEmpty)
{
    // Variable a is complete, but b has only a name, so reading fails after a has already been
    // read.
    krvtest::write_file(file("bad.cfg"),
                        "variables = ( { name = \"a\"; kind = \"u8\"; description = \"A\"; }, { name = \"b\"; } );");
    DataStore ds;
    std::string err;
    EXPECT_EQ(failingSetup<std::runtime_error>(ds, "bad.cfg", err), "variable 'b' is missing mandatory fields");
    EXPECT_EQ(err, "RUNTIME ERROR: variable 'b' is missing mandatory fields\n");
    // The variable read before the failure is not left reachable without storage.
    EXPECT_FALSE(ds.hasVariable("a"));
    EXPECT_EQ(ds.getNVariables(), 0u);
    // A null data pointer means no storage is left allocated after the failure.
    EXPECT_EQ(ds.data, nullptr);
}

TEST_F(DefaultStore, DataStoreExceptionIsReportedAndRethrown)
{
    krvtest::write_file(file("plant.cfg"), config_of("v"));
    // The backing file takes its name from the configuration, plant.cfg giving plant.bin, and is
    // made too short on purpose. setupDefault reports with the "DATASTORE EXCEPTION: " prefix and
    // throws BackingStoreWrongSize again.
    krvtest::write_file(file("plant.bin"), std::string(3, '\0'));
    DataStore ds;
    std::string err;
    std::string what = "(no exception)";
    CaptureStderr();
    CaptureStdout();
    try {
        ds.setupDefault("plant.cfg");
    } catch (const BackingStoreWrongSize& e) {
        what = e.what();
    }
    GetCapturedStdout();
    err = GetCapturedStderr();
    EXPECT_EQ(what, "file backing 'plant.bin' data store has wrong size (3 bytes instead of 8 bytes)");
    EXPECT_EQ(err, "DATASTORE EXCEPTION: " + what + "\n");
    EXPECT_EQ(ds.getNVariables(), 0u);
}

TEST_F(DefaultStore, InitializerRunsFirstAndBindsTransformers)
{
    krvtest::write_file(file("plant.cfg"), config_of("v", "transform = \"upper\";"));
    DataStore ds;
    ds.backingStore(false);
    // The value 99 is a sentinel: if the initializer never ran, the check against 0 below fails.
    size_t variablesAtInit = 99;
    CaptureStderr();
    CaptureStdout();
    // The initializer sees 0 variables, so it runs before the configuration is read. It registers
    // the "upper" transformer that v names. No WARNING on standard error and a set getter on v
    // show that the name was found when v was read.
    ds.setupDefault("plant.cfg", [&](DataStore& store) {
        variablesAtInit = store.getNVariables();
        const ValueTransformer id = [](const DataStore&, const VariableDescr&, VariableValue&, VariableValue&) {};
        store.setValueTransformers("upper", id, id);
    });
    GetCapturedStdout();
    EXPECT_EQ(GetCapturedStderr().find("WARNING"), std::string::npos);
    EXPECT_EQ(variablesAtInit, 0u);
    EXPECT_TRUE(ds.getDescription("v").getter);
}

TEST_F(DefaultStore, InitializerExceptionPassesWithoutAReport)
{
    DataStore ds;
    CaptureStderr();
    CaptureStdout();
    // No plant.cfg exists in this folder, so getting logic_error rather than a file exception
    // shows that the initializer ran before any file was opened. Its exception also gets no report
    // line.
    EXPECT_THROW(ds.setupDefault("plant.cfg", [](DataStore&) { throw std::logic_error("init"); }), std::logic_error);
    GetCapturedStdout();
    EXPECT_EQ(GetCapturedStderr(), "");
}

// A load that fails on a backing file it cannot accept leaves every file beside the configuration as it
// found it, also when the store is destroyed afterwards.
TEST_F(DefaultStore, FailedLoadRewritesNoFile)
{
    krvtest::write_file(file("plant.cfg"), config_of("v"));
    {
        // The first store saves "saved text" into plant.str when it is destroyed at the end of
        // this block.
        DataStore ds;
        CaptureStdout();
        CaptureStderr();
        ds.setupDefault("plant.cfg");
        ds.setValue("v", std::string("saved text"));
        GetCapturedStdout();
        GetCapturedStderr();
    }
    const std::string strings = krvtest::read_file(file("plant.str"));
    ASSERT_NE(strings.find("saved text"), std::string::npos);
    // The stored kind no longer matches the configuration.
    std::string backing = krvtest::read_file(file("plant.bin"));
    backing[0] = 2;
    krvtest::write_file(file("plant.bin"), backing);
    // Copies of all three files beside plant.cfg, with plant.bin already altered, are what the
    // failed load must leave unchanged.
    const std::string twin = krvtest::read_file(file("plant.bcfg"));
    {
        DataStore ds;
        std::string err;
        // Only the report and the file contents matter here; the returned message is ignored.
        failingSetup<BackingStoreException>(ds, "plant.cfg", err);
        EXPECT_NE(err.find("DATASTORE EXCEPTION: variable v in file backing 'plant.bin' has wrong kind"),
                  std::string::npos)
            << err;
        EXPECT_EQ(ds.getNVariables(), 0u);
        EXPECT_EQ(ds.data, nullptr);
    }
    // The files are compared byte for byte after the failed store has also been destroyed.
    EXPECT_EQ(krvtest::read_file(file("plant.str")), strings);
    EXPECT_EQ(krvtest::read_file(file("plant.bin")), backing);
    EXPECT_EQ(krvtest::read_file(file("plant.bcfg")), twin);
}

TEST_F(DefaultStore, ProviderKeepsTheFirstStore)
{
    krvtest::write_file(file("one.cfg"), config_of("one"));
    krvtest::write_file(file("two.cfg"), config_of("two"));
    CaptureStdout();
    CaptureStderr();
    // The first LoadDefault loads one.cfg and prints the setupDefault report.
    const std::shared_ptr<DataStore> first = DataStoreProvider::LoadDefault("one.cfg");
    const std::string firstOut = GetCapturedStdout();
    GetCapturedStderr();
    EXPECT_NE(firstOut.find("DataStore::setupDefault()"), std::string::npos);
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->hasVariable("one"));

    bool initialized = false;
    CaptureStdout();
    // A second load with another path and an initializer returns the same store, prints nothing
    // and never calls the initializer.
    const std::shared_ptr<DataStore> second =
        DataStoreProvider::LoadDefault("two.cfg", [&](DataStore&) { initialized = true; });
    EXPECT_EQ(DataStoreProvider::Default(), first);
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_EQ(second, first);
    EXPECT_FALSE(initialized);
    EXPECT_FALSE(first->hasVariable("two"));

    DataStoreProvider::CleanUp();
    EXPECT_FALSE(DataStoreProvider::m_default);
    // CleanUp only drops the provider's reference; first and second still share ownership, so the
    // count is 2.
    EXPECT_EQ(first.use_count(), 2);
}

TEST_F(DefaultStore, ProviderKeepsAFailedStoreWithoutRetrying)
{
    krvtest::write_file(file("db.cfg"), "variables = ( { name = \"x\"; } );");
    CaptureStdout();
    CaptureStderr();
    // Default() without a path falls back to db.cfg, which here is invalid, so it throws. The
    // provider still keeps the failed store.
    EXPECT_THROW(DataStoreProvider::Default(), std::runtime_error);
    GetCapturedStdout();
    GetCapturedStderr();
    ASSERT_TRUE(DataStoreProvider::m_default);
    krvtest::write_file(file("db.cfg"), config_of("x"));
    CaptureStdout();
    // Even after db.cfg is repaired, Default() hands back the stored empty store without reloading
    // or printing.
    const std::shared_ptr<DataStore> again = DataStoreProvider::Default();
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_EQ(again, DataStoreProvider::m_default);
    EXPECT_EQ(again->getNVariables(), 0u);
}

// At exit the provider's clean-up lets the store go, which saves its strings.
TEST_F(DefaultStore, StoreSavedAtExit)
{
    krvtest::write_file(file("plant.cfg"), config_of("v"));
    // Flushing before fork keeps output that is still buffered from being written twice, once by
    // the parent and once by the child.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // rc stays 1 if loading or setValue throws. std::exit, unlike _exit, runs the exit-time
        // handlers where the provider's clean-up lets the store go.
        int rc = 1;
        try {
            DataStoreProvider::LoadDefault("plant.cfg")->setValue("v", std::string("at exit"));
            rc = 0;
        } catch (...) {
        }
        std::exit(rc);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The saved text appears in quotes inside plant.str.
    EXPECT_NE(krvtest::read_file(file("plant.str")).find("\"at exit\""), std::string::npos);
}

TEST_F(DefaultStore, LoginsSetTheAccessLevel)
{
    DataStore ds;
    ds.userManager().addUser(User("op", "secret", 3));
    // Standard error is captured to keep the login messages out of the test output.
    CaptureStderr();
    EXPECT_TRUE(ds.userManager().login("op", "secret"));
    EXPECT_EQ(ds.accessLevel(), 3);
    EXPECT_FALSE(ds.userManager().login("op", "wrong"));
    // A failed login leaves the level that the earlier successful login set.
    EXPECT_EQ(ds.accessLevel(), 3);
    // A Check operation for another user, sent straight to the handler, leaves the level unchanged
    // even though it reports success.
    ds._on_user_manager_auth(ds.userManager(), User("boss", 9), AuthOp::Check, true);
    EXPECT_EQ(ds.accessLevel(), 3);
    ds.userManager().logout();
    EXPECT_EQ(ds.accessLevel(), 0);
    // After logout the level is 0, and a login by an unknown user keeps it at 0.
    EXPECT_FALSE(ds.userManager().login("nobody", "x"));
    EXPECT_EQ(ds.accessLevel(), 0);
    GetCapturedStderr();
}

} // namespace
