#ifndef KRV_STRINGS_OWNERS_PRIVATE_H
#define KRV_STRINGS_OWNERS_PRIVATE_H

// Whose texts a side file holds, settled against the variables of the configuration being loaded (the side file
// may have been written for another one: variables removed, added, renamed or moved since).
//
// An element's name stands for the variable of exactly that name, or for none (removed or renamed since). Only a
// name that the release before "variable_bytes" may have cleaned (strings_file_private.h) is ambiguous: it stands
// for every variable whose name comes to it cleaned. That release read such elements by their ids, and so does
// this reader where the name may be another variable's:
// - a name that one variable's name comes to is read as that variable's exact name, unless the records show that
//   it stood for several (the records of two or more variables hold ids of its elements);
// - a name that several variables' names come to, or that the records show stood for several, gives no variable
//   its newest text (any of them could have written it): each record holding one of its elements keeps it by its
//   id (it may be a variable renamed in place);
// - a name no variable's name comes to is one this configuration lacks.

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
    // The record holds the id of an element under the only variable's ambiguous name, which the records show stood
    // for several: it keeps that text by its id.
    bool keptById(size_t index) const;
    // What the element of a stored id is to the variable whose record holds it: it names this variable alone (an
    // older text of its own), names no variable (a file of an earlier release), names one this configuration
    // lacks or is an ambiguous one read by ids that this record keeps (the record may be it renamed in place), is
    // an ambiguous one read by ids with this one among its variables, or is another variable's text.
    enum class Owner { Own, Unnamed, Gone, Shared, Other };
    Owner ownerOf(str_id_t id, size_t index) const;
    // The name the element of a stored id gives, empty when it gives none.
    std::string nameOf(str_id_t id) const;

private:
    struct owner_t {
        std::string name;              // as the file gives it
        std::vector<size_t> variables; // the variables it stands for
        bool byId = false;             // an ambiguous name whose elements the records holding them keep
    };
    std::map<str_id_t, owner_t> m_owners;
    std::map<size_t, str_id_t> m_newest;
    std::map<size_t, std::string> m_shared;
    std::set<size_t> m_keptById;
};

} // namespace KRV

#endif
