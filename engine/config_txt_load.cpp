// Reading the text configuration (.cfg) into the store.

#include <cctype>
#include <climits>
#include <cstring>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "config_load_private.h"
#include "config_txt_private.h"
#include "engine.h"
#include "linear_unit_private.h"
#include "log_private.h"

// The reader walks libconfig's C tree: a libconfig++ wrapper per setting would cost an allocation each.
using Setting = config_setting_t;

namespace KRV {

namespace {

// One reader name of a kind. Several entries may share a kind.
struct KindName {
    const char* name;
    plc_kind_t kind;
};

// Reader synonyms; the writer's name of each kind is the first of its entries.
const KindName KIND_NAMES[] = {
    {"b", PLC_BOOL}, {"u8", PLC_U8},   {"i8", PLC_I8},   {"s8", PLC_I8},   {"u16", PLC_U16}, {"i16", PLC_I16},
    {"s16", PLC_I16}, {"u32", PLC_U32}, {"i32", PLC_I32}, {"s32", PLC_I32}, {"f", PLC_FLOAT}, {"s", PLC_STRING},
};

// Indexed by string kind: position k is the name of kind k, as the two conversions below assume
// when they cast k and index by strKind.
const char* const STR_KIND_NAMES[] = {"no", "id", "cstring", "zstring"};

// The line in the setting's own file: one of an @include names the included file, not the main one.
std::string at_line(const Setting& s, const std::string& file)
{
    const char* own = setting_source_file(s);
    return " (line " + std::to_string(setting_line(s)) + " of '" + (own != nullptr ? own : file) + "')";
}

// Each byte goes through unsigned char because std::tolower takes only EOF or values of unsigned
// char. The argument is a copy, so the caller's text stays as it is.
std::string lower(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

} // namespace

// Exact, case-sensitive match, with entries tried in table order, so a synonym such as "s16" gives
// the same kind as "i16". On no match, kind is left untouched and the result is false.
bool config_kind_from_name(const char* name, plc_kind_t& kind)
{
    for (const KindName& entry : KIND_NAMES)
        if (std::strcmp(name, entry.name) == 0) {
            kind = entry.kind;
            return true;
        }
    return false;
}

// c_str() stops at an embedded NUL, so "u8" followed by a NUL and more text would otherwise match
// "u8".
bool config_kind_from_name(const std::string& name, plc_kind_t& kind)
{
    // A name holding a NUL is no kind name.
    return name.find('\0') == std::string::npos && config_kind_from_name(name.c_str(), kind);
}

// The first entry of a kind wins, so PLC_I8 is written as "i8" and never as its synonym "s8". A
// kind with no entry gives "UNKNOWN".
const char* config_kind_name(plc_kind_t kind)
{
    for (const KindName& entry : KIND_NAMES)
        if (entry.kind == kind)
            return entry.name;
    return "UNKNOWN";
}

// Compared in lower case, so "R/W", "Read/Write" and "rw" all give VARIABLE_MODE_RW. On false,
// mode keeps whatever it held.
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

// Null for any value other than the three modes, so a caller must check before using the text.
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

// Case-sensitive and exact. The position of the matching name becomes the string kind.
bool config_str_kind_from_name(const std::string& name, plc_string_kind_t& strKind)
{
    for (uint32_t k = 0; k < 4; ++k)
        if (name == STR_KIND_NAMES[k]) {
            strKind = static_cast<plc_string_kind_t>(k);
            return true;
        }
    return false;
}

// The unsigned cast also puts a negative kind outside 0..3, so it gives "UNKNOWN" instead of
// indexing before the table.
const char* config_str_kind_name(plc_string_kind_t strKind)
{
    return static_cast<uint32_t>(strKind) < 4 ? STR_KIND_NAMES[strKind] : "UNKNOWN";
}

// Only an existing extension is replaced: "plant.bcfg" gives "plant.cfg", and "dir/plant", having
// none, is returned as given.
std::string txt_config_pathname(const std::string& pathname)
{
    std::filesystem::path path(pathname);
    if (!path.has_extension())
        return pathname;
    return path.replace_extension(".cfg").string();
}

// ---- the reader

namespace {

// Each key indexes both VAR_KEYS and VariableKeys::s, so the two orders must stay equal. K_COUNT
// sizes both.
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

// "refresh_visible" is the longest key, at 15 characters, exactly KEY_MAX_LENGTH.
constexpr const char* VAR_KEYS[K_COUNT] = {
    "name",    "kind",   "description", "mode",   "decimals", "transform", "str_kind", "max_length",
    "head_reference", "default", "min",   "max",  "remote",   "access",    "notes",    "mask",
    "refresh", "refresh_visible", "choices", "recipe", "trace", "unit", "minReference", "maxReference",
};

// The keys by first letter and length: a member name is compared with one key, two at most (min and max,
// mode and mask, remote and recipe, minReference and maxReference).
constexpr size_t KEY_MAX_LENGTH = 15;
constexpr size_t KEYS_PER_SLOT = 2;

// 128 first letters by lengths 0..15 by two places, 4096 bytes in all. -1 marks an empty place.
struct KeysByLetterAndLength {
    signed char keys[128][KEY_MAX_LENGTH + 1][KEYS_PER_SLOT];
};

// A strlen usable while the table is built at compile time.
constexpr size_t key_length(const char* key)
{
    size_t n = 0;
    while (key[n] != '\0')
        ++n;
    return n;
}

// Every key has a slot in the table: an ASCII first letter, at most KEY_MAX_LENGTH characters, at most
// KEYS_PER_SLOT keys of one first letter and length.
constexpr bool keys_fit_table()
{
    // For each key, counts the keys sharing its first letter and length, itself included. "min"
    // and "max" count 2 each, the most a slot holds.
    for (int k = 0; k < K_COUNT; ++k) {
        const size_t length = key_length(VAR_KEYS[k]);
        if (length == 0 || length > KEY_MAX_LENGTH || static_cast<unsigned char>(VAR_KEYS[k][0]) >= 128)
            return false;
        size_t sharing = 0;
        for (int j = 0; j < K_COUNT; ++j)
            if (VAR_KEYS[j][0] == VAR_KEYS[k][0] && key_length(VAR_KEYS[j]) == length)
                ++sharing;
        if (sharing > KEYS_PER_SLOT)
            return false;
    }
    return true;
}
// A new key that needs a third place, is longer than 15 or starts outside ASCII stops the build
// here instead of never being found.
static_assert(keys_fit_table(), "a key of VAR_KEYS has no slot in KeysByLetterAndLength");

constexpr KeysByLetterAndLength keys_by_letter_and_length()
{
    // Zero would name K_NAME, so every place first becomes -1 before the keys are put in.
    KeysByLetterAndLength table{};
    for (auto& letter : table.keys)
        for (auto& slot : letter)
            for (signed char& key : slot)
                key = -1;
    for (int k = 0; k < K_COUNT; ++k) {
        signed char* slot = table.keys[static_cast<unsigned char>(VAR_KEYS[k][0])][key_length(VAR_KEYS[k])];
        // The first key of a slot goes to place 0 and a second to place 1. keys_fit_table rules
        // out a third.
        slot[slot[0] < 0 ? 0 : 1] = static_cast<signed char>(k);
    }
    return table;
}

// Built at compile time, so nothing is set up at run time.
constexpr KeysByLetterAndLength KEYS_BY_LETTER_AND_LENGTH = keys_by_letter_and_length();

// For "max", the slot of 'm' and length 3 holds "min" and "max", and memcmp over the 3 characters
// picks "max". An empty name lands in the slot of NUL and length 0, which is always empty. A name
// longer than 15, or starting outside ASCII, is no key.
int var_key(const char* name)
{
    const unsigned char first = static_cast<unsigned char>(name[0]);
    const size_t length = std::strlen(name);
    if (first >= 128 || length > KEY_MAX_LENGTH)
        return -1;
    for (const signed char k : KEYS_BY_LETTER_AND_LENGTH.keys[first][length])
        if (k >= 0 && std::memcmp(name, VAR_KEYS[k], length) == 0)
            return k;
    return -1;
}

// The members of one variable group by key, found in one pass over the group.
struct VariableKeys {
    // Null for each key the group does not hold.
    const Setting* s[K_COUNT] = {};

    explicit VariableKeys(const Setting& element)
    {
        // An element that is not a group has no members, so every key stays null and read reports
        // missing fields. A key given twice keeps the later member. Unknown member names are
        // passed over.
        for (int i = 0, n = setting_is_group(element) ? setting_length(element) : 0; i < n; ++i) {
            const Setting& member = setting_elem(element, i);
            const int k = var_key(setting_name(member));
            if (k >= 0)
                s[k] = &member;
        }
    }

    // A member that is not a string counts as absent here, while s[k] still holds it.
    const Setting* string(VarKey k) const { return s[k] != nullptr && setting_is_string(*s[k]) ? s[k] : nullptr; }
};

// Limit references by name, kept apart from the descriptor until every variable is in the store.
// variable stays empty when neither name is given.
struct LimitReferenceNames {
    std::string variable;
    std::string minName;
    std::string maxName;
};

// Holds references to the store, the file name and the templates, so it must not outlive them.
class TextConfigReader {
public:
    TextConfigReader(DataStore& ds, const std::string& file, BasicTemplatedSettings<Setting>& ts)
        : m_ds(ds), m_file(file), m_ts(ts)
    {
    }

    // One element of "variables" into a descriptor with index n.
    VariableDescr read(const Setting& element, int n, LimitReferenceNames& refs) const;

    [[noreturn]] void fail(const std::string& name, const std::string& what, const Setting& s) const
    {
        throw std::runtime_error("variable '" + name + "' " + what + at_line(s, m_file));
    }

private:

    // Read as 64 bits so that a value beyond int32 is reported with its own number instead of
    // wrapping.
    int integer(const VariableDescr& vd, const Setting& s) const
    {
        const long long v = setting_int64(s);
        if (v < INT32_MIN || v > INT32_MAX)
            fail(vd.name, "has " + std::string(setting_name(s)) + " " + std::to_string(v) + ", beyond 32 bits", s);
        return static_cast<int>(v);
    }

    // Takes both signed and unsigned writings of 32 bits: -1 becomes 0xFFFFFFFF, the same bits as
    // 4294967295. Anything below INT32_MIN or above UINT32_MAX fails.
    uint32_t bits32(const VariableDescr& vd, const Setting& s) const
    {
        const long long v = setting_int64(s);
        if (v < INT32_MIN || v > static_cast<long long>(UINT32_MAX))
            fail(vd.name,
                 "has " + std::string(setting_name(s)) + " " + std::to_string(v) + ", which does not fit 32 bits", s);
        return static_cast<uint32_t>(v);
    }

    // A group, list or array is refused. A scalar is converted for the variable's kind, so vd.kind
    // must be set before any value is read.
    VariableValue value(const VariableDescr& vd, const Setting& s) const
    {
        if (!setting_is_scalar(s))
            fail(vd.name, "has a " + std::string(setting_name(s)) + " that is not a single value", s);
        return VariableValueFromSetting(vd.kind, s);
    }

    void readRemote(VariableDescr& vd, const Setting& s) const;
    void readChoices(VariableDescr& vd, const Setting& s) const;
    void readTemplateChoices(VariableDescr& vd, const Setting& list) const;
    void readUnit(VariableDescr& vd, const Setting& s) const;

    DataStore& m_ds;
    const std::string& m_file;
    BasicTemplatedSettings<Setting>& m_ts;
    // Mutable because read is const. A template's choices or a linear unit met again reuses the
    // first result for the rest of this file.
    mutable std::map<std::pair<const Setting*, plc_kind_t>, VariableDescr::choices_t> m_template_choices;
    mutable std::map<std::pair<uint64_t, uint64_t>, std::string> m_linear_unit_names;
};

VariableDescr TextConfigReader::read(const Setting& element, int n, LimitReferenceNames& refs) const
{
    const VariableKeys keys(element);
    const Setting* nameS = keys.string(K_NAME);
    const Setting* kindS = keys.string(K_KIND);
    // Name, kind and description must each be a string. Without a usable name, the message quotes
    // an empty one.
    if (nameS == nullptr || kindS == nullptr || keys.string(K_DESCRIPTION) == nullptr)
        throw std::runtime_error("variable '" + std::string(nameS != nullptr ? setting_c_str(*nameS) : "") +
                                 "' is missing mandatory fields");
    plc_kind_t kind = PLC_UNKNOWN;
    if (!config_kind_from_name(setting_c_str(*kindS), kind))
        throw std::runtime_error("unknown variable kind '" + std::string(setting_c_str(*kindS)) + "' for variable '" +
                                 setting_c_str(*nameS) + "'");

    VariableDescr vd(kind);
    vd.index = n;
    vd.name = setting_c_str(*nameS);
    vd.description = setting_c_str(*keys.s[K_DESCRIPTION]);
    const std::string& name = vd.name;

    // An unknown or misspelt mode text leaves the mode that vd(kind) gave.
    if (const Setting* s = keys.string(K_MODE))
        config_mode_from_text(setting_c_str(*s), vd.mode);
    if (const Setting* s = keys.s[K_DECIMALS]) {
        vd.decimals = integer(vd, *s);
        if (vd.decimals < 0 || vd.decimals > CONFIG_MAX_DECIMALS)
            fail(name, "has decimals " + std::to_string(vd.decimals) + " outside 0.." +
                           std::to_string(CONFIG_MAX_DECIMALS), *s);
    }
    if (const Setting* s = keys.string(K_TRANSFORM)) {
        vd.transformer = setting_c_str(*s);
        vd.hasTransformer = true;
        vd.getter = m_ds.getValueTransformerGetter(vd.transformer);
        vd.setter = m_ds.getValueTransformerSetter(vd.transformer);
        // The load goes on without the transformer: only a warning is logged.
        if (!vd.getter || !vd.setter)
            log_err("WARNING: variable '" + name + "' has a 'transform' function specified but not yet registered ('" +
                    vd.transformer + "')");
    }
    if (const Setting* s = keys.s[K_STR_KIND]) {
        if (!setting_is_scalar(*s))
            fail(name, "has a str_kind that is not a single value", *s);
        const std::string text = setting_c_str(*s);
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
    if (const Setting* s = keys.s[K_HEAD_REFERENCE]) {
        // A negative head_reference is accepted and kept, while 0 or more fails.
        vd.headReference = integer(vd, *s);
        // The elements of a C- or Z-string are made here from their head and are never in the file: a
        // variable of the file naming a head would be an element of no run, its writes going nowhere and
        // the writer leaving it out.
        if (vd.headReference >= 0)
            fail(name, "has head_reference " + std::to_string(vd.headReference) +
                           ", but names no head of its own: the elements of a C- or Z-string are made from their head",
                 *s);
    }
    if (const Setting* s = keys.s[K_DEFAULT]) {
        vd.defaultValue.clone(value(vd, *s));
        vd.hasDefault = true;
    }
    // A string variable takes no limits: its min and max members are passed over without a word.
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
    // Read after str_kind and max_length, because the remote check spans the registers of the
    // whole run, whose length comes from them.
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
        // A group, list or array is only warned about. Any scalar is taken as text.
        if (setting_is_aggregate(*s))
            log_err("WARNING: ignoring notes field for '" + name + "' (wrong type).");
        else
            vd.notes = setting_c_str(*s);
    }
    if (const Setting* s = keys.s[K_CHOICES])
        readChoices(vd, *s);
    if (const Setting* s = keys.s[K_RECIPE]) {
        // A list gives one recipe per element, and a single scalar gives one recipe.
        if (setting_is_list(*s)) {
            for (int i = 0, len = setting_length(*s); i < len; ++i)
                vd.recipes.emplace_back(setting_c_str(setting_elem(*s, i)));
        } else if (setting_is_scalar(*s)) {
            vd.recipes.emplace_back(setting_c_str(*s));
        } else {
            fail(name, "has a recipe that is neither a name nor a list of names", *s);
        }
    }
    if (const Setting* s = keys.s[K_TRACE])
        vd.trace(setting_bool(*s));
    if (const Setting* s = keys.s[K_UNIT])
        readUnit(vd, *s);

    // Only a string member counts. The names are resolved to indices after every variable exists.
    if (const Setting* s = keys.string(K_MIN_REFERENCE))
        refs.minName = setting_c_str(*s);
    if (const Setting* s = keys.string(K_MAX_REFERENCE))
        refs.maxName = setting_c_str(*s);
    // Most variables have neither: their name is not copied.
    if (!refs.minName.empty() || !refs.maxName.empty())
        refs.variable = name;
    return vd;
}

void TextConfigReader::readRemote(VariableDescr& vd, const Setting& s) const
{
    // Positions in keys match those in found: 0 protocol, 1 connection … 6 address. Only the first
    // two are required.
    static const char* const keys[] = {"protocol", "connection", "port", "node", "slave", "area", "address"};
    Setting* found[7];
    m_ts.find(s, keys, 7, found);
    if (found[0] == nullptr || found[1] == nullptr)
        throw std::runtime_error("variable '" + vd.name + "' remote section is missing mandatory fields");
    std::string protocol;
    std::string connection;
    // -1 for each absent integer and 0 for an absent address.
    int port = -1;
    int node = -1;
    int slave = -1;
    int area = -1;
    unsigned int address = 0;
    const auto read = [](const Setting* found, auto& out) {
        if (found != nullptr)
            read_setting(*found, out);
    };
    // A member of the wrong type fails in read_setting and is reported with the variable's name
    // prefixed.
    try {
        read(found[0], protocol);
        read(found[1], connection);
        read(found[2], port);
        read(found[3], node);
        read(found[4], slave);
        read(found[5], area);
        read(found[6], address);
    } catch (const std::runtime_error& e) {
        throw std::runtime_error("variable '" + vd.name + "' remote section: " + e.what());
    }
    vd.remote = VariableRemoteInfo(protocol, connection, port, node, slave, area, address);
    // For a run head, the range checked spans every element's registers. A run ending past the
    // address range therefore fails here, at the line of its remote section.
    const std::string fault = variable_remote_fault(vd);
    if (!fault.empty())
        fail(vd.name, "remote section: " + fault, s);
}

void TextConfigReader::readTemplateChoices(VariableDescr& vd, const Setting& list) const
{
    // A template's choices are converted once per kind; the variables sharing them get copies.
    const std::pair<const Setting*, plc_kind_t> key(&list, vd.kind);
    // The kind is part of the key because one list converts to different values for, say, a u8
    // variable and a float one.
    const auto done = m_template_choices.find(key);
    if (done != m_template_choices.end()) {
        vd.choices = done->second;
        return;
    }
    compute_choices(vd, list);
    // compute_choices leaves its result in vd.choices, which is what gets cached.
    m_template_choices.emplace(key, vd.choices);
}

void TextConfigReader::readChoices(VariableDescr& vd, const Setting& s) const
{
    // Three forms: a group built from a template, a string naming a template, and a literal list.
    // The list is converted for each variable without caching.
    if (m_ts.isTemplated(s)) {
        readTemplateChoices(vd, m_ts.getTemplate(s));
    } else if (setting_is_string(s)) {
        if (!m_ts.hasTemplates())
            fail(vd.name,
                 "names the choices template '" + std::string(setting_c_str(s)) + "' but the file has no templates", s);
        // A name missing from "templates" raises libconfig's SettingNotFoundException.
        readTemplateChoices(vd, m_ts.getTemplate(setting_c_str(s)));
    } else if (setting_is_list(s)) {
        compute_choices(vd, s);
    } else {
        fail(vd.name, "has choices that are neither a list, a template name nor a templated group", s);
    }
}

void TextConfigReader::readUnit(VariableDescr& vd, const Setting& s) const
{
    // A unit given by name must already be registered. No unit is created for it.
    if (setting_is_string(s)) {
        const std::string unitName = setting_c_str(s);
        if (!DisplayUnitManager::Has(unitName))
            throw std::runtime_error("variable '" + vd.name + "' has unknown unit '" + unitName + "'");
        vd.unit(unitName);
        return;
    }
    if (!setting_is_group(s))
        fail(vd.name, "has a unit that is neither a unit name nor a unit section", s);
    const Setting* kindS = find_member(s, "kind");
    if (kindS == nullptr || !setting_is_string(*kindS))
        throw std::runtime_error("variable '" + vd.name + "' unit section is missing mandatory field 'kind'");
    // Only "linear" is known, compared case-sensitively.
    if (std::strcmp(setting_c_str(*kindS), "linear") != 0)
        throw std::runtime_error("variable '" + vd.name + "' unit section is of unknown kind '" +
                                 setting_c_str(*kindS) + "'");
    double scale = 1.0;
    double offset = 0.0;
    // Numbers only, as lookupValue takes them; another type keeps the default.
    if (const Setting* v = find_member(s, "scale"))
        if (setting_is_number(*v))
            scale = setting_double(*v);
    if (const Setting* v = find_member(s, "offset"))
        if (setting_is_number(*v))
            offset = setting_double(*v);
    // Converting back to the stored unit divides by the scale.
    if (!linear_unit_usable(scale, offset))
        fail(vd.name, "has a linear unit with scale " + std::to_string(scale) + " and offset " +
                          std::to_string(offset) + " (the scale must be finite and not 0)",
             s);
    // Named once per scale and offset (by their bits: -0 is written apart from 0).
    uint64_t bits[2];
    // Scale 2 with offset 0.0 and scale 2 with offset -0.0 give two keys, and so two calls to
    // linear_unit_name.
    std::memcpy(&bits[0], &scale, sizeof(scale));
    std::memcpy(&bits[1], &offset, sizeof(offset));
    const std::pair<uint64_t, uint64_t> key(bits[0], bits[1]);
    auto named = m_linear_unit_names.find(key);
    if (named == m_linear_unit_names.end()) {
        const std::string unitName = linear_unit_name(scale, offset);
        try {
            // Registered only the first time a scale and offset appear in this file. A failing
            // registration is reported at this variable's unit section.
            configured_linear_unit(unitName, scale, offset);
        } catch (const std::runtime_error& e) {
            fail(vd.name, e.what(), s);
        }
        named = m_linear_unit_names.emplace(key, unitName).first;
    }
    vd.unit(named->second, scale, offset);
}

} // namespace

DataStore& DataStore::_loadConfigTxt(const std::string& pathname)
{
    const std::string file = txt_config_pathname(pathname);
    // Checked before _freeStorage below, so a refused load leaves the filled store as it was.
    refuse_load_into_filled_store(*this, file);
    log_out("loading text config: '" + file + "'");

    std::vector<LimitReferenceNames> references;
    {
        // Dropped as soon as the descriptors are made: the blocks, the storage and the twin's buffer
        // then reuse its memory in place of new pages, and the load's peak stays lower.
        ConfigTree cfg;
        _freeStorage();
        // Set before reading, so the path stands even if the file then fails to parse.
        m_db_config_pathname = file;
        log_out("loading '" + file + "'");
        cfg.readFile(file.c_str());

        BasicTemplatedSettings<Setting> ts(cfg.getRoot());
        const Setting* found = find_member(cfg.getRoot(), "variables");
        // A missing "variables" raises libconfig's SettingNotFoundException.
        const Setting& variables = found != nullptr ? *found : setting_member(cfg.getRoot(), "variables");
        // A group's members are taken in order like a list's elements.
        if (!setting_is_list(variables) && !setting_is_array(variables) && !setting_is_group(variables))
            throw std::runtime_error("'variables' of '" + file + "' is not a list of variables" +
                                     at_line(variables, file));
        const TextConfigReader reader(*this, file, ts);
        // count is the number of file elements. A run adds descriptors beyond it, so these
        // reservations can fall short.
        const int count = setting_length(variables);
        references.reserve(static_cast<size_t>(count));
        descr_v.reserve(descr_v.size() + static_cast<size_t>(count));
        _reserveVariables(static_cast<size_t>(count));
        descr_m.reserve(descr_m.size() + static_cast<size_t>(count));
        // One variable per name: a second of a name would be out of reach of all that goes by name.
        const auto add = [this, &reader](auto&& vd, const Setting& element) {
            // A file variable named "x__1" clashes with the first element of a run "x", whichever
            // comes first.
            const auto known = descr_m.find(vd.name);
            if (known != descr_m.end())
                reader.fail(vd.name, "is defined twice (index " + std::to_string(known->second->index) + " and index " +
                                         std::to_string(vd.index) + ")", element);
            addVariable(std::forward<decltype(vd)>(vd));
        };
        // n counts descriptors and e counts file elements, and a run makes them differ. A head at
        // e = 0 with three variables takes indices 0, 1 and 2 as "x", "x__1" and "x__2", and the
        // element at e = 1 gets index 3.
        int n = 0;
        for (int e = 0; e < count; ++e) {
            const Setting& element = setting_elem(variables, e);
            LimitReferenceNames refs;
            VariableDescr vd = reader.read(element, n, refs);
            if (!refs.minName.empty() || !refs.maxName.empty())
                references.push_back(std::move(refs));
            const int nVars = vd.isCZString() ? vd.CZStringNVars() : 0;
            if (nVars <= 1) {
                add(std::move(vd), element);
                ++n;
            } else {
                // The elements of a C- or Z-string follow their head and share all its fields.
                add(vd, element);
                ++n;
                // A copy of the head taken before vd is reused. Each element keeps every field of
                // the head except its index, name, headReference and remote address.
                const VariableDescr head = vd;
                for (int j = 1; j < nVars; ++j) {
                    vd.index = n;
                    vd.name = head.name + "__" + std::to_string(j);
                    vd.headReference = head.index;
                    // A remote element moves to the head's address plus j times the kind's
                    // register count, and a run passing 32 bits fails. A local element keeps the
                    // head's remote info.
                    place_czstring_element(vd, head, j);
                    add(vd, element);
                    ++n;
                }
            }
        }
    }

    // Found by name as the file gives them.
    for (const LimitReferenceNames& refs : references) {
        // Applied to the heads named in the file only. Run elements were copied before these names
        // were set, so they carry no references.
        VariableDescr& vd = *descr_m[refs.variable];
        if (!refs.minName.empty())
            vd.minReferenceName = refs.minName;
        if (!refs.maxName.empty())
            vd.maxReferenceName = refs.maxName;
    }

    _detectContiguousBlocks();
    // The runs are checked only once block detection has placed the heads and their elements.
    check_czstring_runs(*this);
    resolve_limit_references(*this);
    _allocStorage();
    // Uses the indices that resolve_limit_references filled in, so it must follow it.
    register_limit_dependents(*this);
    // Needs the values allocated by _allocStorage.
    apply_defaults_to_new_values(*this);
    // The twin's path comes from the same pathname as the text's. Written last, it is newer than
    // the text, so loadConfig picks it until the text is edited again.
    _saveConfigBin(pathname);
    return *this;
}

} // namespace KRV
