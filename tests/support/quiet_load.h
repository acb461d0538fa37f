#ifndef KRV_TEST_QUIET_LOAD_H
#define KRV_TEST_QUIET_LOAD_H

// A store loaded the way the next start of a program loads it, its log lines kept out of the test's output.

#include <string>

#include <gtest/gtest.h>

#include "engine.h"

namespace krvtest {

inline void load_config_quietly(KRV::DataStore& store, const std::string& path)
{
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    try {
        store.loadConfig(path);
    } catch (...) {
        testing::internal::GetCapturedStdout();
        testing::internal::GetCapturedStderr();
        throw;
    }
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
}

} // namespace krvtest

#endif
