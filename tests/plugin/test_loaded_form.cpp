// Forms loaded at run time with QUiLoader get their KRV widgets from the Designer plugin, which carries its
// own copy of the widget library and the engine. Run as child processes (form_loader_app): an application
// that links the kit and has loaded its store gets its own widgets, bound to that store, with no dialog, no
// second mapping of its backing file and no server but the one it asked for; a program that links nothing
// of the kit gets widgets that stay unbound, with no store and no server at all. What the application writes
// through the form is there at the next start.

#include <cstdlib>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "announced_port.h"
#include "config_files.h"
#include "engine.h"
#include "quiet_load.h"
#include "tool_process.h"

namespace {

const char* const TANK_CONFIG = "variables = (\n"
                                "  { name = \"level\"; kind = \"i32\"; description = \"Level\"; default = 42; },\n"
                                "  { name = \"batch\"; kind = \"s\"; description = \"Batch\"; }\n"
                                ");\n";

// The facts form_loader_app reports, by name.
std::map<std::string, std::string> facts_of(const std::string& out)
{
    std::map<std::string, std::string> facts;
    for (const std::string& line : krvtest::text_lines(out)) {
        const std::string::size_type blank = line.find(' ');
        if (blank != std::string::npos)
            facts[line.substr(0, blank)] = line.substr(blank + 1);
    }
    return facts;
}

::testing::AssertionResult returned_from_main(const krvtest::ProcessResult& result)
{
    if (result.exited && result.status == 0)
        return ::testing::AssertionSuccess();
    ::testing::AssertionResult failure = ::testing::AssertionFailure();
    if (result.exited)
        failure << "exit status " << result.status;
    else
        failure << "signal " << result.signal << (result.timedOut ? " (timed out)" : "");
    return failure << "\n" << result.out << result.err;
}

class LoadedForm : public ::testing::Test {
protected:
    krvtest::TempDir dir;

    void SetUp() override
    {
        krvtest::write_file(dir.file("tank.cfg"), TANK_CONFIG);
        setenv("QT_PLUGIN_PATH", KRV_PLUGINS_DIR, 1);
        unsetenv("KRV_DB_CONFIG");
    }
    void TearDown() override { unsetenv("KRV_DB_CONFIG"); }

    // The server, if any, on a port the kernel chooses.
    krvtest::ProcessResult run(const char* program, const std::string& batch = std::string())
    {
        std::vector<std::string> args = {KRV_LOADED_FORM, dir.file("tank.cfg"), "0"};
        if (!batch.empty())
            args.push_back(batch);
        return krvtest::run_process(program, args, dir.path(), 60);
    }
};

TEST_F(LoadedForm, AnApplicationGetsItsOwnWidgetsOnItsOwnStore)
{
    const krvtest::ProcessResult result = run(KRV_FORM_LOADER_APP, "Batch 7");
    ASSERT_TRUE(returned_from_main(result));
    const int port = krvtest::announced_port(result.out);
    EXPECT_GT(port, 0) << result.out;
    std::map<std::string, std::string> facts = facts_of(result.out);
    EXPECT_EQ(facts["dialogs"], "0") << result.out;
    EXPECT_EQ(facts["kit-class"], "1") << "the form's label is the application's KRV::Widgets::Label";
    EXPECT_EQ(facts["level"], "42") << "bound to the application's store";
    EXPECT_EQ(facts["listening"], "127.0.0.1:" + std::to_string(port)) << "only the server the application asked for";
    EXPECT_EQ(facts["mapped"], "1") << "one store on tank.bin";

    KRV::DataStore next;
    krvtest::load_config_quietly(next, dir.file("tank.cfg"));
    EXPECT_EQ(next.getValueAsString("batch"), "Batch 7") << "written through the form, kept at exit";
}

TEST_F(LoadedForm, AProgramWithoutTheKitGetsUnboundWidgetsAndNoStore)
{
    for (const bool named : {false, true}) {
        SCOPED_TRACE(named ? "KRV_DB_CONFIG names the store" : "KRV_DB_CONFIG unset");
        if (named)
            setenv("KRV_DB_CONFIG", dir.file("tank.cfg").c_str(), 1);
        const krvtest::ProcessResult result = run(KRV_FORM_LOADER_BARE, "Batch 8");
        ASSERT_TRUE(returned_from_main(result));
        std::map<std::string, std::string> facts = facts_of(result.out);
        EXPECT_EQ(facts["dialogs"], "0") << result.out;
        EXPECT_EQ(facts["listening"], "-") << "no server";
        EXPECT_EQ(facts["mapped"], "0") << "no store";
        EXPECT_NE(result.err.find("stay unbound"), std::string::npos) << result.err;
        EXPECT_FALSE(krvtest::file_present(dir.file("tank.bin"))) << "nothing was made beside the configuration";
    }
}

} // namespace
