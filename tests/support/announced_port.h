#ifndef KRV_TEST_ANNOUNCED_PORT_H
#define KRV_TEST_ANNOUNCED_PORT_H

// The port a process's Modbus server got, from what the process wrote: the server announces it once it listens.

#include <string>

namespace krvtest {

// The port of the first "modbus server listening on HOST:PORT" line of output; 0 when there is none.
int announced_port(const std::string& output);

} // namespace krvtest

#endif
