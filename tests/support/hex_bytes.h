#ifndef KRV_TEST_HEX_BYTES_H
#define KRV_TEST_HEX_BYTES_H

// Byte strings as hex digits, for texts of any bytes on a command line or in a test's message.

#include <string>

namespace krvtest {

// Two lower-case hex digits per byte; "-" for no bytes (a command line keeps no empty argument in sight).
std::string hex_of(const std::string& bytes);
// The bytes of hex_of's text; throws std::invalid_argument for any other text.
std::string bytes_of(const std::string& hex);

} // namespace krvtest

#endif
