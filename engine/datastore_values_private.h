#ifndef KRV_DATASTORE_VALUES_PRIVATE_H
#define KRV_DATASTORE_VALUES_PRIVATE_H

// Helpers shared by the store's value reads, writes and C-string runs.

#include <string>

#include "engine.h"

namespace KRV {

// The most implied decimals a 32-bit payload can carry: 10^9 is the largest power of ten that fits.
// A variable configured with more has no decimal text form.
constexpr int MAX_VALUE_DECIMALS = 9;

// The store's descriptor at index. The registry keeps position and index equal; a breach is a
// broken invariant.
const VariableDescr& indexed_description(const DataStore& ds, int index);
VariableDescr& indexed_description(DataStore& ds, int index);

// Throws std::runtime_error (after an "ERROR: " line) when the variable has no slot in the value
// arrays: storage not allocated, or the variable added after the allocation.
void check_value_slot(const DataStore& ds, const VariableDescr& vd);

// A copy of the stored value passed through the variable's getter; the stored value is untouched.
VariableValue transformed_value(const DataStore& ds, const VariableDescr& vd);

// Clamps value, of the variable's kind, to the variable's limits and limit references (read from the store);
// true when it changed it. Booleans and strings have no limits.
bool clamp_to_limits(const DataStore& ds, const VariableDescr& vd, VariableValue& value);

// What an observer left in a value of the variable: brought into the variable's kind as setValue converts an
// argument of the value's own type (a number saturates at the kind's range, a text that is no number is 0),
// then clamped as setValue clamps. No setter transformer: observers are given stored values.
void settle_observer_value(const DataStore& ds, const VariableDescr& vd, VariableValue& value);

// True when the variable's decimals fit MAX_VALUE_DECIMALS (0 and below count as none).
bool decimals_in_range(const VariableDescr& vd);

// Stores value, of the variable's kind, as the variable's stored value and marks the variable set, so that the
// remote-update cycle pushes it. Marked before the value goes in as well as after: a block read or a PLC write
// running on another thread then never takes this value for its own (datastore_transfer_private.h).
void store_set_value(DataStore& ds, const VariableDescr& vd, const VariableValue& value);

} // namespace KRV

#endif
