// Named value transformers (getter and setter pairs), their binding to the variables that name them,
// and the adapters that turn plain typed functions into transformers.

#include <string>

#include "engine.h"
#include "log_private.h"

namespace KRV {

// ---- adapters: the input is read before the output is written, since both are one object ----

void b_to_b_caller(const DataStore&, const VariableDescr&, VariableValue& in, VariableValue& out, func_b_to_b f)
{
    out.set(f(in.asBool() ? 1 : 0));
}

void d_to_d_caller(const DataStore&, const VariableDescr&, VariableValue& in, VariableValue& out, func_d_to_d f)
{
    out.set(static_cast<plc_float_t>(f(static_cast<double>(in.asFloat()))));
}

void u8_to_u8_caller(const DataStore&, const VariableDescr&, VariableValue& in, VariableValue& out, func_u8_to_u8 f)
{
    out.set(f(in.asU8()));
}

void i8_to_i8_caller(const DataStore&, const VariableDescr&, VariableValue& in, VariableValue& out, func_i8_to_i8 f)
{
    out.set(f(in.asI8()));
}

void u16_to_u16_caller(const DataStore&, const VariableDescr&, VariableValue& in, VariableValue& out,
                       func_u16_to_u16 f)
{
    out.set(f(in.asU16()));
}

void i16_to_i16_caller(const DataStore&, const VariableDescr&, VariableValue& in, VariableValue& out,
                       func_i16_to_i16 f)
{
    out.set(f(in.asI16()));
}

void u32_to_u32_caller(const DataStore&, const VariableDescr&, VariableValue& in, VariableValue& out,
                       func_u32_to_u32 f)
{
    out.set(f(in.asU32()));
}

void i32_to_i32_caller(const DataStore&, const VariableDescr&, VariableValue& in, VariableValue& out,
                       func_i32_to_i32 f)
{
    out.set(f(in.asI32()));
}

void i_to_i_caller(const DataStore&, const VariableDescr&, VariableValue& in, VariableValue& out, func_i_to_i f)
{
    out.set(static_cast<int32_t>(f(in.asInt())));
}

namespace {

// A null function gives an empty transformer: the variable then reads and writes untransformed.
template <typename F>
ValueTransformer wrap(F f, void (*caller)(const DataStore&, const VariableDescr&, VariableValue&, VariableValue&, F))
{
    if (f == nullptr)
        return ValueTransformer();
    return [f, caller](const DataStore& ds, const VariableDescr& vd, VariableValue& in, VariableValue& out) {
        caller(ds, vd, in, out, f);
    };
}

// The empty name marks the variables without a transformer; binding under it would hand one to all
// of them. Refused with an error line rather than stopping the process.
bool refuse_empty_name(const std::string& name, const char* op)
{
    if (!name.empty())
        return false;
    log_err(std::string("ERROR: ") + op + ": a value transformer needs a name; nothing registered");
    return true;
}

} // namespace

// ---- registry ----

DataStore& DataStore::setValueTransformers(const std::string& name, ValueTransformer getter, ValueTransformer setter)
{
    if (refuse_empty_name(name, "setValueTransformers"))
        return *this;
    m_transformers_map[name] = ValueTransformerPair(getter, setter);
    return _updateForTransformers(name, getter, setter);
}

DataStore& DataStore::_updateForTransformers(const std::string& name, ValueTransformer getter, ValueTransformer setter)
{
    if (refuse_empty_name(name, "_updateForTransformers"))
        return *this;
    for (const VariableDescrSPtr& vDescr : descr_v) {
        if (vDescr->transformer != name)
            continue;
        // Loaders set the flag with the name; a record naming a transformer without it (a hand-made
        // or damaged compiled file) is bound all the same, as its name asks.
        if (!vDescr->hasTransformer) {
            log_err("WARNING: variable '" + vDescr->name + "' names transformer '" + name +
                    "' without being marked for one; binding it");
            vDescr->hasTransformer = true;
        }
        vDescr->getter = getter;
        vDescr->setter = setter;
    }
    return *this;
}

// Asking for an unregistered name records nothing.
ValueTransformerPair DataStore::getValueTransformers(const std::string& name) const
{
    const value_transformers_map_t::const_iterator it = m_transformers_map.find(name);
    return it != m_transformers_map.end() ? it->second : ValueTransformerPair();
}

ValueTransformer DataStore::getValueTransformerGetter(const std::string& name) const
{
    return getValueTransformers(name).first;
}

ValueTransformer DataStore::getValueTransformerSetter(const std::string& name) const
{
    return getValueTransformers(name).second;
}

#define KRV_REGISTER_SIMPLE(F, caller)                                                                       \
    DataStore& DataStore::registerSimpleTransformers(const std::string& name, F f_get, F f_set)              \
    {                                                                                                        \
        return setValueTransformers(name, wrap<F>(f_get, caller), wrap<F>(f_set, caller));                   \
    }

KRV_REGISTER_SIMPLE(func_b_to_b, b_to_b_caller)
KRV_REGISTER_SIMPLE(func_d_to_d, d_to_d_caller)
KRV_REGISTER_SIMPLE(func_u8_to_u8, u8_to_u8_caller)
KRV_REGISTER_SIMPLE(func_i8_to_i8, i8_to_i8_caller)
KRV_REGISTER_SIMPLE(func_u16_to_u16, u16_to_u16_caller)
KRV_REGISTER_SIMPLE(func_i16_to_i16, i16_to_i16_caller)
KRV_REGISTER_SIMPLE(func_u32_to_u32, u32_to_u32_caller)
KRV_REGISTER_SIMPLE(func_i32_to_i32, i32_to_i32_caller)

#undef KRV_REGISTER_SIMPLE

} // namespace KRV
