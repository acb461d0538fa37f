#include "observer_list.h"

#include <algorithm>
#include <cstddef>
#include <new>
#include <thread>

#include "observer_walker_private.h"

namespace KRV {

// Fills a snapshot while nobody else can see it.
struct SnapshotBuilder {
    template <typename Entry> static void push(ObserverSnapshot& s, Entry&& entry)
    {
        new (const_cast<observer_pair*>(s.end())) observer_pair(std::forward<Entry>(entry));
        ++s.m_count;
    }
};

namespace {

bool holds(const ObserverSnapshot* list, ouid_t uid)
{
    return list != nullptr &&
           std::any_of(list->begin(), list->end(), [uid](const observer_pair& e) { return e.first == uid; });
}

} // namespace

void ObserverList::RegistrationLock::lock()
{
    while (m_held.exchange(true, std::memory_order_acquire))
        while (m_held.load(std::memory_order_relaxed))
            std::this_thread::yield();
}

ObserverList::List* ObserverList::allocate(size_t capacity)
{
    if (capacity == 1 && m_inline_free.load(std::memory_order_acquire)) {
        m_inline_free.store(false, std::memory_order_relaxed);
        m_inline.head.m_generation = m_generation;
        return &m_inline.head;
    }
    void* block = ::operator new(sizeof(List) + capacity * sizeof(observer_pair));
    List* s = new (block) List();
    s->m_generation = m_generation;
    return s;
}

ObserverList::List* ObserverList::copyOf(const observers_t& entries)
{
    if (entries.empty())
        return nullptr;
    SnapshotPtr s(allocate(entries.size()), SnapshotFree{this});
    for (const observer_pair& e : entries)
        SnapshotBuilder::push(*s, e);
    return s.release();
}

void ObserverList::freeSnapshot(const List* s)
{
    if (s == nullptr)
        return;
    for (const observer_pair* e = s->begin(); e != s->end(); ++e)
        e->~observer_pair();
    if (s == &m_inline.head) {
        m_inline.head.m_count = 0;
        m_inline_free.store(true, std::memory_order_release);
        return;
    }
    s->~List();
    ::operator delete(const_cast<List*>(s));
}

ObserverList::ObserverList(const observers_t& entries, const ObserverEntries* owner) : m_owner(owner)
{
    static_assert(offsetof(InlineSnapshot, entry) == sizeof(ObserverSnapshot), "the entry follows its header");
    m_current.store(copyOf(entries), std::memory_order_relaxed);
}

ObserverList::~ObserverList()
{
    freeAll();
}

void ObserverList::freeAll()
{
    freeSnapshot(m_current.exchange(nullptr, std::memory_order_acq_rel));
    const List* r = m_retired.exchange(nullptr, std::memory_order_acq_rel);
    while (r != nullptr) {
        const List* next = r->m_retired_next;
        freeSnapshot(r);
        r = next;
    }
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
    list->freeAll();
    release(list);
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
    const List* old = nullptr;
    {
        std::lock_guard<RegistrationLock> lock(m_lock);
        const List* current = m_current.load(std::memory_order_relaxed);
        SnapshotPtr next(allocate((current != nullptr ? current->size() : 0) + 1), SnapshotFree{this});
        if (current != nullptr)
            for (const observer_pair& e : *current)
                SnapshotBuilder::push(*next, e);
        SnapshotBuilder::push(*next, makeEntry());
        old = swapIn(next.release());
    }
    // Nothing waits for an addition; a walk that may still read the old entries keeps them alive.
    if (old != nullptr)
        freeOrRetire(old, false);
    freeRetiredIfIdle();
}

void ObserverList::remove(ouid_t uid)
{
    Registration lock(m_lock);
    const List* current = m_current.load(std::memory_order_relaxed);
    if (!holds(current, uid))
        return;
    const size_t kept = static_cast<size_t>(
        std::count_if(current->begin(), current->end(), [uid](const observer_pair& e) { return e.first != uid; }));
    SnapshotPtr next(nullptr, SnapshotFree{this});
    if (kept > 0) {
        next.reset(allocate(kept));
        for (const observer_pair& e : *current)
            if (e.first != uid)
                SnapshotBuilder::push(*next, e);
    }
    replaceAndWait(next.release(), lock);
}

void ObserverList::clear(ouid_t* restartUids)
{
    Registration lock(m_lock);
    if (restartUids != nullptr)
        *restartUids = 1;
    ++m_generation;
    if (m_current.load(std::memory_order_relaxed) != nullptr)
        replaceAndWait(nullptr, lock);
}

void ObserverList::assign(const observers_t& entries)
{
    Registration lock(m_lock);
    ++m_generation;
    replaceAndWait(copyOf(entries), lock);
}

const ObserverList::List* ObserverList::swapIn(const List* next)
{
    return m_current.exchange(next, std::memory_order_seq_cst);
}

void ObserverList::freeOrRetire(const List* old, bool synchronized)
{
    // A walk that had not named the old entries before this cannot take them any more: they are not current.
    // One barrier after the swap is enough for any number of looks at the slots.
    if (!synchronized)
        ObserverWalker::synchronize();
    if (!ObserverWalker::namedByAny(old)) {
        freeSnapshot(old);
        return;
    }
    std::lock_guard<RegistrationLock> lock(m_lock);
    const_cast<List*>(old)->m_retired_next = m_retired.load(std::memory_order_relaxed);
    m_retired.store(old, std::memory_order_release);
}

void ObserverList::replaceAndWait(const List* next, Registration& lock)
{
    const List* old = swapIn(next);
    // Unlocked while waiting, so that the observers being waited for may register themselves.
    lock.unlock();
    if (old != nullptr) {
        ObserverWalker::synchronize();
        // The removed entries may also be in earlier sets that walks still read (kept when an addition
        // replaced them): those walks are waited for too.
        while (namedByOtherWalks(old))
            std::this_thread::yield();
        // What still names them now is a walk of this thread: an observer removing observers of its own
        // variable, whose walk goes on reading them.
        freeOrRetire(old, true);
    }
    freeRetiredIfIdle();
}

bool ObserverList::namedByOtherWalks(const List* old) const
{
    if (ObserverWalker::namedByOthers(old))
        return true;
    std::lock_guard<RegistrationLock> lock(m_lock);
    for (const List* r = m_retired.load(std::memory_order_relaxed); r != nullptr; r = r->m_retired_next)
        if (ObserverWalker::namedByOthers(r))
            return true;
    return false;
}

void ObserverList::freeRetiredIfIdle()
{
    if (m_retired.load(std::memory_order_relaxed) == nullptr)
        return;
    ObserverWalker::synchronize();
    const List* idle = nullptr;
    {
        std::lock_guard<RegistrationLock> lock(m_lock);
        const List* kept = nullptr;
        const List* r = m_retired.load(std::memory_order_relaxed);
        while (r != nullptr) {
            List* each = const_cast<List*>(r);
            r = r->m_retired_next;
            // Every retired set was replaced before it was put there: no walk takes it any more.
            const List*& chain = ObserverWalker::namedByAny(each) ? kept : idle;
            each->m_retired_next = chain;
            chain = each;
        }
        m_retired.store(kept, std::memory_order_release);
    }
    while (idle != nullptr) {
        const List* next = idle->m_retired_next;
        freeSnapshot(idle);
        idle = next;
    }
}

void ObserverList::signal(DataStore& ds, VariableDescr& vd, VariableValue& old, VariableValue& current)
{
    ObserverWalker& walker = ObserverWalker::mine();
    walker.refreshMode();
    signal(ds, vd, old, current, walker);
}

void ObserverList::signal(DataStore& ds, VariableDescr& vd, VariableValue& old, VariableValue& current,
                          ObserverWalker& walker)
{
    const List* list = m_current.load(std::memory_order_acquire);
    if (list == nullptr)
        return;
    struct Walk {
        ObserverList& self;
        ObserverWalker& walker;
        std::atomic<const void*>& slot;
        Walk(ObserverList& s, ObserverWalker& w) : self(s), walker(w), slot(w.enter()) {}
        ~Walk()
        {
            walker.leave(slot);
            if (self.m_retired.load(std::memory_order_relaxed) != nullptr)
                self.freeRetiredIfIdle();
        }
    } walk(*this, walker);

    // Named before they are read, and read only while still current once named: a removal that swapped
    // them out either is seen here or sees the slot.
    for (;;) {
        walk.slot.store(list, std::memory_order_relaxed);
        walker.publish();
        const List* now = m_current.load(std::memory_order_acquire);
        if (now == list)
            break;
        if (now == nullptr)
            return;
        list = now;
    }
    // Once the walk's entries are replaced, each entry is looked for in the entries now current, which are
    // named in a second slot first: a removal on another thread waits for walks of the current entries only.
    struct Check {
        ObserverWalker& walker;
        std::atomic<const void*>* slot;
        ~Check()
        {
            if (slot != nullptr)
                walker.leave(*slot);
        }
    } check{walker, nullptr};
    const List* named = list;
    for (const observer_pair& entry : *list) {
        const List* now = m_current.load(std::memory_order_acquire);
        if (now != list) {
            if (now != named) {
                if (check.slot == nullptr)
                    check.slot = &walker.enter();
                for (;;) {
                    // A release store: it ends the naming of the entries looked into before.
                    check.slot->store(now, std::memory_order_release);
                    walker.publish();
                    const List* again = m_current.load(std::memory_order_acquire);
                    if (again == now)
                        break;
                    now = again;
                }
                named = now;
            }
            // Removed by an earlier observer of this change (or another thread): not called. Past a clear or
            // an assignment a uid names another observer, if any: none of the walk's entries is left.
            if (now == nullptr || now->m_generation != list->m_generation || !holds(now, entry.first))
                continue;
        }
        if (!entry.second(ds, vd, old, current))
            break;
    }
}

observers_t ObserverList::entries() const
{
    std::lock_guard<RegistrationLock> lock(m_lock);
    const List* current = m_current.load(std::memory_order_relaxed);
    return current != nullptr ? observers_t(current->begin(), current->end()) : observers_t();
}

size_t ObserverList::size() const
{
    std::lock_guard<RegistrationLock> lock(m_lock);
    const List* current = m_current.load(std::memory_order_relaxed);
    return current != nullptr ? current->size() : 0;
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

ObserverList& ObserverEntries::made()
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
    const ObserverSnapshot* entries = l != nullptr ? l->current() : nullptr;
    return entries != nullptr ? entries->begin() + i : nullptr;
}

ObserverEntries::const_iterator ObserverEntries::end() const
{
    const ObserverList* l = list();
    const ObserverSnapshot* entries = l != nullptr ? l->current() : nullptr;
    return entries != nullptr ? entries->end() : nullptr;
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
