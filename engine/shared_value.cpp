/*
 * Reads and writes shared values: any kind but a string goes through its atomic payload word, and
 * a string goes through the string table's shared-id calls. The conditional store compares and
 * swaps in one step, by a strong compare-exchange for a payload word or under the table's lock for
 * a string id. shared_equals compares without taking a copy.
 */
#include "shared_value_private.h"

#include <cassert>

#include "stringtable.h"

namespace KRV {

VariableValue load_value(const VariableValue& shared)
{
    // The copy starts with the shared kind; only the payload still has to be read.
    VariableValue copy(shared.kind);
    if (shared.kind == PLC_STRING)
        copy.v.str_id = StringTable::Instance()->copyShared(shared.v.str_id);
    else
        copy.v.u32 = load_payload(shared);
    return copy;
}

void store_value(VariableValue& shared, const VariableValue& value)
{
    assert(shared.kind == value.kind);
    if (shared.kind == PLC_STRING)
        StringTable::Instance()->replaceShared(shared.v.str_id, StringTable::Copy(value.v.str_id));
    else
        store_payload(shared, value.v.u32);
}

bool store_value_if_unchanged(VariableValue& shared, const VariableValue& expected, const VariableValue& value)
{
    assert(shared.kind == value.kind && shared.kind == expected.kind);
    if (shared.kind != PLC_STRING) {
        // A local, because the compare-exchange writes the current payload into it when it fails.
        // The strong form never fails spuriously, and release pairs with load_payload's acquire.
        uint32_t payload = expected.v.u32;
        return __atomic_compare_exchange_n(&shared.v.u32, &payload, value.v.u32, false, __ATOMIC_RELEASE,
                                           __ATOMIC_RELAXED);
    }
    // Every swap of a shared id takes the table's lock (recursive): the look and the swap are one step.
    const StringTablePtr table = StringTable::Instance();
    std::lock_guard<StringTable> guard(*table);
    // Another writer's swap cannot fall between this check and the replacement while the guard
    // holds the lock.
    if (!table->equalShared(shared.v.str_id, expected.v.str_id))
        return false;
    table->replaceShared(shared.v.str_id, StringTable::Copy(value.v.str_id));
    return true;
}

bool shared_equals(const VariableValue& shared, const VariableValue& value)
{
    // Values of different kinds are never equal, so their payloads are never compared.
    if (shared.kind != value.kind)
        return false;
    if (shared.kind == PLC_STRING)
        return StringTable::Instance()->equalShared(shared.v.str_id, value.v.str_id);
    return load_payload(shared) == value.v.u32;
}

} // namespace KRV
