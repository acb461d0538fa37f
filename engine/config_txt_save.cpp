// Writing the store's descriptors as a text configuration (.cfg).

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>

#include "config_txt_private.h"
#include "engine.h"
#include "file_replace.h"
#include "linear_unit_private.h"
#include "log_private.h"

using libconfig::Setting;

namespace KRV {

Setting::Type plc_kind_to_setting_type(plc_kind_t kind)
{
    switch (kind) {
    case PLC_BOOL:
        return Setting::TypeBoolean;
    case PLC_U8:
    case PLC_I8:
    case PLC_U16:
    case PLC_I16:
    case PLC_U32:
    case PLC_I32:
        return Setting::TypeInt;
    case PLC_FLOAT:
        return Setting::TypeFloat;
    case PLC_UNKNOWN:
    case PLC_STRING:
    default:
        return Setting::TypeString;
    }
}

Setting& SettingAddVariableValue(Setting& parent, const std::string& name, const VariableValue& value)
{
    Setting& s = parent.add(name, plc_kind_to_setting_type(value.kind));
    switch (value.kind) {
    case PLC_BOOL:
        s = value.getB();
        break;
    case PLC_U8:
        s = static_cast<int>(value.getU8());
        break;
    case PLC_I8:
        s = static_cast<int>(value.getI8());
        break;
    case PLC_U16:
        s = static_cast<int>(value.getU16());
        break;
    case PLC_I16:
        s = static_cast<int>(value.getI16());
        break;
    case PLC_U32:
        // The same 32 bits as a signed number: values from 2^31 up read back unchanged.
        s = static_cast<int>(static_cast<int32_t>(value.getU32()));
        break;
    case PLC_I32:
        s = static_cast<int>(value.getI32());
        break;
    case PLC_FLOAT:
        s = static_cast<double>(value.getF());
        break;
    case PLC_STRING:
        s = value.getStr();
        break;
    case PLC_UNKNOWN:
    default:
        s = "UNKNOWN";
        break;
    }
    return s;
}

namespace {

void add_int(Setting& group, const char* name, int value)
{
    group.add(name, Setting::TypeInt) = value;
}

void add_string(Setting& group, const char* name, const std::string& value)
{
    group.add(name, Setting::TypeString) = value;
}

void write_variable(Setting& g, const VariableDescr& vd)
{
    add_string(g, "name", vd.name);
    add_string(g, "kind", config_kind_name(vd.kind));
    add_string(g, "description", vd.description);
    if (vd.hasDefault)
        SettingAddVariableValue(g, "default", vd.defaultValue);
    if (vd.hasMin)
        SettingAddVariableValue(g, "min", vd.min);
    if (vd.hasMax)
        SettingAddVariableValue(g, "max", vd.max);
    if (!vd.minReferenceName.empty())
        add_string(g, "minReference", vd.minReferenceName);
    if (!vd.maxReferenceName.empty())
        add_string(g, "maxReference", vd.maxReferenceName);
    if (!vd.transformer.empty())
        add_string(g, "transform", vd.transformer);
    if (vd.remote.isModbusTCP()) {
        Setting& r = g.add("remote", Setting::TypeGroup);
        add_string(r, "protocol", vd.remote.protocol());
        add_string(r, "connection", vd.remote.connection());
        add_int(r, "port", vd.remote.port());
        add_int(r, "node", vd.remote.node());
        add_int(r, "slave", vd.remote.slave());
        add_int(r, "area", vd.remote.area());
        add_int(r, "address", static_cast<int32_t>(vd.remote.address()));
    }
    if (const char* mode = config_mode_text(vd.mode))
        add_string(g, "mode", mode);
    if (vd.decimals >= 0)
        add_int(g, "decimals", vd.decimals);
    if (vd.bit >= 0)
        add_int(g, "bit", vd.bit);
    if (vd.mask != 0) {
        Setting& mask = g.add("mask", Setting::TypeInt);
        mask = static_cast<int>(static_cast<int32_t>(vd.mask));
        mask.setFormat(Setting::FormatHex);
    }
    if (vd.shift != 0)
        add_int(g, "shift", vd.shift);
    if (vd.access >= 0)
        add_int(g, "access", vd.access);
    if (vd.refresh != 0)
        add_int(g, "refresh", vd.refresh);
    if (vd.refresh_visible != 0)
        add_int(g, "refresh_visible", vd.refresh_visible);
    if (vd.do_log)
        g.add("log", Setting::TypeBoolean) = true;
    if (!vd.notes.empty())
        add_string(g, "notes", vd.notes);
    if (!vd.recipes.empty()) {
        Setting& recipes = g.add("recipe", Setting::TypeList);
        for (const std::string& recipe : vd.recipes)
            recipes.add(Setting::TypeString) = recipe;
    }
    if (!vd.unit().empty()) {
        // A configured linear unit by its scale and offset, which every reader makes it from; any other unit by
        // its name. A negative scale (a sign inversion) is a linear unit like any other. A variable that named a
        // configured unit of another one ("linear_0.1_0") carries no scale of its own: the unit's are written.
        double scale = vd.linearUnitScale();
        double offset = vd.linearUnitOffset();
        if (const auto* linear = dynamic_cast<const DisplayUnitLinear*>(vd.unitPtr().get()))
            if (!is_configured_linear_unit(vd.unit(), scale, offset)) {
                scale = linear->scale();
                offset = linear->offset();
            }
        if (is_configured_linear_unit(vd.unit(), scale, offset)) {
            Setting& unit = g.add("unit", Setting::TypeGroup);
            add_string(unit, "kind", "linear");
            unit.add("scale", Setting::TypeFloat) = scale;
            unit.add("offset", Setting::TypeFloat) = offset;
        } else {
            add_string(g, "unit", vd.unit());
        }
    }
    if (vd.strKind != PLC_NO_STRING) {
        add_string(g, "str_kind", config_str_kind_name(vd.strKind));
        if (vd.maxLength >= 0)
            add_int(g, "max_length", vd.maxLength);
    }
}

} // namespace

DataStore& DataStore::_saveConfigTxt(const std::string& pathname)
{
    libconfig::Config cfg;
    Setting& variables = cfg.getRoot().add("variables", Setting::TypeList);
    for (const VariableDescrSPtr& vd : descr_v) {
        // Elements of C- and Z-strings are made again from their head when the file is read.
        if (vd->strKind != PLC_NO_STRING && vd->headReference >= 0)
            continue;
        write_variable(variables.add(Setting::TypeGroup), *vd);
    }
    // libconfig's writeFile truncates the file before writing it: a crash then leaves a configuration that no
    // longer parses. The text is made in memory and the file replaced whole.
    char* text = nullptr;
    size_t size = 0;
    FILE* stream = open_memstream(&text, &size);
    if (stream == nullptr)
        throw std::bad_alloc();
    cfg.write(stream);
    const bool written = std::fclose(stream) == 0;
    const std::unique_ptr<char, decltype(&std::free)> owned(text, &std::free);
    std::string error = "can't make the text";
    if (!written || !replace_file_contents(pathname, text, size, error)) {
        log_err("ERROR: can't write configuration '" + pathname + "': " + error);
        throw libconfig::FileIOException();
    }
    return *this;
}

} // namespace KRV
