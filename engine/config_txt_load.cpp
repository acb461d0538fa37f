// Reading the text configuration (.cfg) into the store.

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <locale>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "config_load_private.h"
#include "config_txt_private.h"
#include "engine.h"
#include "linear_unit_private.h"
#include "log_private.h"

using libconfig::Setting;

namespace KRV {

namespace {

struct KindName {
    const char* name;
    plc_kind_t kind;
};

// Reader synonyms; the writer's name of each kind is the first of its entries.
const KindName KIND_NAMES[] = {
    {"b", PLC_BOOL}, {"u8", PLC_U8},   {"i8", PLC_I8},   {"s8", PLC_I8},   {"u16", PLC_U16}, {"i16", PLC_I16},
    {"s16", PLC_I16}, {"u32", PLC_U32}, {"i32", PLC_I32}, {"s32", PLC_I32}, {"f", PLC_FLOAT}, {"s", PLC_STRING},
};

const char* const STR_KIND_NAMES[] = {"no", "id", "cstring", "zstring"};

std::string at_line(const Setting& s, const std::string& file)
{
    return " (line " + std::to_string(s.getSourceLine()) + " of '" + file + "')";
}

std::string setting_where(const Setting& s)
{
    return "setting '" + s.getPath() + "' (line " + std::to_string(s.getSourceLine()) + ")";
}

// A 32-bit integer from a number setting; libconfig itself would give 0 for a 64-bit value out of range.
int setting_i32(const Setting& s)
{
    const long long v = s;
    if (v < INT32_MIN || v > INT32_MAX)
        throw std::runtime_error(setting_where(s) + ": " + std::to_string(v) + " does not fit 32 bits");
    return static_cast<int>(v);
}

std::string lower(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

} // namespace

bool config_kind_from_name(const char* name, plc_kind_t& kind)
{
    for (const KindName& entry : KIND_NAMES)
        if (std::strcmp(name, entry.name) == 0) {
            kind = entry.kind;
            return true;
        }
    return false;
}

bool config_kind_from_name(const std::string& name, plc_kind_t& kind)
{
    // A name holding a NUL is no kind name.
    return name.find('\0') == std::string::npos && config_kind_from_name(name.c_str(), kind);
}

const char* config_kind_name(plc_kind_t kind)
{
    for (const KindName& entry : KIND_NAMES)
        if (entry.kind == kind)
            return entry.name;
    return "UNKNOWN";
}

bool config_mode_from_text(const std::string& text, variable_mode_t& mode)
{
    const std::string t = lower(text);
    if (t == "r" || t == "read" || t == "read-only")
        mode = VARIABLE_MODE_R;
    else if (t == "w" || t == "write" || t == "write-only")
        mode = VARIABLE_MODE_W;
    else if (t == "rw" || t == "r/w" || t == "read/write")
        mode = VARIABLE_MODE_RW;
    else
        return false;
    return true;
}

const char* config_mode_text(uint32_t mode)
{
    switch (mode) {
    case VARIABLE_MODE_R:
        return "R";
    case VARIABLE_MODE_W:
        return "W";
    case VARIABLE_MODE_RW:
        return "R/W";
    default:
        return nullptr;
    }
}

bool config_str_kind_from_name(const std::string& name, plc_string_kind_t& strKind)
{
    for (uint32_t k = 0; k < 4; ++k)
        if (name == STR_KIND_NAMES[k]) {
            strKind = static_cast<plc_string_kind_t>(k);
            return true;
        }
    return false;
}

const char* config_str_kind_name(plc_string_kind_t strKind)
{
    return static_cast<uint32_t>(strKind) < 4 ? STR_KIND_NAMES[strKind] : "UNKNOWN";
}

std::string txt_config_pathname(const std::string& pathname)
{
    std::filesystem::path path(pathname);
    if (!path.has_extension())
        return pathname;
    return path.replace_extension(".cfg").string();
}

uint32_t setting_u32_bits(const Setting& s)
{
    const long long v = s;
    if (v < INT32_MIN || v > static_cast<long long>(UINT32_MAX))
        throw std::runtime_error(setting_where(s) + ": " + std::to_string(v) + " does not fit 32 bits");
    return static_cast<uint32_t>(v);
}

// ---- TemplatedSettings

namespace {

// The member of a group by name, found by position: libconfig++'s look-ups by name parse the name
// as a path, which costs more than the few members of a variable's group.
Setting* find_member(const Setting& group, const char* name)
{
    if (!group.isGroup())
        return nullptr;
    for (int i = 0, n = group.getLength(); i < n; ++i) {
        Setting& member = group[i];
        if (std::strcmp(member.getName(), name) == 0)
            return &member;
    }
    return nullptr;
}

} // namespace

TemplatedSettings::TemplatedSettings(libconfig::Config& cfg)
    : m_cfg(cfg), m_root(cfg.getRoot()), m_has_templates(false), m_templates(find_member(m_root, "templates"))
{
    m_has_templates = m_templates != nullptr;
    if (m_templates == nullptr || !m_templates->isGroup())
        return;
    // The first of a repeated name, as a walk of the group finds it.
    for (int i = 0, n = m_templates->getLength(); i < n; ++i) {
        Setting& tpl = (*m_templates)[i];
        m_template_by_name.emplace(tpl.getName(), &tpl);
    }
}

Setting* TemplatedSettings::findTemplate(const char* name) const
{
    const auto found = m_template_by_name.find(name);
    return found != m_template_by_name.end() ? found->second : nullptr;
}

Setting& TemplatedSettings::templatesSetting() const
{
    return m_templates != nullptr ? *m_templates : m_root["templates"];
}

Setting& TemplatedSettings::getTemplate(const std::string& name) const
{
    if (Setting* tpl = findTemplate(name.c_str()))
        return *tpl;
    // libconfig's SettingNotFoundException for a name "templates" does not hold.
    return templatesSetting()[name.c_str()];
}

bool TemplatedSettings::isTemplated(const Setting& setting) const
{
    if (!m_has_templates)
        return false;
    const Setting* name = find_member(setting, "template");
    return name != nullptr && name->getType() == Setting::TypeString && findTemplate(name->c_str()) != nullptr;
}

Setting& TemplatedSettings::getTemplate(const Setting& setting) const
{
    const Setting* name = find_member(setting, "template");
    return getTemplate(std::string(name != nullptr ? name->c_str() : setting["template"].c_str()));
}

void TemplatedSettings::find(const Setting& setting, const char* const* names, size_t n, Setting** found) const
{
    std::fill(found, found + n, nullptr);
    if (!setting.isGroup())
        return;
    size_t missing = n;
    auto take = [&](const char* memberName, Setting* member) {
        for (size_t k = 0; k < n; ++k)
            if (found[k] == nullptr && std::strcmp(memberName, names[k]) == 0) {
                found[k] = member;
                --missing;
                return;
            }
    };
    // Each group is walked once, whatever the number of names; its "template" member on the way.
    const Setting* tplName = nullptr;
    for (int i = 0, len = setting.getLength(); i < len; ++i) {
        Setting& member = setting[i];
        const char* memberName = member.getName();
        if (tplName == nullptr && std::strcmp(memberName, "template") == 0)
            tplName = &member;
        take(memberName, &member);
    }
    // One level deep: the template's own "template" member is not followed.
    if (missing == 0 || tplName == nullptr || tplName->getType() != Setting::TypeString)
        return;
    const Setting* tpl = findTemplate(tplName->c_str());
    if (tpl == nullptr || !tpl->isGroup())
        return;
    // A template serves many variables: its members are listed once.
    std::vector<std::pair<const char*, Setting*>>& members = m_template_members[tpl];
    if (members.empty())
        for (int i = 0, len = tpl->getLength(); i < len; ++i) {
            Setting& member = (*tpl)[i];
            members.emplace_back(member.getName(), &member);
        }
    for (const auto& member : members)
        take(member.first, member.second);
}

Setting* TemplatedSettings::find(const Setting& setting, const char* name) const
{
    Setting* found = nullptr;
    find(setting, &name, 1, &found);
    return found;
}

bool TemplatedSettings::hasSetting(const Setting& setting, const char* name) const
{
    return find(setting, name) != nullptr;
}

Setting& TemplatedSettings::getSetting(const Setting& setting, const char* name) const
{
    if (Setting* s = find(setting, name))
        return *s;
    // Neither holds it: libconfig's SettingNotFoundException.
    return setting[name];
}

namespace {

// The conversions of TemplatedSettings::lookup, one per type of result.
void read_setting(const Setting& s, bool& out)
{
    out = s;
}
void read_setting(const Setting& s, int& out)
{
    out = setting_i32(s);
}
void read_setting(const Setting& s, unsigned int& out)
{
    out = setting_u32_bits(s);
}
void read_setting(const Setting& s, long& out)
{
    out = static_cast<long>(static_cast<long long>(s));
}
void read_setting(const Setting& s, unsigned long& out)
{
    out = static_cast<unsigned long>(static_cast<long long>(s));
}
void read_setting(const Setting& s, long long& out)
{
    out = s;
}
void read_setting(const Setting& s, unsigned long long& out)
{
    out = static_cast<unsigned long long>(static_cast<long long>(s));
}
void read_setting(const Setting& s, float& out)
{
    out = s;
}
void read_setting(const Setting& s, double& out)
{
    out = s;
}
void read_setting(const Setting& s, std::string& out)
{
    out = static_cast<std::string>(s);
}

template <typename T> bool read_found(const Setting* s, T& out)
{
    if (s == nullptr)
        return false;
    read_setting(*s, out);
    return true;
}

} // namespace

bool TemplatedSettings::lookup(const Setting& setting, const char* name, bool& out) const
{
    return read_found(find(setting, name), out);
}

bool TemplatedSettings::lookup(const Setting& setting, const char* name, int& out) const
{
    return read_found(find(setting, name), out);
}

bool TemplatedSettings::lookup(const Setting& setting, const char* name, unsigned int& out) const
{
    return read_found(find(setting, name), out);
}

bool TemplatedSettings::lookup(const Setting& setting, const char* name, long& out) const
{
    return read_found(find(setting, name), out);
}

bool TemplatedSettings::lookup(const Setting& setting, const char* name, unsigned long& out) const
{
    return read_found(find(setting, name), out);
}

bool TemplatedSettings::lookup(const Setting& setting, const char* name, long long& out) const
{
    return read_found(find(setting, name), out);
}

bool TemplatedSettings::lookup(const Setting& setting, const char* name, unsigned long long& out) const
{
    return read_found(find(setting, name), out);
}

bool TemplatedSettings::lookup(const Setting& setting, const char* name, float& out) const
{
    return read_found(find(setting, name), out);
}

bool TemplatedSettings::lookup(const Setting& setting, const char* name, double& out) const
{
    return read_found(find(setting, name), out);
}

bool TemplatedSettings::lookup(const Setting& setting, const char* name, std::string& out) const
{
    return read_found(find(setting, name), out);
}

// ---- values

VariableValue VariableValueFromSetting(plc_kind_t kind, const Setting& setting)
{
    VariableValue value(kind);
    switch (setting.getType()) {
    case Setting::TypeInt:
        value.set(static_cast<int32_t>(static_cast<int>(setting)));
        break;
    case Setting::TypeInt64: {
        const long long v = setting;
        value.set(static_cast<int32_t>(static_cast<uint32_t>(static_cast<unsigned long long>(v))));
        break;
    }
    case Setting::TypeFloat:
        value.set(static_cast<plc_float_t>(static_cast<double>(setting)));
        break;
    case Setting::TypeString:
        value.set(static_cast<std::string>(setting));
        break;
    case Setting::TypeBoolean:
        value.set(static_cast<bool>(setting));
        break;
    default:
        throw std::runtime_error(setting_where(setting) + " is not a single value");
    }
    return value;
}

VariableValue VariableValueFromSetting(const Setting& setting)
{
    switch (setting.getType()) {
    case Setting::TypeInt:
    case Setting::TypeInt64:
        return VariableValueFromSetting(PLC_I32, setting);
    case Setting::TypeFloat:
        return VariableValueFromSetting(PLC_FLOAT, setting);
    case Setting::TypeBoolean:
        return VariableValueFromSetting(PLC_BOOL, setting);
    case Setting::TypeString:
        return VariableValueFromSetting(PLC_STRING, setting);
    default:
        throw std::runtime_error(setting_where(setting) + " is not a single value");
    }
}

void compute_choices(VariableDescr& descr, const Setting& setting)
{
    if (!setting.isList())
        throw std::runtime_error("variable '" + descr.name + "' choices are not a list of (value, text) pairs (" +
                                 setting_where(setting) + ")");
    VariableDescr::choices_t choices;
    const int n = setting.getLength();
    choices.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        const Setting& entry = setting[i];
        if (!(entry.isList() || entry.isArray()) || entry.getLength() < 2 || !entry[0].isScalar())
            throw std::runtime_error("variable '" + descr.name + "' choice " + std::to_string(i) +
                                     " is not a (value, text) pair (" + setting_where(entry) + ")");
        choices.emplace_back(i, VariableValueFromSetting(descr.kind, entry[0]), static_cast<std::string>(entry[1]));
    }
    descr.choices = std::move(choices);
}

// ---- the reader

namespace {

enum VarKey {
    K_NAME,
    K_KIND,
    K_DESCRIPTION,
    K_MODE,
    K_DECIMALS,
    K_TRANSFORM,
    K_STR_KIND,
    K_MAX_LENGTH,
    K_HEAD_REFERENCE,
    K_DEFAULT,
    K_MIN,
    K_MAX,
    K_REMOTE,
    K_ACCESS,
    K_NOTES,
    K_MASK,
    K_REFRESH,
    K_REFRESH_VISIBLE,
    K_CHOICES,
    K_RECIPE,
    K_TRACE,
    K_UNIT,
    K_MIN_REFERENCE,
    K_MAX_REFERENCE,
    K_COUNT
};

const char* const VAR_KEYS[K_COUNT] = {
    "name",    "kind",   "description", "mode",   "decimals", "transform", "str_kind", "max_length",
    "head_reference", "default", "min",   "max",  "remote",   "access",    "notes",    "mask",
    "refresh", "refresh_visible", "choices", "recipe", "trace", "unit", "minReference", "maxReference",
};

// The keys by their first letter, so that a member name is compared with the few keys that can match.
struct KeysByLetter {
    std::vector<int> keys[128];

    KeysByLetter()
    {
        for (int k = 0; k < K_COUNT; ++k)
            keys[static_cast<unsigned char>(VAR_KEYS[k][0])].push_back(k);
    }
};

int var_key(const char* name)
{
    static const KeysByLetter byLetter;
    const unsigned char first = static_cast<unsigned char>(name[0]);
    if (first >= 128)
        return -1;
    for (int k : byLetter.keys[first])
        if (std::strcmp(name, VAR_KEYS[k]) == 0)
            return k;
    return -1;
}

// The members of one variable group by key, found in one pass over the group.
struct VariableKeys {
    const Setting* s[K_COUNT] = {};

    explicit VariableKeys(const Setting& element)
    {
        if (!element.isGroup())
            return;
        for (int i = 0, n = element.getLength(); i < n; ++i) {
            const Setting& member = element[i];
            const int k = var_key(member.getName());
            if (k >= 0)
                s[k] = &member;
        }
    }

    const Setting* string(VarKey k) const
    {
        return s[k] != nullptr && s[k]->getType() == Setting::TypeString ? s[k] : nullptr;
    }
};

struct LimitReferenceNames {
    std::string variable;
    std::string minName;
    std::string maxName;
};

class TextConfigReader {
public:
    TextConfigReader(DataStore& ds, const std::string& file, TemplatedSettings& ts) : m_ds(ds), m_file(file), m_ts(ts) {}

    // One element of "variables" into a descriptor with index n.
    VariableDescr read(const Setting& element, int n, LimitReferenceNames& refs) const;

    [[noreturn]] void fail(const std::string& name, const std::string& what, const Setting& s) const
    {
        throw std::runtime_error("variable '" + name + "' " + what + at_line(s, m_file));
    }

private:

    int integer(const VariableDescr& vd, const Setting& s) const
    {
        const long long v = s;
        if (v < INT32_MIN || v > INT32_MAX)
            fail(vd.name, "has " + std::string(s.getName()) + " " + std::to_string(v) + ", beyond 32 bits", s);
        return static_cast<int>(v);
    }

    uint32_t bits32(const VariableDescr& vd, const Setting& s) const
    {
        const long long v = s;
        if (v < INT32_MIN || v > static_cast<long long>(UINT32_MAX))
            fail(vd.name, "has " + std::string(s.getName()) + " " + std::to_string(v) + ", which does not fit 32 bits", s);
        return static_cast<uint32_t>(v);
    }

    VariableValue value(const VariableDescr& vd, const Setting& s) const
    {
        if (!s.isScalar())
            fail(vd.name, "has a " + std::string(s.getName()) + " that is not a single value", s);
        return VariableValueFromSetting(vd.kind, s);
    }

    void readRemote(VariableDescr& vd, const Setting& s) const;
    void readChoices(VariableDescr& vd, const Setting& s) const;
    void readTemplateChoices(VariableDescr& vd, const Setting& list) const;
    void readUnit(VariableDescr& vd, const Setting& s) const;

    DataStore& m_ds;
    const std::string& m_file;
    TemplatedSettings& m_ts;
    mutable std::map<std::pair<const Setting*, plc_kind_t>, VariableDescr::choices_t> m_template_choices;
    mutable std::map<std::pair<uint64_t, uint64_t>, std::string> m_linear_unit_names;
};

VariableDescr TextConfigReader::read(const Setting& element, int n, LimitReferenceNames& refs) const
{
    const VariableKeys keys(element);
    const Setting* nameS = keys.string(K_NAME);
    const std::string name = nameS != nullptr ? nameS->c_str() : "";
    const Setting* kindS = keys.string(K_KIND);
    if (nameS == nullptr || kindS == nullptr || keys.string(K_DESCRIPTION) == nullptr)
        throw std::runtime_error("variable '" + name + "' is missing mandatory fields");
    plc_kind_t kind = PLC_UNKNOWN;
    if (!config_kind_from_name(kindS->c_str(), kind))
        throw std::runtime_error("unknown variable kind '" + std::string(kindS->c_str()) + "' for variable '" +
                                 name + "'");

    VariableDescr vd(kind);
    vd.index = n;
    vd.name = name;
    vd.description = keys.s[K_DESCRIPTION]->c_str();

    if (const Setting* s = keys.string(K_MODE))
        config_mode_from_text(s->c_str(), vd.mode);
    if (const Setting* s = keys.s[K_DECIMALS]) {
        vd.decimals = integer(vd, *s);
        if (vd.decimals < 0 || vd.decimals > CONFIG_MAX_DECIMALS)
            fail(name, "has decimals " + std::to_string(vd.decimals) + " outside 0.." +
                           std::to_string(CONFIG_MAX_DECIMALS), *s);
    }
    if (const Setting* s = keys.string(K_TRANSFORM)) {
        vd.transformer = s->c_str();
        vd.hasTransformer = true;
        vd.getter = m_ds.getValueTransformerGetter(vd.transformer);
        vd.setter = m_ds.getValueTransformerSetter(vd.transformer);
        if (!vd.getter || !vd.setter)
            log_err("WARNING: variable '" + name + "' has a 'transform' function specified but not yet registered ('" +
                    vd.transformer + "')");
    }
    if (const Setting* s = keys.s[K_STR_KIND]) {
        if (!s->isScalar())
            fail(name, "has a str_kind that is not a single value", *s);
        const std::string text = static_cast<std::string>(*s);
        if (!config_str_kind_from_name(text, vd.strKind))
            throw std::runtime_error("unexpected str_kind '" + text + "' for variable '" + name + "'");
    }
    if (const Setting* s = keys.s[K_MAX_LENGTH]) {
        vd.maxLength = integer(vd, *s);
        // The run of a C- or Z-string has maxLength / chars-per-variable + 1 variables.
        if (vd.maxLength < 0 || vd.maxLength > CONFIG_MAX_CZSTRING_LENGTH)
            fail(name, "has max_length " + std::to_string(vd.maxLength) + " outside 0.." +
                           std::to_string(CONFIG_MAX_CZSTRING_LENGTH), *s);
    }
    if (const Setting* s = keys.s[K_HEAD_REFERENCE])
        vd.headReference = integer(vd, *s);
    if (const Setting* s = keys.s[K_DEFAULT]) {
        vd.defaultValue.clone(value(vd, *s));
        vd.hasDefault = true;
    }
    if (kind != PLC_STRING) {
        if (const Setting* s = keys.s[K_MIN]) {
            vd.min.clone(value(vd, *s));
            vd.hasMin = true;
        }
        if (const Setting* s = keys.s[K_MAX]) {
            vd.max.clone(value(vd, *s));
            vd.hasMax = true;
        }
    }
    if (const Setting* s = keys.s[K_REMOTE])
        readRemote(vd, *s);
    if (const Setting* s = keys.s[K_ACCESS])
        vd.access = integer(vd, *s);
    if (const Setting* s = keys.s[K_MASK])
        vd.mask = bits32(vd, *s);
    if (const Setting* s = keys.s[K_REFRESH])
        vd.refresh = integer(vd, *s);
    if (const Setting* s = keys.s[K_REFRESH_VISIBLE])
        vd.refresh_visible = integer(vd, *s);
    if (const Setting* s = keys.s[K_NOTES]) {
        if (s->isAggregate())
            log_err("WARNING: ignoring notes field for '" + name + "' (wrong type).");
        else
            vd.notes = static_cast<std::string>(*s);
    }
    if (const Setting* s = keys.s[K_CHOICES])
        readChoices(vd, *s);
    if (const Setting* s = keys.s[K_RECIPE]) {
        if (s->isList()) {
            for (int i = 0, len = s->getLength(); i < len; ++i)
                vd.recipes.push_back(static_cast<std::string>((*s)[i]));
        } else if (s->isScalar()) {
            vd.recipes.push_back(static_cast<std::string>(*s));
        } else {
            fail(name, "has a recipe that is neither a name nor a list of names", *s);
        }
    }
    if (const Setting* s = keys.s[K_TRACE])
        vd.trace(static_cast<bool>(*s));
    if (const Setting* s = keys.s[K_UNIT])
        readUnit(vd, *s);

    refs.variable = name;
    if (const Setting* s = keys.string(K_MIN_REFERENCE))
        refs.minName = s->c_str();
    if (const Setting* s = keys.string(K_MAX_REFERENCE))
        refs.maxName = s->c_str();
    return vd;
}

void TextConfigReader::readRemote(VariableDescr& vd, const Setting& s) const
{
    static const char* const keys[] = {"protocol", "connection", "port", "node", "slave", "area", "address"};
    Setting* found[7];
    m_ts.find(s, keys, 7, found);
    if (found[0] == nullptr || found[1] == nullptr)
        throw std::runtime_error("variable '" + vd.name + "' remote section is missing mandatory fields");
    std::string protocol;
    std::string connection;
    int port = -1;
    int node = -1;
    int slave = -1;
    int area = -1;
    unsigned int address = 0;
    try {
        read_found(found[0], protocol);
        read_found(found[1], connection);
        read_found(found[2], port);
        read_found(found[3], node);
        read_found(found[4], slave);
        read_found(found[5], area);
        read_found(found[6], address);
    } catch (const std::runtime_error& e) {
        throw std::runtime_error("variable '" + vd.name + "' remote section: " + e.what());
    }
    vd.remote = VariableRemoteInfo(protocol, connection, port, node, slave, area, address);
    const std::string fault = variable_remote_fault(vd);
    if (!fault.empty())
        fail(vd.name, "remote section: " + fault, s);
}

void TextConfigReader::readTemplateChoices(VariableDescr& vd, const Setting& list) const
{
    // A template's choices are converted once per kind; the variables sharing them get copies.
    const std::pair<const Setting*, plc_kind_t> key(&list, vd.kind);
    const auto done = m_template_choices.find(key);
    if (done != m_template_choices.end()) {
        vd.choices = done->second;
        return;
    }
    compute_choices(vd, list);
    m_template_choices.emplace(key, vd.choices);
}

void TextConfigReader::readChoices(VariableDescr& vd, const Setting& s) const
{
    if (m_ts.isTemplated(s)) {
        readTemplateChoices(vd, m_ts.getTemplate(s));
    } else if (s.getType() == Setting::TypeString) {
        if (!m_ts.hasTemplates())
            fail(vd.name, "names the choices template '" + std::string(s.c_str()) + "' but the file has no templates",
                 s);
        // A name missing from "templates" raises libconfig's SettingNotFoundException.
        readTemplateChoices(vd, m_ts.getTemplate(std::string(s.c_str())));
    } else if (s.isList()) {
        compute_choices(vd, s);
    } else {
        fail(vd.name, "has choices that are neither a list, a template name nor a templated group", s);
    }
}

void TextConfigReader::readUnit(VariableDescr& vd, const Setting& s) const
{
    if (s.getType() == Setting::TypeString) {
        const std::string unitName = s.c_str();
        if (!DisplayUnitManager::Has(unitName))
            throw std::runtime_error("variable '" + vd.name + "' has unknown unit '" + unitName + "'");
        vd.unit(unitName);
        return;
    }
    if (!s.isGroup())
        fail(vd.name, "has a unit that is neither a unit name nor a unit section", s);
    const Setting* kindS = find_member(s, "kind");
    if (kindS == nullptr || kindS->getType() != Setting::TypeString)
        throw std::runtime_error("variable '" + vd.name + "' unit section is missing mandatory field 'kind'");
    const std::string unitKind = kindS->c_str();
    if (unitKind != "linear")
        throw std::runtime_error("variable '" + vd.name + "' unit section is of unknown kind '" + unitKind + "'");
    double scale = 1.0;
    double offset = 0.0;
    // Numbers only, as lookupValue takes them; another type keeps the default.
    if (const Setting* v = find_member(s, "scale"))
        if (v->isNumber())
            scale = *v;
    if (const Setting* v = find_member(s, "offset"))
        if (v->isNumber())
            offset = *v;
    // Converting back to the stored unit divides by the scale.
    if (!linear_unit_usable(scale, offset))
        fail(vd.name, "has a linear unit with scale " + std::to_string(scale) + " and offset " +
                          std::to_string(offset) + " (the scale must be finite and not 0)",
             s);
    // Named once per scale and offset (by their bits: -0 is written apart from 0).
    uint64_t bits[2];
    std::memcpy(&bits[0], &scale, sizeof(scale));
    std::memcpy(&bits[1], &offset, sizeof(offset));
    const std::pair<uint64_t, uint64_t> key(bits[0], bits[1]);
    auto named = m_linear_unit_names.find(key);
    if (named == m_linear_unit_names.end()) {
        const std::string unitName = linear_unit_name(scale, offset);
        try {
            configured_linear_unit(unitName, scale, offset);
        } catch (const std::runtime_error& e) {
            fail(vd.name, e.what(), s);
        }
        named = m_linear_unit_names.emplace(key, unitName).first;
    }
    vd.unit(named->second, scale, offset);
}

} // namespace

namespace {

void wrap_settings(const Setting& s)
{
    if (!s.isAggregate())
        return;
    for (int i = 0, n = s.getLength(); i < n; ++i)
        wrap_settings(s[i]);
}

} // namespace

DataStore& DataStore::_loadConfigTxt(const std::string& pathname)
{
    const std::string file = txt_config_pathname(pathname);
    log_out("loading text config: '" + file + "'");

    std::vector<LimitReferenceNames> references;
    // Dropped last: freeing its settings leaves the allocator work to do (merging the small blocks
    // given back), which the load's own allocations would otherwise meet halfway.
    libconfig::Config cfg;
    {
        _freeStorage();
        cfg.setAutoConvert(true);
        m_db_config_pathname = file;
        log_out("loading '" + file + "'");
        cfg.readFile(file.c_str());

        // Every setting gets its libconfig++ wrapper now, before any descriptor is made: made later,
        // among the descriptors, the wrappers would leave their pages pinned once the file is dropped.
        wrap_settings(cfg.getRoot());
        TemplatedSettings ts(cfg);
        const Setting* found = find_member(cfg.getRoot(), "variables");
        // A missing "variables" raises libconfig's SettingNotFoundException.
        const Setting& variables = found != nullptr ? *found : cfg.getRoot()["variables"];
        if (!variables.isList() && !variables.isArray() && !variables.isGroup())
            throw std::runtime_error("'variables' of '" + file + "' is not a list of variables" +
                                     at_line(variables, file));
        const TextConfigReader reader(*this, file, ts);
        const int count = variables.getLength();
        references.reserve(static_cast<size_t>(count));
        descr_v.reserve(descr_v.size() + static_cast<size_t>(count));
        _reserveVariables(static_cast<size_t>(count));
        descr_m.reserve(descr_m.size() + static_cast<size_t>(count));
        // One variable per name: a second of a name would be out of reach of all that goes by name.
        const auto add = [this, &reader](auto&& vd, const Setting& element) {
            const auto known = descr_m.find(vd.name);
            if (known != descr_m.end())
                reader.fail(vd.name, "is defined twice (index " + std::to_string(known->second->index) + " and index " +
                                         std::to_string(vd.index) + ")", element);
            addVariable(std::forward<decltype(vd)>(vd));
        };
        int n = 0;
        for (int e = 0; e < count; ++e) {
            LimitReferenceNames refs;
            VariableDescr vd = reader.read(variables[e], n, refs);
            if (!refs.minName.empty() || !refs.maxName.empty())
                references.push_back(std::move(refs));
            const int nVars = vd.isCZString() ? vd.CZStringNVars() : 0;
            if (nVars <= 1) {
                add(std::move(vd), variables[e]);
                ++n;
            } else {
                // The elements of a C- or Z-string follow their head and share all its fields.
                add(vd, variables[e]);
                ++n;
                const VariableDescr head = vd;
                for (int j = 1; j < nVars; ++j) {
                    vd.index = n;
                    vd.name = head.name + "__" + std::to_string(j);
                    vd.headReference = head.index;
                    place_czstring_element(vd, head, j);
                    add(vd, variables[e]);
                    ++n;
                }
            }
        }
    }

    // Found by name as the file gives them.
    for (const LimitReferenceNames& refs : references) {
        VariableDescr& vd = *descr_m[refs.variable];
        if (!refs.minName.empty())
            vd.minReferenceName = refs.minName;
        if (!refs.maxName.empty())
            vd.maxReferenceName = refs.maxName;
    }

    _detectContiguousBlocks();
    check_czstring_runs(*this);
    resolve_limit_references(*this);
    _allocStorage();
    register_limit_dependents(*this);
    apply_defaults_to_new_values(*this);
    _saveConfigBin(pathname);
    return *this;
}

} // namespace KRV
