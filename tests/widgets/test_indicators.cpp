// The indicators: Label (choice texts, bit cycle, decimals and description), LED (value-to-image choices),
// ProgressBar (limits in steps of the last decimal, its own label) and UnitLabel (the reference's unit).

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QSvgRenderer>
#include <QTimer>

#include "EditInteger.h"
#include "LED.h"
#include "Label.h"
#include "ProgressBar.h"
#include "UnitLabel.h"
#include "config_files.h"
#include "engine.h"
#include "qt_engine_environment.h"

using namespace KRV;
using namespace KRV::Widgets;

namespace {

::testing::Environment* const qt_env = ::testing::AddGlobalTestEnvironment(new krvtest::QtEngineEnvironment);

// Builds a value of the given kind holding v, so choices and limits carry the same kind as the
// variable they belong to.
VariableValue value_of(plc_kind_t kind, int32_t v)
{
    VariableValue value(kind);
    value.set(v);
    return value;
}

VariableDescr variable(plc_kind_t kind, const std::string& name)
{
    // Every variable made here gets the description "Speed", which the Label description cases
    // expect to see before or after the number.
    VariableDescr vd(kind);
    vd.name = name;
    vd.description = "Speed";
    return vd;
}

// A store with its values on the heap; indexes in the given order.
std::shared_ptr<DataStore> make_store(std::vector<VariableDescr> vars)
{
    std::shared_ptr<DataStore> ds = std::make_shared<DataStore>();
    // The store's index for each variable is its position in vars. bar_store's minReference and
    // maxReference numbers depend on this order.
    ds->backingStore(false);
    int index = 0;
    for (VariableDescr& vd : vars) {
        vd.index = index++;
        ds->addVariable(vd);
    }
    // Storage is allocated only after every variable is added, so setValue works on the returned
    // store right away.
    ds->_allocStorage();
    return ds;
}

void add_choices(VariableDescr& vd, const std::vector<std::pair<int32_t, std::string>>& choices)
{
    VariableDescr::choices_t list;
    // Each choice gets its position in the list as its first field, and its number converted to
    // the variable's kind. For example, {4, "Door"} becomes entry 2 of alarms.
    for (const auto& choice : choices)
        list.emplace_back(static_cast<int>(list.size()), value_of(vd.kind, choice.first), choice.second);
    vd.choices = std::move(list);
}

// ---- Label ----

std::shared_ptr<DataStore> label_store()
{
    VariableDescr state = variable(PLC_U8, "state");
    add_choices(state, {{0, "OK"}, {1, "Low"}, {2, "High"}});
    VariableDescr alarms = variable(PLC_U16, "alarms");
    // Mask 15 covers bits 1, 2, 4 and 8, one choice text for each.
    alarms.mask = 15;
    add_choices(alarms, {{1, "Pump"}, {2, "Fan"}, {4, "Door"}, {8, "Heater"}});
    VariableDescr speed = variable(PLC_I16, "speed");
    speed.decimals = 2;
    // Masked bits without any choice of their own.
    VariableDescr faults = variable(PLC_U16, "faults");
    // Mask 0x30 covers bits 0x10 and 0x20, but the only choices are 1 and 2. A masked value like
    // 0x10 therefore matches no text.
    faults.mask = 0x30;
    add_choices(faults, {{1, "Low"}, {2, "High"}});
    return make_store({state, alarms, speed, faults});
}

class LabelTest : public ::testing::Test {
protected:
    std::shared_ptr<DataStore> ds = label_store();
    Label label;

    // Sets the value before binding, because the tests expect the binding itself to show it
    // without a separate ds2ui.
    void bind(const std::string& name, int32_t value)
    {
        ds->setValue(name, value);
        label.setDataStore(ds);
        label.setVariableName(name);
    }
    // The text shown by the binding, then one ds2ui per step as the cycle's timer gives them.
    std::vector<QString> shown(int steps)
    {
        // The first entry is what the binding already shows. Each further entry stands for one
        // tick of the cycle timer, driven by hand instead of waiting.
        std::vector<QString> texts{label.text()};
        for (int i = 1; i < steps; ++i) {
            label.ds2ui();
            texts.push_back(label.text());
        }
        return texts;
    }
};

TEST_F(LabelTest, ExactChoiceShowsItsTextAndRawShowsTheNumber)
{
    bind("state", 2);
    label.ds2ui();
    EXPECT_EQ(label.text(), "High");
    // An exact choice match shows one text, so the cycle timer stays idle.
    EXPECT_FALSE(label.findChild<QTimer*>()->isActive());
    label.setRaw(true);
    EXPECT_EQ(label.text(), "High") << "raw takes effect at the next ds2ui";
    label.ds2ui();
    EXPECT_EQ(label.text(), "2");
}

struct CycleCase {
    const char* label;
    int32_t value;
    std::vector<QString> texts;
};

// Shares LabelTest's store and Label, with one CycleCase per run.
class LabelCycle : public LabelTest, public ::testing::WithParamInterface<CycleCase> {};

TEST_P(LabelCycle, ShowsTheMatchingBitTextsInTurn)
{
    bind("alarms", GetParam().value);
    EXPECT_EQ(shown(static_cast<int>(GetParam().texts.size())), GetParam().texts);
}

INSTANTIATE_TEST_SUITE_P(
    Values, LabelCycle,
    ::testing::Values(CycleCase{"three_bits", 13, {"Door", "Heater", "Pump", "Door", "Heater", "Pump"}},
                      CycleCase{"two_bits", 9, {"Heater", "Pump", "Heater", "Pump"}},
                      CycleCase{"exact", 4, {"Door", "Door"}},
                      CycleCase{"outside_mask", 16, {"16", "16"}}),
    [](const ::testing::TestParamInfo<CycleCase>& info) { return std::string(info.param.label); });

TEST_F(LabelTest, BitCycleRunsOnItsTimerAndStopsForAnExactValue)
{
    bind("alarms", 9);
    EXPECT_EQ(label.text(), "Heater") << "binding shows the value";
    QTimer* timer = label.findChild<QTimer*>();
    ASSERT_TRUE(timer);
    EXPECT_TRUE(timer->isActive());
    // The timer must run at the class's MULTI_VIEW_MS, and the test waits on the real timer until
    // it advances to the second text.
    EXPECT_EQ(timer->interval(), Label::MULTI_VIEW_MS);
    EXPECT_TRUE(krvtest::wait_until([&] { return label.text() == "Pump"; }));

    // Switching to 8, a single exact choice, must both show Heater and stop the running timer.
    ds->setValue("alarms", int32_t(8));
    label.ds2ui();
    EXPECT_EQ(label.text(), "Heater");
    EXPECT_FALSE(timer->isActive());
}

TEST_F(LabelTest, MaskedBitsWithoutChoiceShowAnEmptyTextAndKeepCycling)
{
    // 0x10 is inside the mask with no choice text of its own. The label shows nothing, yet still
    // treats the value as cycling.
    bind("faults", 0x10);
    label.ds2ui();
    EXPECT_EQ(label.text(), "");
    EXPECT_TRUE(label.findChild<QTimer*>()->isActive());
}

struct DecimalsCase {
    const char* label;
    bool prepend, append;
    QString text;
};

class LabelDecimals : public LabelTest, public ::testing::WithParamInterface<DecimalsCase> {};

TEST_P(LabelDecimals, ShowsTheNumberInItsDecimalsWithTheDescription)
{
    // 1234 with two decimals reads as 12.34.
    bind("speed", 1234);
    // The binding keeps the two exclusive: the last one set holds.
    label.setDescriptionPrepend(GetParam().prepend);
    // Prepend and append are set in this order, so in the case where both are true, append is the
    // one that holds.
    label.setDescriptionAppend(GetParam().append);
    EXPECT_EQ(label.text(), "12.34") << "takes effect at the next ds2ui";
    label.ds2ui();
    EXPECT_EQ(label.text(), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Description, LabelDecimals,
                         ::testing::Values(DecimalsCase{"plain", false, false, "12.34"},
                                           DecimalsCase{"prepend", true, false, "Speed 12.34"},
                                           DecimalsCase{"append", false, true, "12.34 Speed"},
                                           DecimalsCase{"append_set_last", true, true, "12.34 Speed"}),
                         [](const ::testing::TestParamInfo<DecimalsCase>& info) { return std::string(info.param.label); });

TEST_F(LabelTest, UiToDsWritesTheShownTextBack)
{
    bind("speed", 0);
    // Setting the text by hand stands in for user input. ui2ds parses it with the two decimals, so
    // "7.5" is stored as 750.
    label.setText("7.5");
    label.setTrace(true);
    // The trace goes to stdout, which is captured to check the exact line ui2ds prints.
    testing::internal::CaptureStdout();
    label.ui2ds();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(" Label::ui2ds() value:'7.5'\n"), std::string::npos) << out;
    EXPECT_EQ(ds->getValueAsInt("speed"), 750);
}

TEST_F(LabelTest, PressReportsTheLabelAndItsIndex)
{
    std::vector<std::pair<Label*, int>> clicks;
    QObject::connect(&label, &Label::labelClicked, [&](Label* l, int index) { clicks.emplace_back(l, index); });
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(1, 1), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    // The first press comes before any binding and reports index -1. The second comes after
    // binding speed, whose store index is 2.
    QApplication::sendEvent(&label, &press);
    bind("speed", 0);
    QApplication::sendEvent(&label, &press);
    EXPECT_EQ(clicks, (std::vector<std::pair<Label*, int>>{{&label, -1}, {&label, 2}}));
}

// ---- LED: split_string and parse_int ----

struct SplitCase {
    const char* label;
    std::string text;
    std::vector<std::string> fields;
};

class SplitString : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitString, KeepsInnerEmptyFieldsOnly)
{
    // dst starts non-empty to show that split_string replaces its contents rather than appending.
    std::vector<std::string> dst{"stale"};
    split_string(dst, GetParam().text, ':');
    EXPECT_EQ(dst, GetParam().fields);
}

INSTANTIATE_TEST_SUITE_P(Texts, SplitString,
                         ::testing::Values(SplitCase{"empty", "", {}},
                                           SplitCase{"plain", "1:/opt/on.svg", {"1", "/opt/on.svg"}},
                                           SplitCase{"inner_empty", "a::b", {"a", "", "b"}},
                                           SplitCase{"trailing", "a:b:", {"a", "b"}},
                                           SplitCase{"leading", ":b", {"", "b"}}),
                         [](const ::testing::TestParamInfo<SplitCase>& info) { return std::string(info.param.label); });

struct ParseCase {
    const char* label;
    std::string text;
    bool whole;
    long value;
};

class ParseInt : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseInt, ReadsBaseZeroAndSaysWhetherTheWholeTextWasRead)
{
    // 99 is a sentinel. Every case expects it overwritten, including empty and non-numeric text,
    // which yield 0.
    long value = 99;
    EXPECT_EQ(parse_int(value, GetParam().text, 0), GetParam().whole);
    EXPECT_EQ(value, GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(Texts, ParseInt,
                         ::testing::Values(ParseCase{"decimal", "12", true, 12}, ParseCase{"hex", "0x1f", true, 31},
                                           ParseCase{"octal", "010", true, 8}, ParseCase{"empty", "", true, 0},
                                           ParseCase{"word", "on", false, 0}, ParseCase{"trailing", "3x", false, 3},
                                           ParseCase{"negative", "-2", true, -2},
                                           // A 32-bit long saturates.
                                           ParseCase{"too_big", "4294967296", true, 2147483647}),
                         [](const ::testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.label); });

// ---- LED ----

// Three images told apart by their size.
class LEDTest : public ::testing::Test {
protected:
    // A folder of its own: CTest runs the LED cases in parallel processes.
    krvtest::TempDir dir;
    // Members are initialised in declaration order, so dir exists before the three paths are taken
    // from it.
    std::string off = dir.file("krv_led_off.svg"), on = dir.file("krv_led_on.svg"), two = dir.file("krv_led_two.svg");
    std::shared_ptr<DataStore> ds = make_store({variable(PLC_I16, "lamp")});
    LED led;

    void SetUp() override
    {
        // The files are written before each test and removed after it, so every case starts from
        // known images.
        write_svg(off, 11);
        write_svg(on, 22);
        write_svg(two, 33);
    }
    void TearDown() override
    {
        std::remove(off.c_str());
        std::remove(on.c_str());
        std::remove(two.c_str());
    }
    static void write_svg(const std::string& path, int size)
    {
        // Width and height are the marker: the loaded renderer's defaultSize tells which file the
        // LED is showing.
        std::ofstream(path) << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << size << "\" height=\"" << size
                            << "\"><circle cx=\"5\" cy=\"5\" r=\"4\"/></svg>\n";
    }
    // 0 means the renderer holds no valid image, i.e. nothing has been loaded.
    int shownSize() { return led.renderer()->isValid() ? led.renderer()->defaultSize().width() : 0; }
    void show(int32_t value)
    {
        // lamp is the store's only variable, so index 0 addresses it.
        ds->setValue(0, value);
        led.ds2ui();
    }
};

TEST_F(LEDTest, ShowsTheImageOfTheValueAndKeepsItForValuesWithoutOne)
{
    int changes = 0;
    // Counts choicesChanged emissions. The test expects one per setChoices call, even when the
    // list is unchanged.
    QObject::connect(&led, &LED::choicesChanged, [&](QStringList) { ++changes; });
    // Besides three usable entries, the list holds a non-numeric key and an entry without a path.
    // The test expects only the 0, 1 and 0x2 images to be reachable. The 0x2 entry's third field
    // is not part of its path.
    const QStringList choices{QString::fromStdString("0:" + off), QString::fromStdString("1:" + on),
                              "on:/opt/x.svg", "7", QString::fromStdString("0x2:" + two + ":ignored")};
    led.setChoices(choices);
    EXPECT_EQ(led.choices(), choices);
    EXPECT_EQ(changes, 1);
    // With a 0 entry present, setChoices loads its image even before any variable is bound.
    EXPECT_EQ(shownSize(), 11) << "the 0 image shows before binding";

    led.setDataStore(ds);
    led.setVariableName(std::string("lamp"));
    show(1);
    EXPECT_EQ(shownSize(), 22);
    // 3 has no entry, so the previously shown image (the 1 image) stays.
    show(3);
    EXPECT_EQ(shownSize(), 22) << "no entry for 3";
    show(2);
    EXPECT_EQ(shownSize(), 33) << "0x2 reads as 2";
    show(0);
    EXPECT_EQ(shownSize(), 11);

    led.setChoices(choices);
    EXPECT_EQ(changes, 2) << "emitted on every call";
}

TEST_F(LEDTest, LaterEntryForTheSameValueReplacesTheEarlier)
{
    // "01" reads as octal 1, the same key as "1", so the later two image wins. Neither entry is
    // for 0, so nothing loads before binding.
    led.setChoices({QString::fromStdString("1:" + on), QString::fromStdString("01:" + two)});
    EXPECT_EQ(shownSize(), 0) << "no 0 image, nothing loaded";
    led.setDataStore(ds);
    led.setVariableName(std::string("lamp"));
    show(1);
    EXPECT_EQ(shownSize(), 33);
}

// ---- ProgressBar ----

std::shared_ptr<DataStore> bar_store()
{
    VariableDescr level = variable(PLC_I16, "level");
    level.decimals = 1;
    level.min = value_of(PLC_I16, 0);
    level.max = value_of(PLC_I16, 1000);
    // 0.0 to 100.0 in tenths gives raw limits 0 and 1000.
    level.hasMin = level.hasMax = true;
    VariableDescr low = variable(PLC_I16, "low");
    // Limited by low, once with a maximum of its own and once without.
    VariableDescr fixed = variable(PLC_I16, "fixed");
    fixed.max = value_of(PLC_I16, 500);
    fixed.hasMax = true;
    // Reference 1 is low, by make_store's order. Likewise 4 is high, 8 is band_low and 9 is
    // band_high.
    fixed.minReference = 1;
    VariableDescr floating = variable(PLC_I16, "floating");
    floating.minReference = 1;
    floating.maxReference = 4;
    VariableDescr high = variable(PLC_I16, "high");
    VariableDescr position = variable(PLC_I32, "position");
    position.decimals = 2;
    // position stores hundredths of a centimetre.
    position.unit("cm");
    // Floats: 0.00 .. 100.00, and a band between two float references, in tenths.
    VariableDescr ratio = variable(PLC_FLOAT, "ratio");
    ratio.decimals = 2;
    ratio.min = VariableValue(plc_float_t(0.0f));
    ratio.max = VariableValue(plc_float_t(100.0f));
    ratio.hasMin = ratio.hasMax = true;
    VariableDescr band = variable(PLC_FLOAT, "band");
    band.decimals = 1;
    band.minReference = 8;
    band.maxReference = 9;
    VariableDescr bandLow = variable(PLC_FLOAT, "band_low");
    VariableDescr bandHigh = variable(PLC_FLOAT, "band_high");
    return make_store({level, low, fixed, floating, high, position, ratio, band, bandLow, bandHigh});
}

class ProgressBarTest : public ::testing::Test {
protected:
    std::shared_ptr<DataStore> ds = bar_store();
    ProgressBar bar;

    void bind(const std::string& name, int32_t value)
    {
        ds->setValue(name, value);
        bar.setDataStore(ds);
        bar.setVariableName(name);
        // Unlike Label's bind, this runs ds2ui explicitly after binding.
        bar.ds2ui();
    }
};

struct FormatCase {
    const char* label;
    QString format;
    QString text;
};

class ProgressBarFormat : public ProgressBarTest, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(ProgressBarFormat, LabelHonoursTheDecimals)
{
    // Raw 250 in tenths is 25.0, a quarter of the 0..1000 range.
    bind("level", 250);
    EXPECT_EQ(bar.minimum(), 0);
    EXPECT_EQ(bar.maximum(), 1000);
    EXPECT_EQ(bar.value(), 250);
    bar.setFormat(GetParam().format);
    EXPECT_EQ(bar.text(), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Formats, ProgressBarFormat,
                         ::testing::Values(FormatCase{"value", "%v", "25.0"}, FormatCase{"percent", "%p", "25"},
                                           FormatCase{"steps", "%m", "1000"},
                                           FormatCase{"all", "%v of %m%n%p%P", "25.0 of 1000\n25%P"}),
                         [](const ::testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.label); });

TEST_F(ProgressBarTest, LabelIsEmptyWithoutRangeOrBelowTheMinimum)
{
    EXPECT_EQ(bar.format(), "%v");
    // A fresh bar reports format %v and an empty text.
    EXPECT_EQ(bar.text(), "") << "fresh bar: value below the minimum";
    bar.setRange(0, 0);
    EXPECT_EQ(bar.text(), "");
    // The minimum int as both lower limit and value must still give an empty text.
    bar.setRange(-2147483647 - 1, 10);
    bar.setValue(-2147483647 - 1);
    EXPECT_EQ(bar.text(), "");
    // A zero-width range with the value at it counts as 100 percent.
    bar.setRange(5, 5);
    bar.setValue(5);
    bar.setFormat("%p");
    EXPECT_EQ(bar.text(), "100") << "no steps";
    // Full int range: 4294967295 steps, with 0 lying 2147483648 steps up, which rounds to 50
    // percent.
    bar.setRange(-2147483647 - 1, 2147483647);
    bar.setValue(0);
    EXPECT_EQ(bar.text(), "50") << "steps counted in 64 bits";
}

TEST_F(ProgressBarTest, ReferenceLimitsAreFixedOnlyByAConfiguredMaximum)
{
    ds->setValue("low", int32_t(10));
    ds->setValue("high", int32_t(90));
    // fixed takes its minimum from low (10) and its maximum from its own configured 500.
    bind("fixed", 20);
    EXPECT_EQ(bar.minimum(), 10);
    EXPECT_EQ(bar.maximum(), 500);
    // Because fixed has a configured maximum, the minimum read at the first ds2ui stays even after
    // low changes.
    ds->setValue("low", int32_t(15));
    bar.ds2ui();
    EXPECT_EQ(bar.minimum(), 10);

    ProgressBar other;
    other.setDataStore(ds);
    other.setVariableName(std::string("floating"));
    // floating has no configured maximum, so each ds2ui re-reads both references: low and high.
    ds->setValue("floating", int32_t(50));
    other.ds2ui();
    EXPECT_EQ(other.minimum(), 15);
    EXPECT_EQ(other.maximum(), 90);
    ds->setValue("low", int32_t(20));
    other.ds2ui();
    EXPECT_EQ(other.minimum(), 20);
}

struct FloatBarCase {
    const char* label;
    float value;
    int steps;
    QString text;  // format "%v"
    QString percent;
};

class ProgressBarFloat : public ProgressBarTest, public ::testing::WithParamInterface<FloatBarCase> {};

// A float variable shows between its limits in steps of its last decimal, as an integer one does.
TEST_P(ProgressBarFloat, ShowsBetweenItsLimitsInStepsOfItsLastDecimal)
{
    ds->setValue("ratio", plc_float_t(GetParam().value));
    bar.setDataStore(ds);
    bar.setVariableName(std::string("ratio"));
    EXPECT_EQ(bar.minimum(), 0);
    // 0.00 to 100.00 in hundredths is 0 to 10000 steps.
    EXPECT_EQ(bar.maximum(), 10000);
    EXPECT_EQ(bar.value(), GetParam().steps);
    EXPECT_EQ(bar.text(), GetParam().text);
    bar.setFormat("%p");
    EXPECT_EQ(bar.text(), GetParam().percent);
}

INSTANTIATE_TEST_SUITE_P(Values, ProgressBarFloat,
                         ::testing::Values(FloatBarCase{"quarter", 30.25f, 3025, "30.25", "30"},
                                           FloatBarCase{"nearest_float_below_the_decimal", 33.3f, 3330, "33.30", "33"},
                                           FloatBarCase{"minimum", 0.0f, 0, "0.00", "0"},
                                           FloatBarCase{"maximum", 100.0f, 10000, "100.00", "100"}),
                         [](const ::testing::TestParamInfo<FloatBarCase>& info) { return std::string(info.param.label); });

TEST_F(ProgressBarTest, FloatReferenceLimitsAreScaledLikeTheValue)
{
    // With one decimal, 2.5 and 7.5 become limits 25 and 75, and 5.0 becomes step 50, i.e. 50
    // percent.
    ds->setValue("band_low", plc_float_t(2.5f));
    ds->setValue("band_high", plc_float_t(7.5f));
    ds->setValue("band", plc_float_t(5.0f));
    bar.setDataStore(ds);
    bar.setVariableName(std::string("band"));
    EXPECT_EQ(bar.minimum(), 25);
    EXPECT_EQ(bar.maximum(), 75);
    EXPECT_EQ(bar.value(), 50);
    bar.setFormat("%v %p");
    EXPECT_EQ(bar.text(), "5.0 50");
    ds->setValue("band_high", plc_float_t(12.5f));
    bar.ds2ui();
    EXPECT_EQ(bar.maximum(), 125) << "no configured maximum: the reference stays current";
}

TEST_F(ProgressBarTest, DisplayUnitValueIsScaledToWholeSteps)
{
    // 0.29 * 100 is 28.999... in binary: the step count must still be 29.
    bind("position", 29);
    // A wide range, so the value is checked without being clamped.
    bar.setRange(0, 100000);
    bar.setDisplayUnit("cm");
    bar.setTrace(true);
    testing::internal::CaptureStdout();
    bar.ds2ui();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(bar.value(), 29);
    // The trace shows the scaled step count dval alongside the value text and decimals.
    EXPECT_NE(out.find(" ProgressBar::ds2ui() valueRepr=0.29 decimals=2 dval=29\n"), std::string::npos) << out;
    EXPECT_EQ(bar.text(), "0.29");
    // Switching to mm multiplies by ten: 0.29 cm is 2.90 mm, so 290 steps.
    bar.setDisplayUnit("mm");
    bar.ds2ui();
    EXPECT_EQ(bar.value(), 290) << "2.90 mm";
}

// ---- UnitLabel ----

class UnitLabelTest : public ::testing::Test {
protected:
    std::shared_ptr<DataStore> ds = bar_store();
    UnitLabel unit;

    void bind(const std::string& name)
    {
        unit.setDataStore(ds);
        unit.setVariableName(name);
        unit.ds2ui();
    }
};

TEST_F(UnitLabelTest, ShowsNothingUntilBoundThenTheUnitOrDashes)
{
    // A store without a variable name is not yet bound, so the text stays empty.
    unit.setDataStore(ds);
    unit.ds2ui();
    EXPECT_EQ(unit.text(), "");
    bind("level");
    // level has no unit, shown as dashes inside the parentheses.
    EXPECT_EQ(unit.text(), "(--)");
    EXPECT_EQ(unit.setDisplayParenthesis(false), false);
    EXPECT_EQ(unit.text(), "--") << "refreshed at once";
    // Overwrites the text by hand, so the next check can see that an unchanged parenthesis setting
    // does not refresh the text.
    unit.setText("untouched");
    EXPECT_EQ(unit.setDisplayParenthesis(false), false);
    EXPECT_EQ(unit.text(), "untouched") << "same value: nothing to do";
}

TEST_F(UnitLabelTest, FollowsTheReferenceWidgetsDisplayUnit)
{
    EditInteger editor;
    editor.setDataStore(ds);
    editor.setVariableName(std::string("position"));
    // The label follows the editor's display unit. The test expects mm at first, even though
    // position is configured in cm.
    unit.setReferenceWidget(&editor);
    bind("position");
    EXPECT_EQ(unit.text(), "(mm)") << "the length default";

    editor.setDisplayUnit("in");
    EXPECT_EQ(unit.text(), "(in)");

    // Setting the label's unit is passed on to the referenced editor.
    unit.setDisplayUnit("cm");
    EXPECT_EQ(editor.displayUnit(), "cm") << "acts on the reference binding";
    EXPECT_EQ(unit.text(), "(cm)");

    // Without the reference the label shows its own binding's unit and no longer follows the editor.
    unit.setReferenceWidget(static_cast<EditInteger*>(nullptr));
    unit.ds2ui();
    EXPECT_EQ(unit.text(), "(mm)");
    editor.setDisplayUnit("in");
    EXPECT_EQ(unit.text(), "(mm)");
}

TEST_F(UnitLabelTest, ReferenceLabelReplacesTheEarlierReference)
{
    EditInteger editor;
    editor.setDataStore(ds);
    editor.setVariableName(std::string("position"));
    Label label;
    label.setDataStore(ds);
    label.setVariableName(std::string("position"));
    unit.setReferenceWidget(&editor);
    // A second setReferenceWidget call replaces the editor. After that, only the Label's unit
    // changes reach the UnitLabel.
    unit.setReferenceWidget(&label);
    bind("position");
    label.setDisplayUnit("cm");
    EXPECT_EQ(unit.text(), "(cm)");
    editor.setDisplayUnit("in");
    EXPECT_EQ(unit.text(), "(cm)") << "the old reference is disconnected";
}

} // namespace
