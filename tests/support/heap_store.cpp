/*
 * Adds one variable per given kind to a store set to use no backing file, then allocates the value
 * storage once all are added.
 */
#include "heap_store.h"

#include <string>

namespace krvtest {

void fill_heap_store(KRV::DataStore &ds, const std::vector<KRV::plc_kind_t> &kinds)
{
    ds.backingStore(false);
    for (size_t i = 0; i < kinds.size(); ++i) {
        KRV::VariableDescr vd(kinds[i]);
        vd.index = static_cast<int>(i);
        vd.name = "v" + std::to_string(i);
        ds.addVariable(vd);
    }
    ds._allocStorage();
}

} // namespace krvtest
