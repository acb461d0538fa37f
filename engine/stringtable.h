#ifndef KRV_STRINGTABLE_H
#define KRV_STRINGTABLE_H

// The process-wide table of string texts; string values hold only an id.

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "types.h"

// Everything declared below is the engine's public API: exported from the shared library.
#pragma GCC visibility push(default)

namespace KRV {

class StringTable;
typedef std::shared_ptr<StringTable> StringTablePtr;

// Every operation, reads included, holds m_mutex: string values live in several
// threads at once (GUI, observers, remotes, server) and all of them use this map.
// The mutex is recursive so that lock()/unlock() can bracket several operations.
class StringTable {
public:
    typedef std::map<str_id_t, str_id_t> remap_t;

    StringTable();
    virtual ~StringTable();
    StringTable(const StringTable&) = delete;
    StringTable& operator=(const StringTable&) = delete;

    static StringTablePtr Instance();
    static void CleanUp();

    static str_id_t Alloc(const std::string& text);
    static std::string Get(str_id_t id);
    static void Set(str_id_t id, const std::string& text);
    static str_id_t Copy(str_id_t id);
    static void Remove(str_id_t id);
    static bool Equal(str_id_t a, str_id_t b);

    str_id_t alloc(const std::string& text);
    // A copy of the text, taken under the lock: another thread may remove the
    // entry (a string value rewritten or destroyed) the moment the lock is released.
    std::string get(str_id_t id);
    StringTable& set(str_id_t id, const std::string& text);
    str_id_t copy(str_id_t id);
    void remove(str_id_t id);
    bool equal(str_id_t a, str_id_t b);
    str_id_t find(const std::string& text);

    StringTable& lock();
    StringTable& unlock();

    // Texts read from a file of stored ids (the string side file), each with the id it had there, and the
    // ids that records elsewhere hold (the backing file): each text gets a fresh id that is none of these
    // but its own stored id, and no id up to the highest of them is handed out afterwards. So the file,
    // and the records holding its ids, stay right beside the new ids until they are rewritten, whatever
    // mix of old and new ids a crash leaves. Returns stored id -> new id.
    remap_t adopt(const std::vector<std::pair<str_id_t, std::string>>& entries, const std::set<str_id_t>& held);

    // A word holding an id that other threads swap (the payload of a value in the store's arrays) is
    // read and written only under the lock, so an id read from it names its entry until the operation
    // ends: a reader sees the old text or the new one, never a removed entry. An id without an entry
    // reads as the empty string and makes none.
    std::string getShared(const str_id_t& word);
    // A fresh id holding the word's text (the word's own id when it is 0 or below).
    str_id_t copyShared(const str_id_t& word);
    bool equalShared(const str_id_t& word, str_id_t other);
    // Puts id into the word and removes the entry of the id the word held.
    void replaceShared(str_id_t& word, str_id_t id);

    // JSON array of {"id", "value"} objects. load adds the texts under fresh ids
    // and reports stored id -> new id in remapped; it throws std::runtime_error
    // on a malformed, missing or unreadable file, leaving the table unchanged.
    bool load(const std::string& path, remap_t& remapped, bool& hasRemapped);
    bool save(const std::string& path);

    static const std::string emptyString;

protected:
    str_id_t _nextFreeId();
    const std::string& _textOf(str_id_t id) const;

    std::map<str_id_t, std::string> m_map;
    str_id_t m_next_id;
    std::recursive_mutex m_mutex;

    static StringTablePtr m_instance;
};

} // namespace KRV

#pragma GCC visibility pop

#endif
