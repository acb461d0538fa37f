// The C parse tree of a text configuration, with libconfig++'s behaviour on errors.

#include "config_txt_tree_private.h"

#include <sstream>
#include <vector>

namespace KRV {

ConfigTree::ConfigTree()
{
    config_init(&m_config);
    config_set_auto_convert(&m_config, 1);
}

ConfigTree::~ConfigTree()
{
    config_destroy(&m_config);
}

void ConfigTree::readFile(const char* filename)
{
    if (config_read_file(&m_config, filename))
        return;
    // As libconfig::Config::readFile reports it.
    if (config_error_type(&m_config) == CONFIG_ERR_PARSE)
        throw libconfig::ParseException(config_error_file(&m_config), config_error_line(&m_config),
                                        config_error_text(&m_config));
    throw libconfig::FileIOException();
}

namespace {

// libconfig++ makes its setting exceptions from its own settings only. A tree made for the error, with a
// setting at the same path (same names, same positions), gives the exception libconfig++ would give.
libconfig::Setting& mirror_setting(libconfig::Config& mirror, const config_setting_t& s)
{
    std::vector<const config_setting_t*> chain;
    for (const config_setting_t* at = &s; config_setting_parent(at) != nullptr; at = config_setting_parent(at))
        chain.push_back(at);
    libconfig::Setting* at = &mirror.getRoot();
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        const libconfig::Setting::Type type = setting_type(**it);
        if (setting_name(**it) != nullptr) {
            at = &at->add(setting_name(**it), type);
            continue;
        }
        // Elements before it of its own type: an array holds one type only.
        for (int i = config_setting_index(*it); i > 0; --i)
            at->add(type);
        at = &at->add(type);
    }
    return *at;
}

} // namespace

void throw_setting_type(const config_setting_t& s)
{
    libconfig::Config mirror;
    throw libconfig::SettingTypeException(mirror_setting(mirror, s));
}

void throw_setting_not_found(const config_setting_t& parent, const char* name)
{
    libconfig::Config mirror;
    throw libconfig::SettingNotFoundException(mirror_setting(mirror, parent), name);
}

void throw_setting_elem(const config_setting_t& s, int i)
{
    libconfig::Config mirror;
    if (!setting_is_aggregate(s))
        throw libconfig::SettingTypeException(mirror_setting(mirror, s), i);
    throw libconfig::SettingNotFoundException(mirror_setting(mirror, s), i);
}

std::string setting_path(const config_setting_t& s)
{
    std::vector<const config_setting_t*> chain;
    for (const config_setting_t* at = &s; config_setting_parent(at) != nullptr; at = config_setting_parent(at))
        chain.push_back(at);
    // A stream, as libconfig++ writes its paths: indices follow the global locale there too, and the
    // reader's messages name a setting as libconfig++'s exceptions do.
    std::ostringstream path;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        if (it != chain.rbegin())
            path << '.';
        if (const char* name = setting_name(**it))
            path << name;
        else
            path << '[' << config_setting_index(*it) << ']';
    }
    return path.str();
}

config_setting_t& setting_member(const config_setting_t& s, const char* name)
{
    if (!setting_is_group(s))
        throw_setting_type(s);
    // libconfig's own look-up, as libconfig++'s operator[] makes it: a name read from the file
    // ("ch.x") matches a member up to its first '.', '/' or ':'.
    if (config_setting_t* member = config_setting_get_member(&s, name))
        return *member;
    throw_setting_not_found(s, name);
}

} // namespace KRV
