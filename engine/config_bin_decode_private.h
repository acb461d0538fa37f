#ifndef KRV_CONFIG_BIN_DECODE_PRIVATE_H
#define KRV_CONFIG_BIN_DECODE_PRIVATE_H

// The descriptor records of a compiled twin decoded straight into descriptors, with msgpack-c's
// visitor parse over the file's bytes: no object tree is built, the texts are copied once, from the
// bytes into the descriptors.
//
// Every element is checked as the records' msgpack_unpack checks it, with the same messages. A fault
// of the records is held back until the whole array has been parsed, so that msgpack's own faults
// (truncation, sizes beyond the file, nesting beyond 16) are the ones reported, as an unpack reports
// them before any record is looked at.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "descr.h"
#include "descr_block_private.h"
#include "types.h"

namespace KRV {

// What the checks across records need of one descriptor record; the texts are views of the bytes.
struct RecordSummary {
    plc_kind_t kind;
    bool remote;
    int nRunVars;  // variables of the C- or Z-string run this record heads, 0 for none
    std::string_view name;
    std::string_view minReferenceName;
    std::string_view maxReferenceName;
};

struct DecodedDescriptors {
    // Descriptor n from record n, index fields left at -1; made together in the arena, as the store keeps them.
    std::vector<VariableDescrSPtr> descriptors;
    std::shared_ptr<DescriptorArena> arena = std::make_shared<DescriptorArena>(0);
    std::vector<RecordSummary> records;
    std::string fault;                        // the first fault of the records, empty when none
};

// Parses the descriptor array that starts at data + off and moves off past it. msgpack-c's faults are
// thrown as they are (msgpack::insufficient_bytes, msgpack::depth_size_overflow...), under the limits
// of an unpack of a file of size bytes.
void decode_descriptors(const char* data, size_t size, size_t& off, DecodedDescriptors& out);

} // namespace KRV

#endif
