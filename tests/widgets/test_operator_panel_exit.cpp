// A whole operator panel process (operator_panel_app) that leaves main normally: its QApplication is gone
// before the library's exit handlers run. What the operator typed must be in the string side file, and a
// store loaded at the next start must hold it; the orderly stop of the engine is no failure.

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <json/json.h>

#include "config_files.h"
#include "engine.h"
#include "plc_server.h"
#include "quiet_load.h"
#include "tool_process.h"
#include "wait_until.h"

namespace {

// Two strings typed by the operator, a value the remote-update cycle keeps reading from the PLC.
std::string panel_config(int plcPort)
{
    return "variables = (\n"
           "  { name = \"batch\"; kind = \"s\"; description = \"Batch\"; default = \"none\"; },\n"
           "  { name = \"operator_note\"; kind = \"s\"; description = \"Note\"; },\n"
           "  { name = \"panel_language\"; kind = \"s\"; description = \"Language\"; default = \"en\"; },\n"
           "  { name = \"speed\"; kind = \"u16\"; description = \"Speed\"; refresh = 1;\n"
           "    remote = { protocol = \"modbus/tcp\"; connection = \"127.0.0.1\"; port = " +
           std::to_string(plcPort) +
           "; slave = 1; area = 4; address = 100; }; }\n"
           ");\n";
}

class OperatorPanelExit : public ::testing::Test {
protected:
    krvtest::TempDir dir;
    krvtest::PlcServer plc;

    krvtest::ProcessResult runPanel(const std::vector<std::string>& typed, const std::string& order = "store-first")
    {
        // Port 0: the panel's server listens where the kernel puts it.
        std::vector<std::string> args = {"--order=" + order, dir.file("panel.cfg"), "0", dir.file("audit.log")};
        args.insert(args.end(), typed.begin(), typed.end());
        return krvtest::run_process(KRV_OPERATOR_PANEL_APP, args, dir.path(), 60);
    }

    // A panel started with --stay, its output in files of the folder; waitTyped waits for it to have worked
    // through its form.
    pid_t startPanel(const std::vector<std::string>& typed)
    {
        std::vector<std::string> args = {KRV_OPERATOR_PANEL_APP, "--stay", dir.file("panel.cfg"), "0",
                                         dir.file("audit.log")};
        args.insert(args.end(), typed.begin(), typed.end());
        std::vector<char*> argv;
        for (std::string& arg : args)
            argv.push_back(&arg[0]);
        argv.push_back(nullptr);
        const std::string out = dir.file("panel.out");
        const std::string err = dir.file("panel.err");
        const pid_t pid = ::fork();
        if (pid == 0) {
            const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (o < 0 || e < 0 || ::dup2(o, STDOUT_FILENO) < 0 || ::dup2(e, STDERR_FILENO) < 0 ||
                ::chdir(dir.path().c_str()) != 0)
                ::_exit(126);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        return pid;
    }

    bool waitTyped()
    {
        return krvtest::wait_until(
            [&] { return krvtest::read_file(dir.file("panel.out")).find("typed\n") != std::string::npos; },
            std::chrono::seconds(60));
    }

    // Ends the panel with the signal; true when the signal ended it.
    static bool endPanel(pid_t pid, int sig)
    {
        ::kill(pid, sig);
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return WIFSIGNALED(status) && WTERMSIG(status) == sig;
    }

    std::string savedTexts() const { return krvtest::read_file(dir.file("panel.str")); }
};

// The three ways an application meets its store: loaded before the form, loaded after its widgets were
// constructed, loaded by the first binding through the file dialog (cancelled, $KRV_DB_CONFIG names it).
// Whichever it is, the exit saves what the operator typed and the next start reads it.
class OperatorPanelExitOrder : public OperatorPanelExit, public ::testing::WithParamInterface<const char*> {};

TEST_P(OperatorPanelExitOrder, NextStartReadsWhatTheOperatorTyped)
{
    krvtest::write_file(dir.file("panel.cfg"), panel_config(plc.port()));
    const std::string order = GetParam();
    if (order == "dialog") {
        ASSERT_EQ(setenv("KRV_DB_CONFIG", dir.file("panel.cfg").c_str(), 1), 0);
    }
    const krvtest::ProcessResult run = runPanel({"batch=Batch 42"}, order);
    unsetenv("KRV_DB_CONFIG");
    ASSERT_TRUE(run.exited) << "signal " << run.signal << (run.timedOut ? " (timed out)" : "") << "\n" << run.err;
    ASSERT_EQ(run.status, 0) << run.out << run.err;

    KRV::DataStore next;
    krvtest::load_config_quietly(next, dir.file("panel.cfg"));
    EXPECT_EQ(next.getValueAsString("batch"), "Batch 42") << krvtest::read_file(dir.file("panel.str"));
    EXPECT_EQ(next.getValueAsString("operator_note"), "") << "a string nobody typed stays empty";
    EXPECT_EQ(next.getValueAsString("panel_language"), "en") << krvtest::read_file(dir.file("panel.str"));
}

// global-store: the application's own reference outlives every exit handler, the string table's included;
// leaked-store: the store is never released at all.
INSTANTIATE_TEST_SUITE_P(Orders, OperatorPanelExitOrder,
                         ::testing::Values("store-first", "widget-first", "dialog", "global-store", "leaked-store"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             std::string name = info.param;
                             name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
                             return name;
                         });

TEST_F(OperatorPanelExit, StringsTypedByTheOperatorSurviveANormalExit)
{
    krvtest::write_file(dir.file("panel.cfg"), panel_config(plc.port()));
    plc.setRegister(100, 1234);

    const krvtest::ProcessResult run = runPanel({"batch=B-2024-117", "operator_note=valve 3 replaced"});
    ASSERT_TRUE(run.exited) << "signal " << run.signal << (run.timedOut ? " (timed out)" : "") << "\n" << run.err;
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_TRUE(plc.requestCount() > 0) << "the remote-update cycle ran against the PLC";

    // The store was released after the threads had ended: every exit handler ran, the strings were saved.
    EXPECT_NE(run.out.find("EngineRunnerProvider::CleanUp()"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("WidgetDataStoreProvider::CleanUp()"), std::string::npos) << run.out;
    // The stop the runner asks for is no failure of the server.
    EXPECT_EQ(run.err.find("select() failure"), std::string::npos) << run.err;

    ASSERT_TRUE(krvtest::file_present(dir.file("panel.str")));
    Json::Value strings;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::istringstream in(krvtest::read_file(dir.file("panel.str")));
    ASSERT_TRUE(Json::parseFromStream(builder, in, &strings, &errors)) << errors;
    std::set<std::string> saved;
    for (const Json::Value& entry : strings)
        for (const Json::Value& field : entry)
            if (field.isString())
                saved.insert(field.asString());
    EXPECT_EQ(saved.count("B-2024-117"), 1u) << krvtest::read_file(dir.file("panel.str"));
    EXPECT_EQ(saved.count("valve 3 replaced"), 1u) << krvtest::read_file(dir.file("panel.str"));

    // The next start finds what the operator typed.
    KRV::DataStore next;
    krvtest::load_config_quietly(next, dir.file("panel.cfg"));
    EXPECT_EQ(next.getValueAsString("batch"), "B-2024-117");
    EXPECT_EQ(next.getValueAsString("operator_note"), "valve 3 replaced");
    EXPECT_EQ(next.getValueAsInt("speed"), 1234) << "the mapped value was kept too";

    const std::string audit = krvtest::read_file(dir.file("audit.log"));
    EXPECT_NE(audit.find("(ui) var:batch u:-- value:B-2024-117 (old: none)"), std::string::npos) << audit;
}

// A panel loses power, or is killed, or is stopped by its service manager (SIGTERM, which it does not handle)
// more often than it exits: what the operator typed is on disk within moments, and the next start reads it.
class OperatorPanelEnd : public OperatorPanelExit, public ::testing::WithParamInterface<int> {};

TEST_P(OperatorPanelEnd, TextTypedBeforeTheEndIsReadAtTheNextStart)
{
    krvtest::write_file(dir.file("panel.cfg"), panel_config(plc.port()));
    // A first run that exits normally, so that the side file holds the old text.
    const krvtest::ProcessResult first = runPanel({"batch=Day shift lot 6"});
    ASSERT_TRUE(first.exited && first.status == 0) << first.err;
    ASSERT_NE(savedTexts().find("Day shift lot 6"), std::string::npos) << savedTexts();

    const pid_t panel = startPanel({"batch=Night shift lot 7"});
    ASSERT_GT(panel, 0);
    const bool typed = waitTyped();
    // Bounded: the text is written within the coalescing interval and an observers period of being set.
    const bool written = typed && krvtest::wait_until([&] {
        return savedTexts().find("Night shift lot 7") != std::string::npos;
    });
    ASSERT_TRUE(endPanel(panel, GetParam()));
    ASSERT_TRUE(typed) << krvtest::read_file(dir.file("panel.err"));
    EXPECT_TRUE(written) << savedTexts();

    KRV::DataStore next;
    krvtest::load_config_quietly(next, dir.file("panel.cfg"));
    EXPECT_EQ(next.getValueAsString("batch"), "Night shift lot 7") << savedTexts();
    EXPECT_EQ(next.getValueAsString("panel_language"), "en") << savedTexts();
}

INSTANTIATE_TEST_SUITE_P(Signals, OperatorPanelEnd, ::testing::Values(SIGKILL, SIGTERM),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(info.param == SIGKILL ? "Kill" : "Term");
                         });

// Normal exit, restart, a kill with nothing typed, restart: every text is still there, the ones the operator
// typed and the configured defaults alike, and the next normal exit saves them again.
TEST_F(OperatorPanelExit, KillAfterARestartKeepsEveryText)
{
    krvtest::write_file(dir.file("panel.cfg"), panel_config(plc.port()));
    const krvtest::ProcessResult first = runPanel({"batch=Night shift lot 7", "operator_note=pump 2 noisy"});
    ASSERT_TRUE(first.exited && first.status == 0) << first.err;

    const pid_t panel = startPanel({});
    ASSERT_GT(panel, 0);
    const bool typed = waitTyped();
    ASSERT_TRUE(endPanel(panel, SIGKILL));
    ASSERT_TRUE(typed) << krvtest::read_file(dir.file("panel.err"));

    for (int start = 0; start < 2; ++start) {
        KRV::DataStore next;
        krvtest::load_config_quietly(next, dir.file("panel.cfg"));
        EXPECT_EQ(next.getValueAsString("batch"), "Night shift lot 7") << "start " << start << "\n" << savedTexts();
        EXPECT_EQ(next.getValueAsString("operator_note"), "pump 2 noisy") << "start " << start;
        EXPECT_EQ(next.getValueAsString("panel_language"), "en") << "start " << start << "\n" << savedTexts();
    }
}

} // namespace
