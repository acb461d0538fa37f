// The engine in a process whose global locale is not "C" (as a GUI application sets one): numbers in
// texts, in the files and in the variables' order stay in the "C" form.

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "config_files.h"
#include "engine.h"
#include "global_locale.h"
#include "tool_process.h"

using namespace KRV;
using krvtest::TempDir;

namespace {

// Refresh values of four digits and more (grouped as 1.000 in German) on one address, where they decide
// the order, a linear unit with a fraction in its name, float limits and defaults.
const char* const PLANT_CFG =
    "variables = (\n"
    "  { name = \"ratio\"; kind = \"f\"; description = \"Ratio\"; default = 2.5; min = 0.5; max = 1000.75; },\n"
    "  { name = \"gap\"; kind = \"i32\"; description = \"Gap\"; decimals = 2; default = 1250;\n"
    "    unit = { kind = \"linear\"; scale = 0.1; offset = 0.5; }; },\n"
    "  { name = \"slow\"; kind = \"u16\"; description = \"Slow\"; refresh = 12345;\n"
    "    remote = { protocol = \"modbus/tcp\"; connection = \"127.0.0.1\"; port = 1502; area = 4; address = 10; }; },\n"
    "  { name = \"slower\"; kind = \"u16\"; description = \"Slower\"; refresh = 1235;\n"
    "    remote = { protocol = \"modbus/tcp\"; connection = \"127.0.0.1\"; port = 1502; area = 4; address = 10; }; },\n"
    "  { name = \"fast\"; kind = \"u16\"; description = \"Fast\"; refresh = 5;\n"
    "    remote = { protocol = \"modbus/tcp\"; connection = \"127.0.0.1\"; port = 1502; area = 4; address = 12; }; }\n"
    ");\n";

struct Loaded {
    std::string twin;     // the compiled twin's bytes
    std::string blocks;   // the "found block" lines the load printed
};

Loaded load_in(const TempDir& dir)
{
    krvtest::write_file(dir.file("plant.cfg"), PLANT_CFG);
    Loaded result;
    {
        DataStore ds;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        ds.loadConfig(dir.file("plant.cfg"));
        for (const std::string& line : krvtest::text_lines(testing::internal::GetCapturedStdout()))
            if (line.rfind("found block", 0) == 0)
                result.blocks += line + "\n";
        testing::internal::GetCapturedStderr();
    }
    result.twin = krvtest::read_file(dir.file("plant.bcfg"));
    return result;
}

class UnderGermanLocale : public ::testing::Test {
protected:
    void SetUp() override
    {
        german = std::make_unique<krvtest::GlobalLocale>();
        if (!german->active())
            GTEST_SKIP() << german->unavailable();
    }
    void TearDown() override { german.reset(); }

    std::unique_ptr<krvtest::GlobalLocale> german;
};

// The same text gives the same store, byte for byte in its compiled twin: the variables' order (which
// the backing file follows), the unit's name, the limits and defaults.
TEST_F(UnderGermanLocale, ATextLoadGivesWhatTheCLocaleGives)
{
    TempDir inGerman;
    const Loaded german_ = load_in(inGerman);
    german.reset();
    TempDir inC;
    const Loaded c = load_in(inC);
    ASSERT_FALSE(c.twin.empty());
    EXPECT_EQ(german_.twin, c.twin);
    EXPECT_EQ(german_.blocks, c.blocks);
    EXPECT_NE(c.blocks.find("refresh:12345/0"), std::string::npos) << c.blocks;
}

TEST_F(UnderGermanLocale, UnitNamesAndNumbersInTextsAreTheCForm)
{
    TempDir dir;
    krvtest::write_file(dir.file("plant.cfg"), PLANT_CFG);
    DataStore ds;
    ds.backingStore(false);
    testing::internal::CaptureStdout();
    ds.loadConfig(dir.file("plant.cfg"));
    testing::internal::GetCapturedStdout();

    EXPECT_EQ(ds.getDescription("gap").unit(), "linear_0.1_0.5");
    EXPECT_EQ(ds.getValueFloatRepr("ratio"), "2.5");
    EXPECT_EQ(ds.getValueDecimalRepr("gap"), "12.50");

    // Operator text in the "C" form is read as such, and a decimal comma is no number.
    ds.setValueFromRepr("ratio", "1.5");
    EXPECT_EQ(ds.getValueAsFloat("ratio"), 1.5f);
    ds.setValueFromRepr("ratio", "999.25");
    EXPECT_EQ(ds.getValueAsFloat("ratio"), 999.25f);
    EXPECT_EQ(ds.getValueFloatRepr("ratio"), "999.25");
    ds.setValueFromRepr("ratio", "1,5");
    EXPECT_EQ(ds.getValueAsFloat("ratio"), 0.5f) << "no number stores zero, clamped to the minimum";
    ds.setValue("ratio", std::string("3.25"));
    EXPECT_EQ(ds.getValueAsFloat("ratio"), 3.25f);
    ds.setValueFromRepr("gap", "1234.56");
    EXPECT_EQ(ds.getValueAsInt("gap"), 123456);

    VariableValue v(PLC_FLOAT);
    v.set(4.0f);
    v.parse("1.5");
    EXPECT_EQ(v.getF(), 1.5f) << "parse keeps no old value for a number in the C form";
}

} // namespace
