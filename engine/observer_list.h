#ifndef KRV_OBSERVER_LIST_H
#define KRV_OBSERVER_LIST_H

// The observers of one variable: an immutable vector of entries, replaced whole under the list's lock on every
// registration, so that a walk calls them from its own copy of the pointer with no lock held.
//
// Every call is recorded in the list (uid, generation, thread) for as long as it runs, and recorded only after a
// look, under the lock, that its entry is still registered. A removal erases the entries under the lock, then
// waits on the list's condition variable while a call of the removed entry is recorded for another thread. The
// look and the erasure exclude each other, so a call either sees its observer gone and is not made, or is
// recorded before the removal looks: once removeObserver returns, the observer runs on no other thread.
//
// Clears and assignments end a generation: a uid given out again names another entry, and a removal waits for
// the calls of its own generation only. A removal never waits for calls on its own thread. A removal made from
// inside an observer call (this thread walks a list) may be waited for by others, so such removals could wait
// in a circle (two threads each removing the observer that the other one runs). They make a process-wide graph
// of who waits for whom: an edge from the remover to a thread exactly while that thread runs calls the removal
// waits for (counted, as calls nest), added as the removal begins or such a call begins, and dropped under the
// list's lock as the last of them ends, before that thread goes on. Such a removal does not wait for a thread
// that waits for the remover's thread at its beginning, directly or through other removals waiting then (that
// thread is blocked until the remover's call ends), and waits for every other, with the calls they begin
// meanwhile. A wait that has ended is no reason to skip a thread. A removal from outside every call is never
// waited for and waits for every call.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#pragma GCC visibility push(default)

namespace KRV {

class DataStore;
class VariableDescr;
class VariableValue;

typedef int64_t ouid_t;

// Called with (store, descriptor, old value, new value); returning false ends the calls for that change.
typedef std::function<bool(DataStore&, VariableDescr&, VariableValue&, VariableValue&)> VariableObserver;
typedef std::pair<ouid_t, VariableObserver> observer_pair;
typedef std::vector<observer_pair> observers_t;

class ObserverEntries;

// What a walk does after an observer call that returned having changed the current value (its kind or its
// payload), before the next call: the observers pass brings the value into the variable's kind and limits.
class ObserverCallEnd {
public:
    // call: how many observers this walk has called, this one included.
    virtual void changed(VariableValue& current, size_t call) = 0;

    // A change that leaves kind and payload as they were (a text changed under its id) is told too: changed
    // then follows every call.
    bool m_every_call = false;

protected:
    ~ObserverCallEnd() = default;
};

class ObserverList {
public:
    ObserverList() = default;
    // A list holding copies of the entries, owned by owner (the field that holds it; may be null).
    explicit ObserverList(const observers_t& entries, const ObserverEntries* owner = nullptr);
    ~ObserverList() = default;
    ObserverList(const ObserverList&) = delete;
    ObserverList& operator=(const ObserverList&) = delete;

    // Appends the observer under the uid nextUid, which it advances; both under the lock.
    ouid_t add(VariableObserver observer, ouid_t& nextUid);
    // Appends the entry with its own uid.
    void append(observer_pair entry);
    // Every entry of that uid; returns once no other thread runs an entry of that uid and of this generation,
    // registered or not (an observer that removed itself may still be running). From inside an observer call,
    // calls on threads that wait for this one are not waited for (see above).
    void remove(ouid_t uid);
    // All entries; restartUids (when given) is set to 1 under the lock. Returns once no other thread runs
    // any of them, as remove does.
    void clear(ouid_t* restartUids = nullptr);
    // The entries replaced whole; returns once no other thread runs any of the replaced ones, as remove does.
    void assign(const observers_t& entries);
    // The observers in the order they were added until one returns false; one removed meanwhile is not
    // called, one added meanwhile waits for the next change. callEnd, when given, is told the changes that
    // the calls make to current. The list is held for the walk: its owner may go meanwhile (the observers not
    // yet called are then not called). Returns how many observers it called.
    size_t signal(DataStore& ds, VariableDescr& vd, VariableValue& old, VariableValue& current,
                  ObserverCallEnd* callEnd = nullptr);
    // signal, for a caller that holds the list (hold) until it returns.
    size_t signalHeld(DataStore& ds, VariableDescr& vd, VariableValue& old, VariableValue& current,
                      ObserverCallEnd* callEnd = nullptr);
    // The counter read under the lock that add and clear change it under.
    ouid_t uidUnderLock(const ouid_t& counter) const;

    observers_t entries() const;
    size_t size() const;
    // The current entries, or null; valid until the list next changes.
    const observers_t* current() const;

    // Holders besides the owner (the observers pass keeps lists by variable index): a list stays readable
    // while held, and tells whether it still belongs to the field at that address.
    bool ownedBy(const ObserverEntries* field) const { return m_owner.load(std::memory_order_acquire) == field; }
    ObserverList* hold()
    {
        m_refs.fetch_add(1, std::memory_order_relaxed);
        return this;
    }
    static void release(ObserverList* list);

private:
    friend class ObserverEntries;

    // A hold for as long as a walk or a removal uses the list; let go last, as it may free the list.
    class Held {
    public:
        explicit Held(ObserverList& list) : m_list(list.hold()) {}
        ~Held() { release(m_list); }
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;

    private:
        ObserverList* const m_list;
    };

    typedef std::shared_ptr<const observers_t> Entries;
    typedef std::unique_lock<std::mutex> Lock;

    // One call in progress. Clears and assignments count generations: past one, a uid that is given out again
    // names another observer; a removal waits for the calls of its generation, a clear for the earlier ones.
    struct Call {
        ouid_t uid;
        uint64_t generation;
        std::thread::id thread;
    };
    // The calls a removal waits for: of one uid in one generation, or (a clear or assignment) of every uid in
    // that generation and the earlier ones.
    struct Removal {
        ouid_t uid;
        uint64_t generation;
        bool everyUid;
        bool covers(const Call& c) const
        {
            return everyUid ? c.generation <= generation : c.uid == uid && c.generation == generation;
        }
    };
    // A removal from inside a call while it waits (defined with the graph it joins).
    class InCallWaiter;

    void setOwner(const ObserverEntries* owner) { m_owner.store(owner, std::memory_order_release); }
    // The owner is gone: the entries go now, the list itself once nobody holds it.
    static void disown(ObserverList* list);

    // Under the lock: the entries become next; the replaced ones are returned, to be destroyed once the lock
    // is released (an observer's destructor may register).
    Entries swapIn(Entries next);
    template <typename MakeEntry> void appendUnderLock(MakeEntry makeEntry);
    // clear and assign: a generation ends with the entries it had.
    void replaceAll(Entries next, ouid_t* restartUids);
    // Under the lock: whether the entry of uid in walked, taken in generation, is still registered.
    bool registered(const Entries& walked, uint64_t generation, ouid_t uid) const;
    // Under the lock: a call is recorded, and told to the removals waiting from inside calls; then it ends.
    void beginCall(const Call& call);
    void endCall(ouid_t uid, std::thread::id self);
    // Waits, the lock held by lock, while a call that removal covers is recorded for another thread (from
    // inside a call: one whose thread did not wait for this one as the wait began).
    void waitForCalls(Lock& lock, const Removal& removal);

    mutable std::mutex m_mutex;
    std::condition_variable m_call_ended;
    Entries m_current;                       // null while there is no observer
    std::vector<Call> m_calls;
    uint64_t m_generation = 0;
    int m_waiting = 0;                       // removals waiting on m_call_ended
    std::vector<InCallWaiter*> m_in_call_waiters;   // those from inside calls, told each call's begin and end
    std::atomic<const ObserverEntries*> m_owner{nullptr};
    std::atomic<int> m_refs{1};              // the owner and the holders
};

// Lists by variable index for the observers pass, each held (ObserverList::hold) so that a list whose
// descriptor went away meanwhile is still there to tell so. One pass at a time uses it.
class ObserverListCache {
public:
    ObserverListCache() = default;
    ~ObserverListCache();
    ObserverListCache(const ObserverListCache&) = delete;
    ObserverListCache& operator=(const ObserverListCache&) = delete;

    // For one pass over n variables: false when another pass holds the cache.
    bool begin(size_t n);
    void end() { m_busy.store(false, std::memory_order_release); }
    ObserverList* const* lists() const { return m_lists.data(); }
    // The list of field at index i, held in place of the one cached there; null when it has none yet.
    ObserverList* refresh(size_t i, const ObserverEntries& field);

private:
    std::vector<ObserverList*> m_lists;
    std::atomic<bool> m_busy{false};
};

// The observers of one variable as a field of its descriptor: read and changed as a vector of entries,
// over an ObserverList made on the first entry. Iterators and references stay valid until the entries
// next change, as a vector's do; a change from another thread meanwhile is the caller's to prevent.
class ObserverEntries {
public:
    typedef observer_pair value_type;
    typedef const observer_pair& const_reference;
    typedef const observer_pair* const_iterator;
    typedef const_iterator iterator;
    typedef size_t size_type;

    ObserverEntries() = default;
    ObserverEntries(const ObserverEntries& other);   // copies of the entries with their uids
    ObserverEntries(ObserverEntries&& other) noexcept;
    ObserverEntries(const observers_t& entries);   // NOLINT: a vector of entries converts, as the field's type
    ObserverEntries& operator=(const ObserverEntries& other);
    ObserverEntries& operator=(const observers_t& entries);
    ~ObserverEntries();

    operator observers_t() const { return list() != nullptr ? list()->entries() : observers_t(); }

    size_t size() const { return list() != nullptr ? list()->size() : 0; }
    bool empty() const { return size() == 0; }
    const_iterator begin() const { return at(0); }
    const_iterator end() const;
    const observer_pair& operator[](size_t i) const { return *at(i); }
    const observer_pair& front() const { return *begin(); }
    const observer_pair& back() const { return *(end() - 1); }

    void push_back(observer_pair entry) { made().append(std::move(entry)); }
    void emplace_back(ouid_t uid, VariableObserver observer) { push_back(observer_pair(uid, std::move(observer))); }
    // Returns once no other thread runs any of them.
    void clear();

    // The list itself, for the descriptor's registrations and calls; null until the first entry.
    ObserverList* list() const { return m_list.load(std::memory_order_acquire); }
    // The list, made on first use (a query of the uid counter makes it too, for its lock).
    ObserverList& made() const;

private:
    const_iterator at(size_t i) const;

    mutable std::atomic<ObserverList*> m_list{nullptr};
};

} // namespace KRV

#pragma GCC visibility pop

#endif
