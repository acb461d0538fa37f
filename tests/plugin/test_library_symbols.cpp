// What the built libraries show the dynamic linker. The shared libraries export their public API and keep the
// Modbus reply layer and other internals to themselves; the Designer plugin exports nothing but Qt's two
// entry points, so its static copy of the engine and the widgets never binds to (or is replaced by) a
// libKRVEngine or libKRVWidgets loaded into the same process.

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>

namespace {

// The symbols a file defines in its dynamic symbol table, by nm.
std::set<std::string> exported_symbols(const std::string& file)
{
    std::set<std::string> symbols;
    const std::string command = std::string(KRV_NM) + " -D --defined-only --format=posix '" + file + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return symbols;
    char line[4096];
    while (std::fgets(line, sizeof line, pipe)) {
        std::istringstream fields(line);
        std::string name;
        fields >> name;
        if (!name.empty())
            symbols.insert(name.substr(0, name.find('@')));
    }
    pclose(pipe);
    return symbols;
}

class Library {
public:
    explicit Library(const char* file) : m_handle(dlopen(file, RTLD_NOW | RTLD_LOCAL)) {}
    ~Library()
    {
        if (m_handle)
            dlclose(m_handle);
    }
    bool loaded() const { return m_handle != nullptr; }
    bool defines(const char* symbol) const { return m_handle && dlsym(m_handle, symbol) != nullptr; }

private:
    void* m_handle;
};

TEST(LibrarySymbols, EngineExportsItsApiAndHidesTheReplyLayer)
{
    Library engine(KRV_ENGINE_LIBRARY);
    ASSERT_TRUE(engine.loaded()) << dlerror();
    EXPECT_TRUE(engine.defines("_ZN3KRV9DataStoreC1Ev"));                  // KRV::DataStore::DataStore()
    EXPECT_TRUE(engine.defines("_ZN3KRV21DataStoreModbusServer3runEv"));   // KRV::DataStoreModbusServer::run()
    EXPECT_TRUE(engine.defines("_ZTIN3KRV18DataStoreExceptionE"));        // typeinfo: catchable by applications
    EXPECT_TRUE(engine.defines("_ZN3KRV17DataStoreProvider9m_defaultE"));

    for (const std::string& symbol : exported_symbols(KRV_ENGINE_LIBRARY))
        EXPECT_EQ(symbol.find("modbus_"), std::string::npos) << symbol << " is in libmodbus's namespace";
    EXPECT_FALSE(engine.defines("krv_modbus_reply_dynamic"));
    EXPECT_FALSE(engine.defines("_ZN3KRV23ds_modbus_check_addressEP7_modbusP34_krv_modbus_mapping_dynamic_structiiii"));
}

TEST(LibrarySymbols, WidgetsExportTheirApi)
{
    Library widgets(KRV_WIDGETS_LIBRARY);
    ASSERT_TRUE(widgets.loaded()) << dlerror();
    EXPECT_TRUE(widgets.defines("_ZN3KRV7Widgets5LabelC1EP7QWidget"));          // Label(QWidget*)
    EXPECT_TRUE(widgets.defines("_ZN3KRV7Widgets5Label16staticMetaObjectE"));  // signals and qobject_cast
    EXPECT_TRUE(widgets.defines("_ZN3KRV7Widgets4Plot12GraphPlotterC1EP7QWidget"));
    EXPECT_TRUE(widgets.defines("_Z12qs_to_stringB5cxx11RK7QString"));             // qs_to_string
    EXPECT_TRUE(widgets.defines(
        "_ZN3KRV7Widgets20LoadDefaultDataStoreERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE"
        "St8functionIFvRNS_9DataStoreEEE"));
    EXPECT_FALSE(widgets.defines("_ZN3KRV7Widgets10trace_lineERKNS0_10WidgetInfoERKNSt7__cxx1112basic_stringIcSt11"
                                 "char_traitsIcESaIcEEE"));  // a helper of the widgets' own sources
    EXPECT_TRUE(widgets.defines("_ZN3KRV7Widgets4Plot5RulerC1EP7QWidget"));  // Ruler(QWidget*)
    // The plotter's label format, whose header is not installed.
    EXPECT_FALSE(widgets.defines("_ZN3KRV7Widgets4Plot13labelDecimalsEd"));
    EXPECT_FALSE(widgets.defines("_ZN3KRV7Widgets4Plot9labelTextEdd"));
}

// The whole-file replacement is linked into both libraries and exported by neither.
TEST(LibrarySymbols, FileReplacementStaysInside)
{
    for (const char* file : {KRV_ENGINE_LIBRARY, KRV_WIDGETS_LIBRARY})
        for (const std::string& symbol : exported_symbols(file))
            EXPECT_EQ(symbol.find("replace_file_contents"), std::string::npos) << file << " exports " << symbol;
}

TEST(LibrarySymbols, PluginExportsOnlyQtsEntryPoints)
{
    EXPECT_EQ(exported_symbols(KRV_DESIGNER_PLUGIN),
              (std::set<std::string>{"qt_plugin_instance", "qt_plugin_query_metadata"}));
}

// Loaded after the shared libraries, the plugin still runs on its own copy: nothing of it was bound to theirs.
TEST(LibrarySymbols, PluginBesideTheSharedLibraries)
{
    void* widgets = dlopen(KRV_WIDGETS_LIBRARY, RTLD_NOW | RTLD_GLOBAL);
    ASSERT_NE(widgets, nullptr) << dlerror();
    Library plugin(KRV_DESIGNER_PLUGIN);
    ASSERT_TRUE(plugin.loaded()) << dlerror();
    EXPECT_TRUE(plugin.defines("qt_plugin_instance"));
    EXPECT_FALSE(plugin.defines("_ZN3KRV9DataStoreC1Ev"));
    EXPECT_FALSE(plugin.defines("_ZN3KRV7Widgets5LabelC1EP7QWidget"));
}

} // namespace
