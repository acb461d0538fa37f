// The string side file, written while the store runs and at its release.
//
// A string record of the mapped value array holds only an id; its text lives in the string table. The mapping
// keeps every number across a kill, a text only once the side file holds it. So the side file is written again
// whenever string records change (an operator's edit, a Modbus client, a recipe), coalesced so that a burst of
// sets costs one write per STRINGS_SAVE_INTERVAL. The engine starts no thread of its own, so the write hangs off
// what already runs:
// - an observers cycle running on the store writes after its pass (every 200 ms in the widget library's runner),
//   so that the threads setting texts (GUI, Modbus server) never wait for the disk; without one, a remote-update
//   cycle does, between its passes;
// - a remote-update cycle held in the pause, and the Modbus server's loop, sleep until something happens: they
//   are woken when texts become pending while no cycle runs, and write them once due (the server after the
//   replies of its turn);
// - with no thread of the kit running (a tool, a program that runs none), the thread that sets a text writes at
//   once, unless the previous write is less than the interval ago: the rest of such a burst is then written by
//   the first set after the interval, or at release. Such a program, killed right after a burst, loses the
//   burst's last texts; one that ends normally saves them.
// So with a thread of the kit running, a text is on disk within the interval (and a cycle's period).
//
// Every element names its variable, and the first element naming a variable holds its newest text, which its
// record takes at the next load whatever id it holds: one that no file names (set since the last write, then
// killed), or that of its previous text (a power loss before the backing file's sync). A kill loses at most what
// was set within the interval, never a text that was already on disk.
//
// Order of the two files: the side file names every text under the id its record holds now and under the id the
// backing file on disk may still hold (that of the previous write: the mapping reaches the disk whenever the
// kernel writes it back, certainly only when synced), and only then is the mapping synced. The load syncs the
// mapping before it hands out ids (a killed process leaves pages that no sync wrote), and the table never gives
// an id that a record may hold to another text. A kill or a power loss at any moment thus leaves records whose
// every id the side file on disk names, but for texts set since the last write. A variable whose record was given
// a value without an id (an observer may store one) is named nowhere from then on: the next load keeps it empty,
// also where its record on disk still holds its previous id, which no element names then. A record still holding
// no id on disk after its variable's first text was written takes that text, its variable's newest.

#include "engine.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

#include <sys/mman.h>

#include "log_private.h"
#include "strings_file_private.h"
#include "strings_writers_private.h"

namespace KRV {

namespace {

int64_t steady_ns()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

const int64_t INTERVAL_NS = std::chrono::duration_cast<std::chrono::nanoseconds>(DataStore::STRINGS_SAVE_INTERVAL).count();

bool interval_passed(const DataStore& ds, int64_t now)
{
    const int64_t last = ds.m_strings_saved_at.load();
    return last == INT64_MIN || now - last >= INTERVAL_NS;
}

bool strings_pending(const DataStore& ds)
{
    return ds.m_strings_changed.load() != ds.m_strings_saved.load();
}

// A cycle runs that looks for pending texts every period.
bool strings_polled(const DataStore& ds)
{
    return ds.m_observer_cycles.load() > 0 || ds.m_remote_cycles.load() > 0;
}

bool strings_writable(const DataStore& ds)
{
    return ds.size != 0 && ds.backingStoreActive() && !ds.m_backing_store_pathname.empty();
}

void wake_strings_writers(DataStore& ds)
{
    if (ds.m_strings_wakers_count.load() == 0)
        return;
    std::lock_guard<std::mutex> lock(ds.m_strings_wakers_mutex);
    for (const std::function<void()>* wake : ds.m_strings_wakers)
        (*wake)();
}

// Id, text and variable of every initialised string record, in index order, taken together under the table's
// lock: a record whose id another thread swaps meanwhile is seen with its old text or its new one.
strings_entries_t current_strings(DataStore& ds)
{
    strings_entries_t entries;
    const size_t n = std::min(value_count(ds), ds.descr_v.size());
    StringTable& table = *ds.m_string_table;
    std::lock_guard<StringTable> guard(table);
    for (size_t i = 0; i < n; ++i) {
        const VariableDescr& vd = *ds.descr_v[i];
        const VariableValue& value = ds.data[i];
        if (value.kind != vd.kind)
            throw BackingStoreException("variable " + vd.name + " in file backing '" + ds.m_backing_store_pathname +
                                        "' has wrong kind (expecting:" + plc_kind_str(vd.kind) +
                                        " got:" + plc_kind_str(value.kind) + " index:" + std::to_string(i) + ")");
        if (vd.kind != PLC_STRING)
            continue;
        const str_id_t id = __atomic_load_n(&value.v.str_id, __ATOMIC_RELAXED);
        if (id > 0)
            entries.push_back({id, table.getShared(value.v.str_id), vd.name});
    }
    return entries;
}

// Writes the side file in the order above; tidy then writes it once more with the current texts alone (the
// release, after which no record changes). Caller holds the save mutex. Returns the number of current texts.
size_t write_strings(DataStore& ds, const std::string& path, bool tidy)
{
    const uint64_t changes = ds.m_strings_changed.load();
    const strings_entries_t current = current_strings(ds);
    strings_entries_t written = current;
    std::set<str_id_t> named;
    std::set<std::string> variables;
    for (const StringsFileEntry& entry : current) {
        named.insert(entry.id);
        variables.insert(entry.variable);
    }
    // A variable whose record holds no id now is named nowhere: the next load would give it the text again.
    for (const StringsFileEntry& entry : ds.m_strings_on_disk)
        if (variables.count(entry.variable) != 0 && named.insert(entry.id).second)
            written.push_back(entry);
    write_strings_file(path, written);
    sync_mapping(ds);
    if (tidy && written.size() != current.size())
        write_strings_file(path, current);
    ds.m_strings_on_disk = current;
    ds.m_strings_saved = changes;
    ds.m_strings_saved_at = steady_ns();
    // A text set meanwhile found this write under way and woke nobody.
    if (ds.m_strings_changed.load() != changes && !strings_polled(ds))
        wake_strings_writers(ds);
    return current.size();
}

// The write of the texts when they are due, by a thread that holds the save mutex through lock.
void write_locked_when_due(DataStore& ds, std::unique_lock<std::mutex>& lock)
{
    if (!lock.owns_lock() || !strings_writable(ds) || !strings_pending(ds) || !interval_passed(ds, steady_ns()))
        return;
    try {
        write_strings(ds, derived_pathname(ds.m_backing_store_pathname, ".str"), false);
    } catch (const std::exception& e) {
        // Tried again after the interval, and at release.
        ds.m_strings_saved_at = steady_ns();
        log_err(std::string("WARNING [STRINGS]: ") + e.what());
    }
}

// Never destroyed: the exit handler runs after function-local statics made later are gone.
std::mutex& mapped_stores_mutex()
{
    static std::mutex* const m = new std::mutex;
    return *m;
}

std::set<DataStore*>& mapped_stores()
{
    static std::set<DataStore*>* const stores = new std::set<DataStore*>;
    return *stores;
}

// At exit, after the exit handlers registered later (the widget library's, which release the default store) and
// before those registered earlier (the string table's) and the destruction of globals made before the first
// mapping. Threads that were not stopped may still set texts meanwhile: what they set later is written at release.
void save_texts_at_exit()
{
    std::lock_guard<std::mutex> registry(mapped_stores_mutex());
    for (DataStore* ds : mapped_stores()) {
        std::lock_guard<std::mutex> lock(ds->m_strings_save_mutex);
        if (!strings_pending(*ds) || ds->size == 0 || !ds->backingStoreActive())
            continue;
        try {
            write_strings(*ds, derived_pathname(ds->m_backing_store_pathname, ".str"), false);
        } catch (const std::exception& e) {
            log_err(std::string("WARNING [STRINGS]: ") + e.what());
        }
    }
}

} // namespace

void sync_mapping(const DataStore& ds)
{
    if (ds.m_backing_mmap_base == nullptr || ds.m_backing_mmap_base == MAP_FAILED)
        return;
    if (::msync(ds.m_backing_mmap_base, ds.m_backing_mmap_size, MS_SYNC) != 0)
        throw BackingStoreException("can't sync file backing '" + ds.m_backing_store_pathname +
                                    "': " + std::strerror(errno));
}

void register_mapped_store(DataStore& ds)
{
    std::lock_guard<std::mutex> registry(mapped_stores_mutex());
    static const bool registered = std::atexit(save_texts_at_exit) == 0;
    (void)registered;
    mapped_stores().insert(&ds);
}

void unregister_mapped_store(DataStore& ds)
{
    std::lock_guard<std::mutex> registry(mapped_stores_mutex());
    mapped_stores().erase(&ds);
}

StringsWakeup::StringsWakeup(DataStore& ds, std::function<void()> wake) : m_ds(ds), m_wake(std::move(wake))
{
    std::lock_guard<std::mutex> lock(m_ds.m_strings_wakers_mutex);
    m_ds.m_strings_wakers.push_back(&m_wake);
    ++m_ds.m_strings_wakers_count;
}

StringsWakeup::~StringsWakeup()
{
    std::lock_guard<std::mutex> lock(m_ds.m_strings_wakers_mutex);
    auto& wakers = m_ds.m_strings_wakers;
    wakers.erase(std::find(wakers.begin(), wakers.end(), &m_wake));
    --m_ds.m_strings_wakers_count;
}

long strings_due_in_ms(const DataStore& ds)
{
    if (!strings_pending(ds) || strings_polled(ds) || !strings_writable(ds))
        return -1;
    const int64_t last = ds.m_strings_saved_at.load();
    if (last == INT64_MIN)
        return 0;
    const int64_t left = last + INTERVAL_NS - steady_ns();
    const int64_t ms = 1000 * 1000;
    return left <= 0 ? 0 : static_cast<long>((left + ms - 1) / ms);
}

void write_due_strings(DataStore& ds)
{
    std::unique_lock<std::mutex> lock(ds.m_strings_save_mutex);
    write_locked_when_due(ds, lock);
}

void strings_poller_gone(DataStore& ds)
{
    if (strings_pending(ds) && !strings_polled(ds))
        wake_strings_writers(ds);
}

bool DataStore::_stringsSave()
{
    if (m_backing_store_pathname.empty())
        return false;
    const std::string path = derived_pathname(m_backing_store_pathname, ".str");
    log_err("[STRINGS] saving '" + path + "'");
    if (descr_v.empty())
        throw BackingStoreException("variables not yet defined");
    if (data == nullptr)
        throw BackingStoreException("no values to save strings from for file backing '" + m_backing_store_pathname +
                                    "'");
    std::lock_guard<std::mutex> lock(m_strings_save_mutex);
    const size_t count = write_strings(*this, path, true);
    log_err("[STRINGS] saved " + std::to_string(count) + " strings to '" + path + "'");
    return true;
}

void DataStore::_stringsChanged()
{
    const uint64_t before = m_strings_changed.fetch_add(1);
    if (strings_polled(*this))
        return;
    if (m_strings_wakers_count.load() > 0) {
        // Woken once per burst: the first text that finds nothing pending.
        if (before == m_strings_saved.load())
            wake_strings_writers(*this);
        return;
    }
    _stringsSaveWhenDue();
}

void DataStore::_stringsSaveWhenDue()
{
    if (!strings_pending(*this) || !interval_passed(*this, steady_ns()))
        return;
    // A thread writing the file now takes what changed so far; what it missed stays pending.
    std::unique_lock<std::mutex> lock(m_strings_save_mutex, std::try_to_lock);
    write_locked_when_due(*this, lock);
}

} // namespace KRV
