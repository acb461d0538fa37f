#ifndef KRV_TEST_BOUNDED_PROCESS_H
#define KRV_TEST_BOUNDED_PROCESS_H

// Cases that used to hang (or to abort) run in a process of their own, a death test started afresh
// ("threadsafe" style), which must end with exit status 0 within a time limit: a regression is killed
// by the alarm and fails its test instead of hanging the suite. The body reports a failed check by
// writing it to standard error and ending with another status (bounded_fail).

#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include <gtest/gtest.h>

namespace krvtest {

// The time limit of such a case: a hang reaches any limit, while a sanitizer build on a loaded machine may take
// many times what the case takes alone.
constexpr unsigned BOUNDED_CASE_SECONDS = 60;

[[noreturn]] inline void bounded_fail(const std::string& what)
{
    std::fprintf(stderr, "%s\n", what.c_str());
    std::fflush(nullptr);
    std::_Exit(1);
}

} // namespace krvtest

#define KRV_EXPECT_ENDS_WITHIN(seconds, body)                                                                        \
    do {                                                                                                             \
        GTEST_FLAG_SET(death_test_style, "threadsafe");                                                              \
        EXPECT_EXIT(                                                                                                 \
            {                                                                                                        \
                ::alarm(seconds);                                                                                    \
                body;                                                                                                \
                std::fflush(nullptr);                                                                                \
                std::_Exit(0);                                                                                       \
            },                                                                                                       \
            ::testing::ExitedWithCode(0), "");                                                                       \
    } while (false)

#endif
