/*
 * Finds a python3 that can import a given module and runs scripts with it, both through popen with
 * shell-quoted arguments. run_python writes the script into a temporary directory, builds the
 * command line and returns the script's exit status, with its standard output collected.
 */
#include "python_peer.h"

#include <cstdio>
#include <stdexcept>

#include <sys/wait.h>
#include <unistd.h>

#include "config_files.h"

namespace krvtest {

namespace {

std::string quoted(const std::string& arg)
{
    std::string q = "'";
    for (char c : arg)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

int run(const std::string& command, std::string& output)
{
    output.clear();
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
        return -1;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), pipe)) > 0)
        output.append(buf, n);
    const int status = ::pclose(pipe);
    // A script ended by a signal gives -1, just as a failed popen does.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

std::string python_with_module(const std::string& module)
{
    for (const char* python : {"/usr/bin/python3", "python3"}) {
        std::string out;
        if (run(std::string(python) + " -c " + quoted("import " + module) + " 2>/dev/null", out) == 0)
            return python;
    }
    return std::string();
}

int run_python(const std::string& python, const std::string& script, const std::vector<std::string>& args,
               std::string& output)
{
    // dir stays in scope until run returns, so the script file is there for the whole run.
    TempDir dir;
    const std::string path = dir.file("peer.py");
    write_file(path, script);
    std::string command = python + " " + quoted(path);
    for (const std::string& arg : args)
        command += " " + quoted(arg);
    return run(command, output);
}

} // namespace krvtest
