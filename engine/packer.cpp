/*
 * Converts floats to and from IEEE-754 bit patterns by arithmetic alone, halving or doubling to
 * find the exponent, so the bits do not depend on the host's float layout. It also writes
 * big-endian integers and length-prefixed strings under a format string. pack and unpack walk
 * their format one character at a time and advance the buffer by each field's width. unpack must
 * get the same field sequence that pack wrote, or every later field is misread. The caller must
 * supply a buffer with room for every field.
 */
#include "packer_private.h"

#include <cassert>
#include <cctype>
#include <cmath>
#include <cstdarg>
#include <cstring>

#include "utils.h"

namespace KRV {

uint64_t pack754(long double f, unsigned bits, unsigned expbits)
{
    assert(bits <= 64 && expbits >= 2 && expbits + 2 <= bits);
    // For 32 bits and 8 exponent bits this gives 23 fraction bits, an all-ones exponent of 255 and
    // a bias of 127.
    const unsigned fracbits = bits - expbits - 1;
    const uint64_t expAllOnes = (uint64_t(1) << expbits) - 1;
    const int64_t bias = (int64_t(1) << (expbits - 1)) - 1;

    // The NaN sign is dropped, and only the top fraction bit is set.
    if (std::isnan(f))
        return expAllOnes << fracbits | uint64_t(1) << (fracbits - 1);  // quiet NaN
    // -0.0 compares equal to 0.0, so both zeros give the all-zero pattern.
    if (f == 0.0L)
        return 0;

    uint64_t sign = 0;
    long double m = f;
    if (f < 0.0L) {
        sign = 1;
        m = -f;
    }
    const uint64_t signField = sign << (bits - 1);
    // Halving an infinity never reaches [1, 2).
    if (std::isinf(m))
        return signField | expAllOnes << fracbits;

    // Brings m into [1, 2) while e counts the powers of two taken out, e.g. 6.0 becomes m = 1.5
    // with e = 2.
    int64_t e = 0;
    while (m >= 2.0L) {
        m /= 2.0L;
        ++e;
    }
    while (m < 1.0L) {
        m *= 2.0L;
        --e;
    }

    // For 6.0 in 32 bits: (1.5 - 1) * (8388608 + 0.5) truncates to 4194304 (0x400000), and biased
    // is 2 + 127 = 129, giving 0x40C00000.
    uint64_t fraction = static_cast<uint64_t>((m - 1.0L) * (std::ldexp(1.0L, static_cast<int>(fracbits)) + 0.5L));
    int64_t biased = e + bias;
    if (fraction >> fracbits) {  // rounded up to the next power of two
        fraction = 0;
        ++biased;
    }
    // No subnormals: below the smallest exponent field is zero, above the
    // largest finite one is an infinity; shifting either in would garble the
    // sign and exponent fields.
    if (biased < 0)
        return 0;
    if (biased >= static_cast<int64_t>(expAllOnes))
        return signField | expAllOnes << fracbits;
    return signField | static_cast<uint64_t>(biased) << fracbits | fraction;
}

long double unpack754(uint64_t i, unsigned bits, unsigned expbits)
{
    assert(bits <= 64 && expbits >= 2 && expbits + 2 <= bits);
    if (i == 0)
        return 0.0L;

    const unsigned fracbits = bits - expbits - 1;
    const uint64_t expAllOnes = (uint64_t(1) << expbits) - 1;
    const int64_t bias = (int64_t(1) << (expbits - 1)) - 1;
    // The fields are read from the low bits up: fraction, then exponent, then the sign at bit bits
    // - 1.
    const uint64_t fraction = i & ((uint64_t(1) << fracbits) - 1);
    const uint64_t expField = (i >> fracbits) & expAllOnes;
    const bool negative = (i >> (bits - 1)) & 1;

    long double result;
    if (expField == expAllOnes) {
        result = fraction ? std::nanl("") : HUGE_VALL;
    } else {
        // Tracing 0x40C00000: 0x400000 / 2^23 adds 0.5, and exponent 129 - 127 = 2 scales 1.5 to
        // 6.0.
        result = 1.0L + static_cast<long double>(fraction) / std::ldexp(1.0L, static_cast<int>(fracbits));
        // Powers of two are exact in long double for every exponent of these formats.
        result = std::ldexp(result, static_cast<int>(static_cast<int64_t>(expField) - bias));
    }
    return negative ? -result : result;
}

uint32_t pack754_32(float f)
{
    // A float widens to long double exactly, and the 32-bit layout keeps the pattern within the
    // low 32 bits.
    return static_cast<uint32_t>(pack754(f, 32, 8));
}

float unpack754_32(uint32_t i)
{
    return static_cast<float>(unpack754(i, 32, 8));
}

void packi16(unsigned char* buf, unsigned int i)
{
    // High byte first: 0x1234 gives 0x12 then 0x34; any bits above 16 are dropped.
    buf[0] = static_cast<unsigned char>(i >> 8);
    buf[1] = static_cast<unsigned char>(i);
}

void packi32(unsigned char* buf, uint32_t i)
{
    buf[0] = static_cast<unsigned char>(i >> 24);
    buf[1] = static_cast<unsigned char>(i >> 16);
    buf[2] = static_cast<unsigned char>(i >> 8);
    buf[3] = static_cast<unsigned char>(i);
}

unsigned int unpacki16(const unsigned char* buf)
{
    return static_cast<unsigned int>(buf[0]) << 8 | buf[1];
}

uint32_t unpacki32(const unsigned char* buf)
{
    return static_cast<uint32_t>(buf[0]) << 24 | static_cast<uint32_t>(buf[1]) << 16 |
           static_cast<uint32_t>(buf[2]) << 8 | buf[3];
}

size_t pack(unsigned char* buf, const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    size_t size = 0;
    for (const char* p = format; *p; ++p) {
        switch (*p) {
        case 'c':
            *buf++ = static_cast<unsigned char>(va_arg(ap, int));
            size += 1;
            break;
        case 'h':
            // A short passed through varargs arrives promoted to int, so an int is read here.
            packi16(buf, static_cast<unsigned int>(va_arg(ap, int)));
            buf += 2;
            size += 2;
            break;
        case 'l':
            packi32(buf, va_arg(ap, uint32_t));
            buf += 4;
            size += 4;
            break;
        case 'f':
            // A float passed through varargs arrives promoted to double, so a double is read here
            // and narrowed back.
            packi32(buf, pack754_32(static_cast<float>(va_arg(ap, double))));
            buf += 4;
            size += 4;
            break;
        case 's': {
            const char* s = null_to_empty(va_arg(ap, const char*));
            size_t n = std::strlen(s);
            if (n > 0xFFFF)  // the length field must say how many bytes follow
                n = 0xFFFF;
            packi16(buf, static_cast<unsigned int>(n));
            std::memcpy(buf + 2, s, n);
            buf += n + 2;
            size += n + 2;
            break;
        }
        default:
            break;
        }
    }
    va_end(ap);
    return size;
}

void unpack(const unsigned char* buf, const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    // The decimal digits just before an 's' accumulate here as that string's area size.
    size_t maxstrlen = 0;
    for (const char* p = format; *p; ++p) {
        switch (*p) {
        case 'c':
            *va_arg(ap, char*) = static_cast<char>(*buf++);
            break;
        case 'h':
            *va_arg(ap, int16_t*) = static_cast<int16_t>(unpacki16(buf));
            buf += 2;
            break;
        case 'l':
            *va_arg(ap, int32_t*) = static_cast<int32_t>(unpacki32(buf));
            buf += 4;
            break;
        case 'f':
            *va_arg(ap, float*) = unpack754_32(unpacki32(buf));
            buf += 4;
            break;
        case 's': {
            char* s = va_arg(ap, char*);
            const size_t len = unpacki16(buf);
            buf += 2;
            // An area of maxstrlen bytes holds at most maxstrlen - 1 of text and the zero.
            const size_t count = maxstrlen > 0 && len >= maxstrlen ? maxstrlen - 1 : len;
            std::memcpy(s, buf, count);
            s[count] = '\0';
            // The full stored length is skipped even when the copy was cut short, so the next
            // field still lines up.
            buf += len;
            break;
        }
        default:
            if (std::isdigit(static_cast<unsigned char>(*p)))
                maxstrlen = maxstrlen * 10 + static_cast<size_t>(*p - '0');
            break;
        }
        // Any non-digit resets the count, so a size applies only to the character right after its
        // digits.
        if (!std::isdigit(static_cast<unsigned char>(*p)))
            maxstrlen = 0;
    }
    va_end(ap);
}

} // namespace KRV
