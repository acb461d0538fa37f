// The text editors: what they show (decimals, display units, C-strings), when they write (editing finished,
// text changed since focus-in), what they write (through the store's conversion and clamping) and the audit.

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <QApplication>
#include <QFocusEvent>
#include <QWidget>

#include "EditCString.h"
#include "EditInteger.h"
#include "EditString.h"
#include "UILogger.h"
#include "common.h"
#include "engine.h"
#include "qt_engine_environment.h"

using namespace KRV;
using namespace KRV::Widgets;

namespace {

::testing::Environment* const qt_env = ::testing::AddGlobalTestEnvironment(new krvtest::QtEngineEnvironment);

std::vector<std::string>* g_audit_lines = nullptr;

void capture_syslog(int /*priority*/, const char* format, ...)
{
    char line[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    if (g_audit_lines)
        g_audit_lines->push_back(line);
}

// setpoint: I16, 2 decimals, 0.00 .. 100.00, default 5.00; gap: I32 in mm, 1 decimal; ratio: float;
// mode: I32 without decimals, 0 .. 9; tag: a C-string of 5 characters in U16 elements.
std::shared_ptr<DataStore> editor_store()
{
    // Variables are described first and added to the store in index order below; storage is
    // allocated only after the last one is added, so the store sees the whole list before it
    // allocates.
    std::shared_ptr<DataStore> ds = std::make_shared<DataStore>();
    ds->backingStore(false);
    std::vector<VariableDescr> vars;
    // The returned reference points into vars and is used only before the next add, because
    // emplace_back may reallocate and leave it dangling; the index always equals the position in
    // vars, so setpoint is 0, gap 1, ratio 2, mode 3 and tag 4.
    auto add = [&](plc_kind_t kind, const std::string& name) -> VariableDescr& {
        vars.emplace_back(kind);
        vars.back().index = static_cast<int>(vars.size()) - 1;
        vars.back().name = name;
        vars.back().description = "Description of " + name;
        vars.back().mode = VARIABLE_MODE_RW;
        return vars.back();
    };
    VariableDescr& setpoint = add(PLC_I16, "setpoint");
    setpoint.decimals = 2;
    // The limits are raw integers scaled by the two decimals: 0 and 10000 stand for 0.00 and
    // 100.00, and the default 500 for 5.00.
    setpoint.min.set(int16_t(0));
    setpoint.max.set(int16_t(10000));
    setpoint.hasMin = setpoint.hasMax = true;
    setpoint.defaultValue.set(int16_t(500));
    setpoint.hasDefault = true;
    VariableDescr& gap = add(PLC_I32, "gap");
    gap.decimals = 1;
    gap.unit("mm");
    add(PLC_FLOAT, "ratio");
    VariableDescr& mode = add(PLC_I32, "mode");
    mode.min.set(int32_t(0));
    mode.max.set(int32_t(9));
    mode.hasMin = mode.hasMax = true;
    // The size before the next add is the index the tag head will get, since add assigns size
    // minus one; every further element points back to it through headReference.
    const int head = static_cast<int>(vars.size());
    VariableDescr& tag = add(PLC_U16, "tag");
    tag.strKind = PLC_CSTRING;
    tag.maxLength = 5;
    // The head itself is the first of the nVars elements, so the loop adds only the remaining
    // nVars minus one, named tag__1, tag__2 and so on, each with the same string kind and length
    // as the head.
    const int nVars = tag.CZStringNVars();
    for (int j = 1; j < nVars; j++) {
        VariableDescr& element = add(PLC_U16, "tag__" + std::to_string(j));
        element.strKind = PLC_CSTRING;
        element.maxLength = 5;
        element.headReference = head;
    }
    for (const VariableDescr& vd : vars)
        ds->addVariable(vd);
    ds->_allocStorage();
    return ds;
}

class TextEditorTest : public ::testing::Test {
protected:
    // The fixture is built anew for each test, so every test starts from a fresh store with the
    // raw values untouched and no dirty state from another test.
    std::shared_ptr<DataStore> ds = editor_store();
    std::vector<std::string> audit;
    UILogger::syslog_func_t previousSink = nullptr;
    // Parent of the editors under test; focusIn shows it, because a widget in a hidden window
    // cannot take the focus.
    QWidget window;

    // Audit lines go into this test's vector while it runs. TearDown restores the previous sink
    // before clearing the pointer, so a line written in between is dropped rather than stored
    // through a dangling pointer.
    void SetUp() override
    {
        g_audit_lines = &audit;
        previousSink = UILogger::Instance()->sink(capture_syslog);
    }
    void TearDown() override
    {
        UILogger::Instance()->sink(previousSink);
        g_audit_lines = nullptr;
    }

    // setDataStore must come first, because the name is resolved against the store; a negative
    // index means the name is unknown. ASSERT_GE returns only from this helper, so the test itself
    // goes on.
    template <class Editor> void bind(Editor& w, const std::string& name)
    {
        w.setDataStore(ds);
        w.setVariableName(name);
        ASSERT_GE(w.variableIndex(), 0) << name;
    }
    // The focus arrives as it does from a click or a tab (the handler runs; hasFocus() holds).
    static void focusIn(QLineEdit& w)
    {
        // The sent FocusIn event runs the editor's focus handler at once, where it records the
        // focus-in text; setFocus alone would deliver it later through the event loop.
        w.window()->show();
        w.setFocus(Qt::OtherFocusReason);
        QFocusEvent event(QEvent::FocusIn, Qt::OtherFocusReason);
        QApplication::sendEvent(&w, &event);
        ASSERT_TRUE(krvtest::wait_until([&] { return w.hasFocus(); }));
    }
    // The operator's typing: textEdited is emitted for it, not for setText.
    static void type(QLineEdit& w, const QString& text)
    {
        w.setText(text);
        // Qt emits textEdited only for user input and not for setText, so the test emits it by
        // hand to mark the field as edited.
        emit w.textEdited(text);
    }
    // Stands for both Return and the focus leaving, since Qt emits editingFinished for each.
    static void finish(QLineEdit& w) { emit w.editingFinished(); }
    // One pass of the observers cycle, in a thread of its own as the engine runs it.
    void observersPass()
    {
        // Joining waits for the pass to end, but the widget may still get its update later through
        // Qt's event loop, which is why the tests poll with wait_until after it.
        std::thread observers([this] { ds->_updateObserversPass(ds->getNVariables()); });
        observers.join();
    }
};

// ---- EditInteger ----

TEST_F(TextEditorTest, EditIntegerShowsDecimalsAndTheDefaultAsPlaceholder)
{
    EditInteger w(&window);
    // Before binding, the placeholder is the editor's own hint and the text is right-aligned.
    EXPECT_EQ(w.placeholderText(), "integer");
    EXPECT_EQ(w.alignment(), Qt::AlignRight);
    ds->setValue("setpoint", int16_t(1250));
    bind(w, "setpoint");
    // The raw value 1250 with 2 decimals is shown as 12.50, and the default 500 becomes the
    // placeholder 5.00.
    EXPECT_EQ(w.text(), "12.50");
    EXPECT_EQ(w.placeholderText(), "5.00");
}

TEST_F(TextEditorTest, EditIntegerWritesTypedDecimalsAndAuditsTheFocusInText)
{
    EditInteger w(&window);
    ds->setValue("setpoint", int16_t(1250));
    bind(w, "setpoint");
    focusIn(w);
    type(w, "12.75");
    finish(w);
    // The typed 12.75 is scaled by 10^2 to the raw value 1275. The old value in the audit line is
    // the text the field had at focus-in.
    EXPECT_EQ(ds->getValueAsInt("setpoint"), 1275);
    EXPECT_EQ(audit, (std::vector<std::string>{"(ui) var:setpoint u:-- value:12.75 (old: 12.50)"}));
    // Qt reports editing finished again when the focus leaves: the written text is the baseline now.
    finish(w);
    EXPECT_EQ(audit.size(), 1u);
}

TEST_F(TextEditorTest, EditIntegerLeavesClampingToTheStore)
{
    EditInteger w(&window);
    bind(w, "setpoint");
    focusIn(w);
    // With two decimals, "250" is the raw value 25000, which is above the maximum of 10000; the
    // editor writes it unchanged and the store clamps it to 10000.
    type(w, "250");
    finish(w);
    EXPECT_EQ(ds->getValueAsInt("setpoint"), 10000);
    w.ds2ui();
    EXPECT_EQ(w.text(), "100.00");
}

TEST_F(TextEditorTest, NoWriteWithoutAChangeSinceFocusIn)
{
    EditInteger w(&window);
    ds->setValue("setpoint", int16_t(1250));
    bind(w, "setpoint");
    // Clears what the bind may have marked, so the check below rests only on what the editor
    // writes.
    ds->clearDirty();

    focusIn(w);
    finish(w);  // focus in and out without typing
    focusIn(w);
    type(w, "13");
    // The text went away and came back to the focus-in text, so editing finished compares equal
    // and nothing is written.
    type(w, "12.50");  // typed, then restored
    finish(w);
    EXPECT_TRUE(audit.empty());
    EXPECT_EQ(ds->getValueAsInt("setpoint"), 1250);
}

TEST_F(TextEditorTest, EditIntegerKeepsAnUnfinishedEditAgainstStoreUpdates)
{
    EditInteger w(&window);
    bind(w, "setpoint");
    focusIn(w);
    // The editor has focus but no edit yet, so a refresh still replaces the text; once textEdited
    // has fired, a refresh leaves the typed text alone.
    ds->setValue("setpoint", int16_t(300));
    w.ds2ui();
    EXPECT_EQ(w.text(), "3.00") << "focused, not edited: still refreshed";
    type(w, "7");
    ds->setValue("setpoint", int16_t(400));
    w.ds2ui();
    EXPECT_EQ(w.text(), "7");
}

TEST_F(TextEditorTest, EmptyEditIntegerWritesNothingAndShowsTheCurrentValue)
{
    EditInteger w(&window);
    ds->setValue("setpoint", int16_t(1250));
    bind(w, "setpoint");
    focusIn(w);
    type(w, "");
    finish(w);
    EXPECT_TRUE(audit.empty());
    EXPECT_EQ(ds->getValueAsInt("setpoint"), 1250);
    // An empty field writes nothing; the current value 12.50 then shows as the placeholder.
    EXPECT_EQ(w.placeholderText(), "12.50");
}

TEST_F(TextEditorTest, EditIntegerShowsAndReadsInTheDisplayUnit)
{
    EditInteger w(&window);
    // One decimal, so the raw value 254 is 25.4 mm, which is 1.0 in; the placeholder 0.0 comes
    // from gap having no default.
    ds->setValue("gap", int32_t(254));  // 25.4 mm
    bind(w, "gap");
    w.setDisplayUnit("in");
    EXPECT_EQ(w.displayUnit(), "in");
    EXPECT_EQ(w.nativeUnit(), "mm");
    EXPECT_EQ(w.text(), "1.0");
    EXPECT_EQ(w.placeholderText(), "0.0");
    focusIn(w);
    type(w, "2");
    finish(w);
    // The typed 2 in is 50.8 mm, and with one decimal the raw value is 508.
    EXPECT_EQ(ds->getValueAsInt("gap"), 508);  // 50.8 mm
    ASSERT_EQ(audit.size(), 1u);
    EXPECT_EQ(audit[0], "(ui) var:gap u:-- value:2.0 (old: 1.0)") << "what was stored, as the field shows it";
}

TEST_F(TextEditorTest, EditIntegerSecondConstructorRelaysFloatChanges)
{
    // The placeholder shows the first argument as text; the alignment is taken from the second.
    EditInteger w(5, Qt::AlignCenter, &window);
    EXPECT_EQ(w.placeholderText(), "5");
    EXPECT_EQ(w.alignment(), Qt::AlignCenter);
    std::vector<float> floats;
    QObject::connect(&w, &EditInteger::floatVariableValueChanged, [&](float v) { floats.push_back(v); });
    bind(w, "ratio");
    ds->setValue("ratio", plc_float_t(2.5f));
    observersPass();
    ASSERT_TRUE(krvtest::wait_until([&] { return !floats.empty() && floats.back() == 2.5f; }));
}

TEST_F(TextEditorTest, SetIntegerValueWritesOnlyWhileBoundAndAuditsAsProgrammatic)
{
    EditInteger w(&window);
    w.setDataStore(ds);
    // Bound to a store but to no variable, so nothing is written and mode keeps its raw 0.
    w.setIntegerValue(7);
    EXPECT_TRUE(audit.empty());
    EXPECT_EQ(ds->getValueAsInt("mode"), 0);

    bind(w, "mode");
    w.setIntegerValue(7);
    EXPECT_EQ(ds->getValueAsInt("mode"), 7);
    // A write through setIntegerValue is tagged ui-prog, unlike the ui of typed edits.
    EXPECT_EQ(audit, (std::vector<std::string>{"(ui-prog) var:mode u:-- value:7 (old: 0)"}));
    EXPECT_EQ(w.text(), "0") << "the field follows through the observer, not here";
    observersPass();
    ASSERT_TRUE(krvtest::wait_until([&] { return w.text() == "7"; }));
}

TEST_F(TextEditorTest, UnboundEditorWritesNothingAndKeepsTheTypedText)
{
    EditInteger w(&window);
    w.setDataStore(ds);
    // The unknown name leaves the editor unbound: finishing the edit writes nothing, and the typed
    // text stays.
    w.setVariableName(std::string("no_such_variable"));
    focusIn(w);
    type(w, "3");
    finish(w);
    EXPECT_TRUE(audit.empty());
    EXPECT_EQ(w.text(), "3");
}

TEST_F(TextEditorTest, EditIntegerTraceLines)
{
    EditInteger w(&window);
    bind(w, "mode");
    w.setTrace(true);
    testing::internal::CaptureStdout();
    focusIn(w);
    type(w, "4");
    finish(w);
    const std::string out = testing::internal::GetCapturedStdout();
    // The 3 in the prefix is mode's index in editor_store, followed by its name.
    EXPECT_NE(out.find("|3:mode] EditInteger::contentsEdited() - text: '4'\n"), std::string::npos) << out;
    EXPECT_NE(out.find("|3:mode] EditInteger::contentsEditingFinished() - text: '4'\n"), std::string::npos) << out;
    EXPECT_NE(out.find("|3:mode] EditInteger::ui2ds() value:'4'\n"), std::string::npos) << out;
    w.setTrace(false);
}

// ---- EditString ----

TEST_F(TextEditorTest, EditStringWritesThroughTheRepresentationOnce)
{
    EditString w(&window);
    EXPECT_EQ(w.placeholderText(), "string");
    ds->setValue("mode", int32_t(3));
    bind(w, "mode");
    EXPECT_EQ(w.text(), "3");
    EXPECT_EQ(w.placeholderText(), "0");
    std::vector<QString> msgs;
    QObject::connect(&w, &EditString::ui2LoggerMsg, [&](QString v) { msgs.push_back(v); });
    focusIn(w);
    // Mode has no decimals and allows 0 .. 9, so 12 is stored clamped to 9.
    type(w, "12");  // above the limit
    finish(w);
    finish(w);  // the focus leaves
    EXPECT_EQ(ds->getValueAsInt("mode"), 9);
    // The trail records what was stored after the clamp, not the text typed.
    EXPECT_EQ(audit, (std::vector<std::string>{"(ui) var:mode u:-- value:9 (old: 3)"}));
    ASSERT_EQ(static_cast<int>(msgs.size()), 1);
    // The logger message holds the name, the description, the old text and the stored text,
    // separated by tabs.
    EXPECT_EQ(msgs[0], "mode\tDescription of mode\t3\t9");
}

// A refresh of a focused, unedited field moves its baseline: typing back what it showed at focus-in is a
// change, and is written. The same for the three editors.
TEST_F(TextEditorTest, RefreshWhileFocusedMovesTheBaseline)
{
    EditInteger number(&window);
    EditString text(&window);
    EditCString tag(&window);
    ds->setValue("mode", int32_t(3));
    ds->setCString("tag", "AB");
    bind(number, "mode");
    bind(text, "mode");
    bind(tag, "tag");

    // Each editor gets the focus, then sees the store change and refreshes while unedited; typing
    // back the focus-in value then counts as a change against the refreshed text, and is written.
    focusIn(number);
    ds->setValue("mode", int32_t(4));
    number.ds2ui();
    type(number, "3");
    finish(number);
    EXPECT_EQ(ds->getValueAsInt("mode"), 3);

    focusIn(text);
    ds->setValue("mode", int32_t(5));
    text.ds2ui();
    type(text, "3");
    finish(text);
    EXPECT_EQ(ds->getValueAsInt("mode"), 3);

    focusIn(tag);
    ds->setCString("tag", "CD");
    tag.ds2ui();
    type(tag, "AB");
    finish(tag);
    EXPECT_EQ(qs_to_string(string_to_qs(ds->getCString("tag"))), "AB");

    EXPECT_EQ(audit, (std::vector<std::string>{"(ui) var:mode u:-- value:3 (old: 4)", "(ui) var:mode u:-- value:3 (old: 5)",
                                               "(ui) var:tag u:-- value:AB (old: CD)"}));
}

TEST_F(TextEditorTest, EditStringSetStringValueLogsMessageThenAudit)
{
    EditString w(&window);
    bind(w, "mode");
    std::vector<QString> msgs;
    QObject::connect(&w, &EditString::ui2LoggerMsg, [&](QString v) { msgs.push_back(v); });
    w.setStringValue(QString("5"));
    EXPECT_EQ(ds->getValueAsInt("mode"), 5);
    EXPECT_EQ(audit, (std::vector<std::string>{"(ui-prog) var:mode u:-- value:5 (old: 0)"}));
    ASSERT_EQ(static_cast<int>(msgs.size()), 1);
    EXPECT_EQ(msgs[0], "mode\tDescription of mode\t0\t5");
}

// ---- EditCString ----

TEST_F(TextEditorTest, EditCStringShowsTheRunAndCutsLongTexts)
{
    EditCString w(&window);
    ds->setCString("tag", "AB");
    bind(w, "tag");
    EXPECT_EQ(w.text(), "AB");
    focusIn(w);
    type(w, "PUMP-7");
    finish(w);
    // "PUMP-7" is six characters, and the run holds five (maxLength), so "PUMP-" is stored.
    EXPECT_EQ(qs_to_string(string_to_qs(ds->getCString("tag"))), "PUMP-");
    ASSERT_EQ(audit.size(), 1u);
    EXPECT_EQ(audit[0], "(ui) var:tag u:-- value:PUMP- (old: AB)") << "the text as the run holds it";
}

TEST_F(TextEditorTest, EditCStringWritesAgainWhenTheFocusLeavesAfterReturn)
{
    EditCString w(&window);
    bind(w, "tag");
    std::vector<QString> msgs;
    QObject::connect(&w, &EditCString::ui2LoggerMsg, [&](QString v) { msgs.push_back(v); });
    std::vector<QString> values;
    QObject::connect(&w, &EditCString::stringVariableValueChanged, [&](QString v) { values.push_back(v); });
    focusIn(w);
    type(w, "OK");
    finish(w);  // Return
    // After Return, the field keeps its focus and still counts as edited, so the refresh leaves
    // "OK". When the focus leaves, the text differs from the stored "XY" and is written again: two
    // audit lines and two logger messages.
    ds->setCString("tag", "XY");
    w.ds2ui();
    EXPECT_EQ(w.text(), "OK") << "still edited while it keeps the focus";
    finish(w);  // the focus leaves
    EXPECT_EQ(audit.size(), 2u);
    EXPECT_EQ(static_cast<int>(msgs.size()), 2);
    ASSERT_GE(static_cast<int>(values.size()), 2);
    EXPECT_EQ(values[0], "OK");
}

TEST_F(TextEditorTest, EditCStringSetStringValueAuditsWithoutLoggerMessage)
{
    // The string argument becomes the placeholder in place of the default hint.
    EditCString w(QString("name"), Qt::AlignHCenter, &window);
    EXPECT_EQ(w.placeholderText(), "name");
    bind(w, "tag");
    std::vector<QString> msgs;
    QObject::connect(&w, &EditCString::ui2LoggerMsg, [&](QString v) { msgs.push_back(v); });
    w.setStringValue(std::string("AB"));
    EXPECT_EQ(qs_to_string(string_to_qs(ds->getCString("tag"))), "AB");
    ASSERT_EQ(audit.size(), 1u);
    // The old text is empty because the run starts zeroed; unlike EditString, setStringValue emits
    // no ui2LoggerMsg here.
    EXPECT_EQ(audit[0], "(ui-prog) var:tag u:-- value:AB (old: )");
    EXPECT_EQ(static_cast<int>(msgs.size()), 0);
}

} // namespace
