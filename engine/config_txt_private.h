#ifndef KRV_CONFIG_TXT_PRIVATE_H
#define KRV_CONFIG_TXT_PRIVATE_H

// The text configuration (.cfg, libconfig syntax): name tables of its keys, the settings of a file
// with templates, and the conversions between settings and values.

#include <cstddef>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <libconfig.h++>

#include "config_load_private.h"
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
// template = "name" also sees the members of templates.name that it does not hold itself.
class TemplatedSettings {
public:
    explicit TemplatedSettings(libconfig::Config& cfg);

    bool hasTemplates() const { return m_has_templates; }
    // The root's "templates"; only when hasTemplates().
    libconfig::Setting& templatesSetting() const;
    // templates[name]; libconfig's SettingNotFoundException when there is none.
    libconfig::Setting& getTemplate(const std::string& name) const;
    // A group whose string member "template" names a setting under "templates".
    bool isTemplated(const libconfig::Setting& setting) const;
    libconfig::Setting& getTemplate(const libconfig::Setting& setting) const;

    // The setting's own member, else its template's; null when neither holds one of that name.
    libconfig::Setting* find(const libconfig::Setting& setting, const char* name) const;
    // The same for n names at once: found[k] for names[k].
    void find(const libconfig::Setting& setting, const char* const* names, size_t n, libconfig::Setting** found) const;
    bool hasSetting(const libconfig::Setting& setting, const char* name) const;
    // The setting's own member when present, else its template's.
    libconfig::Setting& getSetting(const libconfig::Setting& setting, const char* name) const;

    // True and out filled when hasSetting(); false and out unchanged otherwise. libconfig converts
    // numbers (automatic conversion on); the unsigned forms take the bits of the signed number, so an
    // address or mask written as a negative 32-bit number reads back unchanged.
    bool lookup(const libconfig::Setting& setting, const char* name, bool& out) const;
    bool lookup(const libconfig::Setting& setting, const char* name, int& out) const;
    bool lookup(const libconfig::Setting& setting, const char* name, unsigned int& out) const;
    bool lookup(const libconfig::Setting& setting, const char* name, long& out) const;
    bool lookup(const libconfig::Setting& setting, const char* name, unsigned long& out) const;
    bool lookup(const libconfig::Setting& setting, const char* name, long long& out) const;
    bool lookup(const libconfig::Setting& setting, const char* name, unsigned long long& out) const;
    bool lookup(const libconfig::Setting& setting, const char* name, float& out) const;
    bool lookup(const libconfig::Setting& setting, const char* name, double& out) const;
    bool lookup(const libconfig::Setting& setting, const char* name, std::string& out) const;

private:
    // The named settings of "templates", found once: every templated variable asks for one.
    libconfig::Setting* findTemplate(const char* name) const;

    libconfig::Config& m_cfg;
    libconfig::Setting& m_root;
    bool m_has_templates;
    std::map<std::string, std::string> m_tpl_map;
    libconfig::Setting* m_templates;
    std::unordered_map<std::string, libconfig::Setting*> m_template_by_name;
    mutable std::unordered_map<const libconfig::Setting*, std::vector<std::pair<const char*, libconfig::Setting*>>>
        m_template_members;
};

// The low 32 bits of an integer setting (32- or 64-bit), as libconfig's own unsigned conversions
// would not give them: those clamp negative numbers to 0.
uint32_t setting_u32_bits(const libconfig::Setting& setting);

// A value of the given kind set from a scalar setting by the setting's type; std::runtime_error for
// a group, array or list.
VariableValue VariableValueFromSetting(plc_kind_t kind, const libconfig::Setting& setting);
// A value whose kind follows the setting: integers PLC_I32, floats PLC_FLOAT, booleans, strings.
VariableValue VariableValueFromSetting(const libconfig::Setting& setting);

// The descriptor's choices from a list of (value, text) pairs, indexed from 0; std::runtime_error
// naming the variable for a malformed entry.
void compute_choices(VariableDescr& descr, const libconfig::Setting& setting);

// Adds to parent a setting of that name holding the value; returns it.
libconfig::Setting& SettingAddVariableValue(libconfig::Setting& parent, const std::string& name,
                                            const VariableValue& value);
libconfig::Setting::Type plc_kind_to_setting_type(plc_kind_t kind);

} // namespace KRV

#endif
