#include "log_private.h"

#include <iostream>
#include <mutex>
#include <ostream>

namespace KRV {

namespace {

// One lock for both streams: they often end up in the same file (2>&1, a service journal).
std::mutex log_mutex;

void write_line(std::ostream& stream, const std::string& line)
{
    const std::string whole = line + "\n";
    std::lock_guard<std::mutex> lock(log_mutex);
    stream << whole << std::flush;
}

} // namespace

void log_out(const std::string& line)
{
    write_line(std::cout, line);
}

void log_err(const std::string& line)
{
    write_line(std::cerr, line);
}

} // namespace KRV
