#ifndef KRV_U8BUFFER_PRIVATE_H
#define KRV_U8BUFFER_PRIVATE_H

// Byte queues with a byte order: text to and from the 8-, 16- or 32-bit values
// of a run of variables holding a C string.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

namespace KRV {

struct Endianness {
    enum Type { Unknown = 0, LittleEndian = 1, BigEndian = 2 };

    Endianness(Type t) : m_t(t) {}
    operator Type() const { return m_t; }

    Type m_t;
};

// Only BigEndian selects big-endian order; Unknown reads as little-endian.
class u8buffer {
public:
    explicit u8buffer(Endianness endian);

    bool isBigEndian() const;

    u8buffer& push(uint8_t v);
    u8buffer& push(uint16_t v);
    u8buffer& push(uint32_t v);
    u8buffer& operator<<(char c);
    u8buffer& operator<<(uint8_t v);
    u8buffer& operator<<(uint16_t v);
    u8buffer& operator<<(uint32_t v);
    u8buffer& operator<<(const std::string& s);

    // Reading more bytes than the buffer holds is a caller error (asserted).
    uint8_t unshift_u8();
    uint16_t unshift_u16();
    uint32_t unshift_u32();
    u8buffer& operator>>(char& c);
    u8buffer& operator>>(uint8_t& v);
    u8buffer& operator>>(uint16_t& v);
    u8buffer& operator>>(uint32_t& v);
    // Takes every byte, zero bytes included.
    u8buffer& operator>>(std::string& s);

    uint8_t pop_u8();

    u8buffer& pad(size_t finalSize, uint8_t filler);
    u8buffer& truncate(size_t finalSize);

    uint8_t& operator[](int pos);
    const uint8_t& operator[](int pos) const;
    size_t size() const;

    uint8_t replace_back_u8(uint8_t replacement);

protected:
    Endianness m_endian;
    std::deque<uint8_t> m_buf;
};

// A C-string image of m_maxlength bytes, terminating zero included; 0 or below
// means no limit.
class sbuffer : public u8buffer {
public:
    sbuffer(int maxLength, Endianness endian);

    // The text and a zero byte, cut to m_maxlength with the last byte zero, then
    // (when pad) zero bytes up to m_maxlength.
    sbuffer& push_cstring(const std::string& str, bool pad);
    sbuffer& padToMax(uint8_t filler = 0);

protected:
    int m_maxlength;
};

} // namespace KRV

#endif
