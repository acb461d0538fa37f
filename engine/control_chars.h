#ifndef KRV_CONTROL_CHARS_H
#define KRV_CONTROL_CHARS_H

// Control characters in texts that end up in line-oriented records (the audit lines of the system log, the
// users file): C0 (0x00 to 0x1F), DEL (0x7F) and C1 (U+0080 to U+009F, in UTF-8 the bytes 0xC2 0x80 to
// 0xC2 0x9F). Such a character can end a line, start a forged one or drive a terminal that shows the log.

#include <string>

#pragma GCC visibility push(default)

namespace KRV {

bool has_control_character(const std::string& text);

// The text with each control character written as an escape: \n, \r and \t, \xHH for the other C0
// characters and DEL, \u0080 to \u009f for C1; a backslash is doubled, so that text which looks like an
// escape cannot pass for one. Every other byte stays as it is.
std::string escape_control_characters(const std::string& text);

} // namespace KRV

#pragma GCC visibility pop

#endif
