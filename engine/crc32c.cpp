/*
 * Computes CRC-32C through Boost's generic CRC with reflected input and output, initial and final
 * XOR 0xFFFFFFFF.
 */
#include "crc32c_private.h"

#include <boost/crc.hpp>

namespace KRV {

uint32_t crc32c(const void* data, size_t size)
{
    boost::crc_optimal<32, 0x1EDC6F41, 0xFFFFFFFF, 0xFFFFFFFF, true, true> crc;
    crc.process_bytes(data, size);
    return crc.checksum();
}

} // namespace KRV
