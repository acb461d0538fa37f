#include "observer_list.h"

#include <algorithm>

#include "value.h"

namespace KRV {

namespace {

// Kind and payload of a value: what a call changed, but for a text changed under its id.
uint64_t image(const VariableValue& value)
{
    return static_cast<uint64_t>(value.kind) << 32 | value.v.u32;
}

bool holds(const observers_t* entries, ouid_t uid)
{
    return entries != nullptr &&
           std::any_of(entries->begin(), entries->end(), [uid](const observer_pair& e) { return e.first == uid; });
}

// Walks this thread is inside: a removal made meanwhile comes from inside an observer call (or from the
// destructor of an entry that a walk let go, which counts alike).
thread_local int t_walks = 0;

class WalkDepth {
public:
    WalkDepth() { ++t_walks; }
    ~WalkDepth() { --t_walks; }
    WalkDepth(const WalkDepth&) = delete;
    WalkDepth& operator=(const WalkDepth&) = delete;
};

// Who waits for whom among the removals made from inside observer calls: an edge from a waiting remover to each
// thread that runs calls it waits for, there exactly while that thread runs them. A thread with an edge out of it
// is blocked in its removal, so a path into a remover stays until the remover's call ends. A removal that joins
// leaves out the threads with a path to it, which would close a circle; joins are serialised, so of removals
// that would form a circle the last to come leaves out the thread that closes it. An edge to a thread that
// begins a call closes none: that thread is not waiting. Taken inside a list's lock, never the other way round.
class InCallWaits {
public:
    // self begins to wait for threads: an edge to each that has no path to self; returns those.
    std::vector<std::thread::id> join(std::thread::id self, std::vector<std::thread::id> threads)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_edges.reserve(m_edges.size() + threads.size());   // all edges or none
        threads.erase(std::remove_if(threads.begin(), threads.end(),
                                     [&](std::thread::id t) { return reaches(t, self); }),
                      threads.end());
        for (std::thread::id t : threads)
            m_edges.emplace_back(self, t);
        return threads;
    }
    void add(std::thread::id from, std::thread::id to)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_edges.emplace_back(from, to);
    }
    void drop(std::thread::id from, std::thread::id to)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto e = std::find(m_edges.begin(), m_edges.end(), Edge(from, to));
        if (e != m_edges.end())
            m_edges.erase(e);
    }

private:
    typedef std::pair<std::thread::id, std::thread::id> Edge;   // waiter, thread waited for

    bool reaches(std::thread::id from, std::thread::id to) const
    {
        std::vector<std::thread::id> seen;
        std::vector<std::thread::id> next{from};
        while (!next.empty()) {
            const std::thread::id t = next.back();
            next.pop_back();
            if (t == to)
                return true;
            if (std::find(seen.begin(), seen.end(), t) != seen.end())
                continue;
            seen.push_back(t);
            for (const Edge& e : m_edges)
                if (e.first == t)
                    next.push_back(e.second);
        }
        return false;
    }

    std::mutex m_mutex;
    std::vector<Edge> m_edges;   // one per waiter and thread waited for
};

InCallWaits& in_call_waits()
{
    // Never destroyed: a detached thread may still wait while the process exits.
    static InCallWaits* const waits = new InCallWaits;
    return *waits;
}

template <typename T> bool contains(const std::vector<T>& v, const T& x)
{
    return std::find(v.begin(), v.end(), x) != v.end();
}

} // namespace

// The calls that a removal from inside a call waits for, counted by thread as they begin and end on its list
// (under the list's lock); each thread with a count is an edge of the graph. The threads left out as it joined
// stay left out: they are blocked until this thread's call ends.
class ObserverList::InCallWaiter {
public:
    InCallWaiter(ObserverList& list, std::thread::id self, const Removal& removal)
        : m_list(list), m_self(self), m_removal(removal)
    {
        for (const Call& c : list.m_calls)
            if (waitsFor(c)) {
                auto n = find(c.thread);
                if (n == m_counts.end())
                    m_counts.emplace_back(c.thread, 1);
                else
                    ++n->second;
            }
        std::vector<std::thread::id> threads;
        for (const auto& n : m_counts)
            threads.push_back(n.first);
        // Nothing below fails once the graph has the edges.
        m_skipped.reserve(threads.size());
        list.m_in_call_waiters.reserve(list.m_in_call_waiters.size() + 1);
        const std::vector<std::thread::id> joined = in_call_waits().join(self, std::move(threads));
        for (auto n = m_counts.begin(); n != m_counts.end();)
            if (contains(joined, n->first)) {
                ++n;
            } else {
                m_skipped.push_back(n->first);
                n = m_counts.erase(n);
            }
        list.m_in_call_waiters.push_back(this);
    }
    ~InCallWaiter()
    {
        std::vector<InCallWaiter*>& waiters = m_list.m_in_call_waiters;
        waiters.erase(std::find(waiters.begin(), waiters.end(), this));
        for (const auto& n : m_counts)
            in_call_waits().drop(m_self, n.first);
    }
    InCallWaiter(const InCallWaiter&) = delete;
    InCallWaiter& operator=(const InCallWaiter&) = delete;

    // A call of the list begins (step 1) or ends (step -1).
    void counted(const Call& call, int step)
    {
        if (!waitsFor(call) || contains(m_skipped, call.thread))
            return;
        auto n = find(call.thread);
        if (n == m_counts.end()) {
            if (step > 0) {
                m_counts.emplace_back(call.thread, step);
                in_call_waits().add(m_self, call.thread);
            }
        } else if ((n->second += step) == 0) {
            m_counts.erase(n);
            in_call_waits().drop(m_self, call.thread);
        }
    }
    bool done() const { return m_counts.empty(); }

private:
    typedef std::vector<std::pair<std::thread::id, int>> Counts;

    bool waitsFor(const Call& c) const { return c.thread != m_self && m_removal.covers(c); }
    Counts::iterator find(std::thread::id thread)
    {
        return std::find_if(m_counts.begin(), m_counts.end(),
                            [thread](const Counts::value_type& n) { return n.first == thread; });
    }

    ObserverList& m_list;
    const std::thread::id m_self;
    const Removal m_removal;
    std::vector<std::thread::id> m_skipped;
    Counts m_counts;   // the threads waited for, each with its calls in progress (never 0)
};

ObserverList::ObserverList(const observers_t& entries, const ObserverEntries* owner)
    : m_current(entries.empty() ? nullptr : std::make_shared<const observers_t>(entries)), m_owner(owner)
{
}

void ObserverList::release(ObserverList* list)
{
    if (list->m_refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete list;
}

void ObserverList::disown(ObserverList* list)
{
    list->setOwner(nullptr);
    // The observers end with their descriptor, as they always did; a holder finds the list empty and not owned.
    Entries gone;
    {
        Lock lock(list->m_mutex);
        ++list->m_generation;
        gone = list->swapIn(nullptr);
    }
    gone.reset();
    release(list);
}

ObserverList::Entries ObserverList::swapIn(Entries next)
{
    if (next != nullptr && next->empty())
        next.reset();
    std::swap(m_current, next);
    return next;
}

ouid_t ObserverList::add(VariableObserver observer, ouid_t& nextUid)
{
    ouid_t uid = 0;
    appendUnderLock([&]() {
        uid = nextUid++;
        return observer_pair(uid, std::move(observer));
    });
    return uid;
}

void ObserverList::append(observer_pair entry)
{
    appendUnderLock([&]() { return std::move(entry); });
}

template <typename MakeEntry> void ObserverList::appendUnderLock(MakeEntry makeEntry)
{
    Entries replaced;   // declared ahead of the lock: destroyed once it is released
    Lock lock(m_mutex);
    auto next = m_current != nullptr ? std::make_shared<observers_t>(*m_current) : std::make_shared<observers_t>();
    next->push_back(makeEntry());
    replaced = swapIn(std::move(next));
}

void ObserverList::waitForCalls(Lock& lock, const Removal& removal)
{
    const std::thread::id self = std::this_thread::get_id();
    // A call on this thread is the caller's own (an observer removing itself, or one whose call led here
    // through further walks): waiting for it would never end, it runs on when this returns.
    auto elsewhere = [&](const Call& c) { return c.thread != self && removal.covers(c); };
    if (std::none_of(m_calls.begin(), m_calls.end(), elsewhere))
        return;
    // No new call of what is removed starts now, but under a uid registered again: the entries are gone, or
    // of an earlier generation.
    ++m_waiting;
    if (t_walks == 0) {
        m_call_ended.wait(lock, [&]() { return std::none_of(m_calls.begin(), m_calls.end(), elsewhere); });
    } else {
        const InCallWaiter waiter(*this, self, removal);
        m_call_ended.wait(lock, [&]() { return waiter.done(); });
    }
    --m_waiting;
}

void ObserverList::remove(ouid_t uid)
{
    // Held while the removal waits: the owner may go meanwhile, and the last walk with it.
    const Held held(*this);
    Entries replaced;   // declared ahead of the lock: destroyed once it is released
    Lock lock(m_mutex);
    if (holds(m_current.get(), uid)) {
        auto next = std::make_shared<observers_t>();
        std::copy_if(m_current->begin(), m_current->end(), std::back_inserter(*next),
                     [uid](const observer_pair& e) { return e.first != uid; });
        replaced = swapIn(std::move(next));
    }
    // Also when the uid is not registered any more: the observer may have removed itself and still be running.
    // Calls of an earlier generation are of other observers that had the uid.
    waitForCalls(lock, Removal{uid, m_generation, false});
}

void ObserverList::clear(ouid_t* restartUids)
{
    replaceAll(nullptr, restartUids);
}

void ObserverList::assign(const observers_t& entries)
{
    replaceAll(std::make_shared<const observers_t>(entries), nullptr);
}

void ObserverList::replaceAll(Entries next, ouid_t* restartUids)
{
    const Held held(*this);   // as in remove
    Entries replaced;   // declared ahead of the lock: destroyed once it is released
    Lock lock(m_mutex);
    if (restartUids != nullptr)
        *restartUids = 1;
    const uint64_t replacedGeneration = m_generation++;
    replaced = swapIn(std::move(next));
    waitForCalls(lock, Removal{0, replacedGeneration, true});
}

bool ObserverList::registered(const Entries& walked, uint64_t generation, ouid_t uid) const
{
    return generation == m_generation && (m_current == walked || holds(m_current.get(), uid));
}

void ObserverList::beginCall(const Call& call)
{
    m_calls.push_back(call);
    if (m_in_call_waiters.empty())
        return;
    try {
        for (InCallWaiter* w : m_in_call_waiters)
            w->counted(call, 1);
    } catch (...) {
        // Not made: a call left recorded would keep its removals waiting.
        endCall(call.uid, call.thread);
        throw;
    }
}

void ObserverList::endCall(ouid_t uid, std::thread::id self)
{
    // The innermost call of this thread is the last one recorded for it.
    for (auto c = m_calls.rbegin(); c != m_calls.rend(); ++c)
        if (c->uid == uid && c->thread == self) {
            // Told before this thread goes on: the waits for it that end now are gone before it removes anything.
            for (InCallWaiter* w : m_in_call_waiters)
                w->counted(*c, -1);
            m_calls.erase(std::next(c).base());
            break;
        }
    if (m_waiting > 0)
        m_call_ended.notify_all();
}

size_t ObserverList::signal(DataStore& ds, VariableDescr& vd, VariableValue& old, VariableValue& current,
                            ObserverCallEnd* callEnd)
{
    // Held to the end of the walk: the owner may go while an observer runs.
    const Held held(*this);
    return signalHeld(ds, vd, old, current, callEnd);
}

size_t ObserverList::signalHeld(DataStore& ds, VariableDescr& vd, VariableValue& old, VariableValue& current,
                                ObserverCallEnd* callEnd)
{
    const WalkDepth depth;
    const std::thread::id self = std::this_thread::get_id();
    Entries walked;   // destroyed after the lock is released: it may hold the last copy of removed observers
    Lock lock(m_mutex);
    walked = m_current;
    const uint64_t generation = m_generation;
    size_t calls = 0;
    if (walked == nullptr)
        return calls;
    for (const observer_pair& entry : *walked) {
        if (!registered(walked, generation, entry.first))
            continue;
        beginCall(Call{entry.first, generation, self});
        lock.unlock();
        ++calls;
        bool goOn;
        try {
            const uint64_t before = image(current);
            goOn = entry.second(ds, vd, old, current);
            if (callEnd != nullptr && (callEnd->m_every_call || image(current) != before))
                callEnd->changed(current, calls);
        } catch (...) {
            lock.lock();
            endCall(entry.first, self);
            throw;
        }
        lock.lock();
        endCall(entry.first, self);
        if (!goOn)
            break;
    }
    return calls;
}

ouid_t ObserverList::uidUnderLock(const ouid_t& counter) const
{
    Lock lock(m_mutex);
    return counter;
}

observers_t ObserverList::entries() const
{
    Lock lock(m_mutex);
    return m_current != nullptr ? *m_current : observers_t();
}

size_t ObserverList::size() const
{
    Lock lock(m_mutex);
    return m_current != nullptr ? m_current->size() : 0;
}

const observers_t* ObserverList::current() const
{
    Lock lock(m_mutex);
    return m_current.get();
}

// ---- the field of the descriptor ----

ObserverEntries::ObserverEntries(const ObserverEntries& other) : ObserverEntries(static_cast<observers_t>(other)) {}

ObserverEntries::ObserverEntries(ObserverEntries&& other) noexcept : m_list(other.m_list.exchange(nullptr))
{
    if (ObserverList* l = m_list.load(std::memory_order_relaxed))
        l->setOwner(this);
}

ObserverEntries::ObserverEntries(const observers_t& entries)
    : m_list(entries.empty() ? nullptr : new ObserverList(entries, this))
{
}

ObserverEntries& ObserverEntries::operator=(const ObserverEntries& other)
{
    if (this != &other)
        *this = static_cast<observers_t>(other);
    return *this;
}

ObserverEntries& ObserverEntries::operator=(const observers_t& entries)
{
    if (ObserverList* l = list())
        l->assign(entries);
    else if (!entries.empty())
        made().assign(entries);
    return *this;
}

ObserverEntries::~ObserverEntries()
{
    if (ObserverList* l = m_list.load(std::memory_order_relaxed))
        ObserverList::disown(l);
}

ObserverList& ObserverEntries::made() const
{
    ObserverList* l = m_list.load(std::memory_order_acquire);
    if (l != nullptr)
        return *l;
    // Two first registrations at once: one list wins, the other is dropped unused.
    std::unique_ptr<ObserverList> fresh(new ObserverList(observers_t(), this));
    if (m_list.compare_exchange_strong(l, fresh.get(), std::memory_order_acq_rel))
        return *fresh.release();
    return *l;
}

void ObserverEntries::clear()
{
    if (ObserverList* l = list())
        l->clear();
}

ObserverEntries::const_iterator ObserverEntries::at(size_t i) const
{
    const ObserverList* l = list();
    const observers_t* entries = l != nullptr ? l->current() : nullptr;
    return entries != nullptr ? entries->data() + i : nullptr;
}

ObserverEntries::const_iterator ObserverEntries::end() const
{
    const ObserverList* l = list();
    const observers_t* entries = l != nullptr ? l->current() : nullptr;
    return entries != nullptr ? entries->data() + entries->size() : nullptr;
}

// ---- the observers pass's lists by index ----

ObserverListCache::~ObserverListCache()
{
    for (ObserverList* l : m_lists)
        if (l != nullptr)
            ObserverList::release(l);
}

bool ObserverListCache::begin(size_t n)
{
    if (m_busy.exchange(true, std::memory_order_acquire))
        return false;
    try {
        for (size_t i = n; i < m_lists.size(); ++i)
            if (m_lists[i] != nullptr)
                ObserverList::release(m_lists[i]);
        m_lists.resize(n, nullptr);
    } catch (...) {
        end();
        throw;
    }
    return true;
}

ObserverList* ObserverListCache::refresh(size_t i, const ObserverEntries& field)
{
    ObserverList* now = field.list();
    ObserverList*& cached = m_lists[i];
    if (now != cached) {
        if (now != nullptr)
            now->hold();
        if (cached != nullptr)
            ObserverList::release(cached);
        cached = now;
    }
    return now;
}

} // namespace KRV
