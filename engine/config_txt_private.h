#ifndef KRV_CONFIG_TXT_PRIVATE_H
#define KRV_CONFIG_TXT_PRIVATE_H

// The text configuration (.cfg, libconfig syntax): name tables of its keys, the settings of a file
// with templates, and the conversions between settings and values.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <libconfig.h++>

#include "config_load_private.h"
#include "config_txt_tree_private.h"
#include "descr.h"
#include "types.h"
#include "value.h"

namespace KRV {

// Kind names of the file: the reader takes the synonyms ("s16" for i16...), the writer writes one name
// per kind ("UNKNOWN" for PLC_UNKNOWN, which the reader refuses). Compared exactly.
bool config_kind_from_name(const char* name, plc_kind_t& kind);
bool config_kind_from_name(const std::string& name, plc_kind_t& kind);
const char* config_kind_name(plc_kind_t kind);

// Mode texts, compared in lower case: r/read/read-only, w/write/write-only, rw/r/w/read/write.
// False (mode untouched) for any other text.
bool config_mode_from_text(const std::string& text, variable_mode_t& mode);
// "R", "W", "R/W"; null for a mode the writer leaves out.
const char* config_mode_text(uint32_t mode);

// "no", "id", "cstring", "zstring".
bool config_str_kind_from_name(const std::string& name, plc_string_kind_t& strKind);
const char* config_str_kind_name(plc_string_kind_t strKind);

// The settings of one configuration file, with one level of templates: a group holding
// template = "name" also sees the members of templates.name that it does not hold itself. S is the
// tree's setting: config_setting_t for the reader, libconfig::Setting for a libconfig++ configuration.
template <typename S> class BasicTemplatedSettings {
public:
    explicit BasicTemplatedSettings(S& root);

    bool hasTemplates() const { return m_templates != nullptr; }
    // The root's "templates"; only when hasTemplates().
    S& templatesSetting() const;
    // templates[name]; libconfig's SettingNotFoundException when there is none.
    S& getTemplate(const std::string& name) const;
    S& getTemplate(const char* name) const;
    // A group whose string member "template" names a setting under "templates".
    bool isTemplated(const S& setting) const;
    S& getTemplate(const S& setting) const;

    // The setting's own member, else its template's; null when neither holds one of that name.
    S* find(const S& setting, const char* name) const;
    // The same for n names at once: found[k] for names[k].
    void find(const S& setting, const char* const* names, size_t n, S** found) const;
    bool hasSetting(const S& setting, const char* name) const;
    // The setting's own member when present, else its template's.
    S& getSetting(const S& setting, const char* name) const;

    // True and out filled when hasSetting(); false and out unchanged otherwise. libconfig converts
    // numbers (automatic conversion on); the unsigned forms take the bits of the signed number, so an
    // address or mask written as a negative 32-bit number reads back unchanged.
    template <typename T> bool lookup(const S& setting, const char* name, T& out) const;

private:
    // The named settings of "templates", found once: every templated variable asks for one.
    S* findTemplate(const char* name) const;

    S& m_root;
    S* m_templates;
    std::unordered_map<std::string_view, S*> m_template_by_name;
    mutable std::unordered_map<const S*, std::vector<std::pair<const char*, S*>>> m_template_members;
};

// The settings of a libconfig++ configuration.
class TemplatedSettings : public BasicTemplatedSettings<libconfig::Setting> {
public:
    explicit TemplatedSettings(libconfig::Config& cfg) : BasicTemplatedSettings(cfg.getRoot()) {}
};

// Reading one setting into a result of each type TemplatedSettings::lookup takes: libconfig's
// conversions, 32-bit results checked.
template <typename S> void read_setting(const S& s, bool& out);
template <typename S> void read_setting(const S& s, int& out);
template <typename S> void read_setting(const S& s, unsigned int& out);
template <typename S> void read_setting(const S& s, long& out);
template <typename S> void read_setting(const S& s, unsigned long& out);
template <typename S> void read_setting(const S& s, long long& out);
template <typename S> void read_setting(const S& s, unsigned long long& out);
template <typename S> void read_setting(const S& s, float& out);
template <typename S> void read_setting(const S& s, double& out);
template <typename S> void read_setting(const S& s, std::string& out);

template <typename S>
template <typename T>
bool BasicTemplatedSettings<S>::lookup(const S& setting, const char* name, T& out) const
{
    const S* found = find(setting, name);
    if (found == nullptr)
        return false;
    read_setting(*found, out);
    return true;
}

// A 32-bit integer from a number setting; libconfig itself would give 0 for a 64-bit value out of range.
template <typename S> int setting_i32(const S& setting);
// The low 32 bits of an integer setting (32- or 64-bit), as libconfig's own unsigned conversions
// would not give them: those clamp negative numbers to 0.
template <typename S> uint32_t setting_u32_bits(const S& setting);

// A value of the given kind set from a scalar setting by the setting's type; std::runtime_error for
// a group, array or list.
template <typename S> VariableValue VariableValueFromSetting(plc_kind_t kind, const S& setting);
// A value whose kind follows the setting: integers PLC_I32, floats PLC_FLOAT, booleans, strings.
template <typename S> VariableValue VariableValueFromSetting(const S& setting);

// The descriptor's choices from a list of (value, text) pairs, indexed from 0; std::runtime_error
// naming the variable for a malformed entry.
template <typename S> void compute_choices(VariableDescr& descr, const S& setting);

// Adds to parent a setting of that name holding the value; returns it.
libconfig::Setting& SettingAddVariableValue(libconfig::Setting& parent, const std::string& name,
                                            const VariableValue& value);
libconfig::Setting::Type plc_kind_to_setting_type(plc_kind_t kind);

} // namespace KRV

#endif
