#ifndef KRV_TEST_STORE_PROBE_H
#define KRV_TEST_STORE_PROBE_H

// Runs tests/engine/store_probe (a later process start of a configuration, see that file) and gives its answers.
//
//     const krvtest::ProbeResult r = krvtest::run_store_probe(KRV_STORE_PROBE, {cfg, "show", "flow"});
//     EXPECT_EQ(r.answers, (std::vector<std::string>{"show flow 15.0"}));

#include <string>
#include <vector>

#include "tool_process.h"

namespace krvtest {

struct ProbeResult {
    ProcessResult process;
    std::vector<std::string> answers;  // the "probe: " lines, without that prefix, in order
};

ProbeResult run_store_probe(const std::string& program, const std::vector<std::string>& args);

} // namespace krvtest

#endif
