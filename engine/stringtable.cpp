/*
 * Keeps a process-wide map from positive integer ids to texts, reached through a lazily created
 * singleton that each static wrapper looks up on every call. Ids come from a counter that starts
 * at 1, skips ids already in the map and wraps at INT32_MAX. Ids of 0 or below never name an entry
 * and read as empty. Every map access runs under the recursive m_mutex, so copy and equal can call
 * get and alloc while holding it. The Shared methods read an id word that other threads swap, and
 * load, adopt and save move texts between files and fresh ids.
 */
#include "stringtable.h"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <set>
#include <stdexcept>

#include <json/json.h>

#include "log_private.h"
#include "utils.h"

namespace KRV {

// Returned by reference from _textOf for ids without an entry, so callers may hold it for the life
// of the process.
const std::string StringTable::emptyString;
StringTablePtr StringTable::m_instance;

namespace {

// Guards m_instance: strings may be used first by several threads at once, and
// two tables would hand out the same ids. Never destroyed: a store held in a global
// is released after every function-local static, and still uses the table.
std::mutex& instanceMutex()
{
    static std::mutex* const m = new std::mutex;
    return *m;
}

} // namespace

StringTable::StringTable() : m_next_id(1) {}

StringTable::~StringTable() = default;

StringTablePtr StringTable::Instance()
{
    std::lock_guard<std::mutex> guard(instanceMutex());
    // The table is created on the first call only, and CleanUp is registered with atexit at that
    // moment. A call made after CleanUp builds a new table and registers CleanUp again.
    if (!m_instance) {
        m_instance = std::make_shared<StringTable>();
        std::atexit(CleanUp);
    }
    return m_instance;
}

void StringTable::CleanUp()
{
    // The table is released when last goes out of scope after the guard, so its destructor runs
    // outside instanceMutex. Other holders of a StringTablePtr keep it alive past this point.
    StringTablePtr last;
    {
        std::lock_guard<std::mutex> guard(instanceMutex());
        last.swap(m_instance);
    }
}

str_id_t StringTable::Alloc(const std::string& text) { return Instance()->alloc(text); }
std::string StringTable::Get(str_id_t id) { return Instance()->get(id); }
void StringTable::Set(str_id_t id, const std::string& text) { Instance()->set(id, text); }
str_id_t StringTable::Copy(str_id_t id) { return Instance()->copy(id); }
void StringTable::Remove(str_id_t id) { Instance()->remove(id); }
bool StringTable::Equal(str_id_t a, str_id_t b) { return Instance()->equal(a, b); }

// Caller holds m_mutex. Skips ids that already name an entry (made by get or
// set of an id not yet handed out) so that no two owners share an id, and
// wraps after INT32_MAX instead of overflowing into ids that read as empty.
str_id_t StringTable::_nextFreeId()
{
    for (;;) {
        const str_id_t id = m_next_id;
        // Example: with m_next_id at INT32_MAX, that id is returned and the counter goes back to
        // 1.
        m_next_id = id == INT32_MAX ? 1 : id + 1;
        if (m_map.find(id) == m_map.end())
            return id;
    }
}

str_id_t StringTable::alloc(const std::string& text)
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    const str_id_t id = _nextFreeId();
    m_map[id] = text;
    return id;
}

std::string StringTable::get(str_id_t id)
{
    if (id <= 0)
        return emptyString;
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    // operator[] inserts an empty entry for an unknown positive id, which _nextFreeId then skips.
    // The text is copied out before the guard unlocks.
    return m_map[id];
}

StringTable& StringTable::set(str_id_t id, const std::string& text)
{
    if (id <= 0)
        return *this;  // such an id never names an entry
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    m_map[id] = text;
    return *this;
}

str_id_t StringTable::copy(str_id_t id)
{
    if (id <= 0)
        return id;
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    // The recursive mutex lets get and alloc lock again on this thread, so reading and allocating
    // form one step that no other thread can split.
    return alloc(get(id));
}

void StringTable::remove(str_id_t id)
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    m_map.erase(id);
}

bool StringTable::equal(str_id_t a, str_id_t b)
{
    // Ids of 0 or below compare by id, not by text, so 0 and -1 both read as empty yet are
    // unequal.
    if (a <= 0 || b <= 0)
        return a == b;
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    return get(a) == get(b);
}

str_id_t StringTable::find(const std::string& text)
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    // std::map iterates in id order, so the lowest id holding the text is returned.
    for (const auto& entry : m_map)
        if (entry.second == text)
            return entry.first;
    return -1;
}

StringTable& StringTable::lock()
{
    // Each lock() needs a matching unlock() on the same thread. Between them that thread may call
    // any other method, which locks again recursively.
    m_mutex.lock();
    return *this;
}

StringTable& StringTable::unlock()
{
    m_mutex.unlock();
    return *this;
}

StringTable::remap_t StringTable::adopt(const std::vector<std::pair<str_id_t, std::string>>& entries,
                                        const std::set<str_id_t>& held)
{
    std::set<str_id_t> stored(held);
    for (const auto& entry : entries)
        stored.insert(entry.first);
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    remap_t remapped;
    for (const auto& entry : entries) {
        str_id_t id = _nextFreeId();
        // An id is taken only if it is not in stored or is the entry's own stored id. Example:
        // m_next_id 1, entries {(5,"a")}, held {7}. Id 1 is free, so 5 maps to 1, and m_next_id
        // then becomes 8.
        while (id != entry.first && stored.count(id) != 0)
            id = _nextFreeId();
        m_map[id] = entry.second;
        remapped[entry.first] = id;
    }
    // An id at the very top of the range cannot be reserved: the ids wrap there anyway.
    if (!stored.empty() && *stored.rbegin() >= m_next_id && *stored.rbegin() < INT32_MAX)
        m_next_id = *stored.rbegin() + 1;
    return remapped;
}

namespace {

str_id_t load_id(const str_id_t& word)
{
    // A single relaxed atomic read, so a concurrent __atomic_store_n is never seen half written.
    return __atomic_load_n(&word, __ATOMIC_RELAXED);
}

} // namespace

// Caller holds m_mutex.
const std::string& StringTable::_textOf(str_id_t id) const
{
    // Unlike get, this inserts nothing. The reference points into m_map and is valid only while
    // the caller holds m_mutex.
    const auto found = id > 0 ? m_map.find(id) : m_map.end();
    return found != m_map.end() ? found->second : emptyString;
}

std::string StringTable::getShared(const str_id_t& word)
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    return _textOf(load_id(word));
}

str_id_t StringTable::copyShared(const str_id_t& word)
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    const str_id_t id = load_id(word);
    if (id <= 0)
        return id;
    // The id is allocated under the same lock as the read, so replaceShared cannot erase the
    // source entry between reading the id and copying its text.
    const str_id_t fresh = _nextFreeId();
    m_map[fresh] = _textOf(id);
    return fresh;
}

bool StringTable::equalShared(const str_id_t& word, str_id_t other)
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    const str_id_t id = load_id(word);
    if (id <= 0 || other <= 0)
        return id == other;
    return _textOf(id) == _textOf(other);
}

void StringTable::replaceShared(str_id_t& word, str_id_t id)
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    const str_id_t old = load_id(word);
    // The word changes before the old entry is erased, both under the lock, so a later reader
    // finds the new id and never a removed one. Storing the id the word already holds erases
    // nothing.
    __atomic_store_n(&word, id, __ATOMIC_RELAXED);
    if (old > 0 && old != id)
        m_map.erase(old);
}

bool StringTable::load(const std::string& path, remap_t& remapped, bool& hasRemapped)
{
    log_err("[STRINGTABLE] loading '" + path + "'");
    hasRemapped = false;

    const std::string text = slurp(path);
    const std::string prefix = "format error while parsing JSON file '" + path + "': ";

    Json::CharReaderBuilder builder;
    builder["allowComments"] = true;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string errors;
    // The reader throws its own exception, not a std::runtime_error, on input nested
    // deeper than its stack limit.
    bool parsed = false;
    try {
        parsed = reader->parse(text.data(), text.data() + text.size(), &root, &errors);
    } catch (const Json::Exception& e) {
        errors = e.what();
    }
    if (!parsed)
        throw std::runtime_error(prefix + errors);

    // Check the whole file before allocating, so a bad file changes nothing.
    if (!root.isArray())
        throw std::runtime_error(prefix + "the top level is not an array");
    for (Json::ArrayIndex i = 0; i < root.size(); ++i) {
        const Json::Value& element = root[i];
        if (!element.isObject() || !element["id"].isInt() || !element["value"].isString())
            throw std::runtime_error(prefix + "element " + std::to_string(i) +
                                     " is not an object with an integer \"id\" and a string \"value\"");
    }

    {
        std::lock_guard<std::recursive_mutex> guard(m_mutex);
        for (const Json::Value& element : root) {
            const str_id_t stored = element["id"].asInt();
            // Ids go through alloc, so they never collide with existing entries. Example: on a
            // fresh table, file ids 1, 2, 3 get fresh ids 1, 2, 3 and hasRemapped stays false. A
            // file id given twice keeps only its last mapping, though both texts are allocated.
            const str_id_t fresh = alloc(element["value"].asString());
            if (fresh != stored)
                hasRemapped = true;
            remapped[stored] = fresh;
        }
    }

    log_err("[STRINGTABLE] loaded " + std::to_string(root.size()) + " strings from '" + path + "'");
    return true;
}

bool StringTable::save(const std::string& path)
{
    log_err("[STRINGTABLE] saving '" + path + "'");

    Json::Value root(Json::arrayValue);
    {
        // Only the snapshot into root is taken under the lock, in ascending id order. Formatting
        // and writing happen after the lock is released.
        std::lock_guard<std::recursive_mutex> guard(m_mutex);
        for (const auto& entry : m_map) {
            Json::Value element(Json::objectValue);
            element["id"] = entry.first;
            element["value"] = entry.second;
            root.append(element);
        }
    }

    Json::StreamWriterBuilder builder;
    builder["indentation"] = "   ";
    builder["emitUTF8"] = true;
    const std::unique_ptr<Json::StreamWriter> writer(builder.newStreamWriter());

    std::ofstream out(path, std::ios::out | std::ios::trunc | std::ios::binary);
    if (!out.is_open())
        return false;
    writer->write(root, &out);
    out << '\n';
    out.close();
    // close flushes the stream, so a failed write or flush shows up here and returns false without
    // the closing log line.
    if (out.fail())
        return false;

    log_err("[STRINGTABLE] saved " + std::to_string(root.size()) + " strings to '" + path + "'");
    return true;
}

} // namespace KRV
