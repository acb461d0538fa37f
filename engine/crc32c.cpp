#include "crc32c_private.h"

#include <cstring>

namespace KRV {

namespace {

constexpr uint32_t POLYNOMIAL = 0x82F63B78u;

// Table k gives the CRC of a byte followed by k zero bytes: eight of them take eight bytes a step.
struct Tables {
    uint32_t t[8][256];
};

constexpr Tables make_tables()
{
    Tables tables{};
    for (uint32_t b = 0; b < 256; ++b) {
        uint32_t crc = b;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ ((crc & 1u) != 0 ? POLYNOMIAL : 0u);
        tables.t[0][b] = crc;
    }
    for (uint32_t b = 0; b < 256; ++b)
        for (int k = 1; k < 8; ++k)
            tables.t[k][b] = (tables.t[k - 1][b] >> 8) ^ tables.t[0][tables.t[k - 1][b] & 0xFFu];
    return tables;
}

constexpr Tables TABLES = make_tables();

uint32_t load_le32(const unsigned char* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint32_t update_portable(uint32_t crc, const unsigned char* p, size_t size)
{
    const auto& t = TABLES.t;
    while (size >= 8) {
        const uint32_t lo = load_le32(p) ^ crc;
        const uint32_t hi = load_le32(p + 4);
        crc = t[7][lo & 0xFFu] ^ t[6][(lo >> 8) & 0xFFu] ^ t[5][(lo >> 16) & 0xFFu] ^ t[4][lo >> 24] ^
              t[3][hi & 0xFFu] ^ t[2][(hi >> 8) & 0xFFu] ^ t[1][(hi >> 16) & 0xFFu] ^ t[0][hi >> 24];
        p += 8;
        size -= 8;
    }
    while (size-- > 0)
        crc = (crc >> 8) ^ t[0][(crc ^ *p++) & 0xFFu];
    return crc;
}

#if defined(__x86_64__) || defined(__i386__)
#define KRV_CRC32C_SSE42 1

__attribute__((target("sse4.2"))) uint32_t update_sse42(uint32_t crc, const unsigned char* p, size_t size)
{
#if defined(__x86_64__)
    uint64_t c = crc;
    while (size >= 8) {
        uint64_t word;
        std::memcpy(&word, p, sizeof(word));
        c = __builtin_ia32_crc32di(c, word);
        p += 8;
        size -= 8;
    }
    crc = static_cast<uint32_t>(c);
#endif
    while (size >= 4) {
        uint32_t word;
        std::memcpy(&word, p, sizeof(word));
        crc = __builtin_ia32_crc32si(crc, word);
        p += 4;
        size -= 4;
    }
    while (size-- > 0)
        crc = __builtin_ia32_crc32qi(crc, *p++);
    return crc;
}

bool has_sse42()
{
    static const bool has = []() {
        __builtin_cpu_init();
        return __builtin_cpu_supports("sse4.2") != 0;
    }();
    return has;
}
#endif

} // namespace

uint32_t crc32c_portable(const void* data, size_t size)
{
    return ~update_portable(0xFFFFFFFFu, static_cast<const unsigned char*>(data), size);
}

uint32_t crc32c(const void* data, size_t size)
{
#ifdef KRV_CRC32C_SSE42
    if (has_sse42())
        return ~update_sse42(0xFFFFFFFFu, static_cast<const unsigned char*>(data), size);
#endif
    return crc32c_portable(data, size);
}

} // namespace KRV
