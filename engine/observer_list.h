#ifndef KRV_OBSERVER_LIST_H
#define KRV_OBSERVER_LIST_H

// The observers of one variable: an immutable set of entries, replaced whole on every registration, so that
// the observers thread walks it without a lock while the GUI thread registers and removes.
//
// A walk names the entries it reads in a slot of its thread (ObserverWalker) before it reads them, and the
// entries then current in a second slot before it looks into them. A removal swaps the entries and then waits
// while a slot of another thread names the old ones, or earlier ones still kept for a walk: once
// removeObserver returns, the removed observer is not running. Entries replaced during a walk of the replacing
// thread (an observer registering on its own variable) are kept until no slot names them.

#include <atomic>
#include <cstdint>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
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

class ObserverWalker;

// One immutable set of entries of a list: the header, then the entries, in one block (or inside the list).
class ObserverSnapshot {
public:
    const observer_pair* begin() const { return reinterpret_cast<const observer_pair*>(this + 1); }
    const observer_pair* end() const { return begin() + m_count; }
    size_t size() const { return m_count; }

private:
    ObserverSnapshot() = default;
    ObserverSnapshot(const ObserverSnapshot&) = delete;
    ObserverSnapshot& operator=(const ObserverSnapshot&) = delete;
    friend struct SnapshotBuilder;
    friend class ObserverList;

    uint32_t m_count = 0;
    uint32_t m_generation = 0;   // the list's count of clears and assignments when this set was made
    const ObserverSnapshot* m_retired_next = nullptr;   // in the list's retired chain, under its lock
};
static_assert(sizeof(ObserverSnapshot) % alignof(observer_pair) == 0, "entries follow the header");

class ObserverEntries;

class ObserverList {
public:
    ObserverList() = default;
    // A list holding copies of the entries, owned by owner (the field that holds it; may be null).
    explicit ObserverList(const observers_t& entries, const ObserverEntries* owner = nullptr);
    ~ObserverList();
    ObserverList(const ObserverList&) = delete;
    ObserverList& operator=(const ObserverList&) = delete;

    // Appends the observer under the uid nextUid, which it advances; both under the registration lock.
    ouid_t add(VariableObserver observer, ouid_t& nextUid);
    // Appends the entry with its own uid.
    void append(observer_pair entry);
    // Every entry of that uid; returns once no other thread runs it.
    void remove(ouid_t uid);
    // All entries; restartUids (when given) is set to 1 under the registration lock. Returns once no
    // other thread runs any of them.
    void clear(ouid_t* restartUids = nullptr);
    // The entries replaced whole.
    void assign(const observers_t& entries);
    // The observers in the order they were added until one returns false; one removed meanwhile is
    // not called, one added meanwhile waits for the next change.
    void signal(DataStore& ds, VariableDescr& vd, VariableValue& old, VariableValue& current);
    // The same on a walker record the caller looked up once for many calls (the calling thread's own).
    void signal(DataStore& ds, VariableDescr& vd, VariableValue& old, VariableValue& current,
                ObserverWalker& walker);
    // The same, inline for the observers pass (defined with the walker): a list of one observer is called
    // here, any other goes on to signal.
    inline void walk(DataStore& ds, VariableDescr& vd, VariableValue& old, VariableValue& current,
                     ObserverWalker& walker);

    // A hint to the memory: 1 the list itself (with entries kept inside it), no access; 2 its current
    // entries when they are a block of their own, which reads the list.
    void prefetch(int stage) const
    {
        if (stage == 1) {
            __builtin_prefetch(&m_current);
            __builtin_prefetch(reinterpret_cast<const char*>(&m_current) + 64);
        } else {
            const ObserverSnapshot* entries = m_current.load(std::memory_order_relaxed);
            if (entries != &m_inline.head)
                __builtin_prefetch(entries);
        }
    }

    observers_t entries() const;
    size_t size() const;
    // The current entries, or null; valid until the list next changes.
    const ObserverSnapshot* current() const { return m_current.load(std::memory_order_acquire); }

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
    typedef ObserverSnapshot List;

    // The registrations' lock: held only while entries are copied and swapped in, never while waiting.
    class RegistrationLock {
    public:
        void lock();
        void unlock() { m_held.store(false, std::memory_order_release); }

    private:
        std::atomic<bool> m_held{false};
    };
    typedef std::unique_lock<RegistrationLock> Registration;


    template <typename MakeNext> void appendUnderLock(MakeNext makeNext);
    void setOwner(const ObserverEntries* owner) { m_owner.store(owner, std::memory_order_release); }
    // The owner is gone: the entries go now, the list itself once nobody holds it.
    static void disown(ObserverList* list);

    // Under the lock: next becomes the current entries; the replaced ones are returned.
    const List* swapIn(const List* next);
    // Frees old once no walk of any thread reads it, or keeps it for later: additions do not wait.
    // synchronized: the slots were made visible after old was swapped out already.
    void freeOrRetire(const List* old, bool synchronized);
    // swapIn, then with the lock released waits until no walk of another thread can be running an
    // entry of the replaced ones.
    void replaceAndWait(const List* next, Registration& lock);
    // Whether a walk of another thread reads old or entries replaced before it (synchronize first).
    bool namedByOtherWalks(const List* old) const;
    void freeRetiredIfIdle();
    void freeAll();

    // A variable has one observer far more often than more: its entries live inside the list, so that a
    // walk reads one block. Standard layout: the entry follows the header as in a block of its own.
    struct InlineSnapshot {
        ObserverSnapshot head;
        alignas(observer_pair) unsigned char entry[sizeof(observer_pair)];
    };

    // Under the lock: room for capacity entries, inside the list when it fits and is free.
    List* allocate(size_t capacity);
    List* copyOf(const observers_t& entries);
    // Destroys the entries of s, which no walk reads any more; outside the lock (observers' destructors may
    // register).
    void freeSnapshot(const List* s);
    struct SnapshotFree {
        ObserverList* list;
        void operator()(const List* s) const { list->freeSnapshot(s); }
    };
    typedef std::unique_ptr<List, SnapshotFree> SnapshotPtr;

    // Read on every walk: first, together.
    std::atomic<const List*> m_current{nullptr};        // null while there is no observer
    std::atomic<const ObserverEntries*> m_owner{nullptr};
    InlineSnapshot m_inline;
    std::atomic<const List*> m_retired{nullptr};        // replaced entries a walk may still read, chained
    std::atomic<int> m_refs{1};                         // the owner and the holders
    mutable RegistrationLock m_lock;
    std::atomic<bool> m_inline_free{true};
    uint32_t m_generation = 0;   // under the lock: clears and assignments so far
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
    ObserverList& made();
    // The address that holds the list, for a hint to the memory.
    const void* slot() const { return &m_list; }

private:
    const_iterator at(size_t i) const;

    std::atomic<ObserverList*> m_list{nullptr};
};

} // namespace KRV

#pragma GCC visibility pop

#endif
