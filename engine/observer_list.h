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
    // A list holding copies of the entries, handing out uids from nextUid on.
    ObserverList(const observers_t& entries, ouid_t nextUid);
    ~ObserverList();
    ObserverList(const ObserverList&) = delete;
    ObserverList& operator=(const ObserverList&) = delete;

    ouid_t add(VariableObserver observer);
    // Every entry of that uid; returns once no other thread runs it.
    void remove(ouid_t uid);
    // All entries, and uids from 1 again; returns once no other thread runs any of them.
    void clear();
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
    ouid_t nextUid() const;

private:
    typedef observers_t List;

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
    ouid_t m_next_uid = 1;
    std::atomic<const List*> m_current{nullptr};   // null while there is no observer
    std::atomic<int> m_walks{0};                    // signal calls in progress, on any thread
    std::vector<std::unique_ptr<const List>> m_retired;
    std::atomic<bool> m_has_retired{false};
};

} // namespace KRV

#pragma GCC visibility pop

#endif
