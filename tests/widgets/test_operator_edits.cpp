// The operator's road through the editors: a store loaded from a configuration whose variables live on a
// stock libmodbus PLC, the engine's cycles running on their threads, focused widgets fed keystrokes by
// QTest while the PLC's values change, and what then reaches the PLC and the audit trail.

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include "EditCString.h"
#include "EditInteger.h"
#include "EngineRunner.h"
#include "SpinBox.h"
#include "UILogger.h"
#include "audit_capture.h"
#include "config_files.h"
#include "engine.h"
#include "operator_typing.h"
#include "global_locale.h"
#include "plc_server.h"
#include "qt_engine_environment.h"
#include "shared_value_private.h"

using namespace KRV;
using namespace KRV::Widgets;

namespace {

::testing::Environment* const qt_env = ::testing::AddGlobalTestEnvironment(new krvtest::QtEngineEnvironment);

using krvtest::g_audit;
using krvtest::recording_syslog;

std::string remote(int port, int address)
{
    return "remote = { protocol = \"modbus/tcp\"; connection = \"127.0.0.1\"; port = " + std::to_string(port) +
           "; slave = 1; area = 4; address = " + std::to_string(address) + "; }; refresh = 1;";
}

// setpoint: U16 with 1 decimal, 0.0 .. 100.0, at register 100; speed: I16 -1000 .. 1000 at 101;
// label: a C-string of 7 characters in U16 registers 20..23; ratio: a local float.
std::string panel_config(int port)
{
    return "variables = (\n"
           "  { name = \"setpoint\"; kind = \"u16\"; description = \"Setpoint\"; decimals = 1; min = 0; max = 1000; " +
           remote(port, 100) +
           " },\n"
           "  { name = \"speed\"; kind = \"i16\"; description = \"Speed\"; min = -1000; max = 1000; " +
           remote(port, 101) +
           " },\n"
           "  { name = \"label\"; kind = \"u16\"; description = \"Label\"; str_kind = \"cstring\"; max_length = 7; " +
           remote(port, 20) +
           " },\n"
           "  { name = \"ratio\"; kind = \"f\"; description = \"Ratio\"; decimals = 2; }\n"
           ");\n";
}

class OperatorEdits : public ::testing::Test {
protected:
    krvtest::PlcServer plc;
    krvtest::TempDir dir;
    std::shared_ptr<DataStore> ds;
    std::unique_ptr<EngineRunner> runner;
    QWidget window;
    QVBoxLayout* layout = new QVBoxLayout(&window);
    UILogger::syslog_func_t previousSink = nullptr;

    void SetUp() override
    {
        g_audit.clear();
        previousSink = UILogger::Instance()->sink(recording_syslog);
        plc.setRegister(100, 300);
        plc.setRegister(101, 100);
        krvtest::write_file(dir.file("panel.cfg"), panel_config(plc.port()));
        ds = std::make_shared<DataStore>();
        testing::internal::CaptureStdout();
        ds->loadConfig(dir.file("panel.cfg"));
        testing::internal::GetCapturedStdout();
        runner = std::make_unique<EngineRunner>(ds);
        runner->modbusServerAddress("127.0.0.1", 0);
        ASSERT_TRUE(runner->launch());
    }
    void TearDown() override
    {
        runner.reset();
        UILogger::Instance()->sink(previousSink);
    }

    template <class Widget> void bind(Widget& w, const char* name)
    {
        layout->addWidget(&w);
        w.setDataStore(ds);
        w.setVariableName(std::string(name));
        window.show();
        QApplication::setActiveWindow(&window);
    }
    bool registerBecomes(int address, uint16_t value, int timeoutMs = krvtest::WAIT_BOUND_MS)
    {
        return krvtest::wait_until([&] { return plc.getRegister(address) == value; }, timeoutMs);
    }
    // Lets several remote-update and observers cycles pass: a write that was due has reached the PLC by then,
    // however slowly the machine runs the cycles.
    void cycles(int ms = 600)
    {
        const uint32_t from = load_word(ds->remote_cycle_ctr);
        krvtest::wait_until([] { return false; }, ms);
        EXPECT_TRUE(krvtest::wait_until([&] { return load_word(ds->remote_cycle_ctr) - from >= 3; }))
            << "the remote-update cycle stalled";
    }
};

// The field is refreshed while it has the focus: an entry is compared with, and audited against, what
// the operator saw then, not what it showed when the focus came.
TEST_F(OperatorEdits, EditIntegerWritesAnEntryEqualToTheFocusInTextAfterThePlcMovedOn)
{
    EditInteger field;
    bind(field, "setpoint");
    ASSERT_TRUE(krvtest::wait_until([&] { return field.text() == "30.0"; })) << qPrintable(field.text());
    ASSERT_TRUE(krvtest::focus(field));
    plc.setRegister(100, 333);
    ASSERT_TRUE(krvtest::wait_until([&] { return field.text() == "33.3"; })) << qPrintable(field.text());

    krvtest::type_and_return(field, "30.0");
    EXPECT_TRUE(registerBecomes(100, 300)) << plc.getRegister(100);
    EXPECT_EQ(g_audit, (std::vector<std::string>{"(ui) var:setpoint u:-- value:30.0 (old: 33.3)"}));
    cycles();
    EXPECT_EQ(field.text(), "30.0");
    EXPECT_EQ(plc.getRegister(100), 300);
}

// Below the minimum is the minimum, not the maximum (the entry was cut to 16 bits before the clamp).
TEST_F(OperatorEdits, EditIntegerEntryBelowTheMinimumStoresTheMinimum)
{
    EditInteger field;
    bind(field, "setpoint");
    ASSERT_TRUE(krvtest::wait_until([&] { return field.text() == "30.0"; }));
    ASSERT_TRUE(krvtest::focus(field));
    krvtest::type_and_return(field, "-5");
    EXPECT_TRUE(registerBecomes(100, 0)) << plc.getRegister(100);
    EXPECT_EQ(g_audit, (std::vector<std::string>{"(ui) var:setpoint u:-- value:0.0 (old: 30.0)"}));
    EXPECT_TRUE(krvtest::wait_until([&] { return field.text() == "0.0"; })) << qPrintable(field.text());
}

// A typing slip is not a number: it reaches neither the store nor the PLC as 0, nothing is audited, and the
// field shows the stored value again. With decimals ("12,5" on the set point) and without ("abc" on the speed).
TEST_F(OperatorEdits, EditIntegerEntryThatIsNoNumberNeverReachesThePlc)
{
    EditInteger setpoint;
    EditInteger speed;
    bind(setpoint, "setpoint");
    bind(speed, "speed");
    ASSERT_TRUE(krvtest::wait_until([&] { return setpoint.text() == "30.0" && speed.text() == "100"; }))
        << qPrintable(setpoint.text()) << " " << qPrintable(speed.text());
    testing::internal::CaptureStderr();
    ASSERT_TRUE(krvtest::focus(setpoint));
    krvtest::type_and_return(setpoint, "12,5");
    EXPECT_EQ(setpoint.text(), "30.0");
    ASSERT_TRUE(krvtest::focus(speed));
    krvtest::type_and_return(speed, "abc");
    EXPECT_EQ(speed.text(), "100");
    speed.clearFocus();
    cycles();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("ERROR: variable 'setpoint': entry '12,5' is not a number, not written"), std::string::npos)
        << err;
    EXPECT_NE(err.find("ERROR: variable 'speed': entry 'abc' is not a number, not written"), std::string::npos) << err;
    EXPECT_EQ(plc.getRegister(100), 300);
    EXPECT_EQ(plc.getRegister(101), 100);
    EXPECT_EQ(ds->getValueAsInt("setpoint"), 300);
    EXPECT_EQ(ds->getValueAsInt("speed"), 100);
    EXPECT_TRUE(g_audit.empty()) << g_audit.front();

    // The operator corrects the entry: that one is written.
    ASSERT_TRUE(krvtest::focus(setpoint));
    krvtest::type_and_return(setpoint, "12.5");
    EXPECT_TRUE(registerBecomes(100, 125)) << plc.getRegister(100);
    EXPECT_EQ(g_audit, (std::vector<std::string>{"(ui) var:setpoint u:-- value:12.5 (old: 30.0)"}));
}

// A spin box that merely has the focus never writes what the PLC put there.
TEST_F(OperatorEdits, FocusedSpinBoxNeverWritesBackThePlcsValues)
{
    SpinBox spin;
    spin.setRange(-1000, 1000);
    QWidget next;
    next.setFocusPolicy(Qt::StrongFocus);
    layout->addWidget(&next);
    bind(spin, "speed");
    ASSERT_TRUE(krvtest::wait_until([&] { return spin.value() == 100; }));
    ASSERT_TRUE(krvtest::focus(spin));
    plc.setRegister(101, 111);
    ASSERT_TRUE(krvtest::wait_until([&] { return spin.value() == 111; }));
    // 122 reaches the store, but the focus leaves before the box shows it: no events are processed.
    plc.setRegister(101, 122);
    const auto bound = std::chrono::steady_clock::now() + krvtest::WAIT_BOUND;
    while (ds->getValueAsInt("speed") != 122 && std::chrono::steady_clock::now() < bound)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(ds->getValueAsInt("speed"), 122);
    ASSERT_EQ(spin.value(), 111);
    next.setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(krvtest::wait_until([&] { return next.hasFocus(); }));
    cycles();
    EXPECT_EQ(plc.getRegister(101), 122) << "nothing was written to the PLC";
    EXPECT_TRUE(g_audit.empty()) << g_audit.front();
}

// 40000 typed into a spin box on an I16 -1000..1000 is its maximum, not the minimum.
TEST_F(OperatorEdits, SpinBoxEntryBeyondTheKindStoresTheNearerLimit)
{
    SpinBox spin;
    spin.setRange(-50000, 50000);
    bind(spin, "speed");
    ASSERT_TRUE(krvtest::wait_until([&] { return spin.value() == 100; }));
    plc.setRegister(101, 7);
    ASSERT_TRUE(krvtest::wait_until([&] { return spin.value() == 7; }));
    ASSERT_TRUE(krvtest::focus(spin));
    krvtest::type_and_return(spin, "40000");
    EXPECT_TRUE(registerBecomes(101, 1000)) << plc.getRegister(101);
    ASSERT_TRUE(krvtest::wait_until([&] { return spin.value() == 1000; }));
    spin.clearFocus();
    cycles();
    EXPECT_EQ(g_audit, (std::vector<std::string>{"(ui) var:speed u:-- value:1000 (old: 7)"})) << "one line";
}

// The operator's text goes to the run's own registers, and a PLC's text reads back whole.
TEST_F(OperatorEdits, EditCStringReachesEveryRegisterOfTheRun)
{
    plc.setRegisters(20, {0x4241, 0x4443, 0, 0});  // "ABCD"
    EditCString field;
    bind(field, "label");
    ASSERT_TRUE(krvtest::wait_until([&] { return field.text() == "ABCD"; })) << qPrintable(field.text());
    ASSERT_TRUE(krvtest::focus(field));
    krvtest::type_and_return(field, "PUMP-7");
    EXPECT_TRUE(krvtest::wait_until([&] {
        return plc.getRegisters(20, 4) == std::vector<uint16_t>{0x5550, 0x504D, 0x372D, 0};
    })) << plc.getRegister(20) << " " << plc.getRegister(21) << " " << plc.getRegister(22);
    EXPECT_EQ(g_audit.front(), "(ui) var:label u:-- value:PUMP-7 (old: ABCD)");
}

// A GUI application may set a locale of its own: the operator's "1.5" is still one and a half.
TEST_F(OperatorEdits, EditIntegerReadsAndShowsTheCFormUnderAnotherLocale)
{
    krvtest::GlobalLocale german;
    if (!german.active())
        GTEST_SKIP() << german.unavailable();
    EditInteger field;
    bind(field, "ratio");
    ASSERT_TRUE(krvtest::focus(field));
    krvtest::type_and_return(field, "1.5");
    EXPECT_EQ(ds->getValueAsFloat("ratio"), 1.5f);
    EXPECT_TRUE(krvtest::wait_until([&] { return field.text() == "1.50"; })) << qPrintable(field.text());
    EXPECT_EQ(g_audit, (std::vector<std::string>{"(ui) var:ratio u:-- value:1.50 (old: 0.00)"}));
}

} // namespace
