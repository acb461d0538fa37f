#include "observer_list.h"

#include <algorithm>
#include <thread>

namespace KRV {

namespace {

// The walks in progress on this thread, innermost first: an observer may signal other variables,
// and a registration from inside a walk must neither wait for that walk nor free what it reads.
struct Walk {
    const ObserverList* list;
    const Walk* outer;
};

thread_local const Walk* t_walks = nullptr;

bool holds(const observers_t* list, ouid_t uid)
{
    return list != nullptr &&
           std::any_of(list->begin(), list->end(), [uid](const observer_pair& e) { return e.first == uid; });
}

} // namespace

ObserverList::ObserverList(const observers_t& entries)
{
    if (!entries.empty())
        m_current.store(new List(entries), std::memory_order_relaxed);
}

ObserverList::~ObserverList()
{
    delete m_current.load(std::memory_order_relaxed);
}

int ObserverList::walksOfThisThread() const
{
    int n = 0;
    for (const Walk* w = t_walks; w != nullptr; w = w->outer)
        n += w->list == this ? 1 : 0;
    return n;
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
    std::unique_ptr<const List> old;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const List* current = m_current.load(std::memory_order_relaxed);
        std::unique_ptr<List> next(current != nullptr ? new List(*current) : new List());
        next->push_back(makeEntry());
        old = swapIn(std::move(next));
        // Nothing waits for an addition; a walk that may still read the old list keeps it alive.
        if (walksOfThisThread() > 0 || m_walks.load(std::memory_order_seq_cst) != 0)
            retire(std::move(old));
    }
    old.reset();
    freeRetiredIfIdle();
}

void ObserverList::remove(ouid_t uid)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    const List* current = m_current.load(std::memory_order_relaxed);
    if (!holds(current, uid))
        return;
    std::unique_ptr<List> next(new List());
    for (const observer_pair& e : *current)
        if (e.first != uid)
            next->push_back(e);
    replaceAndWait(next->empty() ? nullptr : std::move(next), lock);
}

void ObserverList::clear(ouid_t* restartUids)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (restartUids != nullptr)
        *restartUids = 1;
    if (m_current.load(std::memory_order_relaxed) != nullptr)
        replaceAndWait(nullptr, lock);
}

void ObserverList::assign(const observers_t& entries)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    replaceAndWait(entries.empty() ? nullptr : std::unique_ptr<const List>(new List(entries)), lock);
}

std::unique_ptr<const ObserverList::List> ObserverList::swapIn(std::unique_ptr<const List> next)
{
    return std::unique_ptr<const List>(m_current.exchange(next.release(), std::memory_order_seq_cst));
}

void ObserverList::retire(std::unique_ptr<const List> old)
{
    m_retired.push_back(std::move(old));
    m_has_retired.store(true, std::memory_order_relaxed);
}

void ObserverList::replaceAndWait(std::unique_ptr<const List> next, std::unique_lock<std::mutex>& lock)
{
    std::unique_ptr<const List> old = swapIn(std::move(next));
    const int own = walksOfThisThread();
    if (own > 0)
        retire(std::move(old));   // an observer removing observers of its own variable: its walk reads it
    // Unlocked while waiting, so that the observers being waited for may register themselves.
    lock.unlock();
    // A walk of another thread that took the old list announced itself before it took it.
    while (m_walks.load(std::memory_order_seq_cst) > own)
        std::this_thread::yield();
    old.reset();
    freeRetiredIfIdle();
}

void ObserverList::freeRetiredIfIdle()
{
    if (!m_has_retired.load(std::memory_order_relaxed))
        return;
    std::vector<std::unique_ptr<const List>> idle;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Every list in m_retired was replaced before it was put there; a walk that read it had
        // announced itself before that, so none is left once no walk is in progress.
        if (m_walks.load(std::memory_order_seq_cst) != 0)
            return;
        idle.swap(m_retired);
        m_has_retired.store(false, std::memory_order_relaxed);
    }
}

void ObserverList::signal(DataStore& ds, VariableDescr& vd, VariableValue& old, VariableValue& current)
{
    struct Announce {
        ObserverList& self;
        Walk walk;
        explicit Announce(ObserverList& s) : self(s), walk{&s, t_walks}
        {
            self.m_walks.fetch_add(1, std::memory_order_seq_cst);
            t_walks = &walk;
        }
        ~Announce()
        {
            t_walks = walk.outer;
            if (self.m_walks.fetch_sub(1, std::memory_order_seq_cst) == 1 &&
                self.m_has_retired.load(std::memory_order_relaxed))
                self.freeRetiredIfIdle();
        }
    } announce(*this);

    const List* list = m_current.load(std::memory_order_seq_cst);
    if (list == nullptr)
        return;
    for (const observer_pair& entry : *list) {
        // Removed by an earlier observer of this change (or another thread): not called.
        const List* now = m_current.load(std::memory_order_acquire);
        if (now != list && !holds(now, entry.first))
            continue;
        if (!entry.second(ds, vd, old, current))
            break;
    }
}

observers_t ObserverList::entries() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const List* current = m_current.load(std::memory_order_relaxed);
    return current != nullptr ? *current : observers_t();
}

size_t ObserverList::size() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const List* current = m_current.load(std::memory_order_relaxed);
    return current != nullptr ? current->size() : 0;
}

ObserverEntries::ObserverEntries(const ObserverEntries& other) : ObserverEntries(static_cast<observers_t>(other)) {}

ObserverEntries::ObserverEntries(ObserverEntries&& other) noexcept : m_list(other.m_list.exchange(nullptr)) {}

ObserverEntries::ObserverEntries(const observers_t& entries)
    : m_list(entries.empty() ? nullptr : new ObserverList(entries))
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
    delete m_list.load(std::memory_order_relaxed);
}

ObserverList& ObserverEntries::made()
{
    ObserverList* l = m_list.load(std::memory_order_acquire);
    if (l != nullptr)
        return *l;
    // Two first registrations at once: one list wins, the other is dropped unused.
    std::unique_ptr<ObserverList> fresh(new ObserverList());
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

} // namespace KRV
