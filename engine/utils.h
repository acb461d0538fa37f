#ifndef KRV_UTILS_H
#define KRV_UTILS_H

// Small helpers shared by the engine's sources: number parsing, path and file
// tests, splitting, whole-file reads, powers of ten and a hex dump.

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

// Everything declared below is the engine's public API: exported from the shared library.
#pragma GCC visibility push(default)

// Converts text with strtol semantics for a 32-bit long: the result is stored in
// value even on failure and saturates at INT32_MIN / INT32_MAX. True exactly when
// the whole text was consumed (so the empty text gives true and 0).
bool parse_int(int32_t& value, const std::string& text, int base = 10);
// The same over 64 bits: saturates at INT64_MIN / INT64_MAX.
bool parse_int64(int64_t& value, const std::string& text, int base = 10);

// A decimal number in the "C" form, whatever the process's locale; the whole text must be the number
// (leading blanks and a plus sign allowed). value is written only on success.
bool parse_float(double& value, const std::string& text);

bool has_suffix(const std::string& str, const std::string& suffix);

// Replaces everything from the last "." with new_ext (which carries its own dot);
// a path without any dot is returned unchanged.
std::string replace_ext(const std::string& pathname, const std::string& new_ext);

bool file_exists(const std::string& name);      // stat succeeds
bool file_accessible(const std::string& name);  // access(F_OK) succeeds

// Appends the pieces between delimiters; a trailing delimiter yields no empty piece.
std::vector<std::string>& split(const std::string& text, char delim, std::vector<std::string>& elems);
std::vector<std::string> split(const std::string& text, char delim);

// The stream's whole remaining content.
std::string slurp(std::istream& in);
// The file's whole content; the empty string when it cannot be opened.
std::string slurp(const std::string& pathname);

namespace KRV {

// 10^n as a 32-bit int. Above 9 it wraps modulo 2^32 (10^10 does not fit);
// a negative n gives 1, so callers that divide by it never divide by zero:
// callers validate their decimals.
int32_t pow10(int n);

// Offset, sixteen bytes in two groups of eight, then the printable characters.
void hexdump(std::ostream& os, const void* start, unsigned len);

const char* null_to_empty(const char* s);

} // namespace KRV

#pragma GCC visibility pop

#endif
