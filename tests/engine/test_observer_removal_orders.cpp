// The orders of registrations and calls in which removeObserver used to return while the removed observer was
// still running on another thread. A widget binding frees its observer's state right after that return, as
// these tests do: under AddressSanitizer an early return is a use after free inside the observer, elsewhere a
// call found unfinished.

#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine.h"
#include "race_rounds.h"
#include "wait_until.h"

using namespace KRV;
using namespace std::chrono;

namespace {

const milliseconds BOUND = krvtest::WAIT_BOUND;
// What the repeated races may take before they stop at their floor of rounds: well inside the test's time-out.
const milliseconds BUDGET(30000);

bool nothing(DataStore&, VariableDescr&, VariableValue&, VariableValue&)
{
    return true;
}

// What a binding's observer owns: freed by the test once the removal returned.
struct BindingState {
    std::atomic<bool> started{false};
    std::atomic<bool> over{false};
    long updates = 0;
};

// An observer that runs for about ms on the state, which it owns only until its removal returns.
VariableObserver slow_observer(BindingState* state, milliseconds ms)
{
    return [state, ms](DataStore&, VariableDescr&, VariableValue&, VariableValue&) {
        state->started = true;
        std::this_thread::sleep_for(ms);
        ++state->updates;
        state->over = true;
        return true;
    };
}

// One walk of the descriptor's observers on a thread of its own, as the observers cycle makes.
class Walk {
public:
    Walk(DataStore& ds, VariableDescr& vd)
        : m_thread([&ds, &vd] {
              VariableValue old(PLC_I32), current(PLC_I32);
              vd.signalObservers(ds, old, current);
          })
    {
    }
    ~Walk() { m_thread.join(); }

private:
    std::thread m_thread;
};

// Two removals on one variable: while the removal of A waits for the walk, another thread removes Y, which
// that walk is running.
TEST(ObserverRemovalOrders, TwoRemovalsOnOneVariable)
{
    DataStore ds;
    VariableDescr vd(PLC_I32);
    std::unique_ptr<BindingState> a(new BindingState), y(new BindingState);
    const ouid_t uidA = vd.addObserver(slow_observer(a.get(), milliseconds(0)));
    const ouid_t uidY = vd.addObserver(slow_observer(y.get(), milliseconds(300)));
    Walk walk(ds, vd);
    ASSERT_TRUE(krvtest::wait_until([&] { return y->started.load(); }, BOUND));
    std::thread removesA([&] { vd.removeObserver(uidA); });
    // A is out of the list once the first removal has swapped it out; that removal may still be waiting.
    ASSERT_TRUE(krvtest::wait_until([&] { return vd.nObservers() == 1; }, BOUND));
    vd.removeObserver(uidY);
    const bool over = y->over.load();
    y.reset();
    removesA.join();
    EXPECT_TRUE(over) << "removeObserver returned while the observer was still running";
    EXPECT_EQ(vd.nObservers(), 0u);
}

// The running observer adds an observer to its own variable, which the descriptor allows, while the GUI thread
// removes it: the removal returns only once the call is over, also when it lands during the addition. Repeated:
// the two threads meet by chance; the removal follows the start of the call as closely as it can.
TEST(ObserverRemovalOrders, RemovalWhileTheObserverAddsToItsOwnVariable)
{
    krvtest::RaceRounds rounds(1000, 100, BUDGET);
    DataStore ds;
    int early = 0;
    while (rounds.next()) {
        VariableDescr vd(PLC_I32);
        std::unique_ptr<BindingState> state(new BindingState);
        BindingState* s = state.get();
        const ouid_t uid = vd.addObserver([s](DataStore&, VariableDescr& self, VariableValue&, VariableValue&) {
            s->started = true;
            self.addObserver(nothing);
            std::this_thread::sleep_for(microseconds(500));
            ++s->updates;
            s->over = true;
            return true;
        });
        Walk walk(ds, vd);
        ASSERT_TRUE(krvtest::spin_until_set(s->started, krvtest::WAIT_BOUND));
        vd.removeObserver(uid);
        if (!s->over.load())
            ++early;
        state.reset();
    }
    EXPECT_EQ(early, 0) << "removals returned while the observer was still running (" << rounds.ran() << " rounds)";
}

// An observer that removes itself and goes on running: the owner's removal of it, the uid no longer held,
// still waits for that call.
TEST(ObserverRemovalOrders, OwnersRemovalAfterTheObserverRemovedItself)
{
    DataStore ds;
    VariableDescr vd(PLC_I32);
    std::unique_ptr<BindingState> state(new BindingState);
    BindingState* s = state.get();
    std::atomic<ouid_t> uid{0};
    std::atomic<bool> removedItself{false};
    uid = vd.addObserver([s, &uid, &removedItself](DataStore&, VariableDescr& self, VariableValue&, VariableValue&) {
        // A removal from inside the observer's own call returns at once: the call runs to its end.
        self.removeObserver(uid.load());
        removedItself = true;
        std::this_thread::sleep_for(milliseconds(300));
        ++s->updates;
        s->over = true;
        return true;
    });
    Walk walk(ds, vd);
    ASSERT_TRUE(krvtest::wait_until([&] { return removedItself.load(); }, BOUND));
    EXPECT_EQ(vd.nObservers(), 0u);
    vd.removeObserver(uid.load());
    const bool over = s->over.load();
    state.reset();
    EXPECT_TRUE(over) << "removeObserver returned while the observer was still running";
}

// The same for a clear from another thread after the self-removal.
TEST(ObserverRemovalOrders, ClearAfterTheObserverRemovedItself)
{
    DataStore ds;
    VariableDescr vd(PLC_I32);
    std::unique_ptr<BindingState> state(new BindingState);
    BindingState* s = state.get();
    std::atomic<bool> removedItself{false};
    vd.addObserver([s, &removedItself](DataStore&, VariableDescr& self, VariableValue&, VariableValue&) {
        self.clearObservers();
        removedItself = true;
        std::this_thread::sleep_for(milliseconds(300));
        ++s->updates;
        s->over = true;
        return true;
    });
    Walk walk(ds, vd);
    ASSERT_TRUE(krvtest::wait_until([&] { return removedItself.load(); }, BOUND));
    vd.clearObservers();
    const bool over = s->over.load();
    state.reset();
    EXPECT_TRUE(over) << "clearObservers returned while an observer was still running";
}

// A clear on a descriptor that has no observer yet, while another thread adds: no uid is given twice, and the
// next uid is above every uid in the list. Repeated: the two threads meet by chance.
TEST(ObserverRemovalOrders, ClearOfAnUnobservedDescriptorWhileAnotherThreadAdds)
{
    krvtest::RaceRounds rounds(2000, 200, BUDGET);
    int broken = 0;
    while (rounds.next()) {
        VariableDescr vd(PLC_I32);
        std::atomic<int> ready{0};
        auto meet = [&ready] {
            ++ready;
            while (ready.load() < 2)
                std::this_thread::yield();
        };
        std::vector<ouid_t> given;
        std::thread adder([&] {
            meet();
            for (int k = 0; k < 3; ++k)
                given.push_back(vd.addObserver(nothing));
        });
        meet();
        vd.clearObservers();
        adder.join();
        std::set<ouid_t> held;
        for (const observer_pair& entry : vd.getObservers())
            held.insert(entry.first);
        const ouid_t next = vd.nextObserverUid();
        const bool fine = held.size() == vd.nObservers() && (held.empty() || *held.rbegin() < next) &&
                          next <= static_cast<ouid_t>(given.size()) + 1;
        if (!fine)
            ++broken;
    }
    EXPECT_EQ(broken, 0) << "of " << rounds.ran() << " rounds";
}

} // namespace
