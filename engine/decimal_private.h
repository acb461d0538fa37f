#ifndef KRV_DECIMAL_PRIVATE_H
#define KRV_DECIMAL_PRIVATE_H

// The exact decimal type behind every decimal text of a value. Only the engine's sources include this:
// Boost.Multiprecision adds some 200 000 lines to every file that sees it.

#include <string>

#include <boost/multiprecision/cpp_dec_float.hpp>

namespace KRV {

typedef boost::multiprecision::cpp_dec_float_50 plc_decimal_t;

// dValue in fixed notation with exactly `decimals` digits after the point; at 0 (or below)
// the plain text with all significant digits.
std::string plc_decimal_repr(const plc_decimal_t& dValue, int decimals);

} // namespace KRV

#endif
