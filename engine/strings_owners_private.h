#ifndef KRV_STRINGS_OWNERS_PRIVATE_H
#define KRV_STRINGS_OWNERS_PRIVATE_H

// Whose texts a side file holds, settled against the variables of the configuration being loaded (the side file
// may have been written for another one: variables removed, added, renamed or moved since).
//
// An element's name stands for the variable of exactly that name, or for none (removed or renamed since). Only a
// valid UTF-8 name holding U+FFFD may be one that the release before "variable_bytes" cleaned: it stands for every
// variable whose name comes to it cleaned, and may so stand for several, none of which it names alone (any of
// them could have written it).

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "strings_file_private.h"

namespace KRV {

class StringsFileOwners {
public:
    // names: the variables' names by index. entries: a side file's elements in file order.
    StringsFileOwners(const std::vector<std::string>& names, const strings_entries_t& entries);

    // The stored id of the first element that names the variable alone (its newest text), or 0 when there is none.
    str_id_t newest(size_t index) const;
    // The name that the variable shares with others in the file, when an element names it only that way; else empty.
    std::string sharedName(size_t index) const;
    // What the element of a stored id is to the variable: it names this variable alone (an older text of its own),
    // names no variable (a file of an earlier release), names one this configuration lacks (the record may be it
    // renamed in place), names several with this one among them, or is another variable's text.
    enum class Owner { Own, Unnamed, Gone, Shared, Other };
    Owner ownerOf(str_id_t id, size_t index) const;
    // The name the element of a stored id gives, empty when it gives none.
    std::string nameOf(str_id_t id) const;

private:
    struct owner_t {
        std::string name;              // as the file gives it
        std::vector<size_t> variables; // the variables it stands for
    };
    std::map<str_id_t, owner_t> m_owners;
    std::map<size_t, str_id_t> m_newest;
    std::map<size_t, std::string> m_shared;
};

} // namespace KRV

#endif
