#ifndef KRV_TEST_BACKING_RECORDS_H
#define KRV_TEST_BACKING_RECORDS_H

// Backing files as a test writes them by hand: the 8-byte records of string variables.

#include <cstdint>
#include <string>
#include <vector>

namespace krvtest {

// One string record per id, in order: the kind, then the id, in host byte order.
std::string string_records(const std::vector<uint32_t>& ids);

} // namespace krvtest

#endif
