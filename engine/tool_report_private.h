#ifndef KRV_TOOL_REPORT_PRIVATE_H
#define KRV_TOOL_REPORT_PRIVATE_H

// Failure reports shared by the command-line tools (tablecompile, textsheader, valuecopy).

#include <exception>
#include <string>

namespace KRV {

// what() of the exception; a libconfig parse error also names its file, line and cause, which its
// what() alone does not.
std::string exception_text(const std::exception& e);

// For a tool's terminate handler: reports the exception that is escaping, a std::runtime_error as
// "UNHANDLED RUNTIME ERROR: " and any other standard exception as "UNHANDLED EXCEPTION: " on standard
// error, and flushes standard output, whose last lines std::abort() would otherwise drop.
void report_unhandled_exception();

} // namespace KRV

#endif
