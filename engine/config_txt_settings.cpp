// Settings of a text configuration: templates, conversions into numbers, values and choices. Written
// once for both trees the engine reads: libconfig's C tree and libconfig++'s settings.

#include <algorithm>
#include <climits>
#include <cstring>
#include <stdexcept>
#include <string>

#include "config_txt_private.h"

namespace KRV {

// The full 64-bit value is range-checked before narrowing, so 3000000000 throws with the setting's
// location instead of wrapping to a negative int.
template <typename S> int setting_i32(const S& s)
{
    const long long v = setting_int64(s);
    if (v < INT32_MIN || v > INT32_MAX)
        throw std::runtime_error(setting_where(s) + ": " + std::to_string(v) + " does not fit 32 bits");
    return static_cast<int>(v);
}

template <typename S> uint32_t setting_u32_bits(const S& s)
{
    const long long v = setting_int64(s);
    // Accepts INT32_MIN through UINT32_MAX, so a number may be written either signed or unsigned:
    // -1 and 4294967295 both give 0xFFFFFFFF, while 4294967296 or -2147483649 throws.
    if (v < INT32_MIN || v > static_cast<long long>(UINT32_MAX))
        throw std::runtime_error(setting_where(s) + ": " + std::to_string(v) + " does not fit 32 bits");
    // Modular conversion: -2147483648 becomes 0x80000000, and values from 0 to UINT32_MAX pass
    // unchanged.
    return static_cast<uint32_t>(v);
}

// ---- BasicTemplatedSettings

template <typename S>
BasicTemplatedSettings<S>::BasicTemplatedSettings(S& root) : m_root(root), m_templates(find_member(root, "templates"))
{
    // With no "templates", or one that is not a group, the name map stays empty and findTemplate
    // returns null for every name.
    if (m_templates == nullptr || !setting_is_group(*m_templates))
        return;
    // The first of a repeated name, as a walk of the group finds it.
    for (int i = 0, n = setting_length(*m_templates); i < n; ++i) {
        S& tpl = setting_elem(*m_templates, i);
        // emplace does not overwrite, so a repeated template name keeps its first setting. The
        // string_view key points into the tree's own name, so the map is only usable while that
        // tree lives.
        m_template_by_name.emplace(setting_name(tpl), &tpl);
    }
}

template <typename S> S* BasicTemplatedSettings<S>::findTemplate(const char* name) const
{
    // The const char* becomes a string_view key, so a lookup allocates nothing.
    const auto found = m_template_by_name.find(name);
    return found != m_template_by_name.end() ? found->second : nullptr;
}

template <typename S> S& BasicTemplatedSettings<S>::templatesSetting() const
{
    return m_templates != nullptr ? *m_templates : setting_member(m_root, "templates");
}

template <typename S> S& BasicTemplatedSettings<S>::getTemplate(const char* name) const
{
    // Names absent from the map reach setting_member below, including every name when "templates"
    // is not a group.
    if (S* tpl = findTemplate(name))
        return *tpl;
    // libconfig's SettingNotFoundException for a name "templates" does not hold.
    return setting_member(templatesSetting(), name);
}

template <typename S> S& BasicTemplatedSettings<S>::getTemplate(const std::string& name) const
{
    return getTemplate(name.c_str());
}

template <typename S> bool BasicTemplatedSettings<S>::isTemplated(const S& setting) const
{
    if (!hasTemplates())
        return false;
    // A "template" member that is not a string, or names no known template, makes the setting
    // untemplated; find then sees only its own members.
    const S* name = find_member(setting, "template");
    return name != nullptr && setting_is_string(*name) && findTemplate(setting_c_str(*name)) != nullptr;
}

template <typename S> S& BasicTemplatedSettings<S>::getTemplate(const S& setting) const
{
    const S* name = find_member(setting, "template");
    // When the member is absent, setting_member on the same name reports the missing member
    // instead of dereferencing null.
    return getTemplate(setting_c_str(name != nullptr ? *name : setting_member(setting, "template")));
}

template <typename S>
void BasicTemplatedSettings<S>::find(const S& setting, const char* const* names, size_t n, S** found) const
{
    // Every slot starts null, so a name held nowhere stays null; a scalar, array or list setting
    // returns all nulls.
    std::fill(found, found + n, nullptr);
    if (!setting_is_group(setting))
        return;
    size_t missing = n;
    // Fills the first still-empty slot with that name. Own members are walked before the
    // template's, so an own "min" of 0 takes the slot and a template "min" of 5 is ignored.
    auto take = [&](const char* memberName, S* member) {
        for (size_t k = 0; k < n; ++k)
            if (found[k] == nullptr && std::strcmp(memberName, names[k]) == 0) {
                found[k] = member;
                --missing;
                return;
            }
    };
    // Each group is walked once, whatever the number of names; its "template" member on the way.
    const S* tplName = nullptr;
    for (int i = 0, len = setting_length(setting); i < len; ++i) {
        S& member = setting_elem(setting, i);
        const char* memberName = setting_name(member);
        // Only the first "template" member is kept; it still goes through take, so asking for
        // "template" returns it.
        if (tplName == nullptr && std::strcmp(memberName, "template") == 0)
            tplName = &member;
        take(memberName, &member);
    }
    // One level deep: the template's own "template" member is not followed.
    if (missing == 0 || tplName == nullptr || !setting_is_string(*tplName))
        return;
    const S* tpl = findTemplate(setting_c_str(*tplName));
    // A template that is not a group adds nothing.
    if (tpl == nullptr || !setting_is_group(*tpl))
        return;
    // A template serves many variables: its members are listed once.
    std::vector<std::pair<const char*, S*>>& members = m_template_members[tpl];
    // An empty template group yields an empty list and is walked again on each call, at no cost
    // since it has no members.
    if (members.empty())
        for (int i = 0, len = setting_length(*tpl); i < len; ++i) {
            S& member = setting_elem(*tpl, i);
            members.emplace_back(setting_name(member), &member);
        }
    for (const auto& member : members)
        take(member.first, member.second);
}

template <typename S> S* BasicTemplatedSettings<S>::find(const S& setting, const char* name) const
{
    S* found = nullptr;
    // The single name is passed as a one-element array through the parameter's own address.
    find(setting, &name, 1, &found);
    return found;
}

template <typename S> bool BasicTemplatedSettings<S>::hasSetting(const S& setting, const char* name) const
{
    return find(setting, name) != nullptr;
}

template <typename S> S& BasicTemplatedSettings<S>::getSetting(const S& setting, const char* name) const
{
    if (S* s = find(setting, name))
        return *s;
    // Neither holds it: libconfig's SettingNotFoundException.
    return setting_member(setting, name);
}

// ---- the conversions of lookup, one per type of result

template <typename S> void read_setting(const S& s, bool& out)
{
    out = setting_bool(s);
}
template <typename S> void read_setting(const S& s, int& out)
{
    out = setting_i32(s);
}
template <typename S> void read_setting(const S& s, unsigned int& out)
{
    // Unlike libconfig's unsigned conversion, -1 written for a mask reads as 4294967295.
    out = setting_u32_bits(s);
}
template <typename S> void read_setting(const S& s, long& out)
{
    // The 64-bit forms skip any range check; where long is 32 bits only the value's conversion to
    // long remains.
    out = static_cast<long>(setting_int64(s));
}
template <typename S> void read_setting(const S& s, unsigned long& out)
{
    out = static_cast<unsigned long>(setting_int64(s));
}
template <typename S> void read_setting(const S& s, long long& out)
{
    out = setting_int64(s);
}
template <typename S> void read_setting(const S& s, unsigned long long& out)
{
    // A negative number wraps modulo 2^64: -1 gives 18446744073709551615.
    out = static_cast<unsigned long long>(setting_int64(s));
}
template <typename S> void read_setting(const S& s, float& out)
{
    // The double is rounded to the nearest float.
    out = static_cast<float>(setting_double(s));
}
template <typename S> void read_setting(const S& s, double& out)
{
    out = setting_double(s);
}
template <typename S> void read_setting(const S& s, std::string& out)
{
    out = setting_c_str(s);
}

// ---- values

template <typename S> VariableValue VariableValueFromSetting(plc_kind_t kind, const S& setting)
{
    VariableValue value(kind);
    // The switch follows the setting's type, not kind: an integer setting reaches set(int32_t)
    // whatever kind the value was made with.
    switch (setting_type(setting)) {
    case libconfig::Setting::TypeInt:
        value.set(static_cast<int32_t>(setting_int(setting)));
        break;
    case libconfig::Setting::TypeInt64:
        // Only the low 32 bits survive: 0x100000005 gives 5 and 4294967295 gives -1.
        value.set(static_cast<int32_t>(static_cast<uint32_t>(static_cast<unsigned long long>(setting_int64(setting)))));
        break;
    case libconfig::Setting::TypeFloat:
        value.set(static_cast<plc_float_t>(setting_double(setting)));
        break;
    case libconfig::Setting::TypeString:
        value.set(std::string(setting_c_str(setting)));
        break;
    case libconfig::Setting::TypeBoolean:
        value.set(setting_bool(setting));
        break;
    default:
        // Groups, arrays, lists and any other non-scalar type land here.
        throw std::runtime_error(setting_where(setting) + " is not a single value");
    }
    return value;
}

template <typename S> VariableValue VariableValueFromSetting(const S& setting)
{
    switch (setting_type(setting)) {
    case libconfig::Setting::TypeInt:
    case libconfig::Setting::TypeInt64:
        // A 64-bit integer also becomes PLC_I32, with the low-32-bit rule above.
        return VariableValueFromSetting(PLC_I32, setting);
    case libconfig::Setting::TypeFloat:
        return VariableValueFromSetting(PLC_FLOAT, setting);
    case libconfig::Setting::TypeBoolean:
        return VariableValueFromSetting(PLC_BOOL, setting);
    case libconfig::Setting::TypeString:
        return VariableValueFromSetting(PLC_STRING, setting);
    default:
        throw std::runtime_error(setting_where(setting) + " is not a single value");
    }
}

template <typename S> void compute_choices(VariableDescr& descr, const S& setting)
{
    // The outer setting must be a list, written with parentheses; an array is refused.
    if (!setting_is_list(setting))
        throw std::runtime_error("variable '" + descr.name + "' choices are not a list of (value, text) pairs (" +
                                 setting_where(setting) + ")");
    VariableDescr::choices_t choices;
    const int n = setting_length(setting);
    choices.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        const S& entry = setting_elem(setting, i);
        // Each entry is a list or array of at least two elements with a scalar first; elements
        // after the second are ignored and the second is only read as text.
        if (!(setting_is_list(entry) || setting_is_array(entry)) || setting_length(entry) < 2 ||
            !setting_is_scalar(setting_elem(entry, 0)))
            throw std::runtime_error("variable '" + descr.name + "' choice " + std::to_string(i) +
                                     " is not a (value, text) pair (" + setting_where(entry) + ")");
        // Each choice's index is its position in the file, 0, 1, 2..., independent of its value;
        // the value is converted with the descriptor's kind.
        choices.emplace_back(i, VariableValueFromSetting(descr.kind, setting_elem(entry, 0)),
                             std::string(setting_c_str(setting_elem(entry, 1))));
    }
    // The choices are replaced only once every entry has parsed, so a throw leaves descr.choices
    // as it was.
    descr.choices = std::move(choices);
}

// Both trees.
#define KRV_CONFIG_TXT_SETTINGS(S)                                                                                    \
    template class BasicTemplatedSettings<S>;                                                                        \
    template int setting_i32(const S&);                                                                              \
    template uint32_t setting_u32_bits(const S&);                                                                    \
    template void read_setting(const S&, bool&);                                                                     \
    template void read_setting(const S&, int&);                                                                      \
    template void read_setting(const S&, unsigned int&);                                                             \
    template void read_setting(const S&, long&);                                                                     \
    template void read_setting(const S&, unsigned long&);                                                            \
    template void read_setting(const S&, long long&);                                                                \
    template void read_setting(const S&, unsigned long long&);                                                       \
    template void read_setting(const S&, float&);                                                                    \
    template void read_setting(const S&, double&);                                                                   \
    template void read_setting(const S&, std::string&);                                                              \
    template VariableValue VariableValueFromSetting(plc_kind_t, const S&);                                           \
    template VariableValue VariableValueFromSetting(const S&);                                                       \
    template void compute_choices(VariableDescr&, const S&);

// Other files see only the declarations, so each tree type they use needs its instantiation line
// here.
KRV_CONFIG_TXT_SETTINGS(libconfig::Setting)
KRV_CONFIG_TXT_SETTINGS(config_setting_t)

} // namespace KRV
