/*
 * Reads the port from the first listening line of output; 0 while that line is absent or still
 * unfinished.
 */
#include "announced_port.h"

#include <cstdlib>

namespace krvtest {

int announced_port(const std::string& output)
{
    static const std::string LINE = "modbus server listening on ";
    const std::string::size_type at = output.find(LINE);
    if (at == std::string::npos)
        return 0;
    const std::string::size_type end = output.find('\n', at);
    if (end == std::string::npos)
        return 0;   // the line is still being written
    // Searching back from the newline takes the line's last colon, so colons inside the host are
    // skipped.
    const std::string::size_type colon = output.rfind(':', end);
    if (colon == std::string::npos || colon < at)
        return 0;
    return std::atoi(output.substr(colon + 1, end - colon - 1).c_str());
}

} // namespace krvtest
