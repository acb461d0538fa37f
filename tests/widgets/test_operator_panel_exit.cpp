// A whole operator panel process (operator_panel_app) that leaves main normally: its QApplication is gone
// before the library's exit handlers run. What the operator typed must be in the string side file, and a
// store loaded at the next start must hold it; the orderly stop of the engine is no failure.

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <json/json.h>

#include "config_files.h"
#include "engine.h"
#include "free_port.h"
#include "plc_server.h"
#include "quiet_load.h"
#include "tool_process.h"

namespace {

// Two strings typed by the operator, a value the remote-update cycle keeps reading from the PLC.
std::string panel_config(int plcPort)
{
    return "variables = (\n"
           "  { name = \"batch\"; kind = \"s\"; description = \"Batch\"; default = \"none\"; },\n"
           "  { name = \"operator_note\"; kind = \"s\"; description = \"Note\"; },\n"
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
        std::vector<std::string> args = {"--order=" + order, dir.file("panel.cfg"),
                                         std::to_string(krvtest::free_tcp_port()), dir.file("audit.log")};
        args.insert(args.end(), typed.begin(), typed.end());
        return krvtest::run_process(KRV_OPERATOR_PANEL_APP, args, dir.path(), 60);
    }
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
}

INSTANTIATE_TEST_SUITE_P(Orders, OperatorPanelExitOrder, ::testing::Values("store-first", "widget-first", "dialog"),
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

} // namespace
