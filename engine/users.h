#ifndef KRV_USERS_H
#define KRV_USERS_H

// Users with access levels, salted password hashes and the users file.

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <unordered_set>
#include <vector>

// Everything declared below is the engine's public API: exported from the shared library.
#pragma GCC visibility push(default)

// Hashing helpers (global, as the rest of the small helpers).

// 40 lower-case hexadecimal digits of the SHA-1 digest of the bytes.
std::string sha1(const std::string& data);

// len characters of "0-9A-Za-z", drawn from a generator seeded once per process from std::random_device.
std::string random_string(unsigned len);

// salt + sha1(salt + password); a fresh 2-character salt when none is given.
std::string hash_password(const std::string& password, std::optional<std::string> salt = std::nullopt);

// The first two characters of a stored hash are its salt; hashes of 2 characters or fewer never verify.
bool verify_password(const std::string& hashed, const std::string& password);

namespace KRV {

class User {
public:
    User(const std::string& username, int accessLevel);
    User(const std::string& username, const std::string& password, int accessLevel);

    bool operator==(const User& other) const;
    bool operator!=(const User& other) const { return !(*this == other); }

    User& setPassword(const std::string& password);
    bool checkPassword(const std::string& password) const;

    // Stores the hash as it is (the users file holds hashes, not passwords).
    User& passwordHash(const std::string& hash);
    const std::string& passwordHash() const { return m_password_hash; }
    const std::string& username() const { return m_username; }
    int accessLevel() const { return m_accessLevel; }

private:
    std::string m_username;
    std::string m_password_hash;
    int m_accessLevel;
};

std::ostream& operator<<(std::ostream& os, const User& user);

struct AuthOp {
    enum Type : int { Login = 0, Logout = 1, Check = 2 };  // fixed type: other numbers print as UNKNOWN

    AuthOp(Type t) : m_t(t) {}
    operator Type() const { return m_t; }

    Type m_t;
};

std::ostream& operator<<(std::ostream& os, const AuthOp& op);

class UserManager;

// (manager, user concerned or empty, operation, success)
typedef std::function<void(const UserManager&, const std::optional<User>&, AuthOp, bool)> UserManagerAuthCallback;

class UserManager {
public:
    UserManager();

    UserManager& setAuthCallback(UserManagerAuthCallback cb);

    // Refuses a duplicate name, a name or hash holding ';', CR or LF (they would break the users file), and a
    // name holding any other control character (it would forge or garble the audit lines that name the user).
    bool addUser(const User& user);
    std::optional<User> findUser(const std::string& username) const;
    bool delUser(const User& user);
    bool delUser(const std::string& username);

    bool login(const std::string& username, const std::string& password);
    UserManager& logout();
    UserManager& clear();

    // Users file: one "name;hash;level" line per user. A line that gives no user is reported and kept as
    // it stands: save writes it back after the users, for the file's owner to mend.
    UserManager& load(const std::string& pathname);
    // Replaced whole (a crash never leaves half a file), always with mode 0600.
    UserManager& save(const std::string& pathname);

    std::optional<User> loggedIn() const { return m_current_user; }
    const std::vector<User>& users() const { return m_users; }
    size_t nUsers() const { return m_users.size(); }

private:
    std::vector<User> m_users;
    std::optional<User> m_current_user;
    UserManagerAuthCallback m_auth_cb;
    // The names in m_users: the duplicate test of each addition stays constant in time, and a file of many
    // users loads in linear time.
    std::unordered_set<std::string> m_names;
    // The lines of the loaded file that gave no user, word for word: nothing stored is lost by a save.
    std::vector<std::string> m_refused_lines;
};

std::ostream& operator<<(std::ostream& os, const UserManager& um);

} // namespace KRV

#pragma GCC visibility pop

#endif
