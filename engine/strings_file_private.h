#ifndef KRV_STRINGS_FILE_PRIVATE_H
#define KRV_STRINGS_FILE_PRIVATE_H

// The string side file of a backing file, shared by the loader (datastore_storage.cpp) and the writers
// (datastore_strings_save.cpp).

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "types.h"

namespace KRV {

class DataStore;

// Stored id and text, one element of the side file each.
typedef std::vector<std::pair<str_id_t, std::string>> strings_entries_t;

// Number of records behind data: the whole mapping while it is being checked, else the allocation.
size_t value_count(const DataStore& ds);

// The side file holding the given ids and texts, replaced whole (a crash mid-write leaves the previous file).
// Throws BackingStoreException when it cannot be written.
void write_strings_file(const std::string& path, const strings_entries_t& entries);

// Stores whose backing file is mapped, from the mapping being accepted until it is released: the texts of those
// still alive when the process exits (held in a global, leaked) are written before the exit goes on to destroy
// what writing them needs. The first registration registers the exit handler.
void register_mapped_store(DataStore& ds);
void unregister_mapped_store(DataStore& ds);

} // namespace KRV

#endif
