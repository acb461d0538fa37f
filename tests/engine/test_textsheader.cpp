// textsheader run as a process: the header layout against a golden file, the header compiled by g++
// with Qt's headers and read by Qt's lupdate, texts that must be escaped, and the failure reports.

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "config_files.h"
#include "tool_process.h"

using krvtest::ProcessResult;
using krvtest::TempDir;

namespace {

const std::string TOOL = std::string(KRV_TOOLS_DIR) + "/textsheader";
const std::string DATA = std::string(KRV_SOURCE_DIR) + "/tests/data/tools";

std::string shell_quoted(const std::string& arg)
{
    std::string q = "'";
    for (const char c : arg)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

bool shell_ok(const std::string& command)
{
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

std::string lupdate_program()
{
    for (const char* candidate : {"/usr/lib/qt5/bin/lupdate", "lupdate"})
        if (shell_ok(std::string("command -v ") + candidate))
            return candidate;
    return std::string();
}

// Decodes the text of a .ts element: XML entities and lupdate's <byte value="xd"/> for control characters.
std::string ts_text(const std::string& xml)
{
    std::string out;
    for (size_t i = 0; i < xml.size();) {
        if (xml.compare(i, 13, "<byte value=\"") == 0) {
            const size_t end = xml.find("\"/>", i);
            out += static_cast<char>(std::strtol(xml.substr(i + 14, end - i - 14).c_str(), nullptr, 16));
            i = end + 3;
            continue;
        }
        if (xml[i] == '&') {
            const size_t end = xml.find(';', i);
            const std::string name = xml.substr(i + 1, end - i - 1);
            static const std::map<std::string, char> entities = {
                {"quot", '"'}, {"apos", '\''}, {"amp", '&'}, {"lt", '<'}, {"gt", '>'}};
            if (name[0] == '#')
                out += static_cast<char>(name[1] == 'x' ? std::strtol(name.c_str() + 2, nullptr, 16)
                                                        : std::strtol(name.c_str() + 1, nullptr, 10));
            else
                out += entities.at(name);
            i = end + 1;
            continue;
        }
        out += xml[i++];
    }
    return out;
}

// (source, comment) of every message of a .ts file, in file order.
std::vector<std::pair<std::string, std::string>> ts_messages(const std::string& ts)
{
    std::vector<std::pair<std::string, std::string>> messages;
    size_t at = 0;
    while ((at = ts.find("<message>", at)) != std::string::npos) {
        const size_t end = ts.find("</message>", at);
        const std::string message = ts.substr(at, end - at);
        auto element = [&message](const std::string& tag) {
            const size_t b = message.find("<" + tag + ">");
            if (b == std::string::npos)
                return std::string();
            const size_t e = message.find("</" + tag + ">", b);
            return ts_text(message.substr(b + tag.size() + 2, e - b - tag.size() - 2));
        };
        messages.emplace_back(element("source"), element("comment"));
        at = end;
    }
    return messages;
}

class TextsHeaderTest : public ::testing::Test {
protected:
    TempDir dir;

    ProcessResult tool(const std::vector<std::string>& args) { return krvtest::run_process(TOOL, args, dir.path()); }

    // A fixture configuration copied into the temporary folder, where its load may write beside it.
    std::string config(const std::string& fixture)
    {
        krvtest::write_file(dir.file(fixture), krvtest::read_file(DATA + "/" + fixture));
        return dir.file(fixture);
    }

    std::string configText(const std::string& name, const std::string& text)
    {
        krvtest::write_file(dir.file(name), text);
        return dir.file(name);
    }

    // Runs the tool; the header must be written.
    std::string header(const std::string& cfg)
    {
        const ProcessResult r = tool({cfg, dir.file("texts.h")});
        EXPECT_TRUE(r.exited);
        EXPECT_EQ(0, r.status) << r.err;
        return krvtest::read_file(dir.file("texts.h"));
    }

    // g++ -fsyntax-only of a unit that includes the header after <QObject>, as the application does,
    // and checks the number of entries; false (with the reason) when it does not compile.
    ::testing::AssertionResult compiles(const std::string& headerPath, int entries, const std::string& standard)
    {
        const std::string unit = dir.file("unit.cpp");
        krvtest::write_file(unit, "#include <QObject>\n#include \"" + headerPath +
                                      "\"\nstatic_assert(sizeof(db_strings_) / sizeof(db_strings_[0]) == " +
                                      std::to_string(entries) + ", \"entries\");\n");
        const std::string command = "g++ -std=" + standard + " -fsyntax-only -fPIC $(pkg-config --cflags Qt5Core) " +
                                    shell_quoted(unit) + " 2>" + shell_quoted(dir.file("gcc.log"));
        if (std::system(command.c_str()) == 0)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << krvtest::read_file(dir.file("gcc.log"));
    }

    bool haveQtCompiler() { return shell_ok("command -v g++") && shell_ok("pkg-config --exists Qt5Core"); }

    std::vector<std::pair<std::string, std::string>> lupdate(const std::string& program, const std::string& headerPath)
    {
        const std::string ts = dir.file("texts.ts");
        EXPECT_TRUE(shell_ok(program + " " + shell_quoted(headerPath) + " -ts " + shell_quoted(ts)));
        return ts_messages(krvtest::read_file(ts));
    }
};

TEST_F(TextsHeaderTest, UsageLine)
{
    for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"only.cfg"}}) {
        const ProcessResult r = tool(args);
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(1, r.status);
        EXPECT_EQ("Usage: " + TOOL + " DB_CFG OUTPUT_TRANSLATION_HEADER\n", r.out);
    }
}

TEST_F(TextsHeaderTest, GoldenHeader)
{
    const std::string text = header(config("th_golden.cfg"));
    EXPECT_EQ(krvtest::read_file(DATA + "/th_golden.h"), text);
}

TEST_F(TextsHeaderTest, OneVariableWithoutNotesOrChoices)
{
    const std::string text = header(configText(
        "one.cfg", "variables = ( { name = \"speed\"; kind = \"i16\"; description = \"Conveyor speed\"; } );\n"));
    EXPECT_EQ("#ifndef DB_TRANSLATIONS_H\n"
              "#define DB_TRANSLATIONS_H\n"
              "\n"
              "#include <QString>\n"
              "\n"
              "\n"
              "static const QString db_strings_[] = {\n"
              "\t/* speed */\n"
              "\tQObject::tr(\"speed\", \"speed\"),\n"
              "\tQObject::tr(\"Conveyor speed\", \"speed\")\n"
              "};\n"
              "\n"
              "#endif /* DB_TRANSLATIONS_H */\n",
              text);
}

TEST_F(TextsHeaderTest, LastVariableWithChoices)
{
    const std::string text = header(configText("last.cfg", "variables = (\n"
                                                           "  { name = \"a\"; kind = \"u8\"; description = \"A\"; },\n"
                                                           "  { name = \"b\"; kind = \"u8\"; description = \"B\";\n"
                                                           "    choices = ( ( 0, \"Off\" ), ( 1, \"On\" ) ); }\n"
                                                           ");\n"));
    const std::string tail = "\t/* b */\n"
                             "\tQObject::tr(\"b\", \"b\"),\n"
                             "\tQObject::tr(\"B\", \"b\"),\n"
                             "\t/* choices for b*/\n"
                             "\t\tQObject::tr(\"Off\", \"b\"),\n"
                             "\t\tQObject::tr(\"On\", \"b\")\n"
                             "};\n";
    EXPECT_NE(std::string::npos, text.find("\tQObject::tr(\"A\", \"a\"),\n\n" + tail)) << text;
}

TEST_F(TextsHeaderTest, EmptyStoreGivesAnEmptyArray)
{
    const std::string text = header(configText("empty.cfg", "variables = ( );\n"));
    EXPECT_NE(std::string::npos, text.find("static const QString db_strings_[] = {\n};\n")) << text;
}

TEST_F(TextsHeaderTest, GoldenHeaderCompilesAndLupdateReadsIt)
{
    const std::string golden = DATA + "/th_golden.h";
    if (!haveQtCompiler())
        GTEST_SKIP() << "g++ or Qt5Core missing";
    EXPECT_TRUE(compiles(golden, 14, "c++17"));

    const std::string program = lupdate_program();
    if (program.empty())
        GTEST_SKIP() << "lupdate missing";
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"speed", "speed"}, {"Conveyor speed", "speed"},
        {"mode", "mode"}, {"Operating mode", "mode"}, {"Chosen on the panel", "mode"}, {"Manual", "mode"},
        {"Automatic", "mode"},
        {"alarm", "alarm"}, {"Alarm", "alarm"}, {"Off", "alarm"}, {"On", "alarm"},
        {"recipe_name", "recipe_name"}, {"Recipe", "recipe_name"}, {"Shown in the title bar", "recipe_name"},
    };
    krvtest::write_file(dir.file("golden.h"), krvtest::read_file(golden));
    EXPECT_EQ(expected, lupdate(program, dir.file("golden.h")));
}

// Quotes, backslashes, line ends and "*/" in texts: the header still compiles (also in an ISO mode, where
// "??/" would be a trigraph for a backslash), holds exactly one entry per text, and lupdate reads the
// texts back as they are in the configuration.
TEST_F(TextsHeaderTest, TextsThatNeedEscapes)
{
    const std::string text = header(config("th_escapes.cfg"));
    EXPECT_NE(std::string::npos, text.find("\tQObject::tr(\"Say \\\"hi\\\" to C:\\\\temp\\\\\", \"say_hi\"),\n")) << text;
    EXPECT_NE(std::string::npos, text.find("\tQObject::tr(\"line one\\nline two\", \"say_hi\"),\n")) << text;
    EXPECT_NE(std::string::npos, text.find("\t/* end* /evil */\n")) << text;
    EXPECT_NE(std::string::npos, text.find("\t/* choices for end* /evil*/\n")) << text;
    EXPECT_NE(std::string::npos, text.find("\t\tQObject::tr(\"tab\there\", \"end*/evil\"),\n")) << text;

    if (!haveQtCompiler())
        GTEST_SKIP() << "g++ or Qt5Core missing";
    EXPECT_TRUE(compiles(dir.file("texts.h"), 9, "c++17"));
    EXPECT_TRUE(compiles(dir.file("texts.h"), 9, "c++11"));

    const std::string program = lupdate_program();
    if (program.empty())
        GTEST_SKIP() << "lupdate missing";
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"say_hi", "say_hi"},
        {"Say \"hi\" to C:\\temp\\", "say_hi"},
        {"line one\nline two", "say_hi"},
        {"end*/evil", "end*/evil"},
        {"?\?/\" what?\? \\", "end*/evil"},
        {"a*/b", "end*/evil"},
        {"tab\there", "end*/evil"},
        {"cr", "cr"},
        {"carriage\rreturn", "cr"},
    };
    EXPECT_EQ(expected, lupdate(program, dir.file("texts.h")));
}

TEST_F(TextsHeaderTest, LoadingWritesBesideTheConfiguration)
{
    const std::string cfg = config("th_golden.cfg");
    header(cfg);
    EXPECT_TRUE(krvtest::file_present(dir.file("th_golden.bcfg")));
    EXPECT_TRUE(krvtest::file_present(dir.file("th_golden.bin")));
    EXPECT_TRUE(krvtest::file_present(dir.file("th_golden.str")));
}

// tablecompile writes the text and its twin; an edit of the text a few milliseconds later (within the
// same second) must be what textsheader reads, not the stale twin.
TEST_F(TextsHeaderTest, TextEditedRightAfterTablecompileWinsOverItsTwin)
{
    krvtest::write_file(dir.file("plant.tsv"), "name\tdescription\ttype\nspeed\tConveyor speed\tINT\n");
    const ProcessResult compiled = krvtest::run_process(std::string(KRV_TOOLS_DIR) + "/tablecompile",
                                                        {"plant.tsv", "plant.cfg"}, dir.path());
    ASSERT_TRUE(compiled.exited);
    ASSERT_EQ(0, compiled.status) << compiled.err;

    std::string text = krvtest::read_file(dir.file("plant.cfg"));
    const size_t at = text.find("Conveyor speed");
    ASSERT_NE(at, std::string::npos) << text;
    text.replace(at, 14, "Belt speed");
    krvtest::write_file(dir.file("plant.cfg"), text);
    struct stat twin;
    ASSERT_EQ(::stat(dir.file("plant.bcfg").c_str(), &twin), 0);
    const long long edited = twin.st_mtim.tv_nsec + 12000000LL;
    krvtest::set_mtime(dir.file("plant.cfg"), twin.st_mtim.tv_sec + edited / 1000000000LL, edited % 1000000000LL);

    const std::string h = header(dir.file("plant.cfg"));
    EXPECT_NE(h.find("\"Belt speed\""), std::string::npos) << h;
    EXPECT_EQ(h.find("Conveyor speed"), std::string::npos) << h;
}

// A configuration error of the reader is reported and ignored: the header is still written.
TEST_F(TextsHeaderTest, ConfigurationErrorIsIgnored)
{
    const std::string cfg = configText("bad.cfg", "variables = (\n"
                                                  "  { name = \"a\"; kind = \"i16\"; description = \"A\"; },\n"
                                                  "  { name = \"b\"; kind = \"i16\"; }\n"
                                                  ");\n");
    const ProcessResult r = tool({cfg, dir.file("texts.h")});
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(0, r.status);
    EXPECT_NE(std::string::npos,
              r.err.find("RUNTIME ERROR: variable 'b' is missing mandatory fields\n(ignoring...)\n"))
        << r.err;
    const std::string text = krvtest::read_file(dir.file("texts.h"));
    EXPECT_EQ(0u, text.find("#ifndef DB_TRANSLATIONS_H\n")) << text;
    EXPECT_NE(std::string::npos, text.find("};\n\n#endif /* DB_TRANSLATIONS_H */\n")) << text;
    EXPECT_EQ(std::string::npos, text.find("\"b\"")) << text;
}

TEST_F(TextsHeaderTest, ConfigurationThatCannotBeReadEndsWithStatusOne)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {dir.file("missing.cfg"), "EXCEPTION: FileIOException\n"},
        {configText("syntax.cfg", "variables = ( { name = \"a\" \n"), "EXCEPTION: ParseException ('"},
    };
    for (const auto& c : cases) {
        const ProcessResult r = tool({c.first, dir.file("texts.h")});
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(1, r.status);
        EXPECT_NE(std::string::npos, r.err.find(c.second)) << r.err;
        EXPECT_EQ(std::string::npos, r.err.find("RUNTIME ERROR")) << r.err;
        EXPECT_FALSE(krvtest::file_present(dir.file("texts.h")));
    }
}

TEST_F(TextsHeaderTest, HeaderThatCannotBeWritten)
{
    const std::string cfg = config("th_golden.cfg");
    ProcessResult r = tool({cfg, dir.file("no/such/folder/texts.h")});
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(1, r.status);
    EXPECT_NE(std::string::npos,
              r.err.find("ERROR: can't open file '" + dir.file("no/such/folder/texts.h") +
                         "' : No such file or directory\n"))
        << r.err;

    if (!krvtest::file_present("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    r = tool({cfg, "/dev/full"});
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(1, r.status);
    EXPECT_NE(std::string::npos, r.err.find("ERROR: can't write file '/dev/full' : ")) << r.err;
}

} // namespace
