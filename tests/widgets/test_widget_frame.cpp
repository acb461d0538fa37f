// What the HMI widgets share: the guards of ds2ui and ui2ds, trace lines, the engineering tool tip and
// the texts of the audit and of ui2LoggerMsg.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QWidget>

#include "EngineRunner.h"
#include "WidgetFrame.h"
#include "WidgetInfo.h"
#include "engine.h"
#include "qt_engine_environment.h"

using namespace KRV;
using namespace KRV::Widgets;

namespace {

::testing::Environment* const qt_env = ::testing::AddGlobalTestEnvironment(new krvtest::QtEngineEnvironment);

// Thirteen variables: level (local, index 0), fillers, and pump_speed (remote, address 40, index 12).
std::shared_ptr<DataStore> plant_store()
{
    // Values are kept in memory because the backing store is turned off before any variable is
    // added, so the fixture needs no file on disk.
    std::shared_ptr<DataStore> ds = std::make_shared<DataStore>();
    ds->backingStore(false);
    // Every index first gets a filler name, and indices 0 and 12 then overwrite it. This puts
    // level first and pump_speed last, at index 12.
    for (int i = 0; i < 13; ++i) {
        VariableDescr vd(PLC_I16);
        vd.index = i;
        vd.name = "filler" + std::to_string(i);
        if (i == 0) {
            vd.name = "level";
            vd.description = "Tank level";
        } else if (i == 12) {
            vd.name = "pump_speed";
            vd.description = "Pump speed";
            vd.mode = VARIABLE_MODE_RW;
            // Only pump_speed gets remote information. The tool-tip cases expect its address 40 to
            // lead the text, while level, which has none, is shown as local.
            vd.remote = VariableRemoteInfo(VariableRemoteInfo::MODBUS_TCP_PROTOCOL, "127.0.0.1", 502, -1, 1, 4, 40);
        }
        ds->addVariable(vd);
    }
    // Storage is allocated only after the last addVariable. The binding tests show that a store
    // with variables but no allocated storage is not ready and does not bind.
    ds->_allocStorage();
    return ds;
}

class WidgetFrameTest : public ::testing::Test {
protected:
    // Members are built in this order and destroyed in reverse. winfo takes the address of widget,
    // so widget must be declared before it.
    std::shared_ptr<DataStore> ds = plant_store();
    QWidget widget;
    WidgetInfoPtr winfo = std::make_shared<WidgetInfo>(&widget);

    // The store is given here, but no variable is bound. Each test starts unbound and picks its
    // variable with bind.
    void SetUp() override { winfo->setDataStore(ds); }
    // The binding lets go of widget before the members are destroyed, just as BoundWidget does in
    // its destructor.
    void TearDown() override { winfo->releaseWidget(); }
    void bind(const std::string& name) { winfo->setVariable(name); }
};

// ---- guards ----

TEST_F(WidgetFrameTest, GuardsGiveTheStoreOnlyWhileBound)
{
    // Before any binding, both guards return an empty pointer even though a store is set.
    EXPECT_FALSE(ds2ui_guard(winfo));
    EXPECT_FALSE(ui2ds_guard(winfo));
    EXPECT_FALSE(binding_initialized(winfo));
    // An unknown name leaves the binding uninitialized, so the guard still returns empty.
    bind("no_such_variable");
    EXPECT_FALSE(ds2ui_guard(winfo));
    bind("level");
    // Once the binding is to a real variable, both guards return the very store the binding was
    // given.
    EXPECT_EQ(ds2ui_guard(winfo), ds);
    EXPECT_EQ(ui2ds_guard(winfo), ds);
    EXPECT_TRUE(binding_initialized(winfo));
    // Binding a variable also leaves the engine runner running, and this test checks that.
    EXPECT_TRUE(EngineRunnerProvider::IsRunning());
}

TEST(WidgetFrameDeathTest, GuardWithoutBindingStopsTheProcess)
{
    // The threadsafe style re-executes the test binary for the child process. This is the style
    // googletest advises when other threads may exist, as the engine's can.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // An empty binding makes ui2ds_guard end the process, and the text it prints must contain
    // m_winfo.
    EXPECT_DEATH(ui2ds_guard(WidgetInfoPtr()), "m_winfo");
}

// ---- trace lines ----

TEST_F(WidgetFrameTest, TraceLineCarriesTheTagOnlyWhileTraceIsOn)
{
    bind("level");
    // Both calls are captured together. The first call, made while trace is still off, must print
    // nothing for the single expected line to match.
    testing::internal::CaptureStdout();
    trace_line(*winfo, "Label::ds2ui()");
    winfo->setTrace(true);
    trace_line(*winfo, "Label::ds2ui()");
    // The expected line is the tag, a space, the text and a newline. For a widget with id 7 bound
    // to level at index 0 this reads "[W7|0:level] Label::ds2ui()".
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[W" + std::to_string(winfo->id()) + "|0:level] Label::ds2ui()\n");
}

// ---- engineering tool tip ----

struct TipCase {
    const char* name;
    const char* expected;
};

class EngineeringToolTip : public WidgetFrameTest, public ::testing::WithParamInterface<TipCase> {};

// Each case binds one variable and compares the whole engineering text. The remote variable starts
// with its address, and the local one starts with "local Var." instead.
TEST_P(EngineeringToolTip, NamesAddressVariableDescriptionAndServerRegister)
{
    bind(GetParam().name);
    EXPECT_EQ(engineering_tool_tip(*winfo), GetParam().expected);
}

// The last lambda names each instance after its variable, giving
// Variables/EngineeringToolTip/NamesAddressVariableDescriptionAndServerRegister/pump_speed and
// .../level.
INSTANTIATE_TEST_SUITE_P(Variables, EngineeringToolTip,
                         ::testing::Values(TipCase{"pump_speed", "40 pump_speed Pump speed QXW=24"},
                                           TipCase{"level", "local Var. level Tank level QXW=0"}),
                         [](const ::testing::TestParamInfo<TipCase>& info) { return std::string(info.param.name); });

TEST_F(WidgetFrameTest, ShownToolTipFollowsTheAccessLevel)
{
    QString dbStr;
    const QString originalTip = "as constructed";
    widget.setToolTip("set by the form");
    // While unbound at the store's starting level, the call returns false and leaves the form's
    // tip and dbStr as they were. It does not put originalTip back either.
    EXPECT_FALSE(show_engineering_tool_tip(&widget, *winfo, dbStr, originalTip));
    EXPECT_EQ(widget.toolTip(), "set by the form");
    EXPECT_TRUE(dbStr.isEmpty());

    bind("pump_speed");
    // Level 4 is enough for the engineering text; the delayed-tip test shows that 3 is not.
    ds->accessLevel(4);
    EXPECT_TRUE(show_engineering_tool_tip(&widget, *winfo, dbStr, originalTip));
    EXPECT_EQ(widget.toolTip(), "40 pump_speed Pump speed QXW=24");
    // Lowering the level does not touch the tip by itself. Only the next show call notices it and
    // puts originalTip back.
    ds->accessLevel(3);
    EXPECT_EQ(widget.toolTip(), "40 pump_speed Pump speed QXW=24") << "changes only at the next show";
    show_engineering_tool_tip(&widget, *winfo, dbStr, originalTip);
    EXPECT_EQ(widget.toolTip(), originalTip);
}

TEST_F(WidgetFrameTest, ToolTipTextIsBuiltOnceForTheFirstBinding)
{
    QString dbStr;
    ds->accessLevel(5);
    // The first show fills dbStr from pump_speed.
    bind("pump_speed");
    show_engineering_tool_tip(&widget, *winfo, dbStr, QString());
    bind("level");
    // The second show, now bound to level, still leaves dbStr and the tip on the pump_speed text.
    // A dbStr that is already filled is reused, not rebuilt.
    show_engineering_tool_tip(&widget, *winfo, dbStr, QString());
    EXPECT_EQ(dbStr, "40 pump_speed Pump speed QXW=24");
    EXPECT_EQ(widget.toolTip(), dbStr);
}

TEST_F(WidgetFrameTest, DelayedToolTipIsDueFromTheEngineeringLevel)
{
    ds->accessLevel(3);
    // Only levels 3 and 4 are checked: 3 is below the point where the delayed tip is due, and 4
    // reaches it.
    EXPECT_FALSE(delayed_tool_tip_due(*winfo));
    ds->accessLevel(4);
    EXPECT_TRUE(delayed_tool_tip_due(*winfo));
}

// ---- audit texts ----

TEST(WidgetFrameTexts, BooleansAreAuditedAsOnAndOff)
{
    EXPECT_EQ(on_off(true), "ON");
    EXPECT_EQ(on_off(false), "OFF");
}

// label only names the test instance; the other fields are the call's inputs and the line it must
// give.
struct LoggerMsgCase {
    const char* label;
    std::string name;
    QString description, previous, value;
    QString expected;
};

class Ui2LoggerMsg : public ::testing::TestWithParam<LoggerMsgCase> {};

TEST_P(Ui2LoggerMsg, IsTabSeparatedAndKeepsPercentSigns)
{
    const LoggerMsgCase& c = GetParam();
    // Fields are joined with tabs in the order name, description, previous, value, as in
    // "pump_on\tPump on\t0\t1".
    EXPECT_EQ(ui2logger_msg(c.name, c.description, c.previous, c.value), c.expected);
}

// In the empty case, four empty fields still give three tabs, so the field count survives.
INSTANTIATE_TEST_SUITE_P(
    Texts, Ui2LoggerMsg,
    ::testing::Values(LoggerMsgCase{"plain", "pump_on", "Pump on", "0", "1", "pump_on\tPump on\t0\t1"},
                      // A marker-like text in one field must not be filled with the next field.
                      LoggerMsgCase{"percent", "load", "Load in %1", "50%", "%2", "load\tLoad in %1\t50%\t%2"},
                      LoggerMsgCase{"empty", "", "", "", "", "\t\t\t"}),
    [](const ::testing::TestParamInfo<LoggerMsgCase>& info) { return std::string(info.param.label); });

} // namespace
