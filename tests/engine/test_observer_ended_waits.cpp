// A removal made from inside an observer call waits for every thread that runs the removed observer, except
// those that wait for the remover's own thread now. Here a thread waited for the remover, and that wait has
// ended (the call it waited for is over) while the thread still runs the observer: the removal must wait for it.
// The remover frees the observer's state once its removal returns, as a widget binding does: under
// AddressSanitizer an early return is a use after free inside the observer, elsewhere an observer found still
// running.
//
// The threads that a hang would leave behind are detached with what they share (BoundedThreads): a hang fails
// the test instead of stopping the suite.

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "bounded_threads.h"
#include "engine.h"
#include "race_rounds.h"
#include "wait_until.h"

using namespace KRV;
using namespace std::chrono;
using krvtest::BoundedThreads;
using krvtest::wait_until;

namespace {

// Generous, for a loaded machine: a hang costs the whole bound.
const milliseconds BOUND(60000);
// What the repeated race may take before it stops at its floor of rounds: well inside the test's time-out.
const milliseconds BUDGET(30000);

thread_local int t_role = -1;

// What a binding's observer owns: freed by its remover once the removal returned.
struct BindingState {
    std::atomic<long> updates{0};
    std::atomic<bool> over{false};
};

// The observer under removal and what its remover saw.
struct Binding {
    BindingState* const state = new BindingState;
    std::atomic<ouid_t> uid{0};
    std::atomic<bool> freed{false};
    std::atomic<int> overAtReturn{-1};

    // The remover's side: the removal, then the state goes.
    void removeAndFree(VariableDescr& vd)
    {
        vd.removeObserver(uid.load());
        overAtReturn = state->over.load() ? 1 : 0;
        delete state;
        freed = true;
    }
    // The rest of the observer's call, still running when it is removed: it goes on for runOn (less, should
    // the remover free the state meanwhile), then uses its state.
    void runOn(milliseconds runOn)
    {
        krvtest::spin_until_set(freed, runOn);
        ++state->updates;
        state->over = true;
    }
};

// Two variables, and the observer that is run on one thread while the others reach it.
struct Scene {
    DataStore ds;
    VariableDescr v0{PLC_I32};
    VariableDescr v1{PLC_I32};
    Binding removed;
    std::atomic<ouid_t> waitedFor{0};   // the observer that the first removal waits for
    std::atomic<int> inside{0};
    std::atomic<bool> mayEnd[3] = {{false}, {false}, {false}};

    // A call of the observer waited for: it ends once the test lets this thread's call end.
    VariableObserver held()
    {
        return [this](DataStore&, VariableDescr&, VariableValue&, VariableValue&) {
            ++inside;
            krvtest::spin_until_set(mayEnd[t_role], BOUND);
            return true;
        };
    }
    // The observer under removal: it removes the one waited for, then runs on.
    VariableObserver removing(milliseconds runOn)
    {
        return [this, runOn](DataStore&, VariableDescr&, VariableValue&, VariableValue&) {
            v0.removeObserver(waitedFor.load());
            removed.runOn(runOn);
            return true;
        };
    }
    // The observer after the one waited for: on the thread of role, it removes the observer under removal.
    VariableObserver removingOn(int role)
    {
        return [this, role](DataStore&, VariableDescr&, VariableValue&, VariableValue&) {
            if (t_role == role)
                removed.removeAndFree(v1);
            return true;
        };
    }
    // A walk of vd's observers on a thread of role, as the observers cycle makes one.
    static void walkOn(BoundedThreads& threads, const std::shared_ptr<Scene>& s, VariableDescr Scene::*vd, int role)
    {
        threads.run([s, vd, role] {
            t_role = role;
            VariableValue old(PLC_I32), current(PLC_I32);
            (s.get()->*vd).signalObservers(s->ds, old, current);
        });
    }
};

// v0 has X and Z, v1 has Y. B and C walk v0, A walks v1. A, inside Y, removes X while B and C run X, so A waits
// for both. B's call of X ends; B, inside Z, removes Y. A now waits for C only, not for B: B's removal waits for
// A's call of Y.
TEST(ObserverEndedWaits, ARemovalWaitsForAThreadWhoseWaitForItEnded)
{
    enum { A, B, C };
    auto s = std::make_shared<Scene>();
    s->waitedFor = s->v0.addObserver(s->held());
    s->v0.addObserver(s->removingOn(B));
    s->removed.uid = s->v1.addObserver(s->removing(milliseconds(200)));
    BoundedThreads threads;
    Scene::walkOn(threads, s, &Scene::v0, B);
    Scene::walkOn(threads, s, &Scene::v0, C);
    ASSERT_TRUE(wait_until([&] { return s->inside.load() == 2; }, BOUND));
    Scene::walkOn(threads, s, &Scene::v1, A);
    // X is out of its list: A waits (the count is read under the list's lock, which A's wait gave up).
    ASSERT_TRUE(wait_until([&] { return s->v0.nObservers() == 1; }, BOUND));
    s->mayEnd[B] = true;
    // Y is out of its list: B waits for A, or has returned too early.
    const bool yRemoved = wait_until([&] { return s->v1.nObservers() == 0; }, BOUND);
    s->mayEnd[C] = true;
    ASSERT_TRUE(threads.joinWithin(BOUND)) << "the removals wait for ever";
    ASSERT_TRUE(yRemoved);
    EXPECT_EQ(s->removed.overAtReturn.load(), 1) << "removeObserver returned while the observer was still running";
}

// T0 walks v0 (X0, then Z0), T1 walks v1 (X1). T1, inside X1, removes X0, which T0 runs, and waits for it. X0
// ends, and T0 at once, inside Z0, removes X1, which T1 runs for 2 ms more once its wait has seen X0 end: T0's
// removal waits for that. Repeated: T0 comes to its removal about when T1 wakes.
TEST(ObserverEndedWaits, ARemovalWaitsForAThreadThatJustStoppedWaitingForIt)
{
    krvtest::RaceRounds rounds(300, 50, BUDGET);
    int early = 0;
    while (rounds.next()) {
        auto s = std::make_shared<Scene>();
        s->waitedFor = s->v0.addObserver(s->held());
        s->v0.addObserver(s->removingOn(0));
        s->removed.uid = s->v1.addObserver(s->removing(milliseconds(2)));
        BoundedThreads threads;
        Scene::walkOn(threads, s, &Scene::v0, 0);
        ASSERT_TRUE(wait_until([&] { return s->inside.load() == 1; }, BOUND));
        Scene::walkOn(threads, s, &Scene::v1, 1);
        ASSERT_TRUE(wait_until([&] { return s->v0.nObservers() == 1; }, BOUND));
        s->mayEnd[0] = true;
        ASSERT_TRUE(threads.joinWithin(BOUND)) << "the removals wait for ever";
        if (s->removed.overAtReturn.load() != 1)
            ++early;
    }
    EXPECT_EQ(early, 0) << "removals returned while the observer was still running (" << rounds.ran() << " rounds)";
}

} // namespace
