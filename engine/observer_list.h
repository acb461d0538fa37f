#ifndef KRV_OBSERVER_LIST_H
#define KRV_OBSERVER_LIST_H

// The observers of one variable: an immutable list, replaced whole on every registration, so that
// the observers thread walks it without a lock while the GUI thread registers and removes.
//
// A walk announces itself in a counter before it takes the current list. A removal swaps the list
// and then waits until no walk of another thread is in progress: once removeObserver returns, the
// removed observer is not running. A list replaced during a walk of the replacing thread (an
// observer registering on its own variable) is kept until no walk can still be reading it.

#include <atomic>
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

class ObserverList {
public:
    ObserverList() = default;
    // A list holding copies of the entries.
    explicit ObserverList(const observers_t& entries);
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

    // A hint to the memory, no access: 1 the list itself, 2 its current entries.
    void prefetch(int stage) const
    {
        if (stage == 1)
            __builtin_prefetch(&m_current);
        else
            __builtin_prefetch(m_current.load(std::memory_order_relaxed));
    }

    observers_t entries() const;
    size_t size() const;
    // The current entries, or null; valid until the list next changes.
    const observers_t* current() const { return m_current.load(std::memory_order_acquire); }

private:
    typedef observers_t List;

    template <typename MakeEntry> void appendUnderLock(MakeEntry makeEntry);

    // Under the lock: next becomes the current list; the replaced one is returned, or retired while
    // a walk may still read it.
    std::unique_ptr<const List> swapIn(std::unique_ptr<const List> next);
    void retire(std::unique_ptr<const List> old);
    // swapIn, then with the lock released waits until no walk of another thread can be running an
    // entry of the replaced list.
    void replaceAndWait(std::unique_ptr<const List> next, std::unique_lock<std::mutex>& lock);
    void freeRetiredIfIdle();
    int walksOfThisThread() const;

    mutable std::mutex m_mutex;   // registrations, one at a time
    std::atomic<const List*> m_current{nullptr};   // null while there is no observer
    std::atomic<int> m_walks{0};                    // signal calls in progress, on any thread
    std::vector<std::unique_ptr<const List>> m_retired;
    std::atomic<bool> m_has_retired{false};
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
