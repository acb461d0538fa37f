#ifndef KRV_CONFIG_TXT_TREE_PRIVATE_H
#define KRV_CONFIG_TXT_TREE_PRIVATE_H

// The parse tree of a text configuration as libconfig's C API holds it, read without a libconfig++
// wrapper per setting, and the few operations the reader makes on a setting, written once for both
// trees: libconfig::Setting (libconfig++) and config_setting_t (the C tree). The C forms behave as
// libconfig++ does, exceptions included (type, path and texts): callers catch those.

#include <cstring>
#include <string>

#include <libconfig.h>
#include <libconfig.h++>

namespace KRV {

// A text configuration file parsed with automatic number conversion, as libconfig::Config::readFile
// parses it: libconfig::FileIOException or libconfig::ParseException (file, line, error) when it fails.
class ConfigTree {
public:
    ConfigTree();
    ~ConfigTree();
    ConfigTree(const ConfigTree&) = delete;
    ConfigTree& operator=(const ConfigTree&) = delete;

    void readFile(const char* filename);
    config_setting_t& getRoot() const { return *config_root_setting(&m_config); }

private:
    mutable config_t m_config;
};

// ---- the C tree

// libconfig++'s exceptions for a setting of the C tree, naming the path libconfig++ would name.
[[noreturn]] void throw_setting_type(const config_setting_t& s);
[[noreturn]] void throw_setting_not_found(const config_setting_t& parent, const char* name);

// libconfig++'s getPath(): "variables.[3].remote.port".
std::string setting_path(const config_setting_t& s);
inline unsigned int setting_line(const config_setting_t& s) { return config_setting_source_line(&s); }
// The file the setting was read from (an @include's own), null for a setting made in memory.
inline const char* setting_source_file(const config_setting_t& s) { return config_setting_source_file(&s); }

inline libconfig::Setting::Type setting_type(const config_setting_t& s)
{
    switch (s.type) {
    case CONFIG_TYPE_GROUP:
        return libconfig::Setting::TypeGroup;
    case CONFIG_TYPE_INT:
        return libconfig::Setting::TypeInt;
    case CONFIG_TYPE_INT64:
        return libconfig::Setting::TypeInt64;
    case CONFIG_TYPE_FLOAT:
        return libconfig::Setting::TypeFloat;
    case CONFIG_TYPE_STRING:
        return libconfig::Setting::TypeString;
    case CONFIG_TYPE_BOOL:
        return libconfig::Setting::TypeBoolean;
    case CONFIG_TYPE_ARRAY:
        return libconfig::Setting::TypeArray;
    case CONFIG_TYPE_LIST:
        return libconfig::Setting::TypeList;
    default:
        return libconfig::Setting::TypeNone;
    }
}
inline bool setting_is_group(const config_setting_t& s) { return s.type == CONFIG_TYPE_GROUP; }
inline bool setting_is_list(const config_setting_t& s) { return s.type == CONFIG_TYPE_LIST; }
inline bool setting_is_array(const config_setting_t& s) { return s.type == CONFIG_TYPE_ARRAY; }
inline bool setting_is_string(const config_setting_t& s) { return s.type == CONFIG_TYPE_STRING; }
inline bool setting_is_aggregate(const config_setting_t& s) { return config_setting_is_aggregate(&s); }
inline bool setting_is_number(const config_setting_t& s) { return config_setting_is_number(&s); }
inline bool setting_is_scalar(const config_setting_t& s) { return config_setting_is_scalar(&s); }

// Members of a group, elements of a list or an array, by count and position.
inline int setting_length(const config_setting_t& s)
{
    return setting_is_aggregate(s) && s.value.list != nullptr ? static_cast<int>(s.value.list->length) : 0;
}
// libconfig++'s operator[](int) for an index out of range: its not-found exception, its type exception
// when s holds no elements.
[[noreturn]] void throw_setting_elem(const config_setting_t& s, int i);
inline config_setting_t& setting_elem(const config_setting_t& s, int i)
{
    // One unsigned compare: a negative index is out of range too, as in libconfig.
    if (__builtin_expect(static_cast<unsigned int>(i) >= static_cast<unsigned int>(setting_length(s)), 0))
        throw_setting_elem(s, i);
    return *s.value.list->elements[i];
}
inline const char* setting_name(const config_setting_t& s) { return s.name; }

// libconfig++'s operator[](name): the member, else its not-found exception; its type exception when s is
// no group.
config_setting_t& setting_member(const config_setting_t& s, const char* name);

// libconfig++'s conversions: a number converts to a number (automatic conversion on), any other mismatch
// raises its type exception.
inline void setting_assert_type(const config_setting_t& s, int type)
{
    if (s.type != type &&
        !(setting_is_number(s) && config_get_auto_convert(s.config) &&
          (type == CONFIG_TYPE_INT || type == CONFIG_TYPE_INT64 || type == CONFIG_TYPE_FLOAT)))
        throw_setting_type(s);
}
inline bool setting_bool(const config_setting_t& s)
{
    setting_assert_type(s, CONFIG_TYPE_BOOL);
    return config_setting_get_bool(&s) != 0;
}
inline int setting_int(const config_setting_t& s)
{
    setting_assert_type(s, CONFIG_TYPE_INT);
    return config_setting_get_int(&s);
}
inline long long setting_int64(const config_setting_t& s)
{
    setting_assert_type(s, CONFIG_TYPE_INT64);
    return config_setting_get_int64(&s);
}
inline double setting_double(const config_setting_t& s)
{
    setting_assert_type(s, CONFIG_TYPE_FLOAT);
    return config_setting_get_float(&s);
}
inline const char* setting_c_str(const config_setting_t& s)
{
    setting_assert_type(s, CONFIG_TYPE_STRING);
    return s.value.sval != nullptr ? s.value.sval : "";
}

// ---- the same for libconfig++'s settings

inline libconfig::Setting::Type setting_type(const libconfig::Setting& s) { return s.getType(); }
inline std::string setting_path(const libconfig::Setting& s) { return s.getPath(); }
inline unsigned int setting_line(const libconfig::Setting& s) { return s.getSourceLine(); }
inline bool setting_is_group(const libconfig::Setting& s) { return s.isGroup(); }
inline bool setting_is_list(const libconfig::Setting& s) { return s.isList(); }
inline bool setting_is_array(const libconfig::Setting& s) { return s.isArray(); }
inline bool setting_is_string(const libconfig::Setting& s) { return s.getType() == libconfig::Setting::TypeString; }
inline bool setting_is_aggregate(const libconfig::Setting& s) { return s.isAggregate(); }
inline bool setting_is_number(const libconfig::Setting& s) { return s.isNumber(); }
inline bool setting_is_scalar(const libconfig::Setting& s) { return s.isScalar(); }
inline int setting_length(const libconfig::Setting& s) { return s.getLength(); }
inline libconfig::Setting& setting_elem(const libconfig::Setting& s, int i) { return s[i]; }
inline const char* setting_name(const libconfig::Setting& s) { return s.getName(); }
inline libconfig::Setting& setting_member(const libconfig::Setting& s, const char* name) { return s[name]; }
inline bool setting_bool(const libconfig::Setting& s) { return s; }
inline int setting_int(const libconfig::Setting& s) { return s; }
inline long long setting_int64(const libconfig::Setting& s) { return s; }
inline double setting_double(const libconfig::Setting& s) { return s; }
inline const char* setting_c_str(const libconfig::Setting& s) { return s.c_str(); }

// ---- both

// "setting 'path' (line n)", for the reader's own messages.
template <typename S> std::string setting_where(const S& s)
{
    return "setting '" + setting_path(s) + "' (line " + std::to_string(setting_line(s)) + ")";
}

// The member of a group by one of the reader's own key names, null when s is no group or holds none:
// names compared whole, cheaper than libconfig's look-up, which stops a name at its first '.', '/' or
// ':'. A name read from the file goes through setting_member, as it went through libconfig++.
template <typename S> S* find_member(const S& group, const char* name)
{
    if (!setting_is_group(group))
        return nullptr;
    for (int i = 0, n = setting_length(group); i < n; ++i) {
        S& member = setting_elem(group, i);
        if (std::strcmp(setting_name(member), name) == 0)
            return &member;
    }
    return nullptr;
}

} // namespace KRV

#endif
