// Removals made from inside observer calls while other threads walk the same observers: none of them waits for
// ever, and a removal from outside still returns only once no other thread runs the removed observer. A uid
// given out again after a clear names another observer: removing it waits for that one's calls only.
//
// The threads that a hang would leave behind are detached with what they share (BoundedThreads): a hang fails
// the test instead of stopping the suite.

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "bounded_threads.h"
#include "engine.h"
#include "plc_store.h"
#include "wait_until.h"

using namespace KRV;
using namespace std::chrono;
using krvtest::BoundedThreads;
using krvtest::meet;
using krvtest::wait_until;

namespace {

// Generous, for a loaded machine: a hang costs the whole bound.
const milliseconds BOUND(60000);

bool nothing(DataStore&, VariableDescr&, VariableValue&, VariableValue&)
{
    return true;
}

// One local I32 variable of a store with storage, so that the observers pass can walk it too.
struct Scene {
    std::unique_ptr<DataStore> ds;
    std::atomic<int> inside{0};
    std::atomic<int> removed{0};
    std::atomic<int> over{0};
    std::atomic<ouid_t> uid{0};

    Scene()
    {
        krvtest::PlcStoreBuilder builder(0);
        builder.addLocal("v", PLC_I32);
        builder.addLocal("w", PLC_I32);
        ds = builder.build();
    }
    VariableDescr& vd(int i = 0) { return *ds->descr_v[static_cast<size_t>(i)]; }
    // A walk of variable i's observers as an application thread makes one.
    void walk(int i = 0)
    {
        VariableValue old(PLC_I32), current(PLC_I32);
        vd(i).signalObservers(*ds, old, current);
    }
    // A walk by the observers pass, of a change to variable 0.
    void pass()
    {
        ds->setValue(0, ds->data[0].getI32() + 1);
        ds->_updateObserversPass(ds->descr_v.size());
    }
};

// Who walks beside an application thread.
enum class Walker { Application, ObserversPass };

std::string walker_name(const ::testing::TestParamInfo<Walker>& info)
{
    return info.param == Walker::Application ? "BesideAnApplicationThread" : "BesideTheObserversPass";
}

class SelfRemovalOnTwoWalks : public ::testing::TestWithParam<Walker> {
protected:
    // An observer that, once both threads are inside it, removes itself and runs on for runOn.
    static void addSelfRemover(Scene* raw, milliseconds runOn)
    {
        raw->uid = raw->vd().addObserver([raw, runOn](DataStore&, VariableDescr& self, VariableValue&, VariableValue&) {
            meet(raw->inside, 2, BOUND);
            self.removeObserver(raw->uid.load());
            ++raw->removed;
            std::this_thread::sleep_for(runOn);
            ++raw->over;
            return true;
        });
    }
    void walkTwice(const std::shared_ptr<Scene>& s, BoundedThreads& threads)
    {
        const Walker second = GetParam();
        threads.run([s] { s->walk(); });
        threads.run([s, second] {
            if (second == Walker::ObserversPass)
                s->pass();
            else
                s->walk();
        });
    }
};

// Both threads are inside the observer before it removes itself on each of them.
TEST_P(SelfRemovalOnTwoWalks, NeitherWaitsForEver)
{
    auto s = std::make_shared<Scene>();
    addSelfRemover(s.get(), milliseconds(0));
    BoundedThreads threads;
    walkTwice(s, threads);
    ASSERT_TRUE(threads.joinWithin(BOUND)) << "the two self-removals wait for each other";
    EXPECT_EQ(s->removed.load(), 2);
    EXPECT_EQ(s->vd().nObservers(), 0u);
}

// The two calls remove the observer and run on; a removal from outside still waits for both.
TEST_P(SelfRemovalOnTwoWalks, ARemovalFromOutsideWaitsForBothCalls)
{
    auto s = std::make_shared<Scene>();
    addSelfRemover(s.get(), milliseconds(100));
    BoundedThreads threads;
    walkTwice(s, threads);
    const bool bothInside = wait_until([&] { return s->inside.load() == 2 && s->vd().nObservers() == 0; }, BOUND);
    // From here on the removal below has to wait for both calls.
    BoundedThreads outside;
    auto overAtReturn = std::make_shared<std::atomic<int>>(-1);
    outside.run([s, overAtReturn] {
        s->vd().removeObserver(s->uid.load());
        *overAtReturn = s->over.load();
    });
    const bool returned = outside.joinWithin(BOUND);
    ASSERT_TRUE(threads.joinWithin(BOUND)) << "the two self-removals wait for each other";
    ASSERT_TRUE(bothInside);
    ASSERT_TRUE(returned);
    EXPECT_EQ(overAtReturn->load(), 2) << "removeObserver returned while the observer was still running";
}

INSTANTIATE_TEST_SUITE_P(ObserverRemovalWaits, SelfRemovalOnTwoWalks,
                         ::testing::Values(Walker::Application, Walker::ObserversPass), walker_name);

// Thread A, inside a call of X, removes Y while thread B, inside a call of Y, removes X: each removal would wait
// for the other thread's call. X and Y on two variables, or both on one (each thread then runs its own).
class CrossedRemovals : public ::testing::TestWithParam<bool> {};

thread_local int t_role = -1;

TEST_P(CrossedRemovals, NeitherWaitsForEver)
{
    const bool oneVariable = GetParam();
    auto s = std::make_shared<Scene>();
    Scene* raw = s.get();
    const int yVariable = oneVariable ? 0 : 1;
    auto remover = [raw](int role, int otherVariable, std::atomic<ouid_t>& other) {
        return [raw, role, otherVariable, &other](DataStore&, VariableDescr&, VariableValue&, VariableValue&) {
            if (t_role != role)
                return true;
            meet(raw->inside, 2, BOUND);
            raw->vd(otherVariable).removeObserver(other.load());
            ++raw->removed;
            return true;
        };
    };
    auto x = std::make_shared<std::atomic<ouid_t>>(0);
    auto y = std::make_shared<std::atomic<ouid_t>>(0);
    *x = s->vd(0).addObserver(remover(0, yVariable, *y));
    *y = s->vd(yVariable).addObserver(remover(1, 0, *x));
    BoundedThreads threads;
    threads.run([s, x, y] {
        t_role = 0;
        s->walk(0);
    });
    threads.run([s, x, y, yVariable] {
        t_role = 1;
        s->walk(yVariable);
    });
    ASSERT_TRUE(threads.joinWithin(BOUND)) << "the crossed removals wait for each other";
    EXPECT_EQ(s->removed.load(), 2);
    EXPECT_EQ(s->vd(0).nObservers() + s->vd(1).nObservers(), 0u);
}

INSTANTIATE_TEST_SUITE_P(ObserverRemovalWaits, CrossedRemovals, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "OnOneVariable" : "OnTwoVariables");
                         });

// A chain without a circle: thread B, inside a call of Y, removes Z, which thread C runs; thread A, inside a
// call of X, then removes Y. B waits for C, not for A, so A's removal waits for B's call of Y to end.
TEST(ObserverRemovalWaits, ARemovalFromInsideWaitsForACallThatWaitsForAThirdThread)
{
    auto s = std::make_shared<Scene>();
    Scene* raw = s.get();
    auto zRelease = std::make_shared<std::atomic<bool>>(false);
    auto yUid = std::make_shared<std::atomic<ouid_t>>(0);
    auto zUid = std::make_shared<std::atomic<ouid_t>>(0);
    auto yOver = std::make_shared<std::atomic<bool>>(false);
    auto yOverAtReturn = std::make_shared<std::atomic<int>>(-1);
    // X and Y on variable 0 (each runs only on its own thread), Z on variable 1.
    s->vd(0).addObserver([raw, yUid, yOver, yOverAtReturn](DataStore&, VariableDescr&, VariableValue&,
                                                          VariableValue&) {
        if (t_role != 0)
            return true;
        raw->vd(0).removeObserver(yUid->load());
        *yOverAtReturn = yOver->load() ? 1 : 0;
        return true;
    });
    *yUid = s->vd(0).addObserver([raw, zUid, yOver](DataStore&, VariableDescr&, VariableValue&, VariableValue&) {
        if (t_role != 1)
            return true;
        raw->vd(1).removeObserver(zUid->load());
        *yOver = true;
        return true;
    });
    *zUid = s->vd(1).addObserver([raw, zRelease](DataStore&, VariableDescr&, VariableValue&, VariableValue&) {
        ++raw->inside;
        wait_until([&] { return zRelease->load(); }, BOUND);
        return true;
    });
    BoundedThreads threads;
    threads.run([s] {
        t_role = 2;
        s->walk(1);
    });
    ASSERT_TRUE(wait_until([&] { return s->inside.load() == 1; }, BOUND));
    threads.run([s] {
        t_role = 1;
        s->walk(0);
    });
    // Z is out of its list: B waits for C (the count is read under the list's lock, which B's wait gave up).
    ASSERT_TRUE(wait_until([&] { return s->vd(1).nObservers() == 0; }, BOUND));
    threads.run([s] {
        t_role = 0;
        s->walk(0);
    });
    // Y is out of its list: A waits, or has returned too early.
    const bool yRemoved = wait_until([&] { return s->vd(0).nObservers() == 1; }, BOUND);
    const int earlyReturn = yOverAtReturn->load();
    *zRelease = true;
    ASSERT_TRUE(threads.joinWithin(BOUND)) << "the chained removals wait for ever";
    ASSERT_TRUE(yRemoved);
    EXPECT_EQ(earlyReturn, -1) << "the removal of Y returned while B still ran Y";
    EXPECT_EQ(yOverAtReturn->load(), 1) << "removeObserver returned while the observer was still running";
}

// Thread B runs X; thread A, inside a call, removes X and waits. B, still inside X, registers an entry under X's
// uid again and walks the variable once more, so that a call of that uid begins and ends inside X's call: A's
// removal still waits for X's call to end.
TEST(ObserverRemovalWaits, ACallUnderTheUidRegisteredAgainEndsNotTheWaitForTheRemovedOne)
{
    auto s = std::make_shared<Scene>();
    Scene* raw = s.get();
    auto again = std::make_shared<std::atomic<int>>(0);
    auto returned = std::make_shared<std::atomic<bool>>(false);
    auto overAtReturn = std::make_shared<std::atomic<int>>(-1);
    s->uid = s->vd(0).addObserver([raw, again, returned](DataStore&, VariableDescr& self, VariableValue&,
                                                          VariableValue&) {
        ++raw->inside;
        wait_until([&] { return self.nObservers() == 0; }, BOUND);
        self.observers.push_back(observer_pair(raw->uid.load(), [again](DataStore&, VariableDescr&, VariableValue&,
                                                                        VariableValue&) {
            ++*again;
            return true;
        }));
        raw->walk(0);
        // Runs on a while, unless the removal returned meanwhile.
        wait_until([&] { return returned->load(); }, milliseconds(200));
        ++raw->over;
        return true;
    });
    s->vd(1).addObserver([raw, returned, overAtReturn](DataStore&, VariableDescr&, VariableValue&, VariableValue&) {
        raw->vd(0).removeObserver(raw->uid.load());
        *overAtReturn = raw->over.load();
        *returned = true;
        return true;
    });
    BoundedThreads threads;
    threads.run([s] { s->walk(0); });
    ASSERT_TRUE(wait_until([&] { return s->inside.load() == 1; }, BOUND));
    threads.run([s] { s->walk(1); });
    ASSERT_TRUE(threads.joinWithin(BOUND)) << "the removal waits for ever";
    EXPECT_EQ(again->load(), 1);
    EXPECT_EQ(overAtReturn->load(), 1) << "removeObserver returned while the observer was still running";
    // The entry registered again came after the removal: it stays.
    EXPECT_EQ(s->vd(0).nObservers(), 1u);
}

// An observer clears its variable and registers another, which gets uid 1 again, and runs on: removing the new
// observer (never called) does not wait for the old one.
TEST(ObserverRemovalWaits, RemovingAUidGivenOutAgainWaitsNotForTheEarlierObserver)
{
    auto s = std::make_shared<Scene>();
    Scene* raw = s.get();
    auto newUid = std::make_shared<std::atomic<ouid_t>>(0);
    auto removalReturned = std::make_shared<std::atomic<bool>>(false);
    auto sawTheReturn = std::make_shared<std::atomic<bool>>(false);
    s->vd().addObserver([raw, newUid, removalReturned, sawTheReturn](DataStore&, VariableDescr& self, VariableValue&,
                                                                    VariableValue&) {
        self.clearObservers();
        *newUid = self.addObserver(nothing);
        ++raw->inside;
        *sawTheReturn = wait_until([&] { return removalReturned->load(); }, BOUND);
        ++raw->over;
        return true;
    });
    BoundedThreads threads;
    threads.run([s] { s->walk(); });
    ASSERT_TRUE(wait_until([&] { return s->inside.load() == 1; }, BOUND));
    ASSERT_EQ(newUid->load(), 1);
    s->vd().removeObserver(newUid->load());
    *removalReturned = true;
    ASSERT_TRUE(threads.joinWithin(BOUND));
    EXPECT_TRUE(sawTheReturn->load()) << "the removal of the new uid 1 waited for the cleared observer";
    EXPECT_EQ(s->vd().nObservers(), 0u);
}

// The crossed form: the old observer, still running, removes the new one under the same uid while the new one,
// running on another thread, removes itself.
TEST(ObserverRemovalWaits, OldAndNewObserverOfOneUidRemovingOnTwoThreadsReturn)
{
    auto s = std::make_shared<Scene>();
    Scene* raw = s.get();
    auto newUid = std::make_shared<std::atomic<ouid_t>>(0);
    auto oldRemoving = std::make_shared<std::atomic<bool>>(false);
    s->vd().addObserver([raw, newUid, oldRemoving](DataStore&, VariableDescr& self, VariableValue&, VariableValue&) {
        self.clearObservers();
        *newUid = self.addObserver([raw, newUid, oldRemoving](DataStore&, VariableDescr& me, VariableValue&,
                                                              VariableValue&) {
            meet(raw->inside, 2, BOUND);
            wait_until([&] { return oldRemoving->load(); }, BOUND);
            me.removeObserver(newUid->load());
            ++raw->removed;
            return true;
        });
        ++raw->over;
        // The old observer runs on until the new one runs on another thread, then removes uid 1.
        meet(raw->inside, 2, BOUND);
        *oldRemoving = true;
        self.removeObserver(newUid->load());
        ++raw->removed;
        return true;
    });
    BoundedThreads threads;
    threads.run([s] { s->walk(); });
    ASSERT_TRUE(wait_until([&] { return s->over.load() == 1; }, BOUND));
    threads.run([s] { s->walk(); });
    ASSERT_TRUE(threads.joinWithin(BOUND)) << "the removals of the old and the new uid 1 wait for each other";
    EXPECT_EQ(s->removed.load(), 2);
    EXPECT_EQ(s->vd().nObservers(), 0u);
}

} // namespace
