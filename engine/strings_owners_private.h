#ifndef KRV_STRINGS_OWNERS_PRIVATE_H
#define KRV_STRINGS_OWNERS_PRIVATE_H

// Whose texts a side file holds, settled against the variables of the configuration being loaded (the side file
// may have been written for another one: variables removed, added, renamed or moved since).
//
// An element's name stands for the variable of exactly that name, or for none (removed or renamed since). Only a
// name that the release before "variable_bytes" may have cleaned (strings_file_private.h) is ambiguous: it stands
// for every variable whose name comes to it cleaned, and may so stand for several, none of which it names alone
// (any of them could have written it). That release read such elements by their ids, and so does this reader
// where it can:
// - an ambiguous element whose id a record holds is that record's, whoever its variable is (it may be one of
//   them renamed in place), unless the record's variable takes its text by a name (then the record took another
//   one's place);
// - an ambiguous name gives a variable its newest text only where that variable is the only one whose name comes
//   to it, and only through the elements no other record keeps so.

#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "strings_file_private.h"

namespace KRV {

class StringsFileOwners {
public:
    // names: the variables' names by index; records: the id each one's record holds by index (0 or below for
    // none); elements: a side file's elements in file order.
    StringsFileOwners(const std::vector<std::string>& names, const std::vector<str_id_t>& records,
                      const strings_elements_t& elements);

    // The stored id of the first element that names the variable alone (its newest text), or 0 when there is none.
    str_id_t newest(size_t index) const;
    // The name that the variable shares with others in the file, when an element names it only that way; else empty.
    std::string sharedName(size_t index) const;
    // What the element of a stored id is to the variable whose record holds it: it names this variable alone (an
    // older text of its own), names no variable (a file of an earlier release), names one this configuration
    // lacks or is an ambiguous one this record keeps (the record may be it renamed in place), names several with
    // this one among them, or is another variable's text.
    enum class Owner { Own, Unnamed, Gone, Shared, Other };
    Owner ownerOf(str_id_t id, size_t index) const;
    // The name the element of a stored id gives, empty when it gives none.
    std::string nameOf(str_id_t id) const;

private:
    struct owner_t {
        std::string name;              // as the file gives it
        bool cleaned = false;          // an ambiguous name
        std::vector<size_t> variables; // the variables it stands for
    };
    std::map<str_id_t, owner_t> m_owners;
    std::map<size_t, str_id_t> m_newest;
    std::map<size_t, std::string> m_shared;
    // Variables that take their text by a name, not by the id their record holds.
    std::set<size_t> m_byName;
};

} // namespace KRV

#endif
