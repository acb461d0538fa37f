#ifndef KRV_CRC32C_PRIVATE_H
#define KRV_CRC32C_PRIVATE_H

// CRC-32C (Castagnoli, reflected polynomial 0x82F63B78, initial and final value 0xFFFFFFFF): the checksum
// of the compiled twin. It finds every change of up to 32 consecutive bits, so every changed byte, and
// costs a small part of the twin's decode: the processor's own instruction where there is one (SSE 4.2),
// else eight table look-ups per eight bytes.

#include <cstddef>
#include <cstdint>

namespace KRV {

// The CRC of size bytes at data. crc32c("123456789", 9) is 0xE3069283.
uint32_t crc32c(const void* data, size_t size);

// The same with the tables only, whatever the processor offers (the fast path is checked against it).
uint32_t crc32c_portable(const void* data, size_t size);

} // namespace KRV

#endif
