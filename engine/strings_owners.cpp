#include "strings_owners_private.h"

#include <algorithm>

namespace KRV {

StringsFileOwners::StringsFileOwners(const std::vector<std::string>& names, const strings_entries_t& entries)
{
    std::map<std::string, size_t> exact;
    std::map<std::string, std::vector<size_t>> cleaned;
    for (size_t i = 0; i < names.size(); ++i) {
        exact.emplace(names[i], i);
        cleaned[strings_file_name(names[i])].push_back(i);
    }
    for (const StringsFileEntry& entry : entries) {
        if (entry.variable.empty())
            continue;
        owner_t& owner = m_owners[entry.id];
        owner.name = entry.variable;
        // A valid name without U+FFFD comes cleaned only from itself: the cleaned look-up finds it alone.
        if (strings_file_name(entry.variable) == entry.variable) {
            const auto found = cleaned.find(entry.variable);
            if (found != cleaned.end())
                owner.variables = found->second;
        } else {
            const auto found = exact.find(entry.variable);
            if (found != exact.end())
                owner.variables.push_back(found->second);
        }
        if (owner.variables.size() == 1)
            m_newest.emplace(owner.variables.front(), entry.id);
        else
            for (const size_t index : owner.variables)
                m_shared.emplace(index, entry.variable);
    }
}

str_id_t StringsFileOwners::newest(size_t index) const
{
    const auto found = m_newest.find(index);
    return found != m_newest.end() ? found->second : 0;
}

std::string StringsFileOwners::sharedName(size_t index) const
{
    const auto found = m_shared.find(index);
    return found != m_shared.end() ? found->second : std::string();
}

StringsFileOwners::Owner StringsFileOwners::ownerOf(str_id_t id, size_t index) const
{
    const auto found = m_owners.find(id);
    if (found == m_owners.end())
        return Owner::Unnamed;
    const std::vector<size_t>& variables = found->second.variables;
    if (variables.empty())
        return Owner::Gone;
    if (std::find(variables.begin(), variables.end(), index) == variables.end())
        return Owner::Other;
    return variables.size() == 1 ? Owner::Own : Owner::Shared;
}

std::string StringsFileOwners::nameOf(str_id_t id) const
{
    const auto found = m_owners.find(id);
    return found != m_owners.end() ? found->second.name : std::string();
}

} // namespace KRV
