#ifndef KRV_OBSERVER_WALKER_PRIVATE_H
#define KRV_OBSERVER_WALKER_PRIVATE_H

// The walks of observer lists in progress on one thread, published for the threads that replace lists.
//
// Each thread that walks owns a record of slots, one per nested walk: before it reads the entries of a list it
// names them in its slot with a plain store and checks that they are still current; it clears the slot with a
// release store when the walk is over. A thread that replaced entries makes every slot store visible with one
// process-wide barrier (membarrier), then waits while a slot of another thread still names the old entries.
// The walker thus pays no locked instruction per walk. Where the kernel offers no such barrier, every walk
// fences after its slot store instead (decided once per process).

#include <atomic>
#include <cstddef>

#include "observer_list.h"

namespace KRV {

class ObserverWalker {
public:
    // Slots of one record; deeper nesting goes on in records chained behind it.
    static const int SLOTS = 6;

    // The calling thread's record, made or reused on its first walk; released when the thread ends.
    static ObserverWalker& mine();

    // The slot of the walk that begins now; leave() ends it.
    std::atomic<const void*>& enter()
    {
        ObserverWalker* r = this;
        int d = m_depth;
        while (d >= SLOTS) {
            r = r->more();   // may throw: the depth is counted only once the slot is there
            d -= SLOTS;
        }
        ++m_depth;
        return r->m_slots[d];
    }
    void leave(std::atomic<const void*>& slot)
    {
        slot.store(nullptr, std::memory_order_release);
        --m_depth;
    }
    // Between the slot store and the check that the entries are still current.
    void publish() const
    {
        if (m_fenced)
            fullFence();
        else
            std::atomic_signal_fence(std::memory_order_seq_cst);
    }
    // A sequentially consistent fence; under ThreadSanitizer, which does not model fences, a sequentially
    // consistent update of one word that every fencing thread updates, which orders them the same way.
    static void fullFence()
    {
#if defined(__SANITIZE_THREAD__)
        s_fence_word.fetch_add(0, std::memory_order_seq_cst);
#else
        std::atomic_thread_fence(std::memory_order_seq_cst);
#endif
    }
    // Takes the process's walking mode again (a test may have forced fences).
    void refreshMode();

    // Whether a slot of this thread's record names p.
    bool names(const void* p) const;
    // Walks of this thread in progress.
    int depth() const { return m_depth; }

    // After entries were swapped out: makes every walker's slot stores visible to this thread.
    static void synchronize();
    // Whether a slot of a thread other than the calling one names p (synchronize first).
    static bool namedByOthers(const void* p);
    // Whether any slot of any thread names p (synchronize first).
    static bool namedByAny(const void* p);

    // Tests: every walk fences, as where the kernel has no process-wide barrier. Off again gives back the
    // process's own mode. Takes effect for the walks that begin afterwards.
    static void forceFencedWalks(bool on);
    static bool fencedWalks();

private:
    ObserverWalker();
    ObserverWalker(const ObserverWalker&) = delete;
    ObserverWalker& operator=(const ObserverWalker&) = delete;

    ObserverWalker* more();
    bool recordNames(const void* p) const;
    static ObserverWalker* claim();
    friend struct WalkerRelease;

#if defined(__SANITIZE_THREAD__)
    static std::atomic<unsigned> s_fence_word;
#endif

    std::atomic<const void*> m_slots[SLOTS];
    std::atomic<ObserverWalker*> m_more{nullptr};   // slots of deeper walks, made by the owner
    ObserverWalker* m_next = nullptr;                // the next record of the process, fixed once published
    std::atomic<bool> m_in_use{true};
    int m_depth = 0;                                 // owner only
    bool m_fenced = true;                            // owner only
};

inline void ObserverList::walk(DataStore& ds, VariableDescr& vd, VariableValue& old, VariableValue& current,
                               ObserverWalker& walker)
{
    const List* list = m_current.load(std::memory_order_acquire);
    if (list == nullptr)
        return;
    // Named and still current before anything of it is read, its size too: a removal may free it otherwise.
    std::atomic<const void*>& slot = walker.enter();
    slot.store(list, std::memory_order_relaxed);
    walker.publish();
    if (m_current.load(std::memory_order_acquire) != list || list->size() != 1) {
        // Replaced meanwhile, or more than one observer: the general walk takes the entries now current.
        walker.leave(slot);
        signal(ds, vd, old, current, walker);
        return;
    }
    // Still current once named: its one observer is called.
    struct Leave {
        ObserverList& self;
        ObserverWalker& walker;
        std::atomic<const void*>& slot;
        ~Leave()
        {
            walker.leave(slot);
            if (self.m_retired.load(std::memory_order_relaxed) != nullptr)
                self.freeRetiredIfIdle();
        }
    } leave{*this, walker, slot};
    list->begin()->second(ds, vd, old, current);
}

} // namespace KRV

#endif
