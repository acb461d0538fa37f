// Observer walks on several threads against removals from another: however deep they nest, no observer runs
// once its removal has returned; and the observers pass follows a descriptor replaced under its index.

#include <atomic>
#include <chrono>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine.h"
#include "bounded_threads.h"
#include "plc_store.h"
#include "wait_until.h"

using namespace KRV;

namespace {

const std::chrono::milliseconds BOUND(5000);

// Walks nest nine deep: each link's observer signals the next descriptor, and the
// observers added and removed sit on the last one. Three threads walk at once.
TEST(ObserverWalks, NoObserverRunsOnceItsRemovalHasReturned)
{
    const int kDepth = 9;
    const int kWalkers = 3;
    const int kRounds = 200;
    DataStore ds;
    std::vector<std::unique_ptr<VariableDescr>> chain;
    for (int k = 0; k < kDepth; ++k)
        chain.emplace_back(new VariableDescr(PLC_I32));
    for (int k = 0; k + 1 < kDepth; ++k) {
        VariableDescr& next = *chain[k + 1];
        chain[k]->addObserver([&next](DataStore& store, VariableDescr&, VariableValue& old, VariableValue& current) {
            next.signalObservers(store, old, current);
            return true;
        });
    }
    std::atomic<long> deepest{0};
    chain.back()->addObserver([&deepest](DataStore&, VariableDescr&, VariableValue&, VariableValue&) {
        ++deepest;
        return true;
    });

    std::atomic<bool> stop{false};
    std::vector<std::thread> walkers;
    for (int w = 0; w < kWalkers; ++w)
        walkers.emplace_back([&] {
            VariableValue old(PLC_I32), current(PLC_I32);
            while (!stop.load())
                chain.front()->signalObservers(ds, old, current);
        });

    std::atomic<int> lateCalls{0};
    std::atomic<long> calls{0};
    VariableDescr& last = *chain.back();
    for (int round = 0; round < kRounds; ++round) {
        auto removed = std::make_shared<std::atomic<bool>>(false);
        const ouid_t uid =
            last.addObserver([removed, &lateCalls, &calls](DataStore&, VariableDescr&, VariableValue&, VariableValue&) {
                // Widens the window in which a removal could overlap this call.
                std::this_thread::sleep_for(std::chrono::microseconds(100));
                if (removed->load())
                    ++lateCalls;
                ++calls;
                return true;
            });
        const long before = deepest.load();
        krvtest::wait_until([&] { return deepest.load() > before + kWalkers; }, BOUND);
        last.removeObserver(uid);
        removed->store(true);
    }
    stop.store(true);
    for (std::thread& t : walkers)
        t.join();

    EXPECT_EQ(lateCalls.load(), 0);
    EXPECT_GT(calls.load(), 0);
    EXPECT_EQ(last.nObservers(), 1u);
}

// The walking thread that replaces the entries from inside its own walk. Only one does: the others read the
// entries it replaces.
thread_local bool t_replaces_entries = false;

// An observer that removes itself and adds a successor on every call of one thread, while two more threads walk
// the same entries: the entries it replaces while walks read them are kept until no walk names them (the
// sanitizers find any freed early or never).
TEST(ObserverWalks, EntriesReplacedDuringTheirOwnWalkAreFreedOnceNoWalkNamesThem)
{
    DataStore ds;
    VariableDescr vd(PLC_I32);
    std::atomic<long> calls{0};
    std::function<bool(DataStore&, VariableDescr&, VariableValue&, VariableValue&)> hop;
    hop = [&calls, &hop](DataStore&, VariableDescr& self, VariableValue&, VariableValue&) {
        if (!t_replaces_entries)
            return true;
        ++calls;
        self.clearObservers();
        self.addObserver(hop);
        return true;
    };
    vd.addObserver(hop);
    vd.addObserver([](DataStore&, VariableDescr&, VariableValue&, VariableValue&) { return true; });
    std::atomic<bool> stop{false};
    std::vector<std::thread> walkers;
    for (int w = 0; w < 3; ++w)
        walkers.emplace_back([&, w] {
            t_replaces_entries = w == 0;
            VariableValue old(PLC_I32), current(PLC_I32);
            while (!stop.load())
                vd.signalObservers(ds, old, current);
        });
    krvtest::wait_until([&] { return calls.load() > 2000; }, BOUND);
    stop.store(true);
    for (std::thread& t : walkers)
        t.join();
    EXPECT_GT(calls.load(), 0);
    // The last call cleared the entries and added one.
    EXPECT_EQ(vd.nObservers(), 1u);
}

// A walk reading entries that an addition has replaced since (additions do not wait): removing an observer
// found in both waits for that walk too.
TEST(ObserverWalks, RemovalWaitsForAWalkOfEntriesAnAdditionReplaced)
{
    DataStore ds;
    VariableDescr vd(PLC_I32);
    std::atomic<bool> inside{false};
    std::atomic<bool> over{false};
    const ouid_t slow = vd.addObserver([&](DataStore&, VariableDescr&, VariableValue&, VariableValue&) {
        inside = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        over = true;
        return true;
    });
    std::thread walker([&] {
        VariableValue old(PLC_I32), current(PLC_I32);
        vd.signalObservers(ds, old, current);
    });
    ASSERT_TRUE(krvtest::wait_until([&] { return inside.load(); }, BOUND));
    vd.addObserver([](DataStore&, VariableDescr&, VariableValue&, VariableValue&) { return true; });
    vd.removeObserver(slow);
    EXPECT_TRUE(over.load());
    walker.join();
    EXPECT_EQ(vd.nObservers(), 1u);
}

// A descriptor destroyed while another thread walks its observers, by a third thread or by the running
// observer itself: the walk reads nothing of it once the call returns (shown under the sanitizers; a walk that
// locks the freed list may also hang), and the observers after the running one are not called.
class DescriptorDestroyedDuringItsWalk : public ::testing::TestWithParam<bool> {};

// Generous, for a loaded machine: a hang costs the whole bound.
const std::chrono::milliseconds HANG_BOUND(60000);

TEST_P(DescriptorDestroyedDuringItsWalk, TheWalkEndsWithoutIt)
{
    const bool byTheObserver = GetParam();
    // Shared with the walker, which a hang leaves behind.
    struct Scene {
        DataStore ds;
        VariableDescr* vd = new VariableDescr(PLC_I32);
        std::atomic<bool> inside{false}, destroyed{false};
        std::atomic<int> later{0};
    };
    auto s = std::make_shared<Scene>();
    Scene* raw = s.get();
    s->vd->addObserver([raw, byTheObserver](DataStore&, VariableDescr& self, VariableValue&, VariableValue&) {
        raw->inside = true;
        if (byTheObserver) {
            delete &self;
            raw->destroyed = true;
        }
        krvtest::wait_until([raw] { return raw->destroyed.load(); }, HANG_BOUND);
        return true;
    });
    s->vd->addObserver([raw](DataStore&, VariableDescr&, VariableValue&, VariableValue&) {
        ++raw->later;
        return true;
    });
    krvtest::BoundedThreads walker;
    walker.run([s] {
        VariableValue old(PLC_I32), current(PLC_I32);
        s->vd->signalObservers(s->ds, old, current);
    });
    ASSERT_TRUE(krvtest::wait_until([&] { return s->inside.load(); }, HANG_BOUND));
    if (!byTheObserver) {
        delete s->vd;
        s->destroyed = true;
    }
    ASSERT_TRUE(walker.joinWithin(HANG_BOUND)) << "the walk did not end";
    EXPECT_TRUE(s->destroyed.load());
    EXPECT_EQ(s->later.load(), 0) << "an observer was called after its descriptor was destroyed";
}

INSTANTIATE_TEST_SUITE_P(ObserverWalks, DescriptorDestroyedDuringItsWalk, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "ByTheRunningObserver" : "ByAnotherThread");
                         });

// The pass keeps each variable's list between passes: a descriptor moved away, or destroyed and made again at
// the same address with observers of its own, is followed, never the list it had.
TEST(ObserversPass, FollowsADescriptorReplacedUnderItsIndex)
{
    krvtest::PlcStoreBuilder builder(0);
    builder.addLocal("a", PLC_I32);
    builder.addLocal("b", PLC_I32);
    std::unique_ptr<DataStore> ds = builder.build();
    std::vector<std::string> calls;
    auto recorder = [&calls](const std::string& tag) {
        return [&calls, tag](DataStore&, VariableDescr&, VariableValue&, VariableValue&) {
            calls.push_back(tag);
            return true;
        };
    };
    auto changeAndPass = [&] {
        for (int k = 0; k < 2; ++k)
            ds->setValue(k, ds->data[k].getI32() + 1);
        ds->_updateObserversPass(ds->descr_v.size());
    };
    ds->addVariableObserver(0, recorder("a1"));
    ds->addVariableObserver(1, recorder("b1"));
    changeAndPass();
    EXPECT_EQ(calls, (std::vector<std::string>{"a1", "b1"}));

    // Moved away: the store's descriptor has no observers left, the one it was moved into is not the store's.
    VariableDescr* a = ds->descr_v[0].get();
    VariableDescr movedAway(std::move(*a));
    calls.clear();
    changeAndPass();
    EXPECT_EQ(calls, (std::vector<std::string>{"b1"}));

    // Destroyed and made again in place: same address, another list.
    VariableDescr* b = ds->descr_v[1].get();
    VariableDescr remade(*b);
    remade.clearObservers();
    remade.addObserver(recorder("b2"));
    b->~VariableDescr();
    new (b) VariableDescr(remade);
    calls.clear();
    changeAndPass();
    EXPECT_EQ(calls, (std::vector<std::string>{"b2"}));

    // A descriptor of its own put under the index.
    auto fresh = std::make_shared<VariableDescr>(*a);
    fresh->addObserver(recorder("a3"));
    ds->descr_v[0] = fresh;
    calls.clear();
    changeAndPass();
    EXPECT_EQ(calls, (std::vector<std::string>{"a3", "b2"}));
}

} // namespace
