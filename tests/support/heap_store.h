#ifndef KRV_TEST_HEAP_STORE_H
#define KRV_TEST_HEAP_STORE_H

// A store of variables without remote addresses, one kind each, indices 0..n-1 named v0, v1, ..., its value
// arrays on the heap (no backing file).

#include <vector>

#include "engine.h"

namespace krvtest {

void fill_heap_store(KRV::DataStore &ds, const std::vector<KRV::plc_kind_t> &kinds);

} // namespace krvtest

#endif
