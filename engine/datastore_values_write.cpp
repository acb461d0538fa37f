// The store's write side: typed and text writes through the setter, the clamp to the limits,
// the dirty flag and the SET state that makes the remote-update cycle push the value.

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <exception>
#include <string>

#include "datastore_values_private.h"
#include "engine.h"
#include "log_private.h"
#include "shared_value_private.h"

namespace KRV {

namespace {

// Steps shared by every write once the new value is built in the variable's kind: setter, store,
// clamp, dirty only on change, always SET.
void commit_value(DataStore& ds, const VariableDescr& vd, const VariableValue& old, VariableValue& newValue)
{
    if (vd.hasSetter())
        vd.setter(ds, vd, newValue, newValue);
    // Clamped before it is stored, so that no other thread ever reads, or sends to the PLC, a value beyond the
    // limits. The clamp works on a copy: newValue stays as the setter left it (the trace of setValueFromRepr
    // shows it). Strings have no limits.
    VariableValue clamped(vd.kind);
    const VariableValue* value = &newValue;
    if (vd.kind != PLC_STRING) {
        clamped = newValue;
        clamp_to_limits(ds, vd, clamped);
        value = &clamped;
    }
    store_set_value(ds, vd, *value);
    if (*value != old)
        store_word(ds.dirty[vd.index], true);
}

} // namespace

void store_set_value(DataStore& ds, const VariableDescr& vd, const VariableValue& value)
{
    __atomic_exchange_n(&ds.variable_state[vd.index], VARIABLE_STATE_SET, __ATOMIC_SEQ_CST);
    store_value(ds.getRawValue(vd), value);
    count_write(ds.write_count[vd.index]);
    __atomic_store_n(&ds.variable_state[vd.index], VARIABLE_STATE_SET, __ATOMIC_SEQ_CST);
    // The record holds a new id even for the same text: the side file must name it.
    if (vd.kind == PLC_STRING)
        ds._stringsChanged();
}

namespace {

bool is_integer_kind(plc_kind_t kind)
{
    return kind >= PLC_U8 && kind <= PLC_I32;
}

// ---- numbers saturated to the kind's range ----
//
// A number beyond the range of an integer kind is brought to the nearer end of that range before
// the clamp: cut to the kind's width it would turn into another number (-50 on a U16 is 65486,
// 40000 on an I16 is -25536) and land at the wrong limit. Signed numbers and text (what widgets and
// operators write) are numbers; the unsigned forms are register images (Modbus server, C-string
// elements) whose bits the conversion keeps, 0xFFFF written to an I16 being -1, and a VariableValue
// converts by its own kind's rules (valuecopy carrying values across a change of kinds).

// n in the kind's range, into the kind.
void set_saturated(VariableValue& value, int64_t n)
{
    int64_t lo = INT32_MIN;
    int64_t hi = INT32_MAX;
    switch (value.kind) {
    case PLC_U8: lo = 0; hi = UINT8_MAX; break;
    case PLC_I8: lo = INT8_MIN; hi = INT8_MAX; break;
    case PLC_U16: lo = 0; hi = UINT16_MAX; break;
    case PLC_I16: lo = INT16_MIN; hi = INT16_MAX; break;
    case PLC_U32: lo = 0; hi = UINT32_MAX; break;
    default: break;
    }
    n = std::clamp(n, lo, hi);
    if (value.kind == PLC_U32)
        value.set(static_cast<uint32_t>(n));
    else
        value.set(static_cast<int32_t>(n));
}

// Text read as a number, the way parse reads it into an integer kind (0 when it is none).
int64_t parsed_number(plc_kind_t kind, const std::string& text)
{
    int64_t n = 0;
    return parse_kind_int(kind, n, text) ? n : 0;
}

// The number a write carries, when it is one (not a register image).
template <typename T> bool signed_number(plc_kind_t, const T&, int64_t&) { return false; }
bool signed_number(plc_kind_t, const int8_t& x, int64_t& n) { n = x; return true; }
bool signed_number(plc_kind_t, const int16_t& x, int64_t& n) { n = x; return true; }
bool signed_number(plc_kind_t, const int32_t& x, int64_t& n) { n = x; return true; }
bool signed_number(plc_kind_t kind, const std::string& x, int64_t& n)
{
    n = parsed_number(kind, x);
    return true;
}

// x into value, of the variable's kind, as setValue converts it.
template <typename T> void convert_for_write(VariableValue& value, const T& x)
{
    int64_t n = 0;
    if (is_integer_kind(value.kind) && signed_number(value.kind, x, n))
        set_saturated(value, n);
    else
        value.set(x);
}

template <typename T> DataStore& write_value(DataStore& ds, int index, const T& x)
{
    const VariableDescr& vd = indexed_description(ds, index);
    check_value_slot(ds, vd);
    const VariableValue old = load_value(ds.getRawValue(vd));
    VariableValue newValue(vd.kind);
    convert_for_write(newValue, x);
    commit_value(ds, vd, old, newValue);
    return ds;
}

// Operator text in the variable's decimals. Text that is no decimal number ("12,5", "abc") is
// refused with an error line: the write then ends before the value, its dirty flag or its state
// change, so that no 0 reaches the PLC. Reported rather than thrown: an exception out of a
// widget's slot would end the GUI process.
bool parse_decimal_text(const VariableDescr& vd, const std::string& text, int64_t& x)
{
    try {
        x = decimal_int_parse(vd.kind, text, vd.decimals);
        return true;
    } catch (const std::exception&) {
        log_err("ERROR: variable '" + vd.name + "' has " + std::to_string(vd.decimals) + " decimals: text '" + text +
                "' is not a decimal number, not written");
        return false;
    }
}

bool refuse_decimal_write(const VariableDescr& vd, const std::string& text)
{
    if (!is_integer_kind(vd.kind) || decimals_in_range(vd))
        return false;
    log_err("ERROR: variable '" + vd.name + "' has " + std::to_string(vd.decimals) + " decimals (at most " +
            std::to_string(MAX_VALUE_DECIMALS) + " fit a 32-bit value): text '" + text + "' not written");
    return true;
}

// ---- the clamp, in the variable's own type ----

template <typename T> struct clamp_traits;

#define KRV_CLAMP_TRAITS(T, member, asLimit, asReference)                                                    \
    template <> struct clamp_traits<T> {                                                                     \
        static T stored(const VariableValue& v) { return v.v.member; }                                       \
        static T limit(const VariableValue& v) { return v.asLimit(); }                                       \
        static T reference(const VariableValue& v) { return asReference; }                                   \
    };

// A reference is read as a signed int and cut to the variable's width: 300 acts as 44 on a U8.
KRV_CLAMP_TRAITS(uint8_t, u8, asU8, static_cast<uint8_t>(v.asInt()))
KRV_CLAMP_TRAITS(int8_t, i8, asI8, static_cast<int8_t>(v.asInt()))
KRV_CLAMP_TRAITS(uint16_t, u16, asU16, static_cast<uint16_t>(v.asInt()))
KRV_CLAMP_TRAITS(int16_t, i16, asI16, static_cast<int16_t>(v.asInt()))
KRV_CLAMP_TRAITS(uint32_t, u32, asU32, static_cast<uint32_t>(v.asInt()))
KRV_CLAMP_TRAITS(int32_t, i32, asI32, v.asInt())
KRV_CLAMP_TRAITS(plc_float_t, f, asFloat, v.asFloat())

#undef KRV_CLAMP_TRAITS

bool has_reference(const DataStore& ds, int reference)
{
    return reference >= 0 && static_cast<uint32_t>(reference) < ds.size;
}

// min, max, minReference, maxReference, each on the value as the steps before left it: when the
// limits contradict each other the later step wins.
template <typename T> bool clamp_as(const DataStore& ds, const VariableDescr& vd, VariableValue& stored)
{
    typedef clamp_traits<T> K;
    T value = K::stored(stored);
    bool changed = false;
    auto raise_to = [&](T limit) {
        if (value < limit) {
            value = limit;
            changed = true;
        }
    };
    auto lower_to = [&](T limit) {
        if (value > limit) {
            value = limit;
            changed = true;
        }
    };
    if (vd.hasMin)
        raise_to(K::limit(vd.min));
    if (vd.hasMax)
        lower_to(K::limit(vd.max));
    if (has_reference(ds, vd.minReference))
        raise_to(K::reference(load_value(ds.data[vd.minReference])));
    if (has_reference(ds, vd.maxReference))
        lower_to(K::reference(load_value(ds.data[vd.maxReference])));
    if (changed)
        stored._set(value);
    return changed;
}

} // namespace

bool clamp_to_limits(const DataStore& ds, const VariableDescr& vd, VariableValue& value)
{
    assert(value.kind == vd.kind);
    switch (vd.kind) {
    case PLC_UNKNOWN:
    case PLC_BOOL:
    case PLC_STRING: return false;
    case PLC_U8: return clamp_as<uint8_t>(ds, vd, value);
    case PLC_I8: return clamp_as<int8_t>(ds, vd, value);
    case PLC_U16: return clamp_as<uint16_t>(ds, vd, value);
    case PLC_I16: return clamp_as<int16_t>(ds, vd, value);
    case PLC_U32: return clamp_as<uint32_t>(ds, vd, value);
    case PLC_I32: return clamp_as<int32_t>(ds, vd, value);
    case PLC_FLOAT: return clamp_as<plc_float_t>(ds, vd, value);
    }
    assert(!"variable kind outside plc_kind_t");
    return false;
}

void settle_observer_value(const DataStore& ds, const VariableDescr& vd, VariableValue& value)
{
    if (value.kind != vd.kind) {
        // The value's own type is the argument setValue would have been given.
        VariableValue converted(vd.kind);
        switch (value.kind) {
        case PLC_BOOL: convert_for_write(converted, value.getB()); break;
        case PLC_U8: convert_for_write(converted, value.getU8()); break;
        case PLC_I8: convert_for_write(converted, value.getI8()); break;
        case PLC_U16: convert_for_write(converted, value.getU16()); break;
        case PLC_I16: convert_for_write(converted, value.getI16()); break;
        case PLC_U32: convert_for_write(converted, value.getU32()); break;
        case PLC_I32: convert_for_write(converted, value.getI32()); break;
        case PLC_FLOAT: convert_for_write(converted, value.getF()); break;
        case PLC_STRING: convert_for_write(converted, value.getStr()); break;
        default: convert_for_write(converted, value); break;
        }
        value.clone(converted);
    }
    clamp_to_limits(ds, vd, value);
}

bool DataStore::_checkVariableRange(const VariableDescr& vd)
{
    check_value_slot(*this, vd);
    VariableValue value = load_value(getRawValue(vd));
    if (!clamp_to_limits(*this, vd, value))
        return false;
    store_value(getRawValue(vd), value);
    count_write(write_count[vd.index]);
    return true;
}

// ---- typed writes ----

#define KRV_SET_VALUE(T)                                                                                     \
    DataStore& DataStore::setValue(int index, T value) { return write_value(*this, index, value); }          \
    DataStore& DataStore::setValue(const std::string& name, T value)                                         \
    {                                                                                                        \
        return setValue(getDescription(name).index, value);                                                  \
    }

KRV_SET_VALUE(bool)
KRV_SET_VALUE(uint8_t)
KRV_SET_VALUE(int8_t)
KRV_SET_VALUE(uint16_t)
KRV_SET_VALUE(int16_t)
KRV_SET_VALUE(uint32_t)
KRV_SET_VALUE(int32_t)
KRV_SET_VALUE(plc_float_t)
KRV_SET_VALUE(const std::string&)
KRV_SET_VALUE(const VariableValue&)

#undef KRV_SET_VALUE

// ---- text writes ----

DataStore& DataStore::setValueFromRepr(const VariableDescr& vd, const std::string& text)
{
    check_value_slot(*this, vd);
    if (refuse_decimal_write(vd, text))
        return *this;
    const VariableValue old = load_value(getRawValue(vd));
    VariableValue newValue(vd.kind);
    switch (vd.kind) {
    case PLC_BOOL:
    case PLC_FLOAT: newValue.parse(text); break;
    case PLC_U8:
    case PLC_I8:
    case PLC_U16:
    case PLC_I16:
    case PLC_U32:
    case PLC_I32:
        if (vd.decimals > 0) {
            int64_t x = 0;
            if (!parse_decimal_text(vd, text, x))
                return *this;
            set_saturated(newValue, x);
        } else {
            set_saturated(newValue, parsed_number(vd.kind, text));
        }
        break;
    case PLC_STRING: newValue.set(text); break;
    case PLC_UNKNOWN: break;
    }
    commit_value(*this, vd, old, newValue);
    if (vd.trace())
        log_err("[setValueFromRepr] after _checkVariableRange variable'" + vd.name + "' newValue" +
                newValue.reprInt());
    return *this;
}

DataStore& DataStore::setValueFromRepr(int index, const std::string& text)
{
    return setValueFromRepr(indexed_description(*this, index), text);
}

DataStore& DataStore::setValueFromRepr(const std::string& name, const std::string& text)
{
    return setValueFromRepr(getDescription(name), text);
}

DataStore& DataStore::setValueFromRepr(const VariableDescr& vd, const std::string& text, DisplayUnitPtr fromUnit)
{
    check_value_slot(*this, vd);
    if (refuse_decimal_write(vd, text))
        return *this;
    const VariableValue old = load_value(getRawValue(vd));
    VariableValue newValue(vd.kind);
    switch (vd.kind) {
    case PLC_BOOL: newValue.parse(text); break;
    case PLC_U8:
    case PLC_I8:
    case PLC_U16:
    case PLC_I16:
    case PLC_U32:
    case PLC_I32:
        if (vd.decimals > 0) {
            int64_t x = 0;
            if (!parse_decimal_text(vd, text, x))
                return *this;
            // The 64-bit conversion: a PLC_U32 goes beyond the signed 32 bits; the other kinds saturate below.
            set_saturated(newValue, DisplayUnitManager::Convert(vd.nativeUnit, fromUnit, x, vd.decimals));
        } else {
            // Text that is no number stays 0, unconverted, as parse leaves it.
            int64_t n = 0;
            if (parse_kind_int(vd.kind, n, text))
                set_saturated(newValue, DisplayUnitManager::Convert(vd.nativeUnit, fromUnit, n));
        }
        break;
    case PLC_FLOAT: newValue.parse(text, fromUnit, vd.nativeUnit); break;
    case PLC_STRING: newValue.set(text, fromUnit, vd.nativeUnit); break;
    case PLC_UNKNOWN: break;
    }
    commit_value(*this, vd, old, newValue);
    return *this;
}

DataStore& DataStore::setValueFromRepr(int index, const std::string& text, DisplayUnitPtr fromUnit)
{
    return setValueFromRepr(indexed_description(*this, index), text, fromUnit);
}

DataStore& DataStore::setValueFromRepr(const std::string& name, const std::string& text, DisplayUnitPtr fromUnit)
{
    return setValueFromRepr(getDescription(name), text, fromUnit);
}

} // namespace KRV
