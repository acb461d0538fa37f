/*
 * Implements byte queues with a chosen byte order. Values are pushed at the back and read off the
 * front, so bytes come out in the order they went in. Multi-byte values are split or rebuilt high
 * byte first only for BigEndian. sbuffer adds a C-string length limit: push_cstring appends the
 * text and a terminator, then cuts the buffer, puts the zero back, and optionally pads up to that
 * limit.
 */
#include "u8buffer_private.h"

#include <cassert>

namespace KRV {

u8buffer::u8buffer(Endianness endian) : m_endian(endian) {}

bool u8buffer::isBigEndian() const
{
    return m_endian == Endianness::BigEndian;
}

u8buffer& u8buffer::push(uint8_t v)
{
    m_buf.push_back(v);
    return *this;
}

u8buffer& u8buffer::push(uint16_t v)
{
    const uint8_t hi = static_cast<uint8_t>(v >> 8);
    const uint8_t lo = static_cast<uint8_t>(v);
    if (isBigEndian()) {
        m_buf.push_back(hi);
        m_buf.push_back(lo);
    } else {
        m_buf.push_back(lo);
        m_buf.push_back(hi);
    }
    return *this;
}

u8buffer& u8buffer::push(uint32_t v)
{
    for (int i = 0; i < 4; ++i) {
        // Example: 0x11223344 big-endian goes out as 11 22 33 44 (shifts 24, 16, 8, 0), and
        // little-endian as 44 33 22 11.
        const int shift = isBigEndian() ? 8 * (3 - i) : 8 * i;
        m_buf.push_back(static_cast<uint8_t>(v >> shift));
    }
    return *this;
}

u8buffer& u8buffer::operator<<(char c) { return push(static_cast<uint8_t>(c)); }
u8buffer& u8buffer::operator<<(uint8_t v) { return push(v); }
u8buffer& u8buffer::operator<<(uint16_t v) { return push(v); }
u8buffer& u8buffer::operator<<(uint32_t v) { return push(v); }

u8buffer& u8buffer::operator<<(const std::string& s)
{
    for (char c : s)
        m_buf.push_back(static_cast<uint8_t>(c));
    return *this;
}

uint8_t u8buffer::unshift_u8()
{
    assert(!m_buf.empty());
    const uint8_t v = m_buf.front();
    m_buf.pop_front();
    return v;
}

uint16_t u8buffer::unshift_u16()
{
    const uint16_t first = unshift_u8();
    const uint16_t second = unshift_u8();
    // first is the byte read first, so bytes 12 34 read as 0x1234 big-endian and as 0x3412
    // little-endian.
    return isBigEndian() ? static_cast<uint16_t>(first << 8 | second)
                         : static_cast<uint16_t>(second << 8 | first);
}

uint32_t u8buffer::unshift_u32()
{
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
        const uint32_t byte = unshift_u8();
        v |= isBigEndian() ? byte << (8 * (3 - i)) : byte << (8 * i);
    }
    return v;
}

u8buffer& u8buffer::operator>>(char& c)
{
    c = static_cast<char>(unshift_u8());
    return *this;
}

u8buffer& u8buffer::operator>>(uint8_t& v)
{
    v = unshift_u8();
    return *this;
}

u8buffer& u8buffer::operator>>(uint16_t& v)
{
    v = unshift_u16();
    return *this;
}

u8buffer& u8buffer::operator>>(uint32_t& v)
{
    v = unshift_u32();
    return *this;
}

u8buffer& u8buffer::operator>>(std::string& s)
{
    // Drains the whole queue and leaves the buffer empty; text already in s is appended to, not
    // replaced.
    while (!m_buf.empty())
        s.push_back(static_cast<char>(unshift_u8()));
    return *this;
}

// Takes from the back, the end the unshift readers never touch: this is the byte pushed last.
uint8_t u8buffer::pop_u8()
{
    assert(!m_buf.empty());
    const uint8_t v = m_buf.back();
    m_buf.pop_back();
    return v;
}

u8buffer& u8buffer::pad(size_t finalSize, uint8_t filler)
{
    while (m_buf.size() < finalSize)
        m_buf.push_back(filler);
    return *this;
}

u8buffer& u8buffer::truncate(size_t finalSize)
{
    while (m_buf.size() > finalSize)
        m_buf.pop_back();
    return *this;
}

uint8_t& u8buffer::operator[](int pos)
{
    assert(pos >= 0 && static_cast<size_t>(pos) < m_buf.size());
    return m_buf[static_cast<size_t>(pos)];
}

const uint8_t& u8buffer::operator[](int pos) const
{
    assert(pos >= 0 && static_cast<size_t>(pos) < m_buf.size());
    return m_buf[static_cast<size_t>(pos)];
}

size_t u8buffer::size() const
{
    return m_buf.size();
}

uint8_t u8buffer::replace_back_u8(uint8_t replacement)
{
    assert(size() >= 1);
    const uint8_t old = m_buf.back();
    m_buf.back() = replacement;
    return old;
}

sbuffer::sbuffer(int maxLength, Endianness endian) : u8buffer(endian), m_maxlength(maxLength) {}

sbuffer& sbuffer::push_cstring(const std::string& str, bool pad)
{
    *this << str;
    // The limit below counts every byte in the buffer, including earlier pushes, not only this
    // text.
    push(static_cast<uint8_t>(0));
    if (m_maxlength > 0) {
        truncate(static_cast<size_t>(m_maxlength));
        // Example: limit 4 and text "abcdef" give abcdef plus zero, which is cut to abcd, and the
        // d is overwritten with zero, so at most m_maxlength - 1 text bytes survive.
        if (m_buf.back() != 0)
            replace_back_u8(0);
        if (pad)
            padToMax(0);
    }
    return *this;
}

sbuffer& sbuffer::padToMax(uint8_t filler)
{
    // Without a limit there is nothing to pad to (a negative length must not
    // turn into a huge size).
    if (m_maxlength > 0)
        u8buffer::pad(static_cast<size_t>(m_maxlength), filler);
    return *this;
}

} // namespace KRV
