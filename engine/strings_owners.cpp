#include "strings_owners_private.h"

#include <algorithm>

namespace KRV {

StringsFileOwners::StringsFileOwners(const std::vector<std::string>& names, const std::vector<str_id_t>& records,
                                     const strings_elements_t& elements)
{
    std::map<std::string, size_t> exact;
    std::map<std::string, std::vector<size_t>> cleaned;
    for (size_t i = 0; i < names.size(); ++i) {
        exact.emplace(names[i], i);
        cleaned[strings_file_name(names[i])].push_back(i);
    }
    // The ambiguous elements, in file order, of each variable that is the only one their name stands for.
    std::map<size_t, std::vector<str_id_t>> sole;
    for (const strings_file_element_t& element : elements) {
        const StringsFileEntry& entry = element.entry;
        if (entry.variable.empty())
            continue;
        owner_t& owner = m_owners[entry.id];
        owner.name = entry.variable;
        owner.cleaned = element.cleanedName;
        if (!element.cleanedName) {
            const auto found = exact.find(entry.variable);
            if (found != exact.end()) {
                owner.variables.push_back(found->second);
                m_newest.emplace(found->second, entry.id);
            }
            continue;
        }
        const auto found = cleaned.find(entry.variable);
        if (found != cleaned.end())
            owner.variables = found->second;
        if (owner.variables.size() == 1)
            sole[owner.variables.front()].push_back(entry.id);
        else
            for (const size_t index : owner.variables)
                m_shared.emplace(index, entry.variable);
    }

    std::map<str_id_t, std::vector<size_t>> holders;
    for (size_t i = 0; i < records.size(); ++i)
        if (records[i] > 0)
            holders[records[i]].push_back(i);
    for (const auto& named : m_newest)
        m_byName.insert(named.first);
    // The first ambiguous element of a sole variable that no record of a variable taking its text by its id keeps.
    auto firstLeft = [&](size_t index) -> str_id_t {
        for (const str_id_t id : sole.at(index)) {
            const auto held = holders.find(id);
            const bool kept = held != holders.end() &&
                              std::any_of(held->second.begin(), held->second.end(), [&](size_t holder) {
                                  return holder != index && m_byName.count(holder) == 0;
                              });
            if (!kept)
                return id;
        }
        return 0;
    };
    // Every sole variable takes its text by its name, until none is left to it: it then goes by its id, and its
    // record keeps the element it holds from the others. Two such variables holding each other's texts (swapped)
    // both go by their names.
    for (const auto& variable : sole)
        m_byName.insert(variable.first);
    for (bool changed = true; changed;) {
        changed = false;
        for (const auto& variable : sole)
            if (m_newest.count(variable.first) == 0 && m_byName.count(variable.first) != 0 &&
                firstLeft(variable.first) == 0) {
                m_byName.erase(variable.first);
                changed = true;
            }
    }
    for (const auto& variable : sole)
        if (m_newest.count(variable.first) == 0 && m_byName.count(variable.first) != 0)
            m_newest.emplace(variable.first, firstLeft(variable.first));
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
    const owner_t& owner = found->second;
    const bool named = std::find(owner.variables.begin(), owner.variables.end(), index) != owner.variables.end();
    if (!named && owner.cleaned)
        return m_byName.count(index) != 0 ? Owner::Other : Owner::Gone;
    if (owner.variables.empty())
        return Owner::Gone;
    if (!named)
        return Owner::Other;
    return owner.variables.size() == 1 ? Owner::Own : Owner::Shared;
}

std::string StringsFileOwners::nameOf(str_id_t id) const
{
    const auto found = m_owners.find(id);
    return found != m_owners.end() ? found->second.name : std::string();
}

} // namespace KRV
