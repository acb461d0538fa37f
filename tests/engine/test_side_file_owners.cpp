// Whose text a string record takes back from the side file when the configuration changed between two process
// starts (variables removed, added, swapped, renamed), when names are no UTF-8, and when the side file was
// written by the earlier release (names cleaned to U+FFFD, no bytes of their own): its own variable's text,
// never another existing variable's.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <csignal>

#include <gtest/gtest.h>

#include "case_name.h"
#include "backing_records.h"
#include "config_files.h"
#include "engine.h"
#include "hex_bytes.h"
#include "python_peer.h"
#include "store_probe.h"
#include "tool_process.h"

using namespace KRV;
using krvtest::bytes_of;
using krvtest::hex_of;
using krvtest::string_records;

namespace {

// A configuration whose variables change between the process starts of one test.
class ChangingConfig : public ::testing::Test {
protected:
    krvtest::TempDir dir;

    std::string cfg() const { return dir.file("plant.cfg"); }

    // String variables of these names (any bytes), in this order; the next start reads it, not the twin.
    void writeConfig(const std::vector<std::string>& names)
    {
        std::string text = "variables = (\n";
        for (size_t i = 0; i < names.size(); ++i)
            text += std::string(i ? ",\n" : "") + "  { name = \"" + names[i] + "\"; kind = \"s\"; description = \"T\"; }";
        krvtest::write_file(cfg(), text + "\n);\n");
        std::remove(dir.file("plant.bcfg").c_str());
    }

    // A start that sets the texts and ends normally.
    void setTexts(const std::vector<std::pair<std::string, std::string>>& texts)
    {
        std::vector<std::string> args = {cfg()};
        for (const auto& text : texts)
            args.insert(args.end(), {"settext", text.first, hex_of(text.second)});
        const krvtest::ProbeResult r = krvtest::run_store_probe(KRV_STORE_PROBE, args);
        ASSERT_TRUE(r.process.exited && r.process.status == 0) << r.process.err;
    }

    // The texts of the variables at a start that ends normally, by name; err gets its standard error.
    std::map<std::string, std::string> textsAtStart(const std::vector<std::string>& names, std::string* err = nullptr)
    {
        std::vector<std::string> args = {cfg()};
        for (const std::string& name : names)
            args.insert(args.end(), {"text", name});
        const krvtest::ProbeResult r = krvtest::run_store_probe(KRV_STORE_PROBE, args);
        EXPECT_TRUE(r.process.exited && r.process.status == 0) << r.process.err;
        if (err != nullptr)
            *err = r.process.err;
        std::map<std::string, std::string> texts;
        for (size_t k = 0; k < names.size() && k < r.answers.size(); ++k)
            texts[names[k]] = bytes_of(r.answers[k].substr(r.answers[k].rfind(' ') + 1));
        return texts;
    }

    std::string sideFile() const { return krvtest::read_file(dir.file("plant.str")); }
};

// ---- configuration changes between two starts ----------------------------------------------------------

struct Change {
    const char* name;
    std::vector<std::string> order;                  // the variables of the next start
    std::map<std::string, std::string> expected;     // what each reads there ("" for the empty string)
    // The variables of the first start, in this order, and their texts.
    std::vector<std::pair<std::string, std::string>> first = {{"a", "A-text"}, {"b", "B-text"}, {"c", "C-text"}};
};

void PrintTo(const Change& c, std::ostream* os)
{
    *os << c.name;
}

class ConfigurationChanges : public ChangingConfig, public ::testing::WithParamInterface<Change> {};

// a, b and c hold their texts after a normal exit; the next start has another configuration of three string
// variables, so the backing file keeps its size and each record is read for the variable now at its place.
// A new variable (d) starts empty; a variable of a new name in a removed one's place is that one renamed.
TEST_P(ConfigurationChanges, EachVariableKeepsItsOwnText)
{
    const Change& change = GetParam();
    std::vector<std::string> first;
    for (const auto& text : change.first)
        first.push_back(text.first);
    writeConfig(first);
    setTexts(change.first);
    writeConfig(change.order);
    // The start after the change rewrites the side file for the new order: the one after it reads the same.
    for (int start = 0; start < 2; ++start)
        EXPECT_EQ(textsAtStart(change.order), change.expected) << "start " << start << " after the change\n"
                                                                << sideFile();
}

INSTANTIATE_TEST_SUITE_P(
    Orders, ConfigurationChanges,
    ::testing::Values(
        Change{"ARemoved", {"b", "c", "d"}, {{"b", "B-text"}, {"c", "C-text"}, {"d", ""}}},
        Change{"BRemoved", {"a", "c", "d"}, {{"a", "A-text"}, {"c", "C-text"}, {"d", ""}}},
        Change{"CRemovedDFirst", {"d", "a", "b"}, {{"d", ""}, {"a", "A-text"}, {"b", "B-text"}}},
        Change{"Swap", {"b", "a", "c"}, {{"a", "A-text"}, {"b", "B-text"}, {"c", "C-text"}}},
        Change{"Rotation", {"c", "a", "b"}, {{"a", "A-text"}, {"b", "B-text"}, {"c", "C-text"}}},
        Change{"RenameInPlace", {"a", "x", "c"}, {{"a", "A-text"}, {"x", "B-text"}, {"c", "C-text"}}},
        // A name holding U+FFFD is that name alone, not one that others come to cleaned: the new n\xE4 in c's
        // place starts empty.
        Change{"ReplacementCharacterRemoved",
               {"b", "c", "n\xE4"},
               {{"b", "B-text"}, {"c", "C-text"}, {"n\xE4", ""}},
               {{"n\xEF\xBF\xBD", "G-text"}, {"b", "B-text"}, {"c", "C-text"}}}),
    krvtest::PrintedCaseName());

// ---- names of any bytes -------------------------------------------------------------------------------

// Two names that differ in one character, as bytes of one encoding.
struct NamePair {
    const char* encoding;
    std::string first;
    std::string second;
};

void PrintTo(const NamePair& p, std::ostream* os)
{
    *os << p.encoding;
}

class NameBytes : public ChangingConfig, public ::testing::WithParamInterface<NamePair> {};

// A text set for the second variable is not written yet (it follows another write within the interval) when the
// process is killed: the next start gives it its own text on disk (or the newer one, on a machine slow enough to
// write it), never the first variable's, and never the empty string.
TEST_P(NameBytes, KillWithATextNotYetWritten)
{
    const NamePair& p = GetParam();
    writeConfig({p.first, p.second});
    setTexts({{p.first, "first 1"}, {p.second, "second 1"}});
    // The first set writes the side file at once, the second is due only an interval later.
    auto panel = std::make_unique<krvtest::BackgroundProcess>(
        KRV_STORE_PROBE,
        std::vector<std::string>{cfg(), "settext", p.first, hex_of("first 2"), "settext", p.second,
                                 hex_of("second 2"), "hold"},
        dir.file("probe.out"), dir.file("probe.err"));
    ASSERT_TRUE(panel->waitOutput("probe: hold")) << krvtest::read_file(dir.file("probe.err"));
    ASSERT_TRUE(panel->end(SIGKILL));

    const auto texts = textsAtStart({p.first, p.second});
    EXPECT_EQ(texts.at(p.first), "first 2") << sideFile();
    EXPECT_TRUE(texts.at(p.second) == "second 1" || texts.at(p.second) == "second 2")
        << "the second variable reads '" << texts.at(p.second) << "'\n" << sideFile();
}

// The two variables change places in the configuration: each keeps its text.
TEST_P(NameBytes, SwappedNamesKeepTheirTexts)
{
    const NamePair& p = GetParam();
    writeConfig({p.first, p.second});
    setTexts({{p.first, "first"}, {p.second, "second"}});
    writeConfig({p.second, p.first});
    const auto texts = textsAtStart({p.first, p.second});
    EXPECT_EQ(texts, (std::map<std::string, std::string>{{p.first, "first"}, {p.second, "second"}})) << sideFile();
}

INSTANTIATE_TEST_SUITE_P(Encodings, NameBytes,
                         ::testing::Values(NamePair{"Latin1", "n\xE4", "n\xF6"},
                                           NamePair{"Utf8", "n\xC3\xA4", "n\xC3\xB6"},
                                           // A valid name holding U+FFFD, as a Latin-1 one is written cleaned.
                                           NamePair{"ReplacementCharacter", "n\xE4", "n\xEF\xBF\xBD"}),
                         krvtest::PrintedCaseName());

// python's json, in strict UTF-8, reads the side file of names that are no UTF-8: each "variable" a valid
// text, the exact bytes beside it.
TEST_F(ChangingConfig, PythonReadsTheNamesThatAreNoUtf8)
{
    const std::string python = krvtest::python_with_module("json");
    if (python.empty())
        GTEST_SKIP() << "no python3";
    writeConfig({"n\xE4", "caf\xC3\xA9"});
    setTexts({{"n\xE4", "first"}, {"caf\xC3\xA9", "second"}});
    std::string seen;
    ASSERT_EQ(krvtest::run_python(python, R"(import json, sys
with open(sys.argv[1], encoding='utf-8', errors='strict') as f:
    for e in json.load(f):
        print(ascii(e['variable']), e.get('variable_bytes', '-'), e['value'])
)", {dir.file("plant.str")}, seen), 0) << sideFile();
    EXPECT_EQ(seen, "'n\\ufffd' 6ee4 first\n'caf\\xe9' - second\n") << sideFile();
}

// ---- side files of the earlier release ----------------------------------------------------------------

// The earlier release wrote each name cleaned, every byte of no UTF-8 as U+FFFD, and no bytes of its own.
// Written for n\xE4 (first) and n\xF6 (second), batch and m\xE4.
const char* const EARLIER_SIDE_FILE = R"([
   { "id" : 5, "value" : "first", "variable" : "n\ufffd" },
   { "id" : 7, "value" : "second", "variable" : "n\ufffd" },
   { "id" : 9, "value" : "batch text", "variable" : "batch" },
   { "id" : 13, "value" : "m text", "variable" : "m\ufffd" } ])";

struct EarlierFile {
    const char* name;
    std::vector<std::string> variables;
    std::vector<uint32_t> records;       // the ids the backing file holds (one not in the file: set, then killed)
    std::map<std::string, std::string> expected;
    std::vector<std::string> warnings;   // lines the load writes
    const char* side = EARLIER_SIDE_FILE;
};

void PrintTo(const EarlierFile& f, std::ostream* os)
{
    *os << f.name;
}

class EarlierReleaseFiles : public ChangingConfig, public ::testing::WithParamInterface<EarlierFile> {};

// Where the cleaned name stands for one variable only, it is that variable's name, as if exact: another record
// holding an element under it took that variable's place. Unless the records show that the name stood for several
// variables (records of two hold ids under it): then, and where it stands for several variables now, each record
// keeps its element by its id, as the earlier release read it (it may be a variable renamed in place), with a
// warning naming the variable. A name no variable comes to is one this configuration lacks.
TEST_P(EarlierReleaseFiles, ACleanedNameNeverGivesAnotherVariablesText)
{
    const EarlierFile& f = GetParam();
    writeConfig(f.variables);
    ASSERT_EQ(krvtest::run_store_probe(KRV_STORE_PROBE, {cfg()}).process.status, 0);
    krvtest::write_file(dir.file("plant.bin"), string_records(f.records));
    krvtest::write_file(dir.file("plant.str"), f.side);
    std::string err;
    EXPECT_EQ(textsAtStart(f.variables, &err), f.expected) << err;
    for (const std::string& warning : f.warnings)
        EXPECT_NE(err.find(warning), std::string::npos) << warning << "\n" << err;
}

// Written for J\xFF ("new", its previous text "old") and K.
const char* const EARLIER_SIDE_FILE_OF_J = R"([
   { "id" : 2, "value" : "new", "variable" : "J\ufffd" },
   { "id" : 1, "value" : "old", "variable" : "J\ufffd" },
   { "id" : 3, "value" : "k", "variable" : "K" } ])";

// Written for a\xFF, b\xFF and c\xFF.
const char* const EARLIER_SIDE_FILE_OF_ABC = R"([
   { "id" : 1, "value" : "A", "variable" : "a\ufffd" },
   { "id" : 2, "value" : "B", "variable" : "b\ufffd" },
   { "id" : 3, "value" : "C", "variable" : "c\ufffd" } ])";

INSTANTIATE_TEST_SUITE_P(
    Names, EarlierReleaseFiles,
    ::testing::Values(
        // One variable's name cleans to it: the newest text under that name, for a record set since.
        EarlierFile{"OneVariableKilledAfterASet", {"n\xE4", "lot"}, {11, 0}, {{"n\xE4", "first"}, {"lot", ""}}, {}},
        EarlierFile{"TwoVariablesByTheirIds", {"n\xE4", "n\xF6"}, {5, 7}, {{"n\xE4", "first"}, {"n\xF6", "second"}},
                    {"variable 'n\xE4' is named in strings file only by 'n\xEF\xBF\xBD'"}},
        EarlierFile{"TwoVariablesOneKilledAfterASet", {"n\xE4", "n\xF6"}, {5, 11}, {{"n\xE4", "first"}, {"n\xF6", ""}},
                    {"variable 'n\xF6' is named in strings file only by 'n\xEF\xBF\xBD'"}},
        // n\xE4 renamed to x in place; n\xF6 is the only variable of the cleaned name now, whose ids two records
        // hold.
        EarlierFile{"RenamedInPlaceBesideTheOnlyVariableOfTheName",
                    {"x", "n\xF6"},
                    {5, 7},
                    {{"x", "first"}, {"n\xF6", "second"}},
                    {"variable 'x' string id 5 is variable 'n\xEF\xBF\xBD's in strings file, a cleaned name",
                     "variable 'n\xF6' string id 7 is variable 'n\xEF\xBF\xBD's in strings file, a cleaned name"}},
        // Swapped: a record that takes its text by its name keeps no element from the others.
        EarlierFile{"SwappedWithAPlainName", {"batch", "n\xE4"}, {5, 9}, {{"batch", "batch text"}, {"n\xE4", "first"}},
                    {}},
        EarlierFile{"TwoCleanedNamesSwapped", {"m\xE4", "n\xE4"}, {5, 13}, {{"m\xE4", "m text"}, {"n\xE4", "first"}},
                    {}},
        // J\xFF renamed to J\xFE, K to H, and the two swapped: J\xFE takes its newest text, H holds J's id.
        EarlierFile{"RenamedAndSwappedWithAnOlderText",
                    {"H", "J\xFE"},
                    {2, 3},
                    {{"H", ""}, {"J\xFE", "new"}},
                    {"variable 'J\xFE' string id 3 is variable 'K's in strings file, its newest text there taken (id 2)",
                     "variable 'H' string id 2 is variable 'J\xEF\xBF\xBD's in strings file, reset to empty string"},
                    EARLIER_SIDE_FILE_OF_J},
        // Rotated, b\xFF renamed to x: as with exact names, x holds c's id and is reset.
        EarlierFile{"RotatedWithARename",
                    {"c\xFF", "a\xFF", "x"},
                    {1, 2, 3},
                    {{"c\xFF", "C"}, {"a\xFF", "A"}, {"x", ""}},
                    {"variable 'x' string id 3 is variable 'c\xEF\xBF\xBD's in strings file, reset to empty string"},
                    EARLIER_SIDE_FILE_OF_ABC}),
    krvtest::PrintedCaseName());

} // namespace
