/*
 * Exercises the password hashing helpers, User, and UserManager with its auth callback and its
 * semicolon-separated users file. Expected hashes are fixed values: a stored hash is a
 * two-character salt followed by the 40 lowercase hex digits of the SHA-1 of salt plus password,
 * 42 characters in all. The UserManager fixture records every auth callback together with whom the
 * manager reports as logged in at that moment, and captures stderr so messages can be compared
 * word for word. File tests work in a fresh temporary directory: they write, load or save, then
 * compare users, messages and the rewritten text. The salt test starts this same binary again as a
 * child process.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "config_files.h"
#include "global_locale.h"
#include "users.h"
#include "utils.h"

using KRV::AuthOp;
using KRV::User;
using KRV::UserManager;

namespace {

// 62 characters (10 digits, 26 upper, 26 lower), so a two-character salt has 62 × 62 = 3844
// possible values; every salt character and every random_string character must be one of these.
const std::string ALPHABET = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

// When re-executed with KRV_PRINT_SALT set, the binary prints one fresh random string and exits before the tests:
// the salt test compares two such processes.
const bool g_salt_child = []() {
    // The initialiser runs during static initialisation, before main, so the child prints its
    // string and exits before gtest registers or runs any test.
    if (std::getenv("KRV_PRINT_SALT") != nullptr) {
        std::printf("%s\n", random_string(16).c_str());
        // std::_Exit skips stdio flushing and static destructors, so without this flush the parent
        // could read nothing; the parent expects 16 characters plus the newline, 17 bytes.
        std::fflush(stdout);
        std::_Exit(0);
    }
    return false;
}();

// An empty string also passes, since find_first_not_of then finds nothing.
bool is_lower_hex(const std::string& s)
{
    return s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// Owns a directory made by mkdtemp under /tmp for one test and deletes it, with whatever the test
// left inside, when it goes out of scope.
class TempDir {
public:
    TempDir()
    {
        // mkdtemp rewrites the six X's in place, so the template must be a writable array, not a
        // string literal.
        char tmpl[] = "/tmp/krv_users_XXXXXX";
        m_path = ::mkdtemp(tmpl);
    }
    ~TempDir() { std::system(("rm -rf '" + m_path + "'").c_str()); }
    std::string file(const std::string& name) const { return m_path + "/" + name; }
    // Lists the names inside the directory without "." and "..", in readdir order; the save test
    // uses it to see that only the target file remains.
    std::vector<std::string> entries() const
    {
        std::vector<std::string> out;
        DIR* d = ::opendir(m_path.c_str());
        while (dirent* e = ::readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != "..")
                out.push_back(n);
        }
        ::closedir(d);
        return out;
    }

private:
    std::string m_path;
};

// The temporary ofstream is destroyed at the end of the statement, which flushes and closes it, so
// the file is complete before the next line reads it; earlier content is replaced.
void write_file(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

} // namespace

// ---- hashing (expected values from python3 hashlib)

TEST(Sha1, MatchesReferenceDigests)
{
    struct Case {
        std::string data;
        const char* hex;
    };
    // The 1000-byte input is 15 full 64-byte blocks plus 40 bytes, so the digest state must carry
    // across blocks; the empty input checks padding alone.
    const Case cases[] = {
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"The quick brown fox jumps over the lazy dog", "2fd4e1c67a2d28fced849ee1bb76e7391b93eb12"},
        {std::string(1000, 'a'), "291e9a6c66994949b57ba5e650361e98fc36b1ba"},  // several blocks
    };
    for (const Case& c : cases)
        EXPECT_EQ(sha1(c.data), c.hex) << "length " << c.data.size();
}

TEST(HashPassword, GivenSaltGivesSaltAndDigestOfSaltPlusPassword)
{
    struct Case {
        const char* salt;
        std::string password;
        const char* hash;
    };
    // Each expected hash is the given salt followed by 40 hex digits, 2 + 40 = 42 characters; the
    // cases cover an empty password, UTF-8 bytes, and a semicolon with a blank, which must hash
    // like any other bytes.
    const Case cases[] = {
        {"ab", "secret", "ab29839df6f66007c3668d451c0803d7a1e8fa1930"},
        {"Zz", "", "Zz3392ae188592bba7cfd1a6588f1b12b51619f03f"},
        {"09", "p\xc3\xa4ssw\xc3\xb6rd", "0959fcf9f73439e5ad2d53c5387764f7e9daf4f273"},
        {"xY", "a;b c", "xY013fc22337935b6ef913f1201fa191a4377be5ef"},
    };
    for (const Case& c : cases) {
        // Passing the salt makes the result deterministic; the one-argument form draws a fresh
        // salt, as the next test shows.
        const std::string h = hash_password(c.password, std::string(c.salt));
        EXPECT_EQ(h, c.hash);
        EXPECT_EQ(h.size(), 42u);
        // verify_password gets only the stored hash and the password, so it must take the salt
        // from the first two characters of the stored value.
        EXPECT_TRUE(verify_password(h, c.password));
        EXPECT_FALSE(verify_password(h, c.password + "x"));
        EXPECT_FALSE(verify_password(h, "wrong"));
    }
}

// A stored value of at most two characters holds no digest after the salt, so no password matches,
// not even an empty one against an empty stored value.
TEST(VerifyPassword, StoredHashOfTwoCharactersOrFewerNeverVerifies)
{
    for (const char* stored : {"", "a", "ab"})
        for (const char* pw : {"", "a", "ab", "secret"})
            EXPECT_FALSE(verify_password(stored, pw)) << "'" << stored << "' vs '" << pw << "'";
}

TEST(HashPassword, FreshSaltsAreFromTheAlphabetAndVary)
{
    std::set<std::string> salts;
    // Each fresh hash must have the 2 + 40 layout, salt characters from ALPHABET, lowercase hex
    // after them, and must verify with its own password.
    for (int i = 0; i < 300; i++) {
        const std::string h = hash_password("pw");
        ASSERT_EQ(h.size(), 42u);
        ASSERT_NE(ALPHABET.find(h[0]), std::string::npos) << h;
        ASSERT_NE(ALPHABET.find(h[1]), std::string::npos) << h;
        ASSERT_TRUE(is_lower_hex(h.substr(2))) << h;
        ASSERT_TRUE(verify_password(h, "pw"));
        salts.insert(h.substr(0, 2));
    }
    // 300 draws from 3844 salts: a working generator gives well over 250 distinct ones.
    EXPECT_GT(salts.size(), 250u);

    // random_string draws from the same alphabet; length 0 yields an empty string.
    const std::string r = random_string(64);
    EXPECT_EQ(r.size(), 64u);
    EXPECT_EQ(r.find_first_not_of(ALPHABET), std::string::npos);
    EXPECT_EQ(random_string(0), "");
}

TEST(HashPassword, SaltSequenceDiffersBetweenProcesses)
{
    // An unseeded generator would give every process the same salts.
    char exe[4096];
    // readlink does not write a terminating NUL and may fill the buffer, so one byte is held back
    // for the terminator set below.
    ssize_t n = ::readlink("/proc/self/exe", exe, sizeof(exe) - 1);
    ASSERT_GT(n, 0);
    exe[n] = '\0';
    // Runs this binary with KRV_PRINT_SALT set; the child prints one 16-character string from its
    // static initialiser and exits, so its whole output is that line.
    auto run = [&]() {
        std::string out;
        FILE* p = ::popen(("KRV_PRINT_SALT=1 '" + std::string(exe) + "'").c_str(), "r");
        char buf[128];
        while (p && std::fgets(buf, sizeof(buf), p))
            out += buf;
        if (p)
            ::pclose(p);
        return out;
    };
    // Two children started one after the other; with 62^16 possible strings, equal output means
    // both started from the same seed.
    const std::string a = run(), b = run();
    ASSERT_EQ(a.size(), 17u) << a;
    ASSERT_EQ(b.size(), 17u) << b;
    EXPECT_EQ(a.substr(0, 16).find_first_not_of(ALPHABET), std::string::npos);
    EXPECT_NE(a, b);
}

// ---- User

TEST(User, PasswordsHashesAndEquality)
{
    // A User built from name and level alone has an empty hash, which verify_password rejects, so
    // it cannot log in, not even with an empty password.
    User plain("op", 1);
    EXPECT_EQ(plain.passwordHash(), "");
    EXPECT_FALSE(plain.checkPassword(""));

    User a("alice", "secret", 3), b("bob", "secret", 3);
    EXPECT_TRUE(a.checkPassword("secret"));
    EXPECT_TRUE(b.checkPassword("secret"));
    EXPECT_FALSE(a.checkPassword("Secret"));

    // setPassword replaces the stored hash, so the old password stops matching at once.
    const std::string before = a.passwordHash();
    a.setPassword("other");
    EXPECT_TRUE(a.checkPassword("other"));
    EXPECT_FALSE(a.checkPassword("secret"));
    EXPECT_NE(a.passwordHash(), before);

    User c("alice", 3);
    // The one-argument passwordHash sets a stored hash as is and returns the User, which lets the
    // comparisons below build and set in one expression.
    c.passwordHash("ab29839df6f66007c3668d451c0803d7a1e8fa1930");
    EXPECT_TRUE(c.checkPassword("secret"));
    // Equality compares name, level and hash; each comparison below changes exactly one of the
    // three.
    User d = c;
    EXPECT_TRUE(d == c);
    EXPECT_FALSE(User("alice", 4).passwordHash(c.passwordHash()) == c);  // level differs
    EXPECT_FALSE(User("alicE", 3).passwordHash(c.passwordHash()) == c);  // name differs
    EXPECT_FALSE(User("alice", 3) == c);                                  // hash differs
}

TEST(User, StreamOutputs)
{
    std::ostringstream os;
    // Values outside the three known enumerators print UNKNOWN; 7 is just one such value.
    os << User("bob", 7) << "|" << AuthOp(AuthOp::Login) << "|" << AuthOp(AuthOp::Logout) << "|"
       << AuthOp(AuthOp::Check) << "|" << AuthOp(static_cast<AuthOp::Type>(7));
    EXPECT_EQ(os.str(), "<User 'bob' level:7>|Login|Logout|Check|UNKNOWN");
    // AuthOp converts back to its Type implicitly, so it can be stored and compared as the enum.
    AuthOp op(AuthOp::Logout);
    AuthOp::Type t = op;
    EXPECT_EQ(t, AuthOp::Logout);
}

// ---- UserManager

struct AuthCall {
    std::string user;      // "-" for an empty optional
    AuthOp::Type op;
    bool success;
    std::string loggedIn;  // who the manager reports as logged in during the call
    bool operator==(const AuthCall& o) const
    {
        return user == o.user && op == o.op && success == o.success && loggedIn == o.loggedIn;
    }
};

// Lets gtest print mismatching entries readably when the sequences differ.
std::ostream& operator<<(std::ostream& os, const AuthCall& c)
{
    return os << "{" << c.user << "," << AuthOp(c.op) << "," << c.success << "," << c.loggedIn << "}";
}

class UserManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Records the user the callback got and the user m reports as logged in during the call,
        // which shows whether the callback runs before or after the login state changes; the
        // address check ensures the manager passes itself, not a copy.
        um.setAuthCallback([this](const UserManager& m, const std::optional<User>& u, AuthOp op, bool ok) {
            EXPECT_EQ(&m, &um);
            calls.push_back({u ? u->username() : "-", op, ok, m.loggedIn() ? m.loggedIn()->username() : "-"});
        });
        ::testing::internal::CaptureStderr();
        um.addUser(User("alice", "secret", 3));
        um.addUser(User("bob", "hunter2", 1));
        ::testing::internal::GetCapturedStderr();
    }

    // Runs one login, checks its result against expected, and returns exactly what it wrote to
    // stderr, so callers can compare the message.
    std::string login(const std::string& name, const std::string& pw, bool expected)
    {
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(um.login(name, pw), expected) << name;
        return ::testing::internal::GetCapturedStderr();
    }

    UserManager um;
    std::vector<AuthCall> calls;
};

TEST_F(UserManagerTest, LoginLogoutCallbackSequence)
{
    // An unknown name fails, and its callback gets no user at all.
    EXPECT_EQ(login("nobody", "x", false), "USER MANAGER: login failed for 'nobody'\n");
    EXPECT_EQ(login("alice", "secret", true),
              "USER MANAGER: login SUCCESSFUL for 'alice' - <User 'alice' level:3>\n");
    // A wrong password keeps alice logged in and reports the user that was found.
    EXPECT_EQ(login("bob", "wrong", false), "USER MANAGER: login failed for 'bob'\n");
    EXPECT_EQ(um.loggedIn()->username(), "alice");
    um.logout();
    EXPECT_FALSE(um.loggedIn());
    um.logout();

    // Login callbacks see the state after the attempt: alice already counts as logged in during
    // her own successful login, and a failed attempt leaves the earlier login in place.
    const std::vector<AuthCall> expected = {
        {"-", AuthOp::Login, false, "-"},
        {"alice", AuthOp::Login, true, "alice"},
        {"bob", AuthOp::Login, false, "alice"},
        {"alice", AuthOp::Logout, true, "alice"},  // the callback still sees who is leaving
        {"-", AuthOp::Logout, true, "-"},          // and runs when nobody is logged in
    };
    EXPECT_EQ(calls, expected);
}

TEST_F(UserManagerTest, StreamOutputNamesTheLoggedInUser)
{
    login("bob", "hunter2", true);
    std::ostringstream os;
    os << um;
    // The user count covers everyone; the logged-in part appears only while somebody is logged in.
    EXPECT_EQ(os.str(), "<UserManager (2 users, logged-in:bob)>");
    um.logout();
    os.str("");
    os << um;
    EXPECT_EQ(os.str(), "<UserManager (2 users)>");
}

TEST_F(UserManagerTest, AddFindDelete)
{
    ::testing::internal::CaptureStderr();
    // A duplicate name is refused whatever its level or hash, and the stored user keeps level 3.
    EXPECT_FALSE(um.addUser(User("alice", 5)));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "USER MANAGER: user 'alice' already present! Not adding.\n");
    EXPECT_EQ(um.nUsers(), 2u);
    EXPECT_EQ(um.findUser("alice")->accessLevel(), 3);
    // findUser gives an empty result for an unknown name.
    EXPECT_FALSE(um.findUser("carol"));

    EXPECT_FALSE(um.delUser("carol"));
    EXPECT_FALSE(um.delUser(User("bob", 1)));  // same name, other hash: not that user
    // Passing the stored user itself matches in name, level and hash, so this deletion succeeds.
    EXPECT_TRUE(um.delUser(*um.findUser("bob")));
    EXPECT_FALSE(um.findUser("bob"));
    // Adding, refusing and deleting users that are not logged in fire no auth callback.
    EXPECT_TRUE(calls.empty());
}

TEST_F(UserManagerTest, DeletingTheLoggedInUserLogsOutFirst)
{
    login("alice", "secret", true);
    calls.clear();
    // Deleting the logged-in user logs it out first, so exactly one Logout callback fires and it
    // still sees alice as logged in.
    EXPECT_TRUE(um.delUser("alice"));
    EXPECT_FALSE(um.loggedIn());
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], (AuthCall{"alice", AuthOp::Logout, true, "alice"}));

    // Deleting somebody else leaves the login alone.
    login("bob", "hunter2", true);
    um.addUser(User("carol", 0));
    calls.clear();
    EXPECT_TRUE(um.delUser("carol"));
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(um.loggedIn()->username(), "bob");
}

TEST_F(UserManagerTest, ClearLogsOutAndRemovesEveryone)
{
    login("bob", "hunter2", true);
    calls.clear();
    // clear logs the current user out through one Logout callback before it empties the list.
    um.clear();
    EXPECT_EQ(um.nUsers(), 0u);
    EXPECT_FALSE(um.loggedIn());
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], (AuthCall{"bob", AuthOp::Logout, true, "bob"}));
}

TEST(UserManager, RefusesNamesAndHashesThatWouldBreakTheFile)
{
    UserManager um;
    // Each name contains ';', LF or CR, any of which would break a name;hash;level line on save,
    // so addUser refuses it with a message that starts with the user prefix.
    for (const char* name : {"eve;x", "eve\nroot", "eve\r", ";"}) {
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(um.addUser(User(name, "pw", 1))) << name;
        EXPECT_NE(::testing::internal::GetCapturedStderr().find("USER MANAGER: user '"), std::string::npos);
    }
    // The same characters in the hash are refused too; the second one would otherwise put a forged
    // extra line into the file.
    for (const char* hash : {"ab;c", "ab\nroot;h;99", "ab\r"}) {
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(um.addUser(User("eve", 1).passwordHash(hash))) << hash;
        ::testing::internal::GetCapturedStderr();
    }
    // Every refusal left the list empty, while a name with blanks is accepted.
    EXPECT_EQ(um.nUsers(), 0u);
    EXPECT_TRUE(um.addUser(User("eve with blanks", "pw", 1)));
}

// A control character in a name would end, forge or garble the audit line that names the user.
TEST(UserManager, RefusesControlCharactersInNames)
{
    UserManager um;
    const struct {
        std::string name;
        const char* shown;
    } refused[] = {
        {"eve\tx", "eve\\tx"},
        {"eve\x1b[2J", "eve\\x1b[2J"},
        {"eve\x7f", "eve\\x7f"},
        {"eve\xc2\x9b" "31m", "eve\\u009b31m"},
        {std::string("eve\0root", 8), "eve\\x00root"},
    };
    for (const auto& r : refused) {
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(um.addUser(User(r.name, "pw", 1))) << r.shown;
        EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                  std::string("USER MANAGER: user '") + r.shown + "' has a control character in its name! Not adding.\n");
    }
    EXPECT_EQ(um.nUsers(), 0u);
    EXPECT_TRUE(um.addUser(User("Zo\xc3\xab value:12", "pw", 1)));   // printable UTF-8 and blanks stay allowed
}

// ---- users file

TEST(UsersFile, SaveWritesOneLinePerUserAndAnEmptyLineWithMode0600)
{
    TempDir dir;
    const std::string path = dir.file("users.txt");
    // Old content with mode 0644 shows that save replaces both the text and the permissions of an
    // existing file.
    write_file(path, "old content\n");
    ::chmod(path.c_str(), 0644);

    UserManager um;
    um.addUser(User("alice", 3).passwordHash("ab29839df6f66007c3668d451c0803d7a1e8fa1930"));
    // A user without a password is written with an empty hash field, and a negative level as
    // written.
    um.addUser(User("bob", -2));
    um.save(path);

    // One name;hash;level line per user in list order, then a single empty line ending the file.
    EXPECT_EQ(slurp(path), "alice;ab29839df6f66007c3668d451c0803d7a1e8fa1930;3\nbob;;-2\n\n");
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // Only permission bits are compared: read and write for the owner alone.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"users.txt"});  // no temporary left behind
}

// A GUI application runs in the operator's locale; the file's numbers stay plain digits, which load reads.
TEST(UsersFile, AccessLevelsAreWrittenAsPlainDigitsInAnyLocale)
{
    krvtest::GlobalLocale german;
    // The test is skipped, with unavailable() as the reason, when active() is false.
    if (!german.active())
        GTEST_SKIP() << german.unavailable();
    TempDir dir;
    const std::string path = dir.file("users");
    UserManager a;
    a.addUser(User("alice", 1000));
    a.addUser(User("bob", -12345));
    a.save(path);
    // No grouping marks or other locale forms appear around 1000 or -12345.
    EXPECT_EQ(slurp(path), "alice;;1000\nbob;;-12345\n\n");
    UserManager b;
    b.load(path);
    EXPECT_EQ(b.users(), a.users());
}

TEST(UsersFile, RoundTripKeepsUsersAndPasswords)
{
    TempDir dir;
    const std::string path = dir.file("users");
    UserManager a;
    a.addUser(User("alice", "secret", 3));
    a.addUser(User("bob", "hunter2", 1));
    a.addUser(User("nopw", 0));
    a.save(path);

    UserManager b;
    b.load(path);
    // The loaded list must equal the saved one in names, levels and hashes.
    ASSERT_EQ(b.users(), a.users());
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(b.login("alice", "secret"));
    EXPECT_TRUE(b.login("bob", "hunter2"));
    // nopw was saved with an empty hash, so even the empty password fails after the reload.
    EXPECT_FALSE(b.login("nopw", ""));
    ::testing::internal::GetCapturedStderr();
}

TEST(UsersFile, LoadSkipsCommentsBlankAndMalformedLines)
{
    TempDir dir;
    const std::string path = dir.file("users");
    const std::string h = "ab29839df6f66007c3668d451c0803d7a1e8fa1930";
    // Lines count from 1 for the messages: 1 comment, 2 empty, 3 only blanks, 4 alice, 5 short, 6
    // lonely, 7 ";;", 8 bob, 9 carol, 10 dave, 11 erin, 12 fred, 13 gina, 14 "bob ", 15 second
    // alice, 16 indented comment. A whole line is trimmed before splitting, but single fields are
    // not, except that the level tolerates blanks.
    write_file(path,
               "# operators\n"
               "\n"
               "   \t \n"
               "  alice;" + h + ";3  \r\n"    // trimmed line, CRLF
               "short;line\n"                  // two fields
               "lonely\n"                      // one field
               ";;\n"                          // three empty fields: no name
               "bob;;  7\n"                    // blanks around the level
               "carol;x;5abc\n"                // trailing text: no number
               "dave;x;level\n"                // no number
               "erin;x;99999999999999999999\n" // beyond int
               "fred;x;-99999999999999999999\n"
               "gina;x;1;extra;fields\n"
               "bob ;x;2\n"                    // fields are not trimmed: another name
               "alice;other;9\n"               // duplicate: the first line wins
               "  # indented comment\n");

    UserManager um;
    ::testing::internal::CaptureStderr();
    um.load(path);
    const std::string err = ::testing::internal::GetCapturedStderr();
    const std::string at = "users file '" + path + "' line ";
    // Comments, empty lines and whitespace-only lines pass silently; a wrong field count is a
    // warning, a bad name or level an error, and the duplicate alice goes through addUser's own
    // message, which carries no line number.
    EXPECT_EQ(err, "USER MANAGER: WARNING: " + at + "5 has 2 field(s), not name;hash;level: line skipped\n"
                   "USER MANAGER: WARNING: " + at + "6 has 1 field(s), not name;hash;level: line skipped\n"
                   "USER MANAGER: ERROR: " + at + "7 has an empty user name: line skipped\n"
                   "USER MANAGER: ERROR: " + at + "9: access level '5abc' is not a whole number: user 'carol' not added\n"
                   "USER MANAGER: ERROR: " + at + "10: access level 'level' is not a whole number: user 'dave' not added\n"
                   "USER MANAGER: ERROR: " + at + "11: access level '99999999999999999999' is beyond the int range: "
                   "user 'erin' not added\n"
                   "USER MANAGER: ERROR: " + at + "12: access level '-99999999999999999999' is beyond the int range: "
                   "user 'fred' not added\n"
                   "USER MANAGER: WARNING: " + at + "13 has 2 field(s) after the level: ignored\n"
                   "USER MANAGER: user 'alice' already present! Not adding.\n");

    struct Expected {
        const char* name;
        const char* hash;
        int level;
    };
    // Users keep file order; gina is kept with her extra fields dropped, and "bob " with its
    // trailing blank counts as a name apart from bob.
    const Expected expected[] = {
        {"alice", "ab29839df6f66007c3668d451c0803d7a1e8fa1930", 3},
        {"bob", "", 7},
        {"gina", "x", 1},
        {"bob ", "x", 2},
    };
    ASSERT_EQ(um.nUsers(), sizeof(expected) / sizeof(expected[0]));
    for (size_t i = 0; i < um.nUsers(); i++) {
        EXPECT_EQ(um.users()[i].username(), expected[i].name);
        EXPECT_EQ(um.users()[i].passwordHash(), expected[i].hash);
        EXPECT_EQ(um.users()[i].accessLevel(), expected[i].level);
    }

    ::testing::internal::CaptureStderr();
    um.load(path);  // reloading replaces, it does not append
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(um.nUsers(), sizeof(expected) / sizeof(expected[0]));
    // The hash from the first alice line survives; the later alice;other;9 line did not overwrite
    // it.
    EXPECT_TRUE(um.findUser("alice")->checkPassword("secret"));
    // Nothing is written back: the file keeps every line for its owner to mend.
    EXPECT_NE(krvtest::read_file(path).find("erin;x;99999999999999999999\n"), std::string::npos);
}

// Lines that gave no user stay in the file through a change and a save, word for word, after the users;
// the next load reports them again and gives the same users.
TEST(UsersFile, RefusedLinesAreWrittenBackBySave)
{
    TempDir dir;
    const std::string path = dir.file("users");
    // Refused lines are written back exactly as they stood, leading blanks and the CR included,
    // although load trimmed them for parsing.
    const std::string refused[] = {
        "erin;x;99999999999999999999", "  dave;x;level \r", ";;", "short;line", "alice;other;9", "eve\x1b[2J;x;9",
    };
    // The good users alice, bob and carl are mixed with the refused lines and a comment; the
    // comment is not among what save writes back.
    write_file(path, "alice;a;1\n" + refused[0] + "\n" + refused[1] + "\nbob;b;2\n" + refused[2] + "\n# note\n" +
                         refused[3] + "\n" + refused[4] + "\ncarl;c;3\n" + refused[5] + "\n");
    UserManager um;
    ::testing::internal::CaptureStderr();
    um.load(path);
    const std::string firstErrors = ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(um.nUsers(), 3u);

    EXPECT_TRUE(um.delUser("bob"));
    EXPECT_TRUE(um.addUser(User("fay", 4).passwordHash("f")));
    um.save(path);
    // Users come first in list order, with fay after carl, then the refused lines in file order,
    // then the closing empty line.
    std::string expected = "alice;a;1\ncarl;c;3\nfay;f;4\n";
    for (const std::string& line : refused)
        expected += line + "\n";
    EXPECT_EQ(slurp(path), expected + "\n");

    UserManager again;
    ::testing::internal::CaptureStderr();
    again.load(path);
    const std::string errors = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(again.users(), um.users());
    // Every refused line must be reported on the first load and again after it went through a
    // save.
    for (const char* what : {"99999999999999999999", "'level'", "empty user name", "2 field(s)", "'alice' already",
                             "control character"}) {
        EXPECT_NE(firstErrors.find(what), std::string::npos) << what;
        EXPECT_NE(errors.find(what), std::string::npos) << what;
    }
    again.save(path);
    EXPECT_EQ(slurp(path), expected + "\n") << "a second save keeps them once";

    // clear() forgets the file loaded, its refused lines too.
    again.clear();
    again.save(path);
    // An empty manager saves only the closing empty line.
    EXPECT_EQ(slurp(path), "\n");
}

// One line between two good ones: a level that is no int, an empty name or missing fields never become a
// user; the message names the file and the line; the good lines around it load.
TEST(UsersFile, EveryBadLineIsReportedWithItsLine)
{
    struct Case {
        const char* line;
        const char* message;  // after "USER MANAGER: ", with {} for "users file '<path>' line 2"
        bool added;
        int level;
    };
    // Levels follow the 32-bit int range: 2147483647 and -2147483648 load, one beyond either end
    // is refused instead of clamped. Blanks around the level and a plus sign are accepted; an
    // empty or fractional level is not. Extra fields after the level only warn, and the user is
    // still added.
    const Case cases[] = {
        {"erin;x;99999999999999999999",
         "ERROR: {}: access level '99999999999999999999' is beyond the int range: user 'erin' not added", false, 0},
        {"erin;x;2147483648", "ERROR: {}: access level '2147483648' is beyond the int range: user 'erin' not added",
         false, 0},
        {"erin;x;-2147483649", "ERROR: {}: access level '-2147483649' is beyond the int range: user 'erin' not added",
         false, 0},
        {"erin;x;admin", "ERROR: {}: access level 'admin' is not a whole number: user 'erin' not added", false, 0},
        {"erin;x;3.5", "ERROR: {}: access level '3.5' is not a whole number: user 'erin' not added", false, 0},
        {"erin;x;", "ERROR: {}: access level '' is not a whole number: user 'erin' not added", false, 0},
        {";;", "ERROR: {} has an empty user name: line skipped", false, 0},
        {";x;3", "ERROR: {} has an empty user name: line skipped", false, 0},
        {"erin;x", "WARNING: {} has 2 field(s), not name;hash;level: line skipped", false, 0},
        {"erin", "WARNING: {} has 1 field(s), not name;hash;level: line skipped", false, 0},
        {"erin;x;4;", "WARNING: {} has 1 field(s) after the level: ignored", true, 4},
        {"erin;x;4;admin;9", "WARNING: {} has 2 field(s) after the level: ignored", true, 4},
        {"erin;x;2147483647", "", true, INT_MAX},
        {"erin;x;-2147483648", "", true, INT_MIN},
        {"erin;x;\t-12 ", "", true, -12},
        {"erin;x;+5", "", true, 5},
    };
    TempDir dir;
    const std::string path = dir.file("users");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // alice before and bob after the tested line show that a bad line skips only itself.
        write_file(path, std::string("alice;a;1\n") + c.line + "\nbob;b;2\n");
        UserManager um;
        ::testing::internal::CaptureStderr();
        um.load(path);
        const std::string err = ::testing::internal::GetCapturedStderr();
        std::string expected = c.message;
        // An empty message means the line must load without any output.
        if (!expected.empty()) {
            expected.replace(expected.find("{}"), 2, "users file '" + path + "' line 2");
            expected = "USER MANAGER: " + expected + "\n";
        }
        EXPECT_EQ(err, expected);
        ASSERT_EQ(um.nUsers(), c.added ? 3u : 2u);
        EXPECT_EQ(um.users().front().username(), "alice");
        EXPECT_EQ(um.users().back().username(), "bob");
        if (c.added) {
            EXPECT_EQ(um.users()[1].username(), "erin");
            EXPECT_EQ(um.users()[1].accessLevel(), c.level);
        }
    }
}

TEST(UsersFile, UserWithAnEmptyNameIsNotAdded)
{
    UserManager um;
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(um.addUser(User("", "secret", 9)));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "USER MANAGER: user with an empty name! Not adding.\n");
    EXPECT_EQ(um.nUsers(), 0u);
}

TEST(UsersFile, LoadLogsOutAndMissingFileGivesEmptyList)
{
    UserManager um;
    std::vector<AuthOp::Type> ops;
    // Records only the operations, to see which callbacks the load causes.
    um.setAuthCallback([&](const UserManager&, const std::optional<User>&, AuthOp op, bool) { ops.push_back(op); });
    um.addUser(User("alice", "secret", 3));
    ::testing::internal::CaptureStderr();
    um.login("alice", "secret");
    ::testing::internal::GetCapturedStderr();

    // load begins with a logout, firing a Logout callback; a file that cannot be opened then
    // leaves an empty list.
    um.load("/nonexistent/dir/users");
    EXPECT_EQ(um.nUsers(), 0u);
    EXPECT_FALSE(um.loggedIn());
    EXPECT_EQ(ops, (std::vector<AuthOp::Type>{AuthOp::Login, AuthOp::Logout}));
}

TEST(UsersFile, FailedSaveIsReported)
{
    UserManager um;
    um.addUser(User("alice", 1));
    ::testing::internal::CaptureStderr();
    um.save("/nonexistent/dir/users");
    const std::string err = ::testing::internal::GetCapturedStderr();
    // rfind with position 0 is a prefix test; the rest of the message is the system's reason and
    // is not compared.
    EXPECT_EQ(err.rfind("USER MANAGER: cannot save users to '/nonexistent/dir/users': ", 0), 0u) << err;
}

TEST(UsersFile, LinesWithControlCharactersInTheNameAreSkipped)
{
    TempDir dir;
    const std::string path = dir.file("users");
    // A title escape splits into more fields: its level is no number. A name with a control character and
    // a good level is refused by addUser.
    write_file(path, "alice;x;1\nmal\x1b]0;title\x07;x;9\nbob;y;2\neve\x1b[2J;x;9\n");
    UserManager um;
    ::testing::internal::CaptureStderr();
    um.load(path);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(um.nUsers(), 2u);
    // load splits on ';' before looking at the name, so the title escape yields the name
    // "mal\x1b]0" and the level field "x".
    EXPECT_FALSE(um.findUser("mal\x1b]0"));
    EXPECT_FALSE(um.findUser("eve\x1b[2J"));
    // Messages show the ESC as \x1b, the same escaping addUser uses.
    EXPECT_NE(err.find("line 2: access level 'x' is not a whole number: user 'mal\\x1b]0' not added"), std::string::npos)
        << err;
    EXPECT_NE(err.find("USER MANAGER: user 'eve\\x1b[2J' has a control character in its name"), std::string::npos) << err;
}

// Many users, a duplicate among them: every line is checked against the names seen so far, in constant
// time each (the speed is measured by bench_users).
TEST(UsersFile, LargeFileKeepsEveryUserAndRefusesTheDuplicate)
{
    TempDir dir;
    const std::string path = dir.file("users");
    // 100000 users, all with the same hash and levels 0 to 6, then a last line repeating user4711
    // with another hash and level 0.
    const int n = 100000;
    std::string text;
    for (int i = 0; i < n; ++i)
        text += "user" + std::to_string(i) + ";ab29839df6f66007c3668d451c0803d7a1e8fa1930;" + std::to_string(i % 7) + "\n";
    text += "user4711;other;0\n";
    write_file(path, text);

    UserManager um;
    ::testing::internal::CaptureStderr();
    um.load(path);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "USER MANAGER: user 'user4711' already present! Not adding.\n");
    ASSERT_EQ(um.nUsers(), static_cast<size_t>(n));
    // users()[4711] holds the first user4711, since users keep file order and the duplicate was
    // refused.
    EXPECT_EQ(um.users()[4711].passwordHash(), "ab29839df6f66007c3668d451c0803d7a1e8fa1930");
    EXPECT_EQ(um.users()[n - 1].username(), "user" + std::to_string(n - 1));

    // Deleting a user frees its name; clearing frees every name.
    EXPECT_TRUE(um.delUser("user5"));
    EXPECT_TRUE(um.addUser(User("user5", 1)));
    um.clear();
    // After clear, a name that was refused as a duplicate is free again.
    EXPECT_TRUE(um.addUser(User("user4711", 1)));
}
