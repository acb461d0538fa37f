// The store's read side: values raw and through the getter, their text forms, limits, observers.

#include <cassert>
#include <stdexcept>
#include <string>

#include "datastore_values_private.h"
#include "engine.h"
#include "log_private.h"
#include "shared_value_private.h"

namespace KRV {

// ---- helpers shared with the write side ----

const VariableDescr& indexed_description(const DataStore& ds, int index)
{
    // Looks up the descriptor and asserts that its own index matches the one asked for; with
    // asserts compiled out a mismatch passes unnoticed and the caller gets whatever descriptor
    // sits at that position.
    const VariableDescr& vDescr = ds.getDescription(index);
    assert(vDescr.index == index);
    return vDescr;
}

// Mutable twin of the lookup above, used where the descriptor itself changes, such as the observer
// registration below.
VariableDescr& indexed_description(DataStore& ds, int index)
{
    VariableDescr& vDescr = ds.getDescription(index);
    assert(vDescr.index == index);
    return vDescr;
}

void check_value_slot(const DataStore& ds, const VariableDescr& vd)
{
    // All three conditions are needed: storage allocated, index not negative, index below the
    // allocated count. The cast comes only after the sign test, so a negative index never wraps
    // into a large unsigned one. With size 10, index 9 passes and index 10 throws.
    if (ds.data != nullptr && vd.index >= 0 && static_cast<uint32_t>(vd.index) < ds.size)
        return;
    // The error line goes out before the throw, so the fault is logged even when a caller catches
    // the exception and carries on.
    log_err("ERROR: variable '" + vd.name + "' (index " + std::to_string(vd.index) + ") has no value storage (" +
            std::to_string(ds.size) + " variables allocated)");
    throw std::runtime_error("variable '" + vd.name + "' has no value storage");
}

VariableValue transformed_value(const DataStore& ds, const VariableDescr& vd)
{
    check_value_slot(ds, vd);
    // The getter runs on a loaded copy, passed as both input and output; the adapters read the
    // input before writing the output, and the slot itself never sees the transformed value.
    VariableValue v = load_value(ds.getRawValue(vd));
    if (vd.hasGetter())
        vd.getter(ds, vd, v, v);
    return v;
}

bool decimals_in_range(const VariableDescr& vd)
{
    // Only the upper bound is tested: zero and negative decimals mean no decimals and always pass.
    return vd.decimals <= MAX_VALUE_DECIMALS;
}

namespace {

// Every const raw read goes through here, so a missing slot throws rather than reading outside the
// value arrays.
const VariableValue& raw_slot(const DataStore& ds, const VariableDescr& vd)
{
    check_value_slot(ds, vd);
    return ds.getRawValue(vd);
}

// A conversion of the raw value; the slot may change under it (with_value).
template <typename F> auto raw_value(const DataStore& ds, const VariableDescr& vd, F&& conversion)
{
    return with_value(raw_slot(ds, vd), conversion);
}

// "--" is the text of a value that has no decimal form. Reads say nothing more: widgets read
// again on every change, and the refused writes already report the configuration fault.
const char* const NO_DECIMAL_REPR = "--";

std::string decimal_repr(const VariableValue& v, const VariableDescr& vd)
{
    if (!decimals_in_range(vd))
        return NO_DECIMAL_REPR;
    return v.reprDecimal(vd);
}

} // namespace

// ---- store-wide ----

size_t DataStore::getNVariables() const
{
    // Counts descriptors, not allocated slots; a variable added after allocation is counted here
    // yet fails check_value_slot.
    return descr_v.size();
}

bool DataStore::ready() const
{
    // Needs at least one descriptor and allocated storage; it does not compare the descriptor
    // count with the allocated size.
    return !descr_v.empty() && data != nullptr;
}

// ---- raw values ----

VariableValue& DataStore::getRawValue(int index)
{
    // The mutable reference returned here bypasses the setter, the clamp, the dirty flag and the
    // SET state that setValue applies; whatever is written through it reaches the slot as is.
    const VariableDescr& vd = indexed_description(*this, index);
    check_value_slot(*this, vd);
    return getRawValue(vd);
}

const VariableValue& DataStore::getRawValue(int index) const
{
    // Const access goes through raw_slot, which performs the same slot check as the mutable path
    // above.
    return raw_slot(*this, indexed_description(*this, index));
}

VariableValue& DataStore::getRawValue(const std::string& name)
{
    const VariableDescr& vd = getDescription(name);
    check_value_slot(*this, vd);
    return getRawValue(vd);
}

const VariableValue& DataStore::getRawValue(const std::string& name) const
{
    return raw_slot(*this, getDescription(name));
}

VariableValue DataStore::getValue(int index) const
{
    // Returns a copy passed through the getter, so a caller may change it freely without affecting
    // the store.
    return transformed_value(*this, indexed_description(*this, index));
}

VariableValue DataStore::getValue(const std::string& name) const
{
    return transformed_value(*this, getDescription(name));
}

// ---- conversions and text forms ----
// Each pair reads the same conversion of the raw value and of the transformed one.

#define KRV_VALUE_READS(type, rawName, valueName, conversion)                                                \
    type DataStore::rawName(int index) const                                                                 \
    {                                                                                                        \
        return raw_value(*this, indexed_description(*this, index),                                           \
                         [](const VariableValue& v) { return v.conversion(); });                             \
    }                                                                                                        \
    type DataStore::rawName(const std::string& name) const                                                   \
    {                                                                                                        \
        return raw_value(*this, getDescription(name),                                                        \
                         [](const VariableValue& v) { return v.conversion(); });                             \
    }                                                                                                        \
    type DataStore::valueName(int index) const                                                               \
    {                                                                                                        \
        return transformed_value(*this, indexed_description(*this, index)).conversion();                     \
    }                                                                                                        \
    type DataStore::valueName(const std::string& name) const                                                 \
    {                                                                                                        \
        return transformed_value(*this, getDescription(name)).conversion();                                  \
    }

// Each expansion yields four readers: the raw ones convert inside with_value on the slot itself,
// the transformed ones convert the getter's copy. For example, getValueAsInt(3) resolves index 3,
// runs the getter on a copy, then calls asInt on the result.
KRV_VALUE_READS(bool, getRawValueAsBool, getValueAsBool, asBool)
KRV_VALUE_READS(int32_t, getRawValueAsInt, getValueAsInt, asInt)
KRV_VALUE_READS(plc_float_t, getRawValueAsFloat, getValueAsFloat, asFloat)
KRV_VALUE_READS(std::string, getRawValueAsString, getValueAsString, asString)
KRV_VALUE_READS(std::string, getRawValueRepr, getValueRepr, repr)
KRV_VALUE_READS(std::string, getRawValueBoolRepr, getValueBoolRepr, reprBool)
KRV_VALUE_READS(std::string, getRawValueIntRepr, getValueIntRepr, reprInt)
KRV_VALUE_READS(std::string, getRawValueFloatRepr, getValueFloatRepr, reprFloat)
KRV_VALUE_READS(std::string, getRawValueStringRepr, getValueStringRepr, repr)

#undef KRV_VALUE_READS

std::string DataStore::getRawValueDecimalRepr(int index) const
{
    const VariableDescr& vd = indexed_description(*this, index);
    // The lambda captures the descriptor by reference to reach its decimals while converting
    // inside with_value.
    return raw_value(*this, vd, [&vd](const VariableValue& v) { return decimal_repr(v, vd); });
}

std::string DataStore::getRawValueDecimalRepr(const std::string& name) const
{
    const VariableDescr& vd = getDescription(name);
    return raw_value(*this, vd, [&vd](const VariableValue& v) { return decimal_repr(v, vd); });
}

std::string DataStore::getValueDecimalRepr(int index) const
{
    const VariableDescr& vd = indexed_description(*this, index);
    // The decimal text is built from the getter's output, so a transformer that scales the value
    // also shifts the digits shown.
    return decimal_repr(transformed_value(*this, vd), vd);
}

std::string DataStore::getValueDecimalRepr(const std::string& name) const
{
    const VariableDescr& vd = getDescription(name);
    return decimal_repr(transformed_value(*this, vd), vd);
}

std::string DataStore::getValueDecimalRepr(int index, DisplayUnitPtr unit) const
{
    const VariableDescr& vd = indexed_description(*this, index);
    // The value is loaded before the decimals test, so a variable without a slot throws here even
    // when its decimals would have led to "--" anyway.
    const VariableValue v = transformed_value(*this, vd);
    if (!decimals_in_range(vd))
        return NO_DECIMAL_REPR;
    // The unit conversion runs from the variable's native unit to the requested display unit.
    return v.reprDecimal(vd, vd.nativeUnit, unit);
}

std::string DataStore::getValueDecimalRepr(const std::string& name, DisplayUnitPtr unit) const
{
    // The name resolves to an index and then takes the indexed path, so the index assert checks
    // this descriptor too.
    return getValueDecimalRepr(getDescription(name).index, unit);
}

// ---- limits as configured ----

VariableValue DataStore::getDefaultValue(int index) const
{
    // Limits are copies of the configured fields, returned whether or not hasMin or hasMax is set;
    // the clamp uses min and max only when those flags are on.
    return indexed_description(*this, index).defaultValue;
}

VariableValue DataStore::getDefaultValue(const std::string& name) const
{
    return getDescription(name).defaultValue;
}

VariableValue DataStore::getMinValue(int index) const
{
    return indexed_description(*this, index).min;
}

VariableValue DataStore::getMinValue(const std::string& name) const
{
    return getDescription(name).min;
}

VariableValue DataStore::getMaxValue(int index) const
{
    return indexed_description(*this, index).max;
}

VariableValue DataStore::getMaxValue(const std::string& name) const
{
    return getDescription(name).max;
}

// ---- observers ----
// The descriptor guards its list, so registration never overlaps the observers cycle's walk of it.

ouid_t DataStore::addVariableObserver(int index, VariableObserver observer)
{
    // The returned uid is the only handle removeVariableObserver accepts for this observer, so the
    // caller must keep it.
    return indexed_description(*this, index).addObserver(std::move(observer));
}

ouid_t DataStore::addVariableObserver(const std::string& name, VariableObserver observer)
{
    return getDescription(name).addObserver(std::move(observer));
}

DataStore& DataStore::removeVariableObserver(int index, ouid_t uid)
{
    // Goes by uid; the descriptor alone decides what happens when the uid is unknown.
    indexed_description(*this, index).removeObserver(uid);
    return *this;
}

DataStore& DataStore::removeVariableObserver(const std::string& name, ouid_t uid)
{
    getDescription(name).removeObserver(uid);
    return *this;
}

DataStore& DataStore::clearVariableObservers(int index)
{
    // Drops every observer of this variable, including those registered by other callers.
    indexed_description(*this, index).clearObservers();
    return *this;
}

DataStore& DataStore::clearVariableObservers(const std::string& name)
{
    getDescription(name).clearObservers();
    return *this;
}

} // namespace KRV
