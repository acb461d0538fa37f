// Removals racing walks of the same list: a removal returns only once no other thread runs the removed
// observer, also when the walk reads entries replaced since; a walk reads nothing of entries it has not named
// (shown under AddressSanitizer); an entry removed by a clear is not called by a uid the clear gave out again;
// a walker whose record of deeper slots cannot be made keeps its depth.

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine.h"
#include "observer_walker_private.h"
#include "wait_until.h"

using namespace KRV;
using namespace std::chrono;

namespace {

const milliseconds BOUND(5000);

// Set on a thread: its next allocation fails.
thread_local bool t_fail_next_allocation = false;

} // namespace

void* operator new(std::size_t size)
{
    if (t_fail_next_allocation) {
        t_fail_next_allocation = false;
        throw std::bad_alloc();
    }
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

// The replacement pair allocates with malloc: GCC takes free here for the mismatch it would be elsewhere.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept
{
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
#pragma GCC diagnostic pop

// An observer adds one to its own variable (on the walking thread): the walk goes on over the retired
// entries. Meanwhile another thread removes the second observer, which is running: the removal must wait.
TEST(ObserverRemovalRaces, RemovalWaitsForWalkOfRetiredEntries)
{
    DataStore ds;
    VariableDescr vd(PLC_I32);
    std::atomic<bool> started{false}, done{false};
    vd.addObserver([&](DataStore&, VariableDescr& d, VariableValue&, VariableValue&) {
        d.addObserver([](DataStore&, VariableDescr&, VariableValue&, VariableValue&) { return true; });
        return true;
    });
    const ouid_t second = vd.addObserver([&](DataStore&, VariableDescr&, VariableValue&, VariableValue&) {
        started = true;
        std::this_thread::sleep_for(milliseconds(300));
        done = true;
        return true;
    });
    std::thread walker([&] {
        VariableValue old(PLC_I32), cur(PLC_I32);
        vd.signalObservers(ds, old, cur);
    });
    ASSERT_TRUE(krvtest::wait_until([&] { return started.load(); }, BOUND));
    vd.removeObserver(second);
    const bool wasDone = done.load();
    walker.join();
    EXPECT_TRUE(wasDone) << "removeObserver returned while the removed observer was still running";
}

// Same with the observer removing a third (instead of adding).
TEST(ObserverRemovalRaces, RemovalWaitsAfterOwnRemoval)
{
    DataStore ds;
    VariableDescr vd(PLC_I32);
    std::atomic<bool> started{false}, done{false};
    ouid_t third = 0;
    vd.addObserver([&](DataStore&, VariableDescr& d, VariableValue&, VariableValue&) {
        d.removeObserver(third);
        return true;
    });
    const ouid_t second = vd.addObserver([&](DataStore&, VariableDescr&, VariableValue&, VariableValue&) {
        started = true;
        std::this_thread::sleep_for(milliseconds(300));
        done = true;
        return true;
    });
    third = vd.addObserver([](DataStore&, VariableDescr&, VariableValue&, VariableValue&) { return true; });
    std::thread walker([&] {
        VariableValue old(PLC_I32), cur(PLC_I32);
        vd.signalObservers(ds, old, cur);
    });
    ASSERT_TRUE(krvtest::wait_until([&] { return started.load(); }, BOUND));
    vd.removeObserver(second);
    const bool wasDone = done.load();
    walker.join();
    EXPECT_TRUE(wasDone) << "removeObserver returned while the removed observer was still running";
}

// walk() reads the size of entries it has not named yet: a removal on another thread may have freed them.
TEST(ObserverRemovalRaces, WalkReadsSizeBeforeNaming)
{
    DataStore ds;
    VariableDescr vd(PLC_I32);
    vd.addObserver([](DataStore&, VariableDescr&, VariableValue&, VariableValue&) { return true; });
    ObserverList* list = vd.observers.list();
    std::atomic<bool> stop{false};
    std::atomic<long> walks{0};
    std::thread walker([&] {
        ObserverWalker& w = ObserverWalker::mine();
        w.refreshMode();
        VariableValue old(PLC_I32), cur(PLC_I32);
        while (!stop.load(std::memory_order_relaxed)) {
            list->walk(ds, vd, old, cur, w);
            ++walks;
        }
    });
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(4);
    long rounds = 0;
    while (std::chrono::steady_clock::now() < until) {
        // one heap block of two entries, freed again: the inline entry stays
        ouid_t a = vd.addObserver([](DataStore&, VariableDescr&, VariableValue&, VariableValue&) { return true; });
        vd.removeObserver(a);
        ++rounds;
    }
    stop = true;
    walker.join();
    EXPECT_GT(rounds, 0);
    EXPECT_GT(walks.load(), 0);
}

// No observer touches the list: while the observers thread runs a slow observer, the GUI thread adds
// observers (several additions retire a chain of sets), then removes the one that runs; the removal waits.
class RemovalAfterAdditionsWhileWalking : public ::testing::TestWithParam<int> {};

TEST_P(RemovalAfterAdditionsWhileWalking, WaitsForTheWalk)
{
    const int additions = GetParam();
    DataStore ds;
    VariableDescr vd(PLC_I32);
    std::atomic<bool> started{false}, done{false};
    const ouid_t slow = vd.addObserver([&](DataStore&, VariableDescr&, VariableValue&, VariableValue&) {
        started = true;
        std::this_thread::sleep_for(milliseconds(300));
        done = true;
        return true;
    });
    vd.addObserver([](DataStore&, VariableDescr&, VariableValue&, VariableValue&) { return true; });
    std::thread walker([&] {
        VariableValue old(PLC_I32), cur(PLC_I32);
        vd.signalObservers(ds, old, cur);
    });
    ASSERT_TRUE(krvtest::wait_until([&] { return started.load(); }, BOUND));
    for (int k = 0; k < additions; ++k)
        vd.addObserver([](DataStore&, VariableDescr&, VariableValue&, VariableValue&) { return true; });
    vd.removeObserver(slow);
    const bool wasDone = done.load();
    walker.join();
    EXPECT_TRUE(wasDone) << "removeObserver returned while the removed observer was still running";
    EXPECT_EQ(vd.nObservers(), static_cast<size_t>(additions + 1));
}

INSTANTIATE_TEST_SUITE_P(ObserverRemovalRaces, RemovalAfterAdditionsWhileWalking, ::testing::Values(1, 4));

// signal() checks each entry against the current entries (holds(now, ...)) without naming them: once the
// walk's own entries were replaced on its thread, another thread may free the current ones under it.
TEST(ObserverRemovalRaces, HoldsReadsUnnamedCurrentEntries)
{
    DataStore ds;
    VariableDescr vd(PLC_I32);
    ouid_t dummy = 0;
    vd.addObserver([&](DataStore&, VariableDescr& d, VariableValue&, VariableValue&) {
        if (dummy == 0)
            dummy = d.addObserver([](DataStore&, VariableDescr&, VariableValue&, VariableValue&) { return true; });
        else {
            d.removeObserver(dummy);
            dummy = 0;
        }
        return true;
    });
    for (int k = 0; k < 200; ++k)
        vd.addObserver([](DataStore&, VariableDescr&, VariableValue&, VariableValue&) { return true; });
    std::atomic<bool> stop{false};
    std::thread walker([&] {
        VariableValue old(PLC_I32), cur(PLC_I32);
        while (!stop.load())
            vd.signalObservers(ds, old, cur);
    });
    auto until = steady_clock::now() + seconds(4);
    while (steady_clock::now() < until) {
        ouid_t z = vd.addObserver([](DataStore&, VariableDescr&, VariableValue&, VariableValue&) { return true; });
        vd.removeObserver(z);
    }
    stop = true;
    walker.join();
}

// An observer clears its own variable and registers two others, which get the uids 1 and 2 again: the second
// observer of the walk was cleared and is not called, nor are the new ones before the next change.
TEST(ObserverRemovalRaces, ClearedObserverIsNotCalledUnderAUidGivenOutAgain)
{
    DataStore ds;
    VariableDescr vd(PLC_I32);
    int cleared = 0, added = 0;
    const ouid_t first = vd.addObserver([&](DataStore&, VariableDescr& d, VariableValue&, VariableValue&) {
        d.clearObservers();
        for (int k = 0; k < 2; ++k)
            d.addObserver([&](DataStore&, VariableDescr&, VariableValue&, VariableValue&) {
                ++added;
                return true;
            });
        return true;
    });
    const ouid_t second = vd.addObserver([&](DataStore&, VariableDescr&, VariableValue&, VariableValue&) {
        ++cleared;
        return true;
    });
    ASSERT_EQ(first, 1);
    ASSERT_EQ(second, 2);
    VariableValue old(PLC_I32), cur(PLC_I32);
    vd.signalObservers(ds, old, cur);
    EXPECT_EQ(cleared, 0);
    EXPECT_EQ(added, 0);
    vd.signalObservers(ds, old, cur);
    EXPECT_EQ(cleared, 0);
    EXPECT_EQ(added, 2);
}

// Walks nested one deeper than a record holds need a record of more slots; when it cannot be made, the walk
// fails with bad_alloc and the thread's depth is what it was.
TEST(ObserverRemovalRaces, WalkerDepthKeptWhenMoreSlotsCannotBeMade)
{
    const int kDepth = ObserverWalker::SLOTS + 1;
    DataStore ds;
    std::vector<std::unique_ptr<VariableDescr>> chain;
    for (int k = 0; k < kDepth; ++k)
        chain.emplace_back(new VariableDescr(PLC_I32));
    bool refused = false;
    for (int k = 0; k + 1 < kDepth; ++k) {
        VariableDescr& next = *chain[k + 1];
        const bool last = k + 2 == kDepth;
        chain[k]->addObserver([&next, last, &refused](DataStore& store, VariableDescr&, VariableValue& old,
                                                      VariableValue& current) {
            if (!last) {
                next.signalObservers(store, old, current);
                return true;
            }
            const int before = ObserverWalker::mine().depth();
            t_fail_next_allocation = !refused;
            try {
                next.signalObservers(store, old, current);
            } catch (const std::bad_alloc&) {
                refused = true;
            }
            t_fail_next_allocation = false;
            EXPECT_EQ(ObserverWalker::mine().depth(), before);
            return true;
        });
    }
    int reached = 0;
    chain.back()->addObserver([&reached](DataStore&, VariableDescr&, VariableValue&, VariableValue&) {
        ++reached;
        return true;
    });
    // A thread of its own: a fresh record, without deeper slots made by an earlier walk.
    std::thread walker([&] {
        VariableValue old(PLC_I32), cur(PLC_I32);
        chain.front()->signalObservers(ds, old, cur);
        EXPECT_EQ(ObserverWalker::mine().depth(), 0);
        // The record of deeper slots is made this time, and the deepest observer is reached.
        chain.front()->signalObservers(ds, old, cur);
        EXPECT_EQ(ObserverWalker::mine().depth(), 0);
    });
    walker.join();
    EXPECT_TRUE(refused);
    EXPECT_EQ(reached, 1);
}
