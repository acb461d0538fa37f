#ifndef KRV_LOG_PRIVATE_H
#define KRV_LOG_PRIVATE_H

// The engine's messages: every line goes out through one of these, whole, so that lines written by
// different threads (transfers, cycles, the server) never interleave.

#include <string>

namespace KRV {

// line and a newline on standard output, flushed.
void log_out(const std::string& line);
// line and a newline on standard error.
void log_err(const std::string& line);

} // namespace KRV

#endif
