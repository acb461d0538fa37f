#ifndef KRV_TEST_CASE_NAME_H
#define KRV_TEST_CASE_NAME_H

// Names of parameterised test cases made from the case's printed form (its PrintTo), so that
// ctest and gtest list the same readable name in every build, never a byte dump.

#include <string>

#include <gtest/gtest.h>

namespace krvtest {

// The text as a test name: ASCII letters and digits are kept, a minus sign before a number becomes the word
// minus, and every run of anything else becomes one '_' (none at either end).
std::string case_name(const std::string& text);

// Name generator for INSTANTIATE_TEST_SUITE_P: the case_name of the printed parameter.
struct PrintedCaseName {
    template <typename Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& info) const
    {
        return case_name(::testing::PrintToString(info.param));
    }
};

} // namespace krvtest

#endif
