/*
 * Keeps the engine's user accounts. Global helpers build stored hashes as salt plus the SHA-1 hex
 * of salt and password. User holds a name, such a hash and a level. UserManager keeps users in
 * insertion order with a set of their names kept in step, tracks the logged-in user, and reports
 * logins and logouts to an optional callback. load clears everything, feeds "name;hash;level"
 * lines through addUser and keeps refused lines word for word; save writes the users, then those
 * lines.
 */
#include "users.h"

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <locale>
#include <mutex>
#include <random>
#include <sstream>

#include <boost/algorithm/string/split.hpp>
#include <boost/algorithm/string/trim.hpp>
#include <boost/uuid/detail/sha1.hpp>

#include "control_chars.h"
#include "file_replace.h"
#include "log_private.h"
#include "utils.h"

namespace {

const char SALT_ALPHABET[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
// Length without the literal's terminating zero: 62 characters.
const unsigned SALT_ALPHABET_LEN = sizeof(SALT_ALPHABET) - 1;
const unsigned SALT_LEN = 2;

// Characters that would split a users-file record or start a new one.
bool has_record_breaker(const std::string& s)
{
    return s.find_first_of(";\r\n") != std::string::npos;
}

// The access level of a users-file line: a decimal int, blanks around it allowed. Text that is not a
// number, or one beyond the int range, is refused (false, with why) rather than read as 0 or as the
// nearest int: either would hand a user a level nobody gave them.
bool parse_level(const std::string& text, int& level, std::string& why)
{
    const char* const begin = text.c_str();
    char* end = nullptr;
    // Cleared first because strtoll only sets errno on failure and never resets it.
    errno = 0;
    const long long v = std::strtoll(begin, &end, 10);
    const char* rest = end;
    while (*rest == ' ' || *rest == '\t')
        ++rest;
    // strtoll skips leading blanks itself and the loop skips trailing ones. " 42 " passes with 42;
    // "42x" stops rest at x and is refused, as is empty text. A zero byte inside the text also
    // stops rest short of the end.
    if (end == begin || rest != begin + text.size()) {
        why = "access level '" + KRV::escape_control_characters(text) + "' is not a whole number";
        return false;
    }
    // strtoll clamps and sets ERANGE only past long long; the int bounds refuse values such as
    // 3000000000 that fit a long long.
    if (errno == ERANGE || v > INT_MAX || v < INT_MIN) {
        why = "access level '" + KRV::escape_control_characters(text) + "' is beyond the int range";
        return false;
    }
    level = static_cast<int>(v);
    return true;
}

// Boost's SHA-1 digest is five 32-bit words up to Boost 1.85 and twenty bytes from 1.86 on. In both, each
// element holds the next 20 / N bytes of the digest, the most significant first.
template <typename Element, size_t N> std::string digest_hex(const Element (&digest)[N])
{
    static_assert(20 % N == 0, "a SHA-1 digest has 20 bytes");
    constexpr size_t bytesPerElement = 20 / N;
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(40);
    for (size_t i = 0; i < N; i++)
        for (size_t b = bytesPerElement; b-- > 0;) {
            const unsigned byte = static_cast<unsigned>((static_cast<uint64_t>(digest[i]) >> (8 * b)) & 0xFFu);
            hex += digits[byte >> 4];
            hex += digits[byte & 0xFu];
        }
    return hex;
}

} // namespace

std::string sha1(const std::string& data)
{
    boost::uuids::detail::sha1 hasher;
    hasher.process_bytes(data.data(), data.size());
    boost::uuids::detail::sha1::digest_type digest;
    hasher.get_digest(digest);
    return digest_hex(digest);
}

std::string random_string(unsigned len)
{
    // Seeded once so that salts differ between processes; the mutex keeps the engine shareable between threads.
    static std::mutex gen_mutex;
    static std::mt19937 gen{std::random_device{}()};
    std::uniform_int_distribution<unsigned> pick(0, SALT_ALPHABET_LEN - 1);

    std::string out;
    out.reserve(len);
    // Only the draws need the lock: the shared generator is the state that threads would race on.
    std::lock_guard<std::mutex> lock(gen_mutex);
    for (unsigned i = 0; i < len; i++)
        out += SALT_ALPHABET[pick(gen)];
    return out;
}

std::string hash_password(const std::string& password, std::optional<std::string> salt)
{
    // Example: salt "ab" and password "pw" give "ab" followed by the 40 hex digits of
    // sha1("abpw"), 42 characters in all.
    const std::string s = salt ? *salt : random_string(SALT_LEN);
    return s + sha1(s + password);
}

bool verify_password(const std::string& hashed, const std::string& password)
{
    if (hashed.size() <= SALT_LEN)
        return false;
    // Rehashes with the stored salt and compares the whole strings, so salt and digest must both
    // match.
    return hash_password(password, hashed.substr(0, SALT_LEN)) == hashed;
}

namespace KRV {

// ---- User

User::User(const std::string& username, int accessLevel)
    : m_username(username), m_password_hash(), m_accessLevel(accessLevel)
{
}

// Hashes at once with a fresh salt; the plain password is kept in no member.
User::User(const std::string& username, const std::string& password, int accessLevel)
    : m_username(username), m_password_hash(hash_password(password)), m_accessLevel(accessLevel)
{
}

bool User::operator==(const User& other) const
{
    // The hash takes part, so two records with the same name but different passwords differ, and
    // delUser erases only an exact match.
    return m_username == other.m_username && m_password_hash == other.m_password_hash &&
           m_accessLevel == other.m_accessLevel;
}

User& User::setPassword(const std::string& password)
{
    m_password_hash = hash_password(password);
    return *this;
}

bool User::checkPassword(const std::string& password) const
{
    return verify_password(m_password_hash, password);
}

User& User::passwordHash(const std::string& hash)
{
    m_password_hash = hash;
    return *this;
}

std::ostream& operator<<(std::ostream& os, const User& user)
{
    return os << "<User '" << user.username() << "' level:" << user.accessLevel() << ">";
}

std::ostream& operator<<(std::ostream& os, const AuthOp& op)
{
    switch (op.m_t) {
    case AuthOp::Login:
        return os << "Login";
    case AuthOp::Logout:
        return os << "Logout";
    case AuthOp::Check:
        return os << "Check";
    }
    return os << "UNKNOWN";
}

// ---- UserManager

UserManager::UserManager() : m_users(), m_current_user(), m_auth_cb() {}

UserManager& UserManager::setAuthCallback(UserManagerAuthCallback cb)
{
    m_auth_cb = std::move(cb);
    return *this;
}

bool UserManager::addUser(const User& user)
{
    // A user nobody can name at login, and a line the users file reads back as no user.
    if (user.username().empty()) {
        log_err("USER MANAGER: user with an empty name! Not adding.");
        return false;
    }
    if (has_record_breaker(user.username()) || has_record_breaker(user.passwordHash())) {
        log_err("USER MANAGER: user '" + user.username() + "' has ';', CR or LF in its name or hash! Not adding.");
        return false;
    }
    if (has_control_character(user.username())) {
        log_err("USER MANAGER: user '" + escape_control_characters(user.username()) +
                "' has a control character in its name! Not adding.");
        return false;
    }
    if (m_names.count(user.username()) != 0) {
        log_err("USER MANAGER: user '" + user.username() + "' already present! Not adding.");
        return false;
    }
    m_users.push_back(user);
    m_names.insert(user.username());
    return true;
}

std::optional<User> UserManager::findUser(const std::string& username) const
{
    for (const User& u : m_users)
        if (u.username() == username)
            return u;
    return std::nullopt;
}

bool UserManager::delUser(const User& user)
{
    // The callback sees the logout while the deleted user is still the current one.
    if (m_current_user && *m_current_user == user)
        logout();
    for (auto it = m_users.begin(); it != m_users.end(); ++it) {
        if (*it == user) {
            m_names.erase(it->username());
            m_users.erase(it);
            return true;
        }
    }
    return false;
}

bool UserManager::delUser(const std::string& username)
{
    std::optional<User> user = findUser(username);
    if (!user)
        return false;
    // The copy from findUser equals the stored record in every field, so the overload above finds
    // and erases it.
    return delUser(*user);
}

bool UserManager::login(const std::string& username, const std::string& password)
{
    const std::optional<User> user = findUser(username);
    // An unknown name and a wrong password fail alike, with the same log line.
    const bool ok = user && user->checkPassword(password);
    if (!ok) {
        log_err("USER MANAGER: login failed for '" + username + "'");
    } else {
        std::ostringstream line;
        line.imbue(std::locale::classic());
        line << "USER MANAGER: login SUCCESSFUL for '" << username << "' - " << *user;
        log_err(line.str());
        // A failed login leaves any earlier logged-in user in place.
        m_current_user = user;
    }
    if (m_auth_cb)
        m_auth_cb(*this, user, AuthOp::Login, ok);
    return ok;
}

UserManager& UserManager::logout()
{
    // Runs even when nobody is logged in, passing an empty user with success true.
    if (m_auth_cb)
        m_auth_cb(*this, m_current_user, AuthOp::Logout, true);
    m_current_user.reset();
    return *this;
}

UserManager& UserManager::clear()
{
    // The lines refused by the last load are dropped too, so a later save writes none of them
    // back.
    logout();
    m_users.clear();
    m_names.clear();
    m_refused_lines.clear();
    return *this;
}

UserManager& UserManager::load(const std::string& pathname)
{
    // Clearing comes first, so a missing or unreadable file leaves an empty manager and reports no
    // error.
    clear();
    std::ifstream in(pathname);
    if (!in)
        return *this;

    std::string raw;
    std::string line;
    int lineNumber = 0;
    while (std::getline(in, raw)) {
        ++lineNumber;
        // A trimmed copy is used, so raw keeps the line as read for m_refused_lines.
        line.assign(raw);
        boost::algorithm::trim(line);
        // Blank and '#' lines are neither users nor refused lines, so save does not write them
        // back.
        if (line.empty() || line[0] == '#')
            continue;
        const auto where = [&pathname, lineNumber]() {
            return "users file '" + pathname + "' line " + std::to_string(lineNumber);
        };
        // Every separator counts: ";;" is three empty fields, not two.
        std::vector<std::string> fields;
        boost::algorithm::split(fields, line, [](char c) { return c == ';'; });
        // Example: "name;ab12" has 2 fields and is refused; "name;ab12;5;x" has 4 and yields the
        // user at level 5, with a warning about one extra field that save will not write.
        if (fields.size() < 3) {
            log_err("USER MANAGER: WARNING: " + where() + " has " + std::to_string(fields.size()) +
                    " field(s), not name;hash;level: line skipped");
            m_refused_lines.push_back(raw);
            continue;
        }
        if (fields.size() > 3)
            log_err("USER MANAGER: WARNING: " + where() + " has " + std::to_string(fields.size() - 3) +
                    " field(s) after the level: ignored");
        if (fields[0].empty()) {
            log_err("USER MANAGER: ERROR: " + where() + " has an empty user name: line skipped");
            m_refused_lines.push_back(raw);
            continue;
        }
        int level = 0;
        std::string why;
        if (!parse_level(fields[2], level, why)) {
            log_err("USER MANAGER: ERROR: " + where() + ": " + why + ": user '" + escape_control_characters(fields[0]) +
                    "' not added");
            m_refused_lines.push_back(raw);
            continue;
        }
        User user(fields[0], level);
        // The hash is stored without a format check; one of two characters or fewer never
        // verifies.
        user.passwordHash(fields[1]);
        // Duplicate names and names with control characters are kept among the refused lines as
        // well.
        if (!addUser(user))
            m_refused_lines.push_back(raw);
    }
    return *this;
}

UserManager& UserManager::save(const std::string& pathname)
{
    std::ostringstream text;
    // Plain digits whatever the global locale (a GUI sets the operator's): load reads them so.
    text.imbue(std::locale::classic());
    for (const User& u : m_users)
        text << u.username() << ";" << u.passwordHash() << ";" << u.accessLevel() << "\n";
    for (const std::string& line : m_refused_lines)
        text << line << "\n";
    // load skips the trailing empty line as blank.
    text << "\n";

    const std::string bytes = text.str();
    std::string error;
    // A failure is only logged; the caller gets no error back.
    if (!replace_file_contents(pathname, bytes.data(), bytes.size(), error, 0600, FileModeRule::Always))
        log_err("USER MANAGER: cannot save users to '" + pathname + "': " + error);
    return *this;
}

std::ostream& operator<<(std::ostream& os, const UserManager& um)
{
    os << "<UserManager (" << um.nUsers() << " users";
    if (um.loggedIn())
        os << ", logged-in:" << um.loggedIn()->username();
    return os << ")>";
}

} // namespace KRV
