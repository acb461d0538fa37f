#ifndef KRV_CONFIG_LOAD_H
#define KRV_CONFIG_LOAD_H

// Steps shared by the text and the compiled configuration readers.

#include <string>

#include "engine.h"

namespace KRV {

// Longest C- or Z-string a configuration may declare: its run of variables stays far below any
// index limit (65536 variables at most, for a U8 run).
constexpr int CONFIG_MAX_CZSTRING_LENGTH = 65535;
// Decimal places a variable may have: 10^9 is the largest power of ten in 32 bits.
constexpr int CONFIG_MAX_DECIMALS = 9;

// minReferenceName and maxReferenceName to indices; an unknown name fails as getDescription does.
// Run before the storage is allocated, so that a wrong name never leaves a new backing file behind.
void resolve_limit_references(DataStore& ds);
// Fills m_minRef_dependents and m_maxRef_dependents from the resolved references.
void register_limit_dependents(DataStore& ds);
// Copies every default into the current values when the values did not come from a backing file.
void apply_defaults_to_new_values(DataStore& ds);

// Forgets a configuration whose load failed part way: storage released, registry, blocks and limit
// dependents emptied, so that nothing reaches values that were never allocated or checked.
void discard_configuration(DataStore& ds);

// Modification time in nanoseconds since the epoch; 0 when the file does not exist.
long long config_mtime(const std::string& pathname);

} // namespace KRV

#endif
