// What the operator sees and what the audit trail records: an unsigned 32-bit value shown by each widget that
// shows text, the audit line of a float written through a field with fewer decimals than the entry, and the
// operator's integer entries read as decimal numbers. Keys typed with QTest into focused widgets.

#include <climits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include "EditInteger.h"
#include "EditString.h"
#include "Label.h"
#include "SpinBox.h"
#include "UILogger.h"
#include "audit_capture.h"
#include "engine.h"
#include "operator_typing.h"
#include "qt_engine_environment.h"

using namespace KRV;
using namespace KRV::Widgets;

namespace {

::testing::Environment* const qt_env = ::testing::AddGlobalTestEnvironment(new krvtest::QtEngineEnvironment);

using krvtest::g_audit;
using krvtest::recording_syslog;

// run_seconds: u32; offset: i32; oven_sp: float with 1 decimal; dose: float with 2 decimals; count: i32 without
// decimals, -1000 .. 1000.
std::shared_ptr<DataStore> entry_store()
{
    std::shared_ptr<DataStore> ds = std::make_shared<DataStore>();
    ds->backingStore(false);
    int index = 0;
    auto add = [&](plc_kind_t kind, const char* name, int decimals) -> VariableDescr {
        VariableDescr vd(kind);
        vd.index = index++;
        vd.name = name;
        vd.description = name;
        vd.mode = VARIABLE_MODE_RW;
        vd.decimals = decimals;
        return vd;
    };
    ds->addVariable(add(PLC_U32, "run_seconds", 0));
    ds->addVariable(add(PLC_I32, "offset", 0));
    ds->addVariable(add(PLC_FLOAT, "oven_sp", 1));
    ds->addVariable(add(PLC_FLOAT, "dose", 2));
    VariableDescr count = add(PLC_I32, "count", 0);
    count.min.set(int32_t(-1000));
    count.max.set(int32_t(1000));
    count.hasMin = count.hasMax = true;
    ds->addVariable(count);
    ds->_allocStorage();
    return ds;
}

class OperatorEntryTexts : public ::testing::Test {
protected:
    std::shared_ptr<DataStore> ds = entry_store();
    QWidget window;
    QVBoxLayout* layout = new QVBoxLayout(&window);
    UILogger::syslog_func_t previousSink = nullptr;

    void SetUp() override
    {
        g_audit.clear();
        previousSink = UILogger::Instance()->sink(recording_syslog);
        UILogger::Instance()->enable(true);
    }
    void TearDown() override { UILogger::Instance()->sink(previousSink); }

    template <class Widget> void bind(Widget& w, const char* name)
    {
        layout->addWidget(&w);
        w.setDataStore(ds);
        w.setVariableName(std::string(name));
        ASSERT_GE(w.variableIndex(), 0) << name;
        window.show();
        QApplication::setActiveWindow(&window);
    }
};

// ---- unsigned values ----

struct ShownCase {
    const char* variable;
    int64_t stored;
    const char* text;
};

// Each widget that shows a value as text, over the edges of the signed and unsigned 32-bit ranges.
TEST_F(OperatorEntryTexts, IntegerValuesShowTheirKindsSignednessInEveryWidget)
{
    const ShownCase cases[] = {
        {"run_seconds", 0, "0"},
        {"run_seconds", 2147483647, "2147483647"},
        {"run_seconds", 2147483648, "2147483648"},
        {"run_seconds", 2147483800, "2147483800"},
        {"run_seconds", 4294967295, "4294967295"},
        {"offset", -1, "-1"},
        {"offset", -2147483648, "-2147483648"},
        {"offset", 2147483647, "2147483647"},
    };
    for (const ShownCase& c : cases) {
        SCOPED_TRACE(std::string(c.variable) + " " + c.text);
        ds->setValue(c.variable, static_cast<uint32_t>(c.stored));
        EditInteger number;
        EditString text;
        Label label;
        SpinBox spin;
        spin.setRange(INT_MIN, INT_MAX);
        bind(number, c.variable);
        bind(text, c.variable);
        bind(label, c.variable);
        bind(spin, c.variable);
        EXPECT_EQ(number.text().toStdString(), c.text);
        EXPECT_EQ(text.text().toStdString(), c.text);
        EXPECT_EQ(label.text().toStdString(), c.text);
        // A spin box holds an int: beyond it, the nearer bound.
        EXPECT_EQ(spin.value(), std::min<int64_t>(c.stored, INT_MAX));
    }
}

// The audit line's previous and new values of an unsigned variable, from each editor that writes one.
TEST_F(OperatorEntryTexts, AuditLinesShowUnsignedValuesUnsigned)
{
    ds->setValue("run_seconds", uint32_t(2147483800u));
    EditInteger number;
    bind(number, "run_seconds");
    ASSERT_TRUE(krvtest::focus(number));
    krvtest::type_and_return(number, "7");
    EXPECT_EQ(ds->getValue("run_seconds").getU32(), 7u);

    ds->setValue("run_seconds", uint32_t(3000000000u));
    SpinBox spin;
    spin.setRange(0, 1000);
    bind(spin, "run_seconds");
    ASSERT_TRUE(krvtest::focus(spin));
    krvtest::type_and_return(spin, "12");
    EXPECT_EQ(ds->getValue("run_seconds").getU32(), 12u);

    spin.clearFocus();

    ds->setValue("run_seconds", uint32_t(4294967295u));
    number.ds2ui();
    number.setIntegerValue(5);
    EXPECT_EQ(ds->getValue("run_seconds").getU32(), 5u);

    EXPECT_EQ(g_audit, (std::vector<std::string>{"(ui) var:run_seconds u:-- value:7 (old: 2147483800)",
                                                 "(ui) var:run_seconds u:-- value:12 (old: 3000000000)",
                                                 "(ui-prog) var:run_seconds u:-- value:5 (old: 4294967295)"}));
}

// ---- audit of floats ----

struct FloatEntryCase {
    const char* variable;
    const char* typed;
    float stored;
    const char* shown;    // the field after the write
    const char* audited;  // the audit line's new value
};

// The field shows the float cut to its decimals; the audit line names the float written. Where the field's
// text names it (1.5 as 1.50), the line gives the field's text.
TEST_F(OperatorEntryTexts, AuditLineNamesTheFloatWrittenThroughAnEditInteger)
{
    const FloatEntryCase cases[] = {
        {"oven_sp", "190.56", 190.56f, "190.5", "190.56"},
        {"dose", "12.345", 12.345f, "12.34", "12.345"},
        {"oven_sp", "190.5", 190.5f, "190.5", "190.5"},
        {"dose", "1.5", 1.5f, "1.50", "1.50"},
        {"dose", "-0.125", -0.125f, "-0.12", "-0.125"},
    };
    for (const FloatEntryCase& c : cases) {
        SCOPED_TRACE(std::string(c.variable) + " " + c.typed);
        g_audit.clear();
        ds->setValue(c.variable, 0.0f);
        EditInteger field;
        bind(field, c.variable);
        const std::string before = field.text().toStdString();
        ASSERT_TRUE(krvtest::focus(field));
        krvtest::type_and_return(field, c.typed);
        EXPECT_EQ(ds->getValueAsFloat(c.variable), c.stored);
        field.ds2ui();
        EXPECT_EQ(field.text().toStdString(), c.shown);
        EXPECT_EQ(g_audit, (std::vector<std::string>{"(ui) var:" + std::string(c.variable) + " u:-- value:" +
                                                     c.audited + " (old: " + before + ")"}));
    }
}

// The field of an EditString shows six significant digits of a float; the audit line names the float written.
TEST_F(OperatorEntryTexts, AuditLineNamesTheFloatWrittenThroughAnEditString)
{
    EditString field;
    bind(field, "dose");
    ASSERT_TRUE(krvtest::focus(field));
    krvtest::type_and_return(field, "1234.567");
    EXPECT_EQ(ds->getValueAsFloat("dose"), 1234.567f);
    field.ds2ui();
    EXPECT_EQ(field.text(), "1234.57");
    EXPECT_EQ(g_audit, (std::vector<std::string>{"(ui) var:dose u:-- value:1234.567 (old: 0)"}));
}

// ---- decimal entries ----

struct DecimalEntryCase {
    const char* typed;
    int32_t written;
};

// An operator types decimal: a leading zero is no octal prefix, in an EditInteger and in an EditString.
TEST_F(OperatorEntryTexts, IntegerEntriesReadDecimal)
{
    const DecimalEntryCase cases[] = {{"012", 12}, {"08", 8}, {"-012", -12}, {"0009", 9}, {"010", 10}, {"0", 0}};
    EditInteger number;
    EditString text;
    bind(number, "count");
    bind(text, "count");
    for (QLineEdit* field : std::vector<QLineEdit*>{&number, &text}) {
        for (const DecimalEntryCase& c : cases) {
            SCOPED_TRACE(std::string(field->metaObject()->className()) + " " + c.typed);
            ds->setValue("count", int32_t(500));
            number.ds2ui();
            text.ds2ui();
            ASSERT_TRUE(krvtest::focus(*field));
            krvtest::type_and_return(*field, c.typed);
            EXPECT_EQ(ds->getValueAsInt("count"), c.written);
        }
    }
}

// Every value a u32 shows can be typed back: above 2^31 - 1 as well, in an EditInteger and in an EditString.
TEST_F(OperatorEntryTexts, UnsignedEntriesAboveTheSignedRangeAreWrittenAsTyped)
{
    const char* const typed[] = {"2147483800", "4294967295", "2147483648"};
    EditInteger number;
    EditString text;
    bind(number, "run_seconds");
    bind(text, "run_seconds");
    for (QLineEdit* field : std::vector<QLineEdit*>{&number, &text}) {
        for (const char* entry : typed) {
            SCOPED_TRACE(std::string(field->metaObject()->className()) + " " + entry);
            g_audit.clear();
            ds->setValue("run_seconds", uint32_t(7));
            number.ds2ui();
            text.ds2ui();
            ASSERT_TRUE(krvtest::focus(*field));
            krvtest::type_and_return(*field, entry);
            EXPECT_EQ(std::to_string(ds->getValue("run_seconds").getU32()), entry);
            EXPECT_EQ(g_audit,
                      (std::vector<std::string>{"(ui) var:run_seconds u:-- value:" + std::string(entry) + " (old: 7)"}));
        }
    }
}

// 0x20 is no decimal number: nothing is written or audited, the field shows the stored value again, and a line
// on standard error tells why.
TEST_F(OperatorEntryTexts, HexadecimalEntryIsRefused)
{
    EditInteger number;
    EditString text;
    bind(number, "count");
    bind(text, "count");
    ds->setValue("count", int32_t(5));
    number.ds2ui();
    text.ds2ui();
    for (QLineEdit* field : std::vector<QLineEdit*>{&number, &text}) {
        SCOPED_TRACE(field->metaObject()->className());
        testing::internal::CaptureStderr();
        ASSERT_TRUE(krvtest::focus(*field));
        krvtest::type_and_return(*field, "0x20");
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(ds->getValueAsInt("count"), 5);
        EXPECT_EQ(field->text(), "5");
        EXPECT_NE(err.find("ERROR: variable 'count': entry '0x20' is not a number, not written"), std::string::npos)
            << err;
    }
    EXPECT_TRUE(g_audit.empty()) << g_audit.front();
}

// A spin box reads its text as Qt does, in decimal.
TEST_F(OperatorEntryTexts, SpinBoxEntryReadsDecimal)
{
    SpinBox spin;
    spin.setRange(-1000, 1000);
    bind(spin, "count");
    ASSERT_TRUE(krvtest::focus(spin));
    krvtest::type_and_return(spin, "012");
    EXPECT_EQ(ds->getValueAsInt("count"), 12);
    EXPECT_EQ(g_audit, (std::vector<std::string>{"(ui) var:count u:-- value:12 (old: 0)"}));
}

} // namespace
