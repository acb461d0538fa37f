#ifndef KRV_TEST_GLOBAL_LOCALE_H
#define KRV_TEST_GLOBAL_LOCALE_H

// The process's global locale (C++ and, through it, C) set to a non-"C" one while the object lives, as a
// GUI application sets it; the previous one is restored after.
//
//     krvtest::GlobalLocale german;
//     if (!german.active())
//         GTEST_SKIP() << german.unavailable();

#include <locale>
#include <string>

namespace krvtest {

// Decimal comma and "." as the thousands separator: "1.5" is no number there, 1000 is written 1.000.
constexpr const char* GERMAN_LOCALE = "de_DE.UTF-8";

class GlobalLocale {
public:
    explicit GlobalLocale(const std::string& name = GERMAN_LOCALE);
    ~GlobalLocale();
    GlobalLocale(const GlobalLocale&) = delete;
    GlobalLocale& operator=(const GlobalLocale&) = delete;

    // False when the locale is not installed; nothing was changed then.
    bool active() const { return m_active; }
    // The reason to skip a test when it is not active.
    std::string unavailable() const;

private:
    std::string m_name;
    std::locale m_previous;
    bool m_active = false;
};

} // namespace krvtest

#endif
