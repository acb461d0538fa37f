// Removals racing walks of the same list: a removal returns only once no other thread runs the removed
// observer, also when the walk reads entries replaced since; a walk reads nothing of entries freed under it
// (shown under AddressSanitizer); an entry removed by a clear is not called by a uid the clear gave out again.

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine.h"
#include "wait_until.h"

using namespace KRV;
using namespace std::chrono;

namespace {

const milliseconds BOUND(5000);

} // namespace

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

// A walk of one observer while another thread adds and removes a second one, over and over: the walk reads
// nothing of entries the removals freed.
TEST(ObserverRemovalRaces, WalkReadsNothingFreedByRemovals)
{
    DataStore ds;
    VariableDescr vd(PLC_I32);
    vd.addObserver([](DataStore&, VariableDescr&, VariableValue&, VariableValue&) { return true; });
    std::atomic<bool> stop{false};
    std::atomic<long> walks{0};
    std::thread walker([&] {
        VariableValue old(PLC_I32), cur(PLC_I32);
        while (!stop.load(std::memory_order_relaxed)) {
            vd.signalObservers(ds, old, cur);
            ++walks;
        }
    });
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(4);
    long rounds = 0;
    while (std::chrono::steady_clock::now() < until) {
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

// Each call of a walk looks its uid up in the current entries, which the walking thread (an observer adding or
// removing one) and another thread keep replacing: the look reads nothing freed.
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
