// An application that defines functions of the same names as the libraries' free helpers, never including
// the kit's utils.h or common.h: its own parse_int reads hexadecimal, its own sha1 is no hash, its own string
// conversions give other texts. The libraries' own calls still reach their own definitions, the application's calls reach its
// own, and the kit's definitions stay callable. Linked against the shared libraries, as an application is.

#include <dlfcn.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include <QApplication>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <KRV/Widgets/EngineRunner.h>
#include <KRV/Widgets/Label.h>
#include <KRV/Widgets/WidgetDataStoreProvider.h>

// Under LeakSanitizer: Qt's offscreen platform keeps its screen objects past the application object, and
// fontconfig its caches.
extern "C" __attribute__((weak)) const char* __lsan_default_suppressions()
{
    return "leak:libqoffscreen.so\nleak:libfontconfig.so\n";
}

namespace {

int g_own_parse_int_calls = 0;  // the application's parse_int and sha1
int g_own_conversion_calls = 0;

} // namespace

// The application's own helpers, with the libraries' signatures.
bool parse_int(int32_t& value, const std::string& text, int /*base*/)
{
    ++g_own_parse_int_calls;
    char* end = nullptr;
    value = static_cast<int32_t>(std::strtol(text.c_str(), &end, 16));
    return end != nullptr && *end == '\0';
}

std::string sha1(const std::string& /*data*/)
{
    ++g_own_parse_int_calls;
    return "own";
}

std::string qs_to_string(const QString& /*qs*/)
{
    ++g_own_conversion_calls;
    return "not a variable";
}

QString string_to_qs(const std::string& /*s*/)
{
    ++g_own_conversion_calls;
    return QStringLiteral("not a text");
}

namespace {

class OwnDefinitions : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        static int argc = 1;
        static char name[] = "test_own_definitions";
        static char* argv[] = {name, nullptr};
        s_app = new QApplication(argc, argv);
        s_dir = new QTemporaryDir();
        const std::string config = s_dir->filePath("tank.cfg").toStdString();
        std::ofstream(config) << "variables = (\n"
                                 "  { name = \"level\"; kind = \"i32\"; description = \"Level\"; min = 0; max = 1000; }\n"
                                 ");\n";
        KRV::Widgets::EngineRunnerProvider::ModbusServerAddress("127.0.0.1", 0);
        s_store = KRV::Widgets::LoadDefaultDataStore(config).get();
    }

    static inline QApplication* s_app = nullptr;
    static inline QTemporaryDir* s_dir = nullptr;
    static inline KRV::DataStore* s_store = nullptr;
};

TEST_F(OwnDefinitions, TheEngineParsesWithItsOwnParseInt)
{
    ASSERT_NE(s_store, nullptr);
    const int before = g_own_parse_int_calls;
    s_store->setValueFromRepr("level", "650");
    EXPECT_EQ(s_store->getValueAsInt("level"), 650) << "read as hexadecimal 0x650 and clamped, it would be 1000";
    EXPECT_EQ(g_own_parse_int_calls, before) << "the engine called the application's parse_int";

    int32_t mine = 0;
    EXPECT_TRUE(parse_int(mine, "650", 10));
    EXPECT_EQ(mine, 0x650) << "the application's own call reaches its own definition";
}

TEST_F(OwnDefinitions, TheUserManagerHashesWithItsOwnSha1)
{
    const int before = g_own_parse_int_calls;
    const std::string hashed = hash_password("secret", std::string("ab"));
    EXPECT_EQ(hashed.size(), 2u + 40u) << hashed << ": the salt and the hexadecimal SHA-1 of salt and password";
    EXPECT_EQ(hashed.find("own"), std::string::npos) << hashed;
    EXPECT_TRUE(verify_password(hashed, "secret"));
    EXPECT_FALSE(verify_password(hashed, "Secret"));
    EXPECT_EQ(g_own_parse_int_calls, before) << "the engine called the application's sha1";
}

TEST_F(OwnDefinitions, TheKitsParseIntStaysCallable)
{
    void* engine = dlopen("libKRVEngine.so.1", RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(engine, nullptr) << dlerror();
    using parse_int_t = bool (*)(int32_t&, const std::string&, int);
    const auto kits = reinterpret_cast<parse_int_t>(
        dlsym(engine, "_Z9parse_intRiRKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEEi"));
    ASSERT_NE(kits, nullptr) << "libKRVEngine exports parse_int";
    int32_t value = 0;
    EXPECT_TRUE(kits(value, "650", 10));
    EXPECT_EQ(value, 650);
    EXPECT_FALSE(kits(value, "65x", 10));
    dlclose(engine);
}

TEST_F(OwnDefinitions, TheWidgetsConvertWithTheirOwnFunctions)
{
    ASSERT_NE(s_store, nullptr);
    s_store->setValue("level", static_cast<int32_t>(42));
    const int before = g_own_conversion_calls;
    KRV::Widgets::Label label;
    label.setVariableName(QStringLiteral("level"));
    label.show();
    EXPECT_EQ(label.variableIndex(), 0) << "bound by the name given, not by the application's conversion";
    EXPECT_EQ(label.variableName(), QStringLiteral("level"));
    EXPECT_EQ(label.text(), QStringLiteral("42"));
    EXPECT_EQ(g_own_conversion_calls, before) << "the widget library called the application's conversions";
}

} // namespace
