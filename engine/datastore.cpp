/*
 * Holds a store's variable registry and its settings. Descriptors are kept both in registration
 * order (descr_v, by index) and by name (descr_m), and every look-up by index or name goes through
 * checkVariable, which logs and throws on a miss. New descriptors are placed in shared arenas
 * whose size a preceding _reserveVariables can fix, and each gets a refresh offset drawn from its
 * index. Dirty flags, backing-store switches, tracing and the access level are set through
 * chainable setters, and shutdown stops the background updates before releasing the storage.
 */
#include "engine.h"

#include <algorithm>
#include <cassert>
#include <locale>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <utility>

#include <sys/mman.h>

#include "descr_block_private.h"
#include "log_private.h"
#include "shared_value_private.h"

namespace KRV {

std::ostream& operator<<(std::ostream& os, const BackingStoreMode& mode)
{
    // A value outside the three enumerators falls through the switch and prints "UNKNOWN".
    switch (mode.m_t) {
    case BackingStoreMode::NotActive:
        return os << "NotActive";
    case BackingStoreMode::Created:
        return os << "Created";
    case BackingStoreMode::Loaded:
        return os << "Loaded";
    }
    return os << "UNKNOWN";
}

uint32_t int_hash(uint32_t x)
{
    x = ((x >> 16) ^ x) * 0x45D9F3Bu;
    x = ((x >> 16) ^ x) * 0x45D9F3Bu;
    x = (x >> 16) ^ x;
    // MurmurHash3's 32-bit finaliser
    x = (x >> 16) ^ x;
    x = x * 0x85EBCA6Bu;
    x = (x >> 13) ^ x;
    x = x * 0xC2B2AE35u;
    x = (x >> 16) ^ x;
    return x;
}

// Deterministic: the same seed always gives the same value. With lo 0 and hi 9, span is 10 and the
// result is int_hash(seed) % 10, from 0 to 9.
uint32_t rand_range(uint32_t lo, uint32_t hi, uint32_t seed)
{
    // lo above hi would make span wrap to a meaningless size.
    assert(lo <= hi);
    const uint32_t span = hi - lo + 1;
    // The full 32-bit range wraps span to 0: every hash is then already in range.
    return span == 0 ? lo + int_hash(seed) : lo + int_hash(seed) % span;
}

static stats_time_point_t stats_now()
{
    // Wall-clock time at nanosecond resolution, used for the statistics timestamps.
    return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

// Stores may be constructed on several threads at once; the built-in units are registered by the first.
static void register_units_once()
{
    static std::mutex mutex;
    // Each construction calls the registration under this lock, so two calls never overlap.
    std::lock_guard<std::mutex> lock(mutex);
    register_builtin_units();
}

DataStore::DataStore()
    : m_string_table(StringTable::Instance()), size(0), data(nullptr), shadow(nullptr), remote(nullptr),
      dirty(nullptr), variable_state(nullptr), remote_cycle(nullptr), remote_cycle_block(nullptr), write_count(nullptr),
      remote_cycle_ctr(1),
      m_update_observers_run(true),
      m_backing_store_enabled(DEFAULT_BACKING_STORE_ENABLE), m_backing_fd(-1), m_backing_mmap_base(nullptr),
      m_backing_mmap_size(0), m_backing_mode(BackingStoreMode::NotActive), m_remote_update_pause(false),
      m_remote_update_run(true), m_global_trace(true), m_trace(false), m_modbus_logging(DEFAULT_MODBUS_LOGGING),
      m_current_access_level(DEFAULT_ACCESS_LEVEL), r_st_r_ops(0), r_st_w_ops(0), r_st_rw_ops(0),
      r_st_updated(stats_now()), r_st_period_start(r_st_updated.load()), r_st_period_r_ops(0), r_st_period_w_ops(0),
      r_st_period_rw_ops(0), ru_trace_start(), ru_trace_cycle_start()
{
    // The callback captures this; m_user_manager is a member, so it cannot call back into a
    // destroyed store.
    register_units_once();
    m_user_manager.setAuthCallback(
        [this](const UserManager& manager, const std::optional<User>& user, AuthOp op, bool success) {
            _on_user_manager_auth(manager, user, op, success);
        });
}

DataStore::~DataStore()
{
    // A destructor must not throw: a store that could not save its strings says so and goes anyway.
    try {
        // _freeStorage can throw while saving strings; the exception is logged here and not
        // rethrown.
        _freeStorage();
    } catch (const std::exception& e) {
        log_err(std::string("ERROR: data store released without saving its strings: ") + e.what());
    } catch (...) {
        log_err("ERROR: data store released without saving its strings");
    }
}

DataStore& DataStore::shutdown()
{
    // Both background activities are stopped before the storage is released.
    stopUpdateObserver();
    stopRemoteUpdate();
    return _freeStorage();
}

DataStore& DataStore::addVariable(const VariableDescr& vd)
{
    // Copies the descriptor and hands the copy to the moving overload.
    return addVariable(VariableDescr(vd));
}

namespace {

// Room of a new arena for addVariable when no count was stated: growing with the registry, up to a step
// that stays small beside a large store.
size_t descriptor_growth_step(size_t registered)
{
    // Clamped between 8 and 4096: 0 registered gives 8, 100 gives 100, 10000 gives 4096.
    return std::max<size_t>(std::min<size_t>(registered, 4096), 8);
}

// Appends the descriptor to the registry's order; its name is the caller's to register.
void register_in_order(DataStore& ds, VariableDescrSPtr descr)
{
    VariableDescr& vd = *descr;
    // The shared pointer is moved into the vector; vd still refers to the same descriptor, so the
    // offset is written onto the stored one.
    ds.descr_v.push_back(std::move(descr));
    // Spreads single-variable reads of equal refresh over different cycles.
    const int n = std::max(vd.refresh, vd.refresh_visible);
    // Example: refresh 5 gives an offset from 0 to 4, fixed by the variable's index. A refresh of
    // 0 or less leaves the offset untouched.
    if (n > 0)
        vd.refresh_offset =
            static_cast<int32_t>(rand_range(0, static_cast<uint32_t>(n - 1), static_cast<uint32_t>(vd.index)));
}

} // namespace

DataStore& DataStore::_reserveVariables(size_t count)
{
    // Remembers the registry size so that addVariable can tell whether any variable was added
    // since this call.
    m_descr_reserved = count;
    m_descr_reserved_at = descr_v.size();
    return *this;
}

DataStore& DataStore::addVariable(VariableDescr&& vd)
{
    // A count stated for this point of the registry is taken by the next new arena, and only by it.
    const size_t reserved = m_descr_reserved_at == descr_v.size() ? m_descr_reserved : 0;
    // Cleared on every call, so a reservation is never reused.
    m_descr_reserved = 0;
    std::shared_ptr<DescriptorArena> arena = m_descr_arena.lock();
    // A new arena is made when the old one is gone (the weak reference no longer locks) or has
    // less room than the reserved count, or than one slot when none was reserved.
    if (!arena || arena->capacity() - arena->size() < std::max<size_t>(reserved, 1)) {
        if (reserved > 0)
            arena = std::make_shared<DescriptorArena>(reserved, true);
        else
            arena = std::make_shared<DescriptorArena>(descriptor_growth_step(descr_v.size()));
        m_descr_arena = arena;
    }
    VariableDescrSPtr descr = make_descriptor(arena, std::move(vd));
    register_in_order(*this, descr);
    // A repeated name is not refused: the vector keeps both, the name finds the newer one.
    descr_m.insert_or_assign(descr->name, std::move(descr));
    return *this;
}

DataStore& DataStore::_addVariables(descr_vector_t&& descriptors, descr_map_t&& byName)
{
    // Every descriptor must come with exactly one name entry.
    assert(byName.size() == descriptors.size());
    descr_v.reserve(descr_v.size() + descriptors.size());
    for (VariableDescrSPtr& descr : descriptors)
        register_in_order(*this, std::move(descr));
    descriptors.clear();
    if (descr_m.empty()) {
        // When the store has no names yet, the whole map is taken by swapping, without copying
        // entries.
        descr_m.swap(byName);
    } else {
        descr_m.reserve(descr_m.size() + byName.size());
        for (auto& named : byName)
            descr_m.insert_or_assign(named.first, std::move(named.second));
    }
    return *this;
}

bool DataStore::hasVariable(int index) const
{
    return index >= 0 && static_cast<size_t>(index) < descr_v.size();
}

bool DataStore::hasVariable(const std::string& name) const
{
    return descr_m.find(name) != descr_m.end();
}

bool DataStore::checkVariable(int index) const
{
    // Never returns false: a miss is logged and then thrown as std::runtime_error.
    if (hasVariable(index))
        return true;
    std::ostringstream line;
    // The classic locale keeps index numbers free of digit grouping in the log.
    line.imbue(std::locale::classic());
    line << "ERROR: referencing variable with index out of range (" << index;
    if (!descr_v.empty())
        line << " - valid:[" << 0 << ".." << descr_v.size() - 1 << "])";
    else
        line << " - no variables defined)";
    log_err(line.str());
    throw std::runtime_error("referencing variable with index out of range (" + std::to_string(index) + ")");
}

bool DataStore::checkVariable(const std::string& name) const
{
    if (hasVariable(name))
        return true;
    log_err("ERROR: referencing inexistent variable '" + name + "'");
    throw std::runtime_error("referencing inexistent variable '" + name + "'");
}

const VariableDescr& DataStore::getDescription(int index) const
{
    checkVariable(index);
    return *descr_v[static_cast<size_t>(index)];
}

VariableDescr& DataStore::getDescription(int index)
{
    checkVariable(index);
    return *descr_v[static_cast<size_t>(index)];
}

const VariableDescr& DataStore::getDescription(const std::string& name) const
{
    checkVariable(name);
    return *descr_m.find(name)->second;
}

VariableDescr& DataStore::getDescription(const std::string& name)
{
    checkVariable(name);
    return *descr_m.find(name)->second;
}

VariableDescrSPtr DataStore::getDescriptionPtr(int index)
{
    checkVariable(index);
    return descr_v[static_cast<size_t>(index)];
}

VariableDescrSPtr DataStore::getDescriptionPtr(const std::string& name)
{
    checkVariable(name);
    return descr_m.find(name)->second;
}

std::vector<VariableDescr> DataStore::getDescriptions() const
{
    std::vector<VariableDescr> copies;
    copies.reserve(descr_v.size());
    // The descriptors are copied, so later changes to the registry do not show in the result.
    for (const VariableDescrSPtr& descr : descr_v)
        copies.push_back(*descr);
    return copies;
}

// Callers walk up to and including the second iterator, so a reversed range would run past the end.
static void check_range_order(int first, int last)
{
    if (first > last)
        throw std::runtime_error("referencing variable range " + std::to_string(first) + ":" + std::to_string(last) +
                                 " that ends before it starts");
}

std::pair<descr_iterator_t, descr_iterator_t> DataStore::getVariableDescriptions(int first, int last)
{
    checkVariable(first);
    checkVariable(last);
    check_range_order(first, last);
    // Both iterators point at existing elements: the range is inclusive of last, unlike a usual
    // end iterator.
    return std::make_pair(descr_v.begin() + first, descr_v.begin() + last);
}

std::pair<descr_const_iterator_t, descr_const_iterator_t> DataStore::getVariableDescriptions(int first,
                                                                                             int last) const
{
    checkVariable(first);
    checkVariable(last);
    check_range_order(first, last);
    return std::make_pair(descr_v.cbegin() + first, descr_v.cbegin() + last);
}

connection_sptr_t DataStore::getModbusConnection(const VariableDescr& vd, unsigned mode, bool do_log)
{
    return m_modbus.getConnection(mode, vd.remote, do_log);
}

// The dirty flags exist only while storage is allocated.
static void check_storage_slot(const DataStore& ds, int index)
{
    ds.checkVariable(index);
    // An index can be registered yet lie beyond the allocated slots, so both the registry and size
    // are checked.
    if (ds.dirty == nullptr || static_cast<uint32_t>(index) >= ds.size)
        throw std::runtime_error("variable with index " + std::to_string(index) + " has no storage allocated");
}

DataStore& DataStore::setDirty(int index, bool flag)
{
    check_storage_slot(*this, index);
    store_word(dirty[index], flag);
    return *this;
}

DataStore& DataStore::clearDirty(int index)
{
    return setDirty(index, false);
}

bool DataStore::isDirty(int index) const
{
    check_storage_slot(*this, index);
    return load_word(dirty[index]);
}

void DataStore::blockRemoteUpdateWhilePaused()
{
    std::unique_lock<std::mutex> lock(m_remote_update_pause_mutex);
    // The predicate guards against spurious wake-ups; the wait ends only when the pause flag is
    // false and the condition variable is notified.
    m_remote_update_pause_changed.wait(lock, [this] { return !m_remote_update_pause.load(); });
}

int32_t DataStore::accessLevel(int32_t level)
{
    const int32_t previous = m_current_access_level;
    m_current_access_level = level;
    // Logged on every call, even when the level does not change.
    log_err("ENGINE: setting current access level to " + std::to_string(level));
    // The callback runs only on an actual change, after the new level is in place, with the old
    // and new levels.
    if (level != previous && m_access_level_change_cb)
        m_access_level_change_cb(*this, previous, level);
    return previous;
}

AccessLevelChangeCallback DataStore::accessLevelChangeCallback(AccessLevelChangeCallback cb)
{
    // Returns the previous callback; passing an empty one clears it.
    std::swap(cb, m_access_level_change_cb);
    return cb;
}

std::optional<User> DataStore::currentUser() const
{
    return m_user_manager.loggedIn();
}

bool DataStore::backingStoreActive() const
{
    // Active only when the mapping succeeded and the data slots live at its start.
    return m_backing_mmap_base != nullptr && m_backing_mmap_base != MAP_FAILED &&
           data == static_cast<VariableValue*>(m_backing_mmap_base);
}

DataStore& DataStore::backingStore(bool enabled)
{
    // The storage is released the way it was made: the flag may change only while there is none.
    if (data != nullptr || m_backing_fd >= 0)
        throw DataStoreException("can't change the backing store setting while storage is allocated");
    m_backing_store_enabled = enabled;
    return *this;
}

DataStore& DataStore::backingStoreFile(const std::string& pathname)
{
    // The file name can no longer change once a file is open or mapped.
    if (m_backing_mmap_base != nullptr || m_backing_fd >= 0)
        throw BackingStoreAlreadyOpened("file backing already opened");
    m_backing_store_pathname = pathname;
    return *this;
}

DataStore& DataStore::modbusLogging(bool on)
{
    m_modbus_logging = on;
    return *this;
}

DataStore& DataStore::globalTrace(bool on)
{
    m_global_trace = on;
    return *this;
}

DataStore& DataStore::trace(bool on)
{
    m_trace = on;
    return *this;
}

} // namespace KRV
