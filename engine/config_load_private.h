#ifndef KRV_CONFIG_LOAD_PRIVATE_H
#define KRV_CONFIG_LOAD_PRIVATE_H

// Steps shared by the text and the compiled configuration readers.

#include <string>

#include "engine.h"

namespace KRV {

// Longest C- or Z-string a configuration may declare: its run of variables stays far below any
// index limit (65536 variables at most, for a U8 run).
constexpr int CONFIG_MAX_CZSTRING_LENGTH = 65535;
// Decimal places a variable may have: 10^9 is the largest power of ten in 32 bits.
constexpr int CONFIG_MAX_DECIMALS = 9;

// A store takes one configuration: a load into a store that holds variables fails with a std::runtime_error
// naming the file, before anything of the store changes.
void refuse_load_into_filled_store(const DataStore& ds, const std::string& file);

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

// Element j of a C- or Z-string run lives j times its kind's register count after its head's remote
// address (elements of a local head stay local). A run passing the 32-bit address range is refused.
void place_czstring_element(VariableDescr& element, const VariableDescr& head, int j);
// After block detection every C- or Z-string head must be followed by its own elements, in order (the
// text is read and written at head index + j): a variable configured on the registers of a run would
// come between them, and is refused naming both.
void check_czstring_runs(const DataStore& ds);
// Twins written while every element had its head's address still load: such elements are moved to
// their own registers.
void place_czstring_elements_of_old_twin(DataStore& ds);
// Every element of a C- or Z-string run names its head's index (headReference), as it stands after block
// detection moved the head; twins written while elements kept the index from before detection are
// mended the same way.
void point_czstring_elements_at_heads(DataStore& ds);
// The "found block" line of a block, detected or restored from a twin; the line of a local block names
// its first variable only when detected.
void log_found_block(const VariableBlock& block, bool firstOfLocal);

// remote_address_fault of the variable's remote address over all the registers it takes, those of its
// elements included when it heads a C- or Z-string run; empty for a local variable or a usable address.
std::string variable_remote_fault(const VariableDescr& vd);

// Modification time in nanoseconds since the epoch; 0 when the file does not exist.
long long config_mtime(const std::string& pathname);

} // namespace KRV

#endif
