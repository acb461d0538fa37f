/*
 * Runs the probe program with the given arguments and keeps, in order, each standard-output line
 * that starts with "probe: ", stripped of that prefix.
 */
#include "store_probe.h"

namespace krvtest {

ProbeResult run_store_probe(const std::string& program, const std::vector<std::string>& args)
{
    ProbeResult result;
    result.process = run_process(program, args);
    const std::string prefix = "probe: ";
    for (const std::string& line : text_lines(result.process.out))
        if (line.compare(0, prefix.size(), prefix) == 0)
            result.answers.push_back(line.substr(prefix.size()));
    return result;
}

} // namespace krvtest
