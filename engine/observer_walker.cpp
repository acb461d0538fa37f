#include "observer_walker_private.h"

#include <cstdio>
#include <cstdlib>

#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace KRV {

namespace {

// Every record ever made, newest first; records are reused by later threads, never freed.
std::atomic<ObserverWalker*> g_records{nullptr};
std::atomic<bool> g_forced_fences{false};

int membarrier(int cmd)
{
    return static_cast<int>(syscall(__NR_membarrier, cmd, 0, 0));
}

// Registered once: a process that is not registered may not ask for the expedited barrier.
bool barrier_available()
{
    static const bool available = membarrier(MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED) == 0;
    return available;
}

thread_local ObserverWalker* t_record = nullptr;

} // namespace

#if defined(__SANITIZE_THREAD__)
std::atomic<unsigned> ObserverWalker::s_fence_word{0};
#endif

// Gives the thread's record back when the thread ends; its slots are all clear by then.
struct WalkerRelease {
    ~WalkerRelease()
    {
        if (t_record != nullptr)
            t_record->m_in_use.store(false, std::memory_order_release);
        t_record = nullptr;
    }
};

ObserverWalker::ObserverWalker()
{
    for (std::atomic<const void*>& slot : m_slots)
        slot.store(nullptr, std::memory_order_relaxed);
}

ObserverWalker& ObserverWalker::mine()
{
    if (t_record == nullptr) {
        static thread_local WalkerRelease release;
        (void)release;
        t_record = claim();
        t_record->refreshMode();
    }
    return *t_record;
}

ObserverWalker* ObserverWalker::claim()
{
    for (ObserverWalker* r = g_records.load(std::memory_order_acquire); r != nullptr; r = r->m_next) {
        bool idle = false;
        if (!r->m_in_use.load(std::memory_order_relaxed) &&
            r->m_in_use.compare_exchange_strong(idle, true, std::memory_order_acquire))
            return r;
    }
    ObserverWalker* r = new ObserverWalker();
    r->m_next = g_records.load(std::memory_order_relaxed);
    while (!g_records.compare_exchange_weak(r->m_next, r, std::memory_order_release, std::memory_order_relaxed)) {
    }
    return r;
}

ObserverWalker* ObserverWalker::more()
{
    ObserverWalker* next = m_more.load(std::memory_order_relaxed);
    if (next == nullptr) {
        next = new ObserverWalker();
        next->m_in_use.store(false, std::memory_order_relaxed);   // a chained record is never claimed: not listed
        m_more.store(next, std::memory_order_release);
    }
    return next;
}

void ObserverWalker::refreshMode()
{
    m_fenced = fencedWalks();
}

bool ObserverWalker::fencedWalks()
{
    return !barrier_available() || g_forced_fences.load(std::memory_order_relaxed);
}

void ObserverWalker::forceFencedWalks(bool on)
{
    g_forced_fences.store(on, std::memory_order_relaxed);
    if (t_record != nullptr)
        t_record->refreshMode();
}

void ObserverWalker::synchronize()
{
    // The swap before this is sequentially consistent; the fence pairs it with the fence of a fenced walk.
    fullFence();
    // Whether or not the walks fence: a walk that began before a forced mode changed may not have.
    if (barrier_available() && membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED) != 0) {
        // Registered, so the kernel cannot refuse: walks that did not fence could still be reading.
        std::fputs("ObserverWalker: the process-wide memory barrier failed\n", stderr);
        std::abort();
    }
}

bool ObserverWalker::recordNames(const void* p) const
{
    for (const ObserverWalker* r = this; r != nullptr; r = r->m_more.load(std::memory_order_acquire))
        for (const std::atomic<const void*>& slot : r->m_slots)
            if (slot.load(std::memory_order_acquire) == p)
                return true;
    return false;
}

bool ObserverWalker::names(const void* p) const
{
    return recordNames(p);
}

bool ObserverWalker::namedByOthers(const void* p)
{
    const ObserverWalker* own = t_record;
    for (const ObserverWalker* r = g_records.load(std::memory_order_acquire); r != nullptr; r = r->m_next)
        if (r != own && r->recordNames(p))
            return true;
    return false;
}

bool ObserverWalker::namedByAny(const void* p)
{
    for (const ObserverWalker* r = g_records.load(std::memory_order_acquire); r != nullptr; r = r->m_next)
        if (r->recordNames(p))
            return true;
    return false;
}

} // namespace KRV
