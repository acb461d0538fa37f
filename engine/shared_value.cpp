#include "shared_value_private.h"

#include <cassert>

#include "stringtable.h"

namespace KRV {

VariableValue load_value(const VariableValue& shared)
{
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

bool shared_equals(const VariableValue& shared, const VariableValue& value)
{
    if (shared.kind != value.kind)
        return false;
    if (shared.kind == PLC_STRING)
        return StringTable::Instance()->equalShared(shared.v.str_id, value.v.str_id);
    return load_payload(shared) == value.v.u32;
}

} // namespace KRV
