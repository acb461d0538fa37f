#ifndef KRV_TEST_PYTHON_PEER_H
#define KRV_TEST_PYTHON_PEER_H

// Python as an independent reader of the engine's files (python3-msgpack, python3-libconf).

#include <string>
#include <vector>

namespace krvtest {

// A python3 interpreter that imports the module, or the empty string when none does
// (the system interpreter is tried first: the Debian modules live there).
std::string python_with_module(const std::string& module);

// Runs the script with the arguments; returns the exit status and fills output with standard output.
int run_python(const std::string& python, const std::string& script, const std::vector<std::string>& args,
               std::string& output);

} // namespace krvtest

#endif
