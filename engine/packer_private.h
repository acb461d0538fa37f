#ifndef KRV_PACKER_PRIVATE_H
#define KRV_PACKER_PRIVATE_H

// IEEE-754 bit patterns independent of the host's float layout, and big-endian
// integers and length-prefixed strings written and read by a format string.

#include <cstddef>
#include <cstdint>

namespace KRV {

// 1 sign bit, expbits exponent bits, bits - expbits - 1 fraction bits.
// Zero (either sign) gives 0. Infinities give the all-ones exponent with a zero
// fraction, NaN the quiet NaN pattern; magnitudes below the smallest exponent
// flush to 0 (there are no subnormals), magnitudes above the largest become
// infinities.
uint64_t pack754(long double f, unsigned bits, unsigned expbits);
// An all-ones exponent reads as an infinity (zero fraction) or a NaN; a zero
// exponent reads as 1.f x 2^-bias (no subnormals); 0 reads as 0.
long double unpack754(uint64_t i, unsigned bits, unsigned expbits);

uint32_t pack754_32(float f);
float unpack754_32(uint32_t i);

void packi16(unsigned char* buf, unsigned int i);
void packi32(unsigned char* buf, uint32_t i);
unsigned int unpacki16(const unsigned char* buf);
uint32_t unpacki32(const unsigned char* buf);

// Format characters: 'c' an int as one byte, 'h' an int as 16 bits, 'l' an
// int32_t/uint32_t as 32 bits, 'f' a float (passed as double) as its 32-bit
// pattern, 's' a C string as a 16-bit length and its bytes (at most 65535).
// Others are skipped. Returns the number of bytes written.
size_t pack(unsigned char* buf, const char* format, ...);

// 'c' into char*, 'h' into int16_t*, 'l' into int32_t*, 'f' into float*,
// 's' into char*: digits before 's' give the area's size M, of which at most
// M - 1 text bytes are filled before the terminating zero.
void unpack(const unsigned char* buf, const char* format, ...);

} // namespace KRV

#endif
