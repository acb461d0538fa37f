#ifndef KRV_STRINGTABLE_H
#define KRV_STRINGTABLE_H

// The process-wide table of string texts; string values hold only an id.

#include <map>
#include <memory>
#include <mutex>
#include <string>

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
    static const std::string& Get(str_id_t id);
    static void Set(str_id_t id, const std::string& text);
    static str_id_t Copy(str_id_t id);
    static void Remove(str_id_t id);
    static bool Equal(str_id_t a, str_id_t b);

    str_id_t alloc(const std::string& text);
    // The reference stays valid until the entry is removed; the entry's text
    // belongs to the id's owner, who must not set it while reading it elsewhere.
    const std::string& get(str_id_t id);
    StringTable& set(str_id_t id, const std::string& text);
    str_id_t copy(str_id_t id);
    void remove(str_id_t id);
    bool equal(str_id_t a, str_id_t b);
    str_id_t find(const std::string& text);

    StringTable& lock();
    StringTable& unlock();

    // JSON array of {"id", "value"} objects. load adds the texts under fresh ids
    // and reports stored id -> new id in remapped; it throws std::runtime_error
    // on a malformed, missing or unreadable file, leaving the table unchanged.
    bool load(const std::string& path, remap_t& remapped, bool& hasRemapped);
    bool save(const std::string& path);

    static const std::string emptyString;

protected:
    str_id_t _nextFreeId();

    std::map<str_id_t, std::string> m_map;
    str_id_t m_next_id;
    std::recursive_mutex m_mutex;

    static StringTablePtr m_instance;
};

} // namespace KRV

#pragma GCC visibility pop

#endif
