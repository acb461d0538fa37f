#ifndef KRV_CRC32C_PRIVATE_H
#define KRV_CRC32C_PRIVATE_H

// CRC-32C (Castagnoli, polynomial 0x1EDC6F41 reflected, initial and final value 0xFFFFFFFF): the checksum
// of the compiled twin, shared by its writer and its reader. It finds every change of up to 32 consecutive
// bits, so every changed byte.

#include <cstddef>
#include <cstdint>

namespace KRV {

// The CRC of size bytes at data. crc32c("123456789", 9) is 0xE3069283.
uint32_t crc32c(const void* data, size_t size);

} // namespace KRV

#endif
