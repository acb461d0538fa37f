#ifndef KRV_TEST_QUIET_STDOUT_H
#define KRV_TEST_QUIET_STDOUT_H

// Keeps the engine's lines out of the test's output while it lives, also when an assertion ends the test; a
// failure's report, which goes the same way, is shown with them.

#include <iostream>
#include <string>

#include <gtest/gtest.h>

namespace krvtest {

class QuietStdout {
public:
    QuietStdout() { testing::internal::CaptureStdout(); }
    ~QuietStdout()
    {
        const std::string out = testing::internal::GetCapturedStdout();
        if (testing::Test::HasFailure())
            std::cerr << out;
    }
    QuietStdout(const QuietStdout&) = delete;
    QuietStdout& operator=(const QuietStdout&) = delete;
};

} // namespace krvtest

#endif
