// The control editors: check box, spin box, combo box and momentary push button. What they show of the
// store, what they write back and audit, and the push button's writes to a stock libmodbus PLC.

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QApplication>
#include <QFocusEvent>
#include <QMouseEvent>
#include <QStringList>

#include "CheckBox.h"
#include "ComboBox.h"
#include "PushButton.h"
#include "SpinBox.h"
#include "UILogger.h"
#include "audit_capture.h"
#include "config_files.h"
#include "engine.h"
#include "plc_server.h"
#include "plc_store.h"
#include "qt_engine_environment.h"

using namespace KRV;
using namespace KRV::Widgets;

namespace {

::testing::Environment* const qt_env = ::testing::AddGlobalTestEnvironment(new krvtest::QtEngineEnvironment);

using krvtest::g_audit;
using krvtest::recording_syslog;

// Every text a widget's ui2LoggerMsg (or any QString signal) carries, in order.
struct TextRecorder {
    // Connected without a context object, so the recorder must outlive every emission of the
    // widget it watches.
    std::vector<QString> texts;
    template <typename Widget, typename Signal>
    TextRecorder(Widget* w, Signal s)
    {
        QObject::connect(w, s, [this](QString t) { texts.push_back(t); });
    }
};

// The audit lines go to g_audit while a test runs.
class AuditedTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // g_audit is shared by every test, so it is cleared before each one.
        g_audit.clear();
        // sink returns the sink it replaces, which TearDown puts back.
        m_previous = UILogger::Instance()->sink(recording_syslog);
        // Audit lines reach the sink only once the logger is enabled.
        UILogger::Instance()->enable(true);
    }
    void TearDown() override { UILogger::Instance()->sink(m_previous); }

    // The sink in place before the test, put back by TearDown.
    UILogger::syslog_func_t m_previous = nullptr;
};

// Local variables: pump_on (bool), level (i16), mode (i16 with the choices Off = 10, On = 20), setpoint
// (i16, 0..500).
std::shared_ptr<DataStore> panel_store()
{
    std::shared_ptr<DataStore> ds = std::make_shared<DataStore>();
    ds->backingStore(false);
    // The index given here is the position the tests use with getValueAsBool, getValueAsInt and
    // setValue: pump_on 0, level 1, mode 2, setpoint 3.
    VariableDescr pump(PLC_BOOL);
    pump.index = 0;
    pump.name = "pump_on";
    pump.description = "Pump on";
    ds->addVariable(pump);
    VariableDescr level(PLC_I16);
    level.index = 1;
    level.name = "level";
    level.description = "Tank level";
    ds->addVariable(level);
    VariableDescr mode(PLC_I16);
    mode.index = 2;
    mode.name = "mode";
    mode.description = "Operating mode";
    // Values unlike the positions, so that a write of the position instead of the value shows.
    mode.choices = {{0, VariableValue(int32_t(10)), "Off"}, {1, VariableValue(int32_t(20)), "On"}};
    ds->addVariable(mode);
    VariableDescr setpoint(PLC_I16);
    setpoint.index = 3;
    setpoint.name = "setpoint";
    setpoint.description = "Setpoint";
    // The bounds count only with hasMin and hasMax set.
    // ClampedEntryIsAuditedOnceWithTheStoredValue shows the store clamps a written 800 to 500.
    setpoint.min.set(int16_t(0));
    setpoint.max.set(int16_t(500));
    setpoint.hasMin = setpoint.hasMax = true;
    ds->addVariable(setpoint);
    // Called once, after the last addVariable and before any value is set or read.
    ds->_allocStorage();
    return ds;
}

// ---- CheckBox ----

class CheckBoxTest : public AuditedTest {
protected:
    // Each test gets a fresh store whose values start unset.
    std::shared_ptr<DataStore> ds = panel_store();
    CheckBox box;

    void SetUp() override
    {
        AuditedTest::SetUp();
        box.setDataStore(ds);
        // The widget is bound by name after the store is handed over, in every fixture here.
        box.setVariableName(std::string("pump_on"));
    }
};

TEST_F(CheckBoxTest, ClickWritesAtOnceAndAuditsOnOff)
{
    box.ds2ui();
    ASSERT_FALSE(box.isChecked());
    TextRecorder msgs(&box, &CheckBox::ui2LoggerMsg);
    box.click();
    EXPECT_TRUE(ds->getValueAsBool(0));
    ASSERT_EQ(msgs.texts.size(), 1u);
    // The message is name, description, old value and new value, separated by tabs. Here the box
    // goes from 0 to 1.
    EXPECT_EQ(msgs.texts.at(0), "pump_on\tPump on\t0\t1");
    ASSERT_EQ(g_audit.size(), 1u);
    // No user logs in during these tests, and every audit line reads u:--.
    EXPECT_EQ(g_audit[0], "(ui) var:pump_on u:-- value:ON (old: OFF)");

    box.click();
    EXPECT_FALSE(ds->getValueAsBool(0));
    EXPECT_EQ(msgs.texts.at(1), "pump_on\tPump on\t1\t0");
    EXPECT_EQ(g_audit.back(), "(ui) var:pump_on u:-- value:OFF (old: ON)");
}

TEST_F(CheckBoxTest, ShowsTheStoreWithoutWriting)
{
    ds->setValue(0, true);
    box.ds2ui();
    EXPECT_TRUE(box.isChecked());
    ds->setValue(0, false);
    box.ds2ui();
    EXPECT_FALSE(box.isChecked());
    // ds2ui only reads: two updates, no audit line.
    EXPECT_TRUE(g_audit.empty());
}

TEST_F(CheckBoxTest, DescriptionAppendShowsTheDescriptionAfterShow)
{
    box.setText("form text");
    box.setDescriptionAppend(true);
    // Until the box is shown, the text set on it stays.
    EXPECT_EQ(box.text(), "form text");
    box.show();
    EXPECT_EQ(box.text(), "Pump on");
}

TEST_F(CheckBoxTest, TraceShowsTheClickAndTheWrite)
{
    box.setTrace(true);
    testing::internal::CaptureStdout();
    box.click();
    const std::string out = testing::internal::GetCapturedStdout();
    // 0 is pump_on's index, printed before its name.
    EXPECT_NE(out.find("|0:pump_on] CheckBox::contentsEdited() - value: 1\n"), std::string::npos) << out;
    EXPECT_NE(out.find("|0:pump_on] CheckBox::ui2ds() value:1\n"), std::string::npos) << out;
    // The edit is traced before the write it causes.
    EXPECT_LT(out.find("contentsEdited"), out.find("ui2ds"));
}

// ---- SpinBox ----

class SpinBoxTest : public AuditedTest {
protected:
    std::shared_ptr<DataStore> ds = panel_store();
    SpinBox spin;

    void SetUp() override
    {
        AuditedTest::SetUp();
        spin.setDataStore(ds);
        spin.setVariableName(std::string("level"));
    }
    // Real keyboard focus, so that the spin box's hasFocus() holds.
    bool focus()
    {
        spin.show();
        QApplication::setActiveWindow(&spin);
        spin.setFocus(Qt::OtherFocusReason);
        return krvtest::wait_until([this] { return spin.hasFocus(); });
    }
};

// name becomes the instantiated test's suffix through the lambda given to
// INSTANTIATE_TEST_SUITE_P. Stored is written to level, and shown is what the box must display.
struct RangeCase {
    const char* name;
    int stored;
    int shown;
};

class SpinBoxRange : public SpinBoxTest, public ::testing::WithParamInterface<RangeCase> {};

// Qt's default range 0..99 holds; the variable's own range does not enter.
TEST_P(SpinBoxRange, ShowsTheStoredValueAtTheNearerBound)
{
    ds->setValue(1, int32_t(GetParam().stored));
    spin.ds2ui();
    EXPECT_EQ(spin.value(), GetParam().shown);
    EXPECT_EQ(ds->getValueAsInt(1), GetParam().stored) << "showing never writes";
}

INSTANTIATE_TEST_SUITE_P(DefaultRange, SpinBoxRange,
                         ::testing::Values(RangeCase{"inside", 42, 42}, RangeCase{"above", 150, 99},
                                           RangeCase{"below", -5, 0}),
                         [](const ::testing::TestParamInfo<RangeCase>& info) { return std::string(info.param.name); });

TEST_F(SpinBoxTest, OperatorEditIsWrittenWhenEditingFinishes)
{
    // Widened so that -300, outside the default range 0..99, can be shown.
    spin.setRange(-1000, 1000);
    ds->setValue(1, int32_t(5));
    spin.ds2ui();
    ASSERT_TRUE(focus());
    spin.setValue(-300);
    EXPECT_EQ(ds->getValueAsInt(1), 5) << "nothing written while editing";
    // Emitting editingFinished by hand does what the focus leaving the box would.
    emit spin.editingFinished();
    EXPECT_EQ(ds->getValueAsInt(1), -300);
    ASSERT_EQ(g_audit.size(), 1u);
    EXPECT_EQ(g_audit[0], "(ui) var:level u:-- value:-300 (old: 5)");

    emit spin.editingFinished();
    // A second editingFinished with no new edit compares the shown -300 against the written -300
    // and writes nothing.
    EXPECT_EQ(g_audit.size(), 1u) << "the written value is the new baseline";
}

TEST_F(SpinBoxTest, EditBackToTheOriginalWritesNothing)
{
    ds->setValue(1, int32_t(5));
    spin.ds2ui();
    ASSERT_TRUE(focus());
    spin.setValue(9);
    // Back at the baseline 5, so editingFinished finds no change.
    spin.setValue(5);
    emit spin.editingFinished();
    EXPECT_TRUE(g_audit.empty());
}

TEST_F(SpinBoxTest, StoreUpdatesAreIgnoredWhileTheOperatorEdits)
{
    ds->setValue(1, int32_t(5));
    spin.ds2ui();
    ASSERT_TRUE(focus());
    spin.setValue(8);
    ds->setValue(1, int32_t(30));
    spin.ds2ui();
    // The store's 30 is not shown while the operator's 8 is pending.
    EXPECT_EQ(spin.value(), 8);
    emit spin.editingFinished();
    EXPECT_EQ(ds->getValueAsInt(1), 8);
    // The audit's old value is the store's current 30, not the 5 shown when editing began.
    EXPECT_EQ(g_audit.back(), "(ui) var:level u:-- value:8 (old: 30)");
}

// A store update is never an operator edit: the box shows it, takes it as its baseline and writes nothing.
TEST_F(SpinBoxTest, StoreUpdatesOfAFocusedUneditedBoxAreNeverWrittenBack)
{
    ds->setValue(1, int32_t(5));
    spin.ds2ui();
    ASSERT_TRUE(focus());
    ds->setValue(1, int32_t(7));
    spin.ds2ui();
    EXPECT_EQ(spin.value(), 7);
    ds->setValue(1, int32_t(9));
    spin.ds2ui();
    EXPECT_EQ(spin.value(), 9) << "a store update does not mark the box edited";
    ds->setValue(1, int32_t(11));  // not shown yet when the focus leaves
    emit spin.editingFinished();
    // The focus leaving with no operator edit writes nothing, so the store keeps 11 and is not
    // overwritten by the shown 9.
    EXPECT_EQ(ds->getValueAsInt(1), 11);
    EXPECT_TRUE(g_audit.empty());

    // The operator's own change after an update is written, against the value shown.
    spin.ds2ui();
    spin.setValue(12);
    emit spin.editingFinished();
    EXPECT_EQ(ds->getValueAsInt(1), 12);
    EXPECT_EQ(g_audit, (std::vector<std::string>{"(ui) var:level u:-- value:12 (old: 11)"}));
}

// Qt's default range 0..99 shows a stored 150 as 99: that display is never written back.
TEST_F(SpinBoxTest, ValueShownAtTheRangeBoundIsNotWrittenBack)
{
    // Focused before the update, so the clamped display arrives in a box the operator holds.
    ASSERT_TRUE(focus());
    ds->setValue(1, int32_t(150));
    spin.ds2ui();
    EXPECT_EQ(spin.value(), 99);
    emit spin.editingFinished();
    spin.clearFocus();
    // Neither editingFinished nor losing the focus writes the displayed 99 over the stored 150.
    EXPECT_EQ(ds->getValueAsInt(1), 150);
    EXPECT_TRUE(g_audit.empty());
}

// The audit line records what was stored after the clamp, once.
TEST_F(SpinBoxTest, ClampedEntryIsAuditedOnceWithTheStoredValue)
{
    // Rebinding to setpoint, index 3, with the store's range 0..500.
    spin.setVariableName(std::string("setpoint"));
    // Wider than the variable's range, so the box accepts 800 and the store does the clamping.
    spin.setRange(0, 1000);
    ds->setValue(3, int32_t(50));
    spin.ds2ui();
    ASSERT_TRUE(focus());
    spin.setValue(800);
    emit spin.editingFinished();
    EXPECT_EQ(ds->getValueAsInt(3), 500);
    spin.ds2ui();  // the observers cycle reports the clamped value
    EXPECT_EQ(spin.value(), 500);
    // The box now shows 500, the baseline set by ds2ui, so this second editingFinished writes and
    // audits nothing more.
    emit spin.editingFinished();  // the focus leaves
    EXPECT_EQ(g_audit, (std::vector<std::string>{"(ui) var:setpoint u:-- value:500 (old: 50)"}));
}

// The keyboard mover is found on PATH: a stand-in records its arguments, one call a line.
class OnScreenKeyboard : public SpinBoxTest {
protected:
    // Holds the gsettings script and the calls file it appends to.
    krvtest::TempDir dir;
    std::string oldPath;

    void SetUp() override
    {
        SpinBoxTest::SetUp();
        // Each run appends its arguments, space-separated, as one line of the calls file.
        krvtest::write_file(dir.file("gsettings"), "#!/bin/sh\necho \"$@\" >> \"" + dir.file("calls") + "\"\n");
        ASSERT_EQ(std::system(("chmod +x '" + dir.file("gsettings") + "'").c_str()), 0);
        oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
        // Prepended, so this script is found before any other gsettings on PATH.
        setenv("PATH", (dir.path() + ":" + oldPath).c_str(), 1);
    }
    void TearDown() override
    {
        // The process's PATH is restored for the tests that follow.
        setenv("PATH", oldPath.c_str(), 1);
        SpinBoxTest::TearDown();
    }
    void releaseAt(int globalY)
    {
        // A left-button release at local point (5, 5); only the global y, passed in, varies.
        QMouseEvent release(QEvent::MouseButtonRelease, QPointF(5, 5), QPointF(5, 5), QPointF(40, globalY),
                            Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(&spin, &release);
    }
    std::string calls() const
    {
        // Empty until the script has run once.
        return krvtest::file_present(dir.file("calls")) ? krvtest::read_file(dir.file("calls")) : std::string();
    }
};

TEST_F(OnScreenKeyboard, EveryReleaseMovesTheKeyboardBelowThePoint)
{
    // A release at global y 300 asks for y 320. The calls file is polled because the script writes
    // it from a separate process.
    releaseAt(300);
    ASSERT_TRUE(krvtest::wait_until([this] { return calls() == "set org.onboard.window.portrait y 320\n"; }))
        << calls();
    // A second release at the same point makes the same call again, so no call is skipped because
    // the position is unchanged.
    releaseAt(300);
    EXPECT_TRUE(krvtest::wait_until([this] {
        return calls() == "set org.onboard.window.portrait y 320\nset org.onboard.window.portrait y 320\n";
    })) << calls();
}

TEST_F(SpinBoxTest, MissingKeyboardMoverChangesNothing)
{
    const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    krvtest::TempDir empty;
    // A PATH holding only an empty directory: no gsettings can be found.
    setenv("PATH", empty.path().c_str(), 1);
    ds->setValue(1, int32_t(12));
    spin.ds2ui();
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(5, 5), QPointF(5, 5), QPointF(40, 300), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&spin, &release);
    // PATH is put back before the expectations, so a failure still leaves it restored.
    setenv("PATH", oldPath.c_str(), 1);
    EXPECT_EQ(spin.value(), 12);
    EXPECT_TRUE(g_audit.empty());
}

// ---- ComboBox ----

class ComboBoxTest : public AuditedTest {
protected:
    std::shared_ptr<DataStore> ds = panel_store();
    ComboBox combo;

    void SetUp() override
    {
        AuditedTest::SetUp();
        // Only the store is handed over here. bind() sets the name, so a test can add items before
        // binding.
        combo.setDataStore(ds);
    }
    void bind() { combo.setVariableName(std::string("mode")); }
    void focusIn()
    {
        // A FocusIn event delivered straight to the combo, without showing it or activating a
        // window.
        QFocusEvent in(QEvent::FocusIn, Qt::OtherFocusReason);
        QApplication::sendEvent(&combo, &in);
    }
    // What the operator's pick does: the item becomes current, then activated is emitted.
    void pick(int index)
    {
        combo.setCurrentIndex(index);
        emit combo.activated(index);
    }
};

TEST_F(ComboBoxTest, FillsOneItemPerChoiceAndSelectsTheStoredValue)
{
    bind();
    ds->setValue(2, int32_t(20));
    combo.ds2ui();
    ASSERT_EQ(combo.count(), 2);
    EXPECT_EQ(combo.itemText(0), "Off");
    EXPECT_EQ(combo.itemText(1), "On");
    EXPECT_EQ(combo.itemData(0).toInt(), 0);
    // The item data is the choice's position, 0 and 1, not its value, 10 and 20.
    EXPECT_EQ(combo.itemData(1).toInt(), 1);
    // The stored 20 is On's value, so On becomes current.
    EXPECT_EQ(combo.currentText(), "On");

    ds->setValue(2, int32_t(15));
    combo.ds2ui();
    EXPECT_EQ(combo.currentText(), "On") << "a value without a choice keeps the current item";
    EXPECT_EQ(combo.count(), 2) << "not refilled";
    EXPECT_TRUE(g_audit.empty());
}

TEST_F(ComboBoxTest, OperatorChoiceWritesTheChoiceValueAndAuditsTheTexts)
{
    bind();
    ds->setValue(2, int32_t(20));
    combo.ds2ui();
    focusIn();
    TextRecorder msgs(&combo, &ComboBox::ui2LoggerMsg);
    pick(0);
    // Off's value 10 is written, not its position 0.
    EXPECT_EQ(ds->getValueAsInt(2), 10);
    ASSERT_EQ(msgs.texts.size(), 1u);
    // The message carries the choice texts, old then new, rather than the numbers.
    EXPECT_EQ(msgs.texts.at(0), "mode\tOperating mode\tOn\tOff");
    ASSERT_EQ(g_audit.size(), 1u);
    EXPECT_EQ(g_audit[0], "(ui) var:mode u:-- value:Off (old: On)");
}

TEST_F(ComboBoxTest, ProgrammaticSelectionWritesNothing)
{
    bind();
    ds->setValue(2, int32_t(20));
    combo.ds2ui();
    combo.setCurrentIndex(0);
    // setCurrentIndex alone, with no activated emitted, is not treated as the operator's choice.
    EXPECT_EQ(ds->getValueAsInt(2), 20);
    EXPECT_TRUE(g_audit.empty());
}

TEST_F(ComboBoxTest, ChoiceBeforeBindingIsNotWrittenAndBindingShowsTheStore)
{
    combo.addItem("Off", 0);
    combo.addItem("On", 1);
    ds->setValue(2, int32_t(20));
    pick(0);
    // With no variable bound, the pick changes nothing in the store.
    EXPECT_EQ(ds->getValueAsInt(2), 20);
    EXPECT_TRUE(g_audit.empty());
    // The binding runs the first ds2ui itself.
    bind();
    EXPECT_EQ(combo.currentText(), "On");
}

TEST_F(ComboBoxTest, FormItemsNotMatchingTheChoicesAreRebuiltNotWritten)
{
    // As many items as choices, but in another order and with other data.
    combo.addItem("On", 7);
    combo.addItem("Off", 8);
    bind();
    ds->setValue(2, int32_t(10));
    combo.ds2ui();
    ASSERT_EQ(combo.count(), 2) << "same count: ds2ui keeps the form's items";
    pick(1);
    // The first pick on items that do not match the choices writes nothing. It replaces the items
    // with the choices' own.
    EXPECT_EQ(ds->getValueAsInt(2), 10);
    EXPECT_TRUE(g_audit.empty());
    EXPECT_EQ(combo.itemText(0), "Off");
    // After the rebuild, the items are Off and On with data 0 and 1.
    EXPECT_EQ(combo.itemData(1).toInt(), 1);

    pick(1);
    EXPECT_EQ(ds->getValueAsInt(2), 20) << "the rebuilt items write";
}

TEST_F(ComboBoxTest, VariableWithoutChoicesNeverWrites)
{
    // level has no choices, so ds2ui adds no items.
    combo.setVariableName(std::string("level"));
    ds->setValue(1, int32_t(3));
    combo.ds2ui();
    EXPECT_EQ(combo.count(), 0);
    combo.addItem("x", 0);
    pick(0);
    // An item added by hand to a variable without choices is never written.
    EXPECT_EQ(ds->getValueAsInt(1), 3);
    EXPECT_TRUE(g_audit.empty());
}

TEST_F(ComboBoxTest, DescriptionIsTheSharedDescriptors)
{
    bind();
    EXPECT_EQ(combo.description(), "Operating mode");
    combo.setDescription("Mode of operation");
    // The combo's description and the store's descriptor for mode are the same, so setting one
    // shows in the other.
    EXPECT_EQ(ds->getDescription(2).description, "Mode of operation");
}

// ---- PushButton ----

class PushButtonTest : public AuditedTest {
protected:
    // The PLC the store's engine reaches over Modbus at plc.port(). The tests read its coils
    // directly.
    krvtest::PlcServer plc;
    std::shared_ptr<DataStore> ds;
    PushButton button;
    // The coil the builder maps jog onto, read back with getBit.
    static constexpr int COIL = 5;

    void SetUp() override
    {
        AuditedTest::SetUp();
        krvtest::PlcStoreBuilder b(plc.port());
        b.add("jog", PLC_BOOL, 0, COIL);
        // build's owning pointer is released into a shared_ptr, the form setDataStore takes.
        ds = std::shared_ptr<DataStore>(b.build().release());
        button.setDataStore(ds);
        button.setVariableName(std::string("jog"));
        // No tick during the test unless it asks for one.
        button.setEmitInterval(3600 * 1000);
        // Every test starts with the coil off, whatever a previous test left.
        plc.setBit(COIL, false);
    }
};

TEST_F(PushButtonTest, HoldPushesOnPressOnEveryTickAndZeroOnRelease)
{
    emit button.pressed();
    // The press reaches the PLC as a request, so the test waits for it before reading the coil.
    ASSERT_TRUE(plc.waitForRequests(1));
    EXPECT_TRUE(plc.getBit(COIL));
    EXPECT_TRUE(ds->getValueAsBool(ds->getDescription("jog").index));

    const uint64_t afterPress = plc.requestCount();
    emit button.emitTimerExpired();
    emit button.emitTimerExpired();
    // Each tick sends exactly one more request while the button is held.
    EXPECT_EQ(plc.requestCount(), afterPress + 2);

    emit button.released();
    // The release sends one request, which turns the coil off.
    EXPECT_EQ(plc.requestCount(), afterPress + 3);
    EXPECT_FALSE(plc.getBit(COIL));
    EXPECT_FALSE(ds->getValueAsBool(ds->getDescription("jog").index));

    emit button.emitTimerExpired();
    EXPECT_EQ(plc.requestCount(), afterPress + 3) << "no push once released";

    // Only the press and the release are audited, not the ticks.
    ASSERT_EQ(g_audit.size(), 2u);
    EXPECT_EQ(g_audit[0], "(ui) var:jog u:-- value:ON (old: OFF)");
    EXPECT_EQ(g_audit[1], "(ui) var:jog u:-- value:OFF (old: ON)");
}

TEST_F(PushButtonTest, TimerRepushesWhileHeld)
{
    button.setEmitInterval(20);
    emit button.pressed();
    ASSERT_TRUE(plc.waitForRequests(1));
    const uint64_t afterPress = plc.requestCount();
    // At 20 ms the button's own timer sends at least three more requests within the wait bound.
    EXPECT_TRUE(krvtest::wait_until([&] { return plc.requestCount() >= afterPress + 3; }));
    emit button.released();
    EXPECT_FALSE(plc.getBit(COIL));
}

TEST_F(PushButtonTest, SecondPressAndReleaseWithoutPressDoNothing)
{
    emit button.released();
    // A release with no press before it sends nothing and audits nothing.
    EXPECT_EQ(plc.requestCount(), 0u);
    EXPECT_TRUE(g_audit.empty());

    emit button.pressed();
    ASSERT_TRUE(plc.waitForRequests(1));
    const uint64_t afterPress = plc.requestCount();
    emit button.pressed();
    // A second press while held sends no request and adds no audit line.
    EXPECT_EQ(plc.requestCount(), afterPress);
    EXPECT_EQ(g_audit.size(), 1u);
    // Released so that the held state ends before the fixture is torn down.
    emit button.released();
}

TEST_F(PushButtonTest, UnreachablePlcStillGetsTheStoreWrittenAndAudited)
{
    plc.stop();
    emit button.pressed();
    // With the PLC stopped, the store is still written and both changes are audited.
    EXPECT_TRUE(ds->getValueAsBool(ds->getDescription("jog").index));
    emit button.released();
    EXPECT_FALSE(ds->getValueAsBool(ds->getDescription("jog").index));
    EXPECT_EQ(g_audit.size(), 2u);
}

TEST_F(PushButtonTest, EmitIntervalIsAnnouncedOnEveryCall)
{
    std::vector<int> announced;
    QObject::connect(&button, &PushButton::emitIntervalChanged, [&](int v) { announced.push_back(v); });
    button.setEmitInterval(150);
    button.setEmitInterval(150);
    // The change signal is emitted on every call, even when the value stays 150.
    EXPECT_EQ(announced, (std::vector<int>{150, 150}));
    EXPECT_EQ(button.emitInterval(), 150);
    EXPECT_EQ(button.property("emitInterval").toInt(), 150);
}

// A plain TEST with no store bound. AuditedTest's SetUp does not run, so g_audit is cleared by
// hand.
TEST(PushButtonUnbound, PressReleaseAndPushOnlyTrace)
{
    g_audit.clear();
    PushButton button;
    // An unbound button starts at DEFAULT_EMIT_INTERVAL_MS.
    EXPECT_EQ(button.emitInterval(), PushButton::DEFAULT_EMIT_INTERVAL_MS);
    emit button.pressed();
    emit button.emitTimerExpired();
    emit button.released();
    // Press, tick and release without a store add no audit line.
    EXPECT_TRUE(g_audit.empty());
}

} // namespace
