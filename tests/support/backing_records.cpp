/*
 * Builds backing-file bytes by hand, appending for each id two 32-bit words copied as they lie in
 * memory.
 */
#include "backing_records.h"

#include "types.h"

namespace krvtest {

std::string string_records(const std::vector<uint32_t>& ids)
{
    std::string records;
    for (const uint32_t id : ids) {
        const uint32_t record[2] = {KRV::PLC_STRING, id};
        records.append(reinterpret_cast<const char*>(record), sizeof(record));
    }
    return records;
}

} // namespace krvtest
