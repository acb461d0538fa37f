/*
 * Tests for StringTable: id allocation and wrap-around, lookups that create entries, copy,
 * equality, find, explicit locking, the process-wide static facade, JSON save and load, and
 * concurrent use. Most tests build a local table. The static and thread tests share the process
 * instance, which CleanUp resets, so the ids they expect depend on that reset. ProbeTable reaches
 * into the table's counter and map so tests can jump to the end of the id range and count entries.
 * The file fixture gives each test its own temporary directory and deletes every registered file
 * before removing the directory.
 */
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>
#include <json/json.h>

#include "stringtable.h"
#include "utils.h"

using KRV::str_id_t;
using KRV::StringTable;

namespace {

// Gives the tests the table's counter, to reach the end of the id range.
class ProbeTable : public StringTable {
public:
    // Writing the protected counter directly lets the next alloc start at any id, so the end of
    // the range is reached without 2^31 allocations.
    void setNextId(str_id_t id) { m_next_id = id; }
    // Counts every map entry, including the empty ones that get creates for unknown ids.
    size_t entries() const { return m_map.size(); }
};

class StringTableFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/krv_strtab_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        m_dir = tmpl;
    }
    void TearDown() override
    {
        // Return values are ignored, so a registered path that was never written is skipped
        // silently. rmdir only succeeds once the directory is empty, so files made without path()
        // would leave it behind.
        for (const auto& f : m_files)
            std::remove(f.c_str());
        rmdir(m_dir.c_str());
    }
    // Registers the path for cleanup even if the test never creates the file.
    std::string path(const std::string& name)
    {
        m_files.push_back(m_dir + "/" + name);
        return m_files.back();
    }
    std::string write(const std::string& name, const std::string& content)
    {
        const std::string p = path(name);
        // The temporary stream is destroyed at the end of this statement, so the content is
        // flushed and closed before the path is returned.
        std::ofstream(p, std::ios::binary) << content;
        return p;
    }
    // Reads a saved file with jsoncpp's own reader, strictly (no comments).
    static Json::Value readBack(const std::string& p)
    {
        Json::CharReaderBuilder builder;
        // Strict mode rejects comments and other extensions, so save must write plain JSON. load,
        // by contrast, is fed a commented file below.
        Json::CharReaderBuilder::strictMode(&builder.settings_);
        std::ifstream in(p);
        Json::Value root;
        std::string errors;
        // A non-fatal check: on a parse error the test is marked failed, but whatever was parsed
        // is still returned.
        EXPECT_TRUE(Json::parseFromStream(builder, in, &root, &errors)) << errors;
        return root;
    }

    std::string m_dir;
    std::vector<std::string> m_files;
};

// Ids start at 1 and keep rising. The removed id 2 is not reused, and reading it back yields an
// empty text.
TEST(StringTable, IdsIncreaseAndAreNeverReused)
{
    StringTable t;
    EXPECT_EQ(t.alloc("a"), 1);
    EXPECT_EQ(t.alloc("b"), 2);
    EXPECT_EQ(t.alloc("c"), 3);
    t.remove(2);
    EXPECT_EQ(t.alloc("d"), 4);
    EXPECT_EQ(t.get(1), "a");
    EXPECT_EQ(t.get(2), "");
    EXPECT_EQ(t.get(4), "d");
}

// set(2) and get(3) both create entries. The first alloc takes 1, and the next one steps over 2
// and 3 because they are occupied, landing on 4.
TEST(StringTable, AllocSkipsIdsMadeByGetOrSet)
{
    // An id that a stale value read (or set) before it was handed out must not
    // be given to a second owner, whose remove would erase the first one's text.
    ProbeTable t;
    t.set(2, "kept");
    EXPECT_EQ(t.get(3), "");
    EXPECT_EQ(t.alloc("a"), 1);
    EXPECT_EQ(t.alloc("b"), 4);
    EXPECT_EQ(t.get(2), "kept");
    EXPECT_EQ(t.get(4), "b");
}

// After "one" takes 1, the counter is moved to INT32_MAX. That id is handed out, then the counter
// wraps to 1, which is occupied, so the next id is 2.
TEST(StringTable, IdsWrapAtTheEndOfTheRangeInsteadOfOverflowing)
{
    ProbeTable t;
    EXPECT_EQ(t.alloc("one"), 1);
    t.setNextId(INT32_MAX);
    EXPECT_EQ(t.alloc("last"), INT32_MAX);
    EXPECT_EQ(t.alloc("after"), 2);  // 1 is still in use
    EXPECT_EQ(t.get(INT32_MAX), "last");
    EXPECT_EQ(t.get(1), "one");
}

// get, set and copy ignore ids of zero and below. copy returns such an id unchanged and adds no
// entry.
TEST(StringTable, NonPositiveIdsReadEmptyAndMakeNoEntry)
{
    ProbeTable t;
    EXPECT_EQ(t.get(0), "");
    EXPECT_EQ(t.get(-1), "");
    t.set(0, "lost");
    t.set(-3, "lost");
    EXPECT_EQ(t.get(0), "");
    EXPECT_EQ(t.entries(), 0u);
    EXPECT_EQ(t.copy(0), 0);
    EXPECT_EQ(t.copy(-1), -1);
    EXPECT_EQ(t.entries(), 0u);
}

// An unknown positive id read through get is inserted with empty text, so find("") then locates
// it.
TEST(StringTable, GetOfUnknownIdMakesAnEmptyEntry)
{
    ProbeTable t;
    EXPECT_EQ(t.get(7), "");
    EXPECT_EQ(t.entries(), 1u);
    EXPECT_EQ(t.find(""), 7);
}

// One thousand other entries are allocated and removed; the text bound here must still read
// "stable" afterwards.
TEST(StringTable, ReferenceStaysValidWhileOtherEntriesComeAndGo)
{
    StringTable t;
    const str_id_t id = t.alloc("stable");
    const std::string& ref = t.get(id);
    for (int i = 0; i < 1000; ++i)
        t.remove(t.alloc("x" + std::to_string(i)));
    EXPECT_EQ(ref, "stable");
}

// A reader holds its own text: the entry may go the moment the table's lock is released (a string value
// rewritten on another thread). A reference into the table would be read after it was freed (ASan).
TEST(StringTable, TextReadOutlivesItsEntry)
{
    StringTable t;
    const str_id_t id = t.alloc(std::string(100, 'x'));
    const std::string& text = t.get(id);
    t.remove(id);
    t.remove(t.alloc(std::string(100, 'y')));
    EXPECT_EQ(text, std::string(100, 'x'));
}

// Texts of a file of stored ids: a new id is never another text's stored id nor an id records hold, and
// none of those is handed out later, so the file, the records and the new ids can stand side by side.
TEST(StringTable, AdoptedTextsNeverTakeAnotherTextsStoredId)
{
    // Trace: "two" (stored 2) tries 1, which is the stored id of "one", so it takes 2. "one" then
    // gets 3, because the candidate never goes back. "five" skips 4, which is held, and keeps 5.
    ProbeTable t;
    // 4 and 9 are held by records elsewhere (a backing file) that the file does not name.
    const StringTable::remap_t remapped = t.adopt({{2, "two"}, {1, "one"}, {5, "five"}}, {4, 9});
    EXPECT_EQ(remapped.at(2), 2);   // 1 is the stored id of "one"; its own 2 is fine
    EXPECT_EQ(remapped.at(1), 3);   // ids pass by once: 1 was skipped already
    EXPECT_EQ(remapped.at(5), 5);   // 4 is held; 5 is its own
    EXPECT_EQ(t.get(3), "one");
    // Later allocation starts past the highest stored or held id, 9.
    EXPECT_EQ(t.alloc("later"), 10);
}

// copy yields a new id holding the same text. After that, setting or removing either id leaves the
// other alone.
TEST(StringTable, CopyIsIndependent)
{
    StringTable t;
    const str_id_t a = t.alloc("text");
    const str_id_t b = t.copy(a);
    EXPECT_NE(a, b);
    EXPECT_EQ(t.get(b), "text");
    t.set(b, "changed");
    EXPECT_EQ(t.get(a), "text");
    t.remove(a);
    EXPECT_EQ(t.get(b), "changed");
}

TEST(StringTable, SetCreatesAndReplaces)
{
    StringTable t;
    // set returns the table itself, so calls can be chained.
    StringTable& same = t.set(5, "five");
    EXPECT_EQ(&same, &t);
    EXPECT_EQ(t.get(5), "five");
    // Texts are byte strings, so an embedded NUL is stored and compared in full.
    t.set(5, std::string("a\0b", 3));
    EXPECT_EQ(t.get(5), std::string("a\0b", 3));
    t.remove(5);
    t.remove(5);  // unknown ids are ignored
    t.remove(12345);
    EXPECT_EQ(t.find("five"), -1);
}

// Equality is by text and is case-sensitive. Two equal non-positive ids compare equal, but a
// non-positive id never matches an entry, even an empty one.
TEST(StringTable, Equal)
{
    StringTable t;
    const str_id_t empty = t.alloc("");
    const str_id_t a = t.alloc("same");
    const str_id_t b = t.alloc("same");
    const str_id_t c = t.alloc("Same");
    const struct {
        str_id_t x, y;
        bool expected;
    } cases[] = {
        {0, 0, true}, {0, -1, false}, {-1, -1, true}, {0, empty, false}, {empty, 0, false},
        {a, b, true}, {a, c, false}, {a, a, true}, {empty, t.alloc(""), true},
    };
    for (const auto& k : cases)
        EXPECT_EQ(t.equal(k.x, k.y), k.expected) << k.x << " vs " << k.y;
}

// Among duplicate texts, find returns the lowest id; it returns -1 when the text is absent.
TEST(StringTable, FindGivesTheLowestId)
{
    StringTable t;
    t.alloc("x");
    const str_id_t first = t.alloc("dup");
    t.alloc("dup");
    EXPECT_EQ(t.find("dup"), first);
    EXPECT_EQ(t.find("none"), -1);
}

// Calls made by the thread that holds the lock still go through. unlock returns the table, and the
// other thread's set can complete only if the lock was really released; otherwise join would hang.
TEST(StringTable, LockBracketsSeveralOperations)
{
    StringTable t;
    t.lock();
    const str_id_t id = t.alloc("inside");
    EXPECT_EQ(t.get(id), "inside");
    EXPECT_EQ(&t.unlock(), &t);
    // Another thread can use the table once it is unlocked.
    std::thread other([&] { t.set(id, "other"); });
    other.join();
    EXPECT_EQ(t.get(id), "other");
}

// Instance returns the same handle on every call, and each static function acts on that shared
// table.
TEST(StringTableStatic, ForwardToTheProcessTable)
{
    const auto table = StringTable::Instance();
    EXPECT_EQ(StringTable::Instance(), table);
    const str_id_t a = StringTable::Alloc("alpha");
    EXPECT_EQ(table->get(a), "alpha");
    EXPECT_EQ(StringTable::Get(0), "");
    EXPECT_EQ(StringTable::Copy(0), 0);
    const str_id_t b = StringTable::Copy(a);
    EXPECT_NE(a, b);
    EXPECT_TRUE(StringTable::Equal(a, b));
    StringTable::Set(b, "beta");
    EXPECT_FALSE(StringTable::Equal(a, b));
    EXPECT_EQ(StringTable::Get(a), "alpha");
    StringTable::Remove(a);
    StringTable::Remove(b);
    EXPECT_EQ(table->find("alpha"), -1);
}

// CleanUp drops the process table, but a handle taken earlier still reaches its entries. The next
// Instance builds a new table whose ids start again at 1.
TEST(StringTableStatic, CleanUpLetsAHolderKeepTheOldTable)
{
    const auto old = StringTable::Instance();
    const str_id_t id = StringTable::Alloc("old");
    StringTable::CleanUp();
    EXPECT_EQ(old->get(id), "old");
    const auto fresh = StringTable::Instance();
    EXPECT_NE(fresh, old);
    EXPECT_EQ(fresh->find("old"), -1);
    EXPECT_EQ(StringTable::Alloc("new"), 1);
}

// Expected output: id 2 is absent because it was removed, id 7 holds the empty text that get
// created, and entries appear in id order with exactly the members id and value. Quotes,
// backslashes, control characters and non-ASCII bytes must be escaped so that a strict reader
// accepts them.
TEST_F(StringTableFile, SaveIsReadBackByJsoncpp)
{
    StringTable t;
    t.alloc("plain");
    const str_id_t gone = t.alloc("gone");
    t.alloc("quote \" backslash \\ tab \t newline \n");
    t.alloc("\xc2\xb0" "C");
    t.remove(gone);
    t.get(7);
    const std::string p = path("table.json");
    ASSERT_TRUE(t.save(p));

    const Json::Value root = readBack(p);
    ASSERT_TRUE(root.isArray());
    ASSERT_EQ(root.size(), 4u);
    const struct {
        int id;
        const char* value;
    } expected[] = {
        {1, "plain"}, {3, "quote \" backslash \\ tab \t newline \n"}, {4, "\xc2\xb0" "C"}, {7, ""},
    };
    for (Json::ArrayIndex i = 0; i < root.size(); ++i) {
        EXPECT_EQ(root[i]["id"].asInt(), expected[i].id);
        EXPECT_EQ(root[i]["value"].asString(), expected[i].value);
        EXPECT_EQ(root[i].size(), 2u);
    }
    // Styled: one member per line.
    EXPECT_GT(split(slurp(p), '\n').size(), 10u);
}

TEST_F(StringTableFile, SaveReplacesThePreviousContent)
{
    // The old content is longer than the new output, so any leftover bytes would make the strict
    // parse fail unless save truncates the file.
    const std::string p = write("table.json", std::string(4096, ' ') + "garbage");
    StringTable t;
    t.alloc("only");
    ASSERT_TRUE(t.save(p));
    EXPECT_EQ(readBack(p).size(), 1u);
}

TEST_F(StringTableFile, SaveToAMissingDirectoryFails)
{
    StringTable t;
    t.alloc("x");
    // An unopenable path is reported by returning false, not by throwing.
    EXPECT_FALSE(t.save(m_dir + "/no/such/dir/table.json"));
}

// A NUL byte, invalid UTF-8 and control characters must all survive a save and load.
TEST_F(StringTableFile, RoundTripKeepsEveryByte)
{
    StringTable source;
    const std::vector<std::string> texts = {
        "", "plain", std::string("zero\0byte", 9), "\xff\xfe raw bytes", "\xe2\x82\xac", "ctl \x01\x1f\x7f",
    };
    for (const auto& s : texts)
        source.alloc(s);
    const std::string p = path("round.json");
    ASSERT_TRUE(source.save(p));

    StringTable target;
    StringTable::remap_t remapped;
    // Starting at true shows that load clears the flag when nothing is remapped.
    bool hasRemapped = true;
    // The target table is empty, so every stored id is free and the remap is the identity.
    ASSERT_TRUE(target.load(p, remapped, hasRemapped));
    EXPECT_FALSE(hasRemapped);
    ASSERT_EQ(remapped.size(), texts.size());
    for (size_t i = 0; i < texts.size(); ++i) {
        const str_id_t stored = static_cast<str_id_t>(i + 1);
        EXPECT_EQ(remapped.at(stored), stored);
        EXPECT_EQ(target.get(stored), texts[i]) << "entry " << stored;
    }
}

// load accepts a leading comment. Ids 1 to 3 are already taken, so stored ids 1 and 2 become 4 and
// 5 and the flag is set.
TEST_F(StringTableFile, LoadRemapsAfterTheIdsHandedOut)
{
    const std::string p = write("in.json",
                                "// written by hand\n"
                                "[ { \"id\" : 1, \"value\" : \"one\" },\n"
                                "  { \"id\" : 2, \"value\" : \"two\" } ]\n");
    StringTable t;
    t.alloc("a");
    t.alloc("b");
    t.alloc("c");
    StringTable::remap_t remapped;
    bool hasRemapped = false;
    ASSERT_TRUE(t.load(p, remapped, hasRemapped));
    EXPECT_TRUE(hasRemapped);
    EXPECT_EQ(remapped, (StringTable::remap_t{{1, 4}, {2, 5}}));
    EXPECT_EQ(t.get(4), "one");
    EXPECT_EQ(t.get(5), "two");
    EXPECT_EQ(t.get(1), "a");
}

// Each bad input must throw a runtime_error whose message starts with the prefix and the path. The
// table must be left untouched: no remap entries, flag false, one entry, and a counter that has
// not advanced.
TEST_F(StringTableFile, LoadFailuresThrowAndChangeNothing)
{
    const std::string prefix = "format error while parsing JSON file '";
    const std::vector<std::string> bad = {
        write("notjson.json", "this is not json"),
        write("truncated.json", "[ { \"id\": 1, \"value\": \"x\" }"),
        write("empty.json", ""),
        write("object.json", "{ \"id\": 1, \"value\": \"x\" }"),
        write("noid.json", "[ { \"id\": 1, \"value\": \"x\" }, { \"value\": \"y\" } ]"),
        write("badid.json", "[ { \"id\": \"1\", \"value\": \"x\" } ]"),
        write("bigid.json", "[ { \"id\": 4294967296, \"value\": \"x\" } ]"),
        write("badvalue.json", "[ { \"id\": 1, \"value\": 5 } ]"),
        write("element.json", "[ 1, 2 ]"),
        // Deeper than the JSON reader's stack limit: the reader throws its own exception.
        write("deep.json", std::string(5000, '[') + std::string(5000, ']')),
        m_dir + "/missing.json",
        m_dir,
    };
    for (const auto& p : bad) {
        ProbeTable t;
        t.alloc("existing");
        StringTable::remap_t remapped;
        bool hasRemapped = true;
        try {
            t.load(p, remapped, hasRemapped);
            // Reached only if load returns instead of throwing.
            ADD_FAILURE() << p << " loaded";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()).rfind(prefix + p + "': ", 0), 0u) << e.what();
        }
        EXPECT_FALSE(hasRemapped) << p;
        EXPECT_TRUE(remapped.empty()) << p;
        EXPECT_EQ(t.entries(), 1u) << p;
        // A failed load must not have advanced the counter, so the next id is still 2.
        EXPECT_EQ(t.alloc("next"), 2) << p;
    }
}

// Threads that share the process table the way the GUI, observers, remotes and
// server threads share string values. Without a lock around every map access
// this corrupts the map (ASan) or races (TSan).
TEST(StringTableThreads, ConcurrentUseKeepsEveryTextAndId)
{
    StringTable::CleanUp();  // the threads below race to create the table
    constexpr int kThreads = 8;
    constexpr int kRounds = 2000;
    // Threads spin on this flag so that they all start together and their table calls overlap as
    // much as possible.
    std::atomic<bool> go{false};
    std::vector<std::vector<str_id_t>> kept(kThreads);
    std::vector<int> failures(kThreads, 0);
    std::vector<std::thread> threads;

    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            while (!go.load())
                std::this_thread::yield();
            const std::string mine = "thread " + std::to_string(t);
            const str_id_t own = StringTable::Alloc(mine);
            for (int i = 0; i < kRounds; ++i) {
                const std::string text = mine + " round " + std::to_string(i);
                const str_id_t a = StringTable::Alloc(text);
                const str_id_t b = StringTable::Copy(a);
                // The copy must equal its source and read back its text. After set, the two must
                // differ while the source keeps its text.
                if (!StringTable::Equal(a, b) || StringTable::Get(b) != text)
                    ++failures[t];
                StringTable::Set(b, text + " changed");
                if (StringTable::Equal(a, b) || StringTable::Get(a) != text)
                    ++failures[t];
                // Reading another thread's entry goes through the table's lock.
                const str_id_t theirs = StringTable::Copy(own);
                if (StringTable::Get(theirs) != mine)
                    ++failures[t];
                StringTable::Remove(theirs);
                StringTable::Remove(a);
                // Every third round keeps b, so kept[t][k] comes from round 3k. That gives 667
                // kept entries from 2000 rounds, with own appended last.
                if (i % 3 == 0)
                    kept[t].push_back(b);
                else
                    StringTable::Remove(b);
                // Temporary copies of mine always get higher ids than own, and they are removed
                // anyway, so find must keep returning own.
                if (i % 500 == 0 && StringTable::Instance()->find(mine) != own)
                    ++failures[t];
            }
            kept[t].push_back(own);
        });
    }
    go = true;
    for (auto& th : threads)
        th.join();

    std::set<str_id_t> ids;
    size_t total = 0;
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(failures[t], 0) << "thread " << t;
        total += kept[t].size();
        ids.insert(kept[t].begin(), kept[t].end());
    }
    // The set drops duplicates, so a smaller size means two threads were given the same id.
    EXPECT_EQ(ids.size(), total) << "an id was handed out twice";
    for (int t = 0; t < kThreads; ++t) {
        const std::string mine = "thread " + std::to_string(t);
        EXPECT_EQ(StringTable::Get(kept[t].back()), mine);
        // The bound k + 1 leaves out the last element, which is the thread's own entry checked
        // above.
        for (size_t k = 0; k + 1 < kept[t].size(); ++k)
            EXPECT_EQ(StringTable::Get(kept[t][k]), mine + " round " + std::to_string(3 * k) + " changed");
    }
}

} // namespace
