#ifndef KRV_STRINGS_FILE_PRIVATE_H
#define KRV_STRINGS_FILE_PRIVATE_H

// The string side file of a backing file, shared by the loader (datastore_storage.cpp) and the writers
// (datastore_strings_save.cpp); its elements are read and written in strings_file.cpp.
//
// A JSON array of objects, readable by any JSON reader:
//   "id"        the string-table id that a record held when the file was written (1 or above)
//   "value"     the text, as valid UTF-8: each byte of a text that is no UTF-8 there stands as U+FFFD
//   "bytes"     only for a text that is no UTF-8: its exact bytes, two lower-case hex digits each; the
//               engine reads them instead of "value", so a text comes back byte for byte
//   "variable"  the name of the variable whose record held the id, as valid UTF-8 the way "value" is (files of
//               earlier releases lack it)
//   "variable_bytes"  for a name that is no UTF-8 or holds U+FFFD: its exact bytes, as "bytes" holds a text's;
//               names are bytes in a configuration, and two of them may differ only in bytes that "variable"
//               shows alike. The release before it wrote every name cleaned in "variable" alone: a reader takes a
//               "variable" holding U+FFFD without bytes for every name that comes to it cleaned
//               (strings_owners_private.h)
// Bytes that do not come, cleaned, to the member beside them (a hand edit of one of the two) are left out with a
// warning, and so are bytes without that member: the readable member is the one a person edits.
// The first element naming a variable holds its newest text: the writers put the texts the records hold now
// first, then those under ids that the backing file on disk may still hold. A variable whose record holds no
// id is named nowhere, so that a text cleared stays cleared.

#include <cstddef>
#include <string>
#include <vector>

#include "engine.h"

namespace Json {
class Value;
}

namespace KRV {

typedef std::vector<StringsFileEntry> strings_entries_t;

// Number of records behind data: the whole mapping while it is being checked, else the allocation.
size_t value_count(const DataStore& ds);

// Bytes as two lower-case hex digits each, as "bytes" holds them.
std::string hex_of(const std::string& bytes);
// The bytes of such digits (either case); false when hex is no even run of hex digits.
bool bytes_of(const std::string& hex, std::string& bytes);

// The side file holding the given elements, replaced whole (a crash mid-write leaves the previous file).
// Throws BackingStoreException when it cannot be written.
void write_strings_file(const std::string& path, const strings_entries_t& entries);

// An element as read: its entry, and whether its name is one the release before "variable_bytes" may have
// cleaned (a "variable" holding U+FFFD without bytes), which stands for every name that comes to it cleaned.
struct strings_file_element_t {
    StringsFileEntry entry;
    bool cleanedName;
};
typedef std::vector<strings_file_element_t> strings_elements_t;

// The elements of a parsed side file that can be used, in file order; each one that cannot is left out with
// a warning line naming the file and the element. An element without "variable" gets an empty one.
strings_elements_t strings_file_entries(const Json::Value& root, const std::string& path);

// A name as the "variable" member holds it: valid UTF-8, each byte of no UTF-8 as U+FFFD.
std::string strings_file_name(const std::string& name);

// Syncs the mapped backing file to the disk (a store without a mapping has nothing to sync).
// Throws BackingStoreException when it fails.
void sync_mapping(const DataStore& ds);

// Stores whose backing file is mapped, from the mapping being accepted until it is released: the texts of those
// still alive when the process exits (held in a global, leaked) are written before the exit goes on to destroy
// what writing them needs. The first registration registers the exit handler.
void register_mapped_store(DataStore& ds);
void unregister_mapped_store(DataStore& ds);

} // namespace KRV

#endif
