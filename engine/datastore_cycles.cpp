// The observer and remote-update cycles, their pause, and the calls that move one PLC variable now.

#include <algorithm>
#include <atomic>
#include <cassert>
#include <chrono>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "cycle_timer_private.h"
#include "datastore_transfer_private.h"
#include "datastore_values_private.h"
#include "engine.h"
#include "log_private.h"
#include "shared_value_private.h"
#include "strings_writers_private.h"

namespace KRV {

namespace {

// VariableValue inequality of a shared value and its shadow once their payloads differ: only two strings (ids
// into the string table) can differ in payload and still hold the same text.
bool payloads_differ_in_value(const VariableValue& shared, const VariableValue& shadow)
{
    if (shadow.kind != PLC_STRING)
        return true;
    return !shared_equals(shared, shadow);
}

// Eight flags read as one word: writers store single flags into it at the same time.
typedef uint64_t __attribute__((__may_alias__)) flag_word_t;

// Index of the first set flag at or after i, or n.
inline size_t next_dirty(const bool* dirty, size_t i, size_t n)
{
    // Eight flags at a time: a pass with few changes is mostly clear flags. The word reads start on a word
    // boundary of the array (allocated with new[], so aligned for any scalar).
    while (i < n && i % sizeof(flag_word_t) != 0 && !load_word(dirty[i]))
        ++i;
    if (i % sizeof(flag_word_t) == 0)
        while (i + sizeof(flag_word_t) <= n) {
            if (__atomic_load_n(reinterpret_cast<const flag_word_t*>(dirty + i), __ATOMIC_RELAXED) != 0)
                break;
            i += sizeof(flag_word_t);
        }
    while (i < n && !load_word(dirty[i]))
        ++i;
    return i;
}

bool has_storage(const DataStore& ds)
{
    return ds.data != nullptr && ds.shadow != nullptr && ds.dirty != nullptr;
}

// Refresh values the cycles act on: every n-th pass, or 0 and -2 for "until read once".
bool refresh_takes_part(int n)
{
    return n >= 0 || n == -2;
}

// The counter skips 0 when it wraps: 0 stands for "never read" in the stamps and is refused by the block read.
// Only the cycle changes it; transfers on other threads read it for their stamps.
void next_cycle(uint32_t& ctr)
{
    const uint32_t next = load_word(ctr) + 1;
    store_word(ctr, next == 0 ? 1u : next);
}

// Images compared at once: a chunk without a change costs one test.
const size_t COMPARE_CHUNK = 8;

// Variables the remote cycles may touch: registered, and inside the allocated arrays.
size_t transfer_count(const DataStore& ds)
{
    return std::min(ds.descr_v.size(), static_cast<size_t>(ds.size));
}

// The observers pass's part in one walk of a variable's observers, given the stored value. A change that an
// observer makes to the current value is settled at once (datastore_values_write.cpp), so that the next
// observer is told what will be stored; the walk keeps whether an observer was told a value other than the one
// it ends with, which the next pass then reports to all.
class ObserversWalk final : public ObserverCallEnd {
public:
    ObserversWalk(const DataStore& ds, const VariableDescr& vd, const VariableValue& given)
        : m_ds(ds), m_vd(vd), m_given(given), m_lastPayload(given.v.u32)
    {
        if (vd.kind == PLC_STRING) {
            m_every_call = true;
            m_lastText.emplace(given.getStr());
        }
    }

    void changed(VariableValue& current, size_t call) override
    {
        if (!differsFromLast(current))
            return;
        settle_observer_value(m_ds, m_vd, current);
        if (!differsFromLast(current))
            return;   // settled back to the value it was told
        if (m_lastText) {
            *m_lastText = current.getStr();
            m_differs = *m_lastText != m_given.getStr();
        } else {
            m_lastPayload = current.v.u32;
            m_differs = m_lastPayload != m_given.v.u32;
        }
        if (m_firstChange == 0)
            m_firstChange = call;
    }

    // Whether an observer of the walk, which called calls observers, was told another value than the walk
    // ends with: one called after a change, or the first one when the value is not the given one any more.
    bool toldOther(size_t calls) const { return (m_firstChange != 0 && calls > m_firstChange) || m_differs; }

private:
    bool differsFromLast(const VariableValue& current) const
    {
        if (current.kind != m_vd.kind)
            return true;
        return m_lastText ? current.getStr() != *m_lastText : current.v.u32 != m_lastPayload;
    }

    const DataStore& m_ds;
    const VariableDescr& m_vd;
    const VariableValue& m_given;
    uint32_t m_lastPayload;
    std::optional<std::string> m_lastText;   // for a text: the payload is an id, the text tells a change
    bool m_differs = false;                   // the value as the last change left it is not the given one
    size_t m_firstChange = 0;                 // the call that first changed it; 0: none
};

// Counts a cycle as running on the store for as long as it lives: it looks for texts to write every period.
class CycleRunning {
public:
    CycleRunning(DataStore& ds, std::atomic<int>& count) : m_ds(ds), m_count(count) { ++m_count; }
    ~CycleRunning()
    {
        --m_count;
        strings_poller_gone(m_ds);
    }
    CycleRunning(const CycleRunning&) = delete;
    CycleRunning& operator=(const CycleRunning&) = delete;

private:
    DataStore& m_ds;
    std::atomic<int>& m_count;
};

// Held in the pause, a remote-update cycle runs no pass: woken by texts becoming pending, it writes them when
// due. Caller holds lock (the pause lock).
void wait_while_held(DataStore& ds, std::unique_lock<std::mutex>& lock)
{
    const auto wake = [&ds] {
        // Taken once, so that the notice cannot fall between the cycle's look at the texts and its wait.
        { const std::lock_guard<std::mutex> pause(ds.m_remote_update_pause_mutex); }
        ds.m_remote_update_pause_changed.notify_all();
    };
    lock.unlock();
    {
        const StringsWakeup wakeup(ds, wake);
        --ds.m_remote_cycles;
        lock.lock();
        while (ds.m_remote_update_pause) {
            const long due = strings_due_in_ms(ds);
            if (due < 0) {
                ds.m_remote_update_pause_changed.wait(lock);
            } else if (due > 0) {
                ds.m_remote_update_pause_changed.wait_for(lock, std::chrono::milliseconds(due));
            } else {
                lock.unlock();
                write_due_strings(ds);
                lock.lock();
            }
        }
        lock.unlock();
        ++ds.m_remote_cycles;
    }
    lock.lock();
}

// The pause gate of the remote cycles, telling remoteUpdateHeld whether the cycle is held: the flag is tested
// under the pause lock, so "held" is never reported for a cycle that goes on without waiting.
void wait_while_paused(DataStore& ds)
{
    std::unique_lock<std::mutex> lock(ds.m_remote_update_pause_mutex);
    ds.m_remote_update_waiting = ds.m_remote_update_pause.load();
    if (ds.m_remote_update_pause)
        wait_while_held(ds, lock);
    ds.m_remote_update_waiting = false;
}

} // namespace

// ---- observers cycle ----

void DataStore::updateObservers(long ms)
{
    const size_t nvars = descr_v.size();
    const CycleRunning running(*this, m_observer_cycles);
    CycleTimer timer(ms);
    for (;;) {
        timer.wait();
        if (!m_update_observers_run || !has_storage(*this))
            return;
        _updateObserversPass(nvars);
        // The texts set since the last write, off the threads that set them (datastore_strings_save.cpp).
        _stringsSaveWhenDue();
        timer.advance();
    }
}

void DataStore::_updateObserversPass(size_t nvars)
{
    if (!has_storage(*this))
        return;
    const size_t n = std::min(nvars, transfer_count(*this));
    // Locals: the calls below would otherwise make every iteration load the array pointers again. The shadow
    // belongs to this thread; only the values and flags are shared.
    const VariableValue* const values = data;
    VariableValue* const shadows = shadow;
    bool* const flags = dirty;
    auto mark = [&](size_t first, size_t end) {
        for (size_t i = first; i < end; ++i)
            if (load_payload(values[i]) != shadows[i].v.u32 && !load_word(flags[i]) &&
                payloads_differ_in_value(values[i], shadows[i]))
                store_word(flags[i], true);
    };
    // A value's kind never changes: its payload alone tells a change.
    size_t first = 0;
    for (; first + COMPARE_CHUNK <= n; first += COMPARE_CHUNK) {
        uint32_t differ = 0;
        for (size_t k = 0; k < COMPARE_CHUNK; ++k)
            differ |= load_word(values[first + k].v.u32) ^ shadows[first + k].v.u32;
        if (differ != 0)
            mark(first, first + COMPARE_CHUNK);
    }
    mark(first, n);
    const VariableDescrSPtr* const descrs = descr_v.data();
    // The lists by index spare each change a look into its descriptor (a few hundred bytes apart, never cached
    // on a large store); a list that no longer belongs to the descriptor now at its index is looked up again.
    // Should another thread run a pass meanwhile, this one looks into the descriptors.
    ObserverListCache& cache = m_observer_lists;
    const bool cached = cache.begin(n);
    struct CacheUse {
        ObserverListCache& cache;
        bool cached;
        ~CacheUse()
        {
            if (cached)
                cache.end();
        }
    } cacheUse{cache, cached};
    ObserverList* const* const lists = cached ? cache.lists() : nullptr;
    auto listOf = [&](size_t i) -> ObserverList* {
        VariableDescr& vd = *descrs[i];
        if (!cached)
            return vd.observers.list();
        ObserverList* l = lists[i];
        return l != nullptr && l->ownedBy(&vd.observers) ? l : cache.refresh(i, vd.observers);
    };
    uint32_t* const counts = write_count;
    for (size_t i = next_dirty(flags, 0, n); i < n; i = next_dirty(flags, i + 1, n)) {
        // Cleared before the value is taken: a write that lands from here on sets the flag again and is
        // reported by the next pass, and the shadow keeps the value that was reported.
        store_word(flags[i], false);
        ObserverList* const l = listOf(i);
        // Taken before the value: a write counted after it may have come too late for the value told.
        const uint32_t writes = l != nullptr ? load_write_count(counts[i]) : 0;
        VariableValue current = load_value(values[i]);
        if (l != nullptr) {
            const VariableValue given(current);
            ObserversWalk walk(*this, *descrs[i], given);
            // The cache holds its lists for the walk; a list looked up in the descriptor is held by the walk.
            const size_t calls = cached ? l->signalHeld(*this, *descrs[i], shadows[i], current, &walk)
                                        : l->signal(*this, *descrs[i], shadows[i], current, &walk);
            if (_keepObserversChange(i, given, writes, current, walk.toldOther(calls))) {
                // Reported again from the value this walk began with: once per pass, however often
                // the observers change it.
                store_word(flags[i], true);
                shadows[i].clone(given);
                continue;
            }
        }
        // clone: an observer may have given the old value another kind too.
        shadows[i].clone(current);
    }
}

bool DataStore::_keepObserversChange(size_t i, const VariableValue& given, uint32_t writes,
                                     const VariableValue& current, bool toldOther)
{
    const bool changed = current.kind == PLC_STRING ? current != given : current.v.u32 != given.v.u32;
    if (!changed)
        return toldOther;
    // A write that landed during the calls is newer than what the observers saw, also one that put back the
    // value they were told, also a raw one: its count tells it, and it stands. The next pass tells the stored
    // value to all of them, from the value the walk began with. A write that overlaps this store (counted after
    // the look) makes it fail, or is ordered before it and replaced by it: the writer could see either order.
    // A write stored just before the value was taken but counted just after keeps the change out: the next
    // pass tells them the stored value, and they may make their change again.
    if (load_write_count(write_count[i]) != writes || !store_value_if_unchanged(data[i], given, current))
        return true;
    // Stored, the change is a write like any other: a pass running on another thread must see it.
    count_write(write_count[i]);
    // The record holds a new id: the side file must name it, as after every text set.
    if (current.kind == PLC_STRING)
        _stringsChanged();
    return toldOther;
}

DataStore& DataStore::stopUpdateObserver()
{
    m_update_observers_run = false;
    return *this;
}

DataStore& DataStore::clearDirty()
{
    for (size_t i = 0; i < descr_v.size(); ++i)
        clearDirty(static_cast<int>(i));
    return *this;
}

// ---- remote-update cycles ----

namespace {

// The loop of both remote-update cycles around their pass: the run flag is tested before the pause, the
// storage after it.
void run_remote_cycle(DataStore& ds, long ms, void (DataStore::*pass)())
{
    const CycleRunning running(ds, ds.m_remote_cycles);
    CycleTimer timer(ms);
    for (;;) {
        timer.wait();
        if (!ds.m_remote_update_run)
            return;
        wait_while_paused(ds);
        if (!has_storage(ds))
            return;
        (ds.*pass)();
        // The texts set since the last write, when no observers cycle takes them (datastore_strings_save.cpp).
        if (ds.m_observer_cycles.load() == 0)
            ds._stringsSaveWhenDue();
        timer.advance();
    }
}

// The pool's connections as a pass began, and what each had been through: a transfer of the pass that tried
// one and failed leaves a mark (a failed connect or request counts an error, a reconnect opens a session), one
// that succeeded sets it online.
class ConnectionsAtPassStart {
public:
    explicit ConnectionsAtPassStart(const ModbusConnector& pool)
    {
        for (connection_sptr_t& conn : pool.connections())
            m_seen.push_back({conn->online(), conn->nErrors(), conn->sessions(), std::move(conn)});
    }

    // A connection nothing tries again (a write that failed during an outage and is no longer waiting, a
    // read-once block already read) would keep the store offline while its PLC answers: it is tried once here.
    // Each try of a PLC that cannot be reached may wait for the connect timeout: a PLC found unreachable by
    // this pass's own transfers is not tried again, nor one the pool holds back after a failed connect or an
    // unanswered try until its pause has passed (the try returns at once then).
    void retryUnused(DataStore& ds) const
    {
        for (const Seen& s : m_seen)
            if (!s.online && !s.conn->online() && !triedThisPass(s) && !endpointFailedThisPass(*s.conn))
                transfer::probe_connection(ds, s.conn);
    }

private:
    struct Seen {
        bool online;
        int32_t errors;
        uint32_t sessions;
        connection_sptr_t conn;
    };

    static bool triedThisPass(const Seen& s)
    {
        return s.conn->nErrors() != s.errors || s.conn->sessions() != s.sessions;
    }

    bool endpointFailedThisPass(const ModbusConnector::Connection& conn) const
    {
        const VariableRemoteInfo& ri = conn.remoteInfo();
        return std::any_of(m_seen.begin(), m_seen.end(), [&ri](const Seen& s) {
            const VariableRemoteInfo& other = s.conn->remoteInfo();
            return other.connection() == ri.connection() && other.port() == ri.port() && !s.conn->online() &&
                   (s.online || triedThisPass(s));
        });
    }

    std::vector<Seen> m_seen;
};

} // namespace

void DataStore::updateRemotesBlocks(long ms)
{
    run_remote_cycle(*this, ms, &DataStore::_updateRemotesBlocksPass);
}

void DataStore::_updateRemotesBlocksPass()
{
    if (!has_storage(*this) || variable_state == nullptr)
        return;
    const ConnectionsAtPassStart connections(m_modbus);
    // Writes first: a variable written now is read back by this same pass.
    // Each try on a PLC that cannot be reached waits for the connect timeout: a write connection that could not
    // be opened is tried at most once per pass, however many values wait for it (a recipe applied during an
    // outage leaves one per value), and not before the pool's pause after its last failed connect has passed.
    // A PLC that takes connections and leaves a write unanswered has its unit held back by the pool the same
    // way (all its units, when none of them answers): the other values waiting for them are skipped without a
    // request until the pause has passed.
    std::vector<connection_sptr_t> unreachable;
    const auto isUnreachable = [&](const VariableDescr& vd) {
        if (unreachable.empty())
            return false;
        const connection_sptr_t conn = m_modbus.getConnection(VARIABLE_MODE_W, vd.remote, m_modbus_logging);
        return std::find(unreachable.begin(), unreachable.end(), conn) != unreachable.end();
    };
    const auto push = [&](const VariableDescr& vd) {
        // A write to an area that takes none is refused by the push, with no request: it tells nothing of the PLC.
        const bool pushable = transfer::can_push(vd);
        if (pushable && isUnreachable(vd))
            return;
        if (_pushModbusVariable(vd) || !pushable)
            return;  // a failure leaves it set for the next pass
        connection_sptr_t conn = m_modbus.getConnection(VARIABLE_MODE_W, vd.remote, m_modbus_logging);
        if (!conn->connected())
            unreachable.push_back(std::move(conn));
    };
    // What went unanswered before goes after the rest of the pass: a PLC that drops one request (a write before
    // the reads) has the others asked first once its pauses have passed, and answers them.
    std::vector<const VariableDescr*> laterWrites;
    std::vector<VariableBlock*> laterBlocks;
    {
        const ModbusConnector::UnansweredLater later;
        const size_t n = transfer_count(*this);
        for (size_t i = 0; i < n; ++i) {
            // The state first: it is a dense array, the descriptors are not.
            if (load_word(variable_state[i]) != VARIABLE_STATE_SET)
                continue;
            const VariableDescr& vd = *descr_v[i];
            if (!vd.isModbusTCP() || !vd.isWriteable())
                continue;
            const size_t putLater = later.putLater();
            push(vd);
            if (later.putLater() != putLater)
                laterWrites.push_back(&vd);
        }
        for (const VariableBlockSPtr& block : m_vblocks) {
            if (!block->isModbusTCP())
                continue;
            const int refresh = block->getVariablesRefreshCurrent();
            if (!refresh_takes_part(refresh) || !(block->mode() & VARIABLE_MODE_R))
                continue;
            const size_t putLater = later.putLater();
            _updateRemoteBlock(*block, refresh);
            if (later.putLater() != putLater)
                laterBlocks.push_back(block.get());
        }
    }
    for (const VariableDescr* vd : laterWrites)
        if (load_word(variable_state[vd->index]) == VARIABLE_STATE_SET)
            push(*vd);
    for (VariableBlock* block : laterBlocks)
        _fetchModbusBlock(*block);
    connections.retryUnused(*this);
    next_cycle(remote_cycle_ctr);
}

bool DataStore::_updateRemoteBlock(VariableBlock& vBlock, int n_refresh)
{
    assert(vBlock.isModbusTCP() && (vBlock.mode() & VARIABLE_MODE_R));
    assert(refresh_takes_part(n_refresh));
    const int n = n_refresh == 0 ? -2 : n_refresh;
    const uint32_t ctr = load_word(remote_cycle_ctr);
    if (ctr == 0) {
        log_out("remote_cycle_ctr: " + std::to_string(ctr) + " BLOCK " + std::to_string(vBlock.index) +
                " refresh:" + std::to_string(n));
        return false;
    }
    const bool stamped = remote_cycle_block != nullptr && vBlock.index >= 0 &&
                         static_cast<size_t>(vBlock.index) < m_vblocks.size();
    const uint32_t lastRead = stamped ? load_word(remote_cycle_block[vBlock.index]) : 0;
    bool do_update = n == -2 ? lastRead == 0 : ctr < 2 || (ctr - 1) % static_cast<uint32_t>(n) == 0;
    // A read-once block is read again once its PLC connection has come back: the PLC may have restarted
    // and hold other values than the ones read before.
    if (n == -2 && !do_update)
        do_update = m_modbus.getConnection(VARIABLE_MODE_R, vBlock.remote(), m_modbus_logging)->sessions() !=
                    load_word(vBlock.session);
    if (globalTrace() && vBlock.trace())
        log_out("BLOCK " + std::to_string(vBlock.index) + " refresh:" + std::to_string(n) +
                " cycle:" + std::to_string(lastRead) + " do_update:" + (do_update ? "1" : "0"));
    return do_update ? _fetchModbusBlock(vBlock) : true;
}

void DataStore::updateRemotes(long ms)
{
    run_remote_cycle(*this, ms, &DataStore::_updateRemotesPass);
}

void DataStore::_updateRemotesPass()
{
    if (!has_storage(*this) || variable_state == nullptr || remote_cycle == nullptr)
        return;
    // Only a write that can go out holds back the read; any other set variable takes the PLC's value.
    const auto exchange = [this](const VariableDescr& vd) {
        if (transfer::write_pending(*this, vd))
            _pushModbusVariable(vd);
        else if (vd.isReadable())
            _fetchModbusVariable(vd);
    };
    // As in the blocks' pass, what went unanswered before goes after the rest: a write that the PLC drops,
    // coming before the reads, would otherwise take its unit's every turn once the pauses have passed.
    std::vector<const VariableDescr*> later;
    {
        const ModbusConnector::UnansweredLater unansweredLater;
        const size_t count = transfer_count(*this);
        for (size_t i = 0; i < count; ++i) {
            const VariableDescr& vd = *descr_v[i];
            int n = vd.getRefreshCurrent();
            if (!vd.isModbusTCP() || !refresh_takes_part(n))
                continue;
            const uint32_t ctr = load_word(remote_cycle_ctr);
            assert(ctr > 0 && vd.refresh_offset >= 0);
            if (n == 0)
                n = -2;
            const variable_state_t state = load_word(variable_state[i]);
            bool do_update;
            if (n == -2) {
                do_update = load_word(remote_cycle[i]) == 0;
            } else {
                const uint32_t shifted = ctr + static_cast<uint32_t>(vd.refresh_offset) - 1u;
                do_update = ctr < 2 || shifted % static_cast<uint32_t>(n) == 0 ||
                            state == VARIABLE_STATE_UNINITIALIZED || state == VARIABLE_STATE_SET;
            }
            if (!do_update)
                continue;
            const size_t putLater = unansweredLater.putLater();
            exchange(vd);
            if (unansweredLater.putLater() != putLater)
                later.push_back(&vd);
        }
    }
    for (const VariableDescr* vd : later)
        exchange(*vd);
    next_cycle(remote_cycle_ctr);
}

DataStore& DataStore::stopRemoteUpdate()
{
    m_remote_update_run = false;
    return *this;
}

// ---- pause ----

bool DataStore::pauseRemoteUpdate(bool value)
{
    bool previous;
    {
        std::lock_guard<std::mutex> lock(m_remote_update_pause_mutex);
        previous = m_remote_update_pause;
        m_remote_update_pause = value;
    }
    m_remote_update_pause_changed.notify_all();
    return previous;
}

bool DataStore::remoteUpdatePauseStatus() const
{
    return m_remote_update_pause;
}

bool DataStore::remoteUpdateHeld() const
{
    return m_remote_update_waiting && m_remote_update_pause;
}

RemoteUpdatePause::RemoteUpdatePause(DataStore& ds) : m_ds(&ds), m_was_paused(ds.pauseRemoteUpdate(true)) {}

RemoteUpdatePause::~RemoteUpdatePause()
{
    release();
}

void RemoteUpdatePause::release()
{
    if (m_ds == nullptr)
        return;
    m_ds->pauseRemoteUpdate(m_was_paused);
    m_ds = nullptr;
}

// ---- one variable now ----

bool DataStore::fetchRemoteVariable(int index)
{
    return fetchRemoteVariable(getDescription(index));
}

bool DataStore::fetchRemoteVariable(const std::string& name)
{
    return fetchRemoteVariable(getDescription(name));
}

bool DataStore::fetchRemoteVariable(const VariableDescr& vd)
{
    return vd.isModbusTCP() && vd.isReadable() && _fetchModbusVariable(vd);
}

bool DataStore::pushRemoteVariable(int index)
{
    return pushRemoteVariable(getDescription(index));
}

bool DataStore::pushRemoteVariable(const std::string& name)
{
    return pushRemoteVariable(getDescription(name));
}

bool DataStore::pushRemoteVariable(const VariableDescr& vd)
{
    return vd.isModbusTCP() && vd.isWriteable() && _pushModbusVariable(vd);
}

// ---- connections and online status ----

connection_sptr_t DataStore::getModbusConnection(int index, unsigned mode, bool do_log)
{
    return getModbusConnection(getDescription(index), mode, do_log);
}

connection_sptr_t DataStore::getModbusConnection(const std::string& name, unsigned mode, bool do_log)
{
    return getModbusConnection(getDescription(name), mode, do_log);
}

bool DataStore::variableOnline(const VariableDescr& vd, unsigned mode)
{
    if (!vd.isRemote() || !vd.isModbusTCP())
        return false;
    return m_modbus.getConnection(mode, vd.remote, false)->online();
}

bool DataStore::variableOnline(const VariableDescr& vd)
{
    if (!vd.isRemote())
        return false;
    // Both asked, so that both connections exist afterwards.
    const bool readOnline = variableOnline(vd, VARIABLE_MODE_R);
    const bool writeOnline = variableOnline(vd, VARIABLE_MODE_W);
    return readOnline && writeOnline;
}

bool DataStore::variableOnline(int index, unsigned mode)
{
    return variableOnline(getDescription(index), mode);
}

bool DataStore::variableOnline(const std::string& name, unsigned mode)
{
    return variableOnline(getDescription(name), mode);
}

bool DataStore::online() const
{
    int nTotal = 0;
    int nOnline = 0;
    return m_modbus.getOnlineStatus(nTotal, nOnline);
}

// ---- blocks of limit dependents ----

block_set_t DataStore::_computeAffectedBlocks(const std::vector<VariableDescrSPtr>& variables)
{
    block_set_t blocks;
    return _computeAffectedBlocks(blocks, variables);
}

block_set_t& DataStore::_computeAffectedBlocks(block_set_t& dst, const std::vector<VariableDescrSPtr>& variables)
{
    block_set_t blocks;
    for (const VariableDescrSPtr& vd : variables)
        if (vd && vd->getVariableBlock())
            blocks.insert(vd->getVariableBlock());
    return addBlockSet(dst, blocks);
}

block_set_t& DataStore::addBlockSet(block_set_t& dst, const block_set_t& src)
{
    dst.insert(src.begin(), src.end());
    return dst;
}

DataStore& DataStore::_fetchDependents(const VariableDescr& vd, block_set_t& fetched)
{
    // A variable that no limit names has no entry: it has no dependents.
    static const std::vector<VariableDescrSPtr> none;
    const auto minDeps = m_minRef_dependents.find(vd.index);
    const auto maxDeps = m_maxRef_dependents.find(vd.index);
    block_set_t blocks = _computeAffectedBlocks(minDeps != m_minRef_dependents.end() ? minDeps->second : none);
    _computeAffectedBlocks(blocks, maxDeps != m_maxRef_dependents.end() ? maxDeps->second : none);

    for (const VariableBlockSPtr& block : blocks) {
        if (fetched.count(block) != 0)
            continue;
        // Refresh 0 counts here, "read once" (-2) does not.
        if (block->isModbusTCP() && block->getVariablesRefreshCurrent() >= 0 && (block->mode() & VARIABLE_MODE_R)) {
            _fetchModbusBlock(*block);
            fetched.insert(block);
        }
    }
    return *this;
}

} // namespace KRV
