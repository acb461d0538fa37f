/*
 * Settles, once in the constructor, which variables of the configuration each side-file element
 * stands for. The constructor uses the variables' names and the ids their records hold. It fills
 * four maps: an owner by id, the newest id by variable, a shared name by variable, and the records
 * kept by id. The query methods only read those maps.
 */
#include "strings_owners_private.h"

#include <algorithm>

namespace KRV {

StringsFileOwners::StringsFileOwners(const std::vector<std::string>& names, const std::vector<str_id_t>& records,
                                     const strings_elements_t& elements)
{
    // exact keeps the first index of a repeated name; cleaned lists, in index order, every
    // variable whose name comes to the same cleaned text.
    std::map<std::string, size_t> exact;
    std::map<std::string, std::vector<size_t>> cleaned;
    for (size_t i = 0; i < names.size(); ++i) {
        exact.emplace(names[i], i);
        cleaned[strings_file_name(names[i])].push_back(i);
    }
    // Record ids of 0 or below hold nothing and are left out.
    std::map<str_id_t, std::vector<size_t>> holders;
    for (size_t i = 0; i < records.size(); ++i)
        if (records[i] > 0)
            holders[records[i]].push_back(i);

    // Each ambiguous name's elements in file order, and the records holding them.
    struct ambiguous_t {
        std::vector<str_id_t> ids;
        std::vector<size_t> holders;
    };
    std::map<std::string, ambiguous_t> ambiguous;
    for (const strings_file_element_t& element : elements) {
        const StringsFileEntry& entry = element.entry;
        if (entry.variable.empty())
            continue;
        // Only named elements get an owner, so ownerOf gives Unnamed for an id whose element has
        // no name.
        owner_t& owner = m_owners[entry.id];
        owner.name = entry.variable;
        if (!element.cleanedName) {
            const auto found = exact.find(entry.variable);
            if (found != exact.end()) {
                owner.variables.push_back(found->second);
                // emplace keeps the first id; elements come in file order, so the first, newest
                // text wins.
                m_newest.emplace(found->second, entry.id);
            }
            continue;
        }
        const auto found = cleaned.find(entry.variable);
        if (found != cleaned.end())
            owner.variables = found->second;
        ambiguous_t& name = ambiguous[entry.variable];
        name.ids.push_back(entry.id);
        const auto held = holders.find(entry.id);
        if (held != holders.end())
            name.holders.insert(name.holders.end(), held->second.begin(), held->second.end());
    }

    // After the exact names: a variable's exact name is the one its newest text is found by.
    for (const auto& name : ambiguous) {
        // Every id of one ambiguous name got the same variable list, so the first id's list stands
        // for all of them. An empty list means no variable comes to the name, and ownerOf then
        // gives Gone.
        const std::vector<size_t>& variables = m_owners.at(name.second.ids.front()).variables;
        if (variables.empty())
            continue;
        // One candidate and at most one holding record: the name is read as that variable's exact
        // one. emplace leaves an exact element's id in place.
        if (variables.size() == 1 && name.second.holders.size() < 2) {
            m_newest.emplace(variables.front(), name.second.ids.front());
            continue;
        }
        // These elements are marked, so ownerOf answers Shared or Gone for them, never Own.
        for (const str_id_t id : name.second.ids)
            m_owners.at(id).byId = true;
        if (variables.size() > 1)
            for (const size_t index : variables)
                m_shared.emplace(index, name.first);
        else
            m_keptById.insert(name.second.holders.begin(), name.second.holders.end());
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

bool StringsFileOwners::keptById(size_t index) const
{
    return m_keptById.count(index) != 0;
}

StringsFileOwners::Owner StringsFileOwners::ownerOf(str_id_t id, size_t index) const
{
    const auto found = m_owners.find(id);
    if (found == m_owners.end())
        return Owner::Unnamed;
    const owner_t& owner = found->second;
    if (owner.variables.empty())
        return Owner::Gone;
    // Example: an ambiguous id whose variables are {2,5} gives Shared for index 5 and Gone for
    // index 3. A plain id gives Own or Other.
    const bool named = std::find(owner.variables.begin(), owner.variables.end(), index) != owner.variables.end();
    if (owner.byId)
        return named ? Owner::Shared : Owner::Gone;
    return named ? Owner::Own : Owner::Other;
}

std::string StringsFileOwners::nameOf(str_id_t id) const
{
    const auto found = m_owners.find(id);
    return found != m_owners.end() ? found->second.name : std::string();
}

} // namespace KRV
