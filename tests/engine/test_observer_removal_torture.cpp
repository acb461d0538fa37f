// Randomized: walker threads run the observers of three variables, nesting walks of one another's, while those
// observers remove observers of the first two variables by uid and clear the third, and a thread outside every
// call does the same. Calls end at random moments, so removals begin and stop waiting while the others go on.
// Whatever the order: once a removal returns, its observer runs on no other thread but those that wait for the
// remover now, directly or through other removals waiting now (they go on only once the remover's call ends).
//
// The threads that a hang would leave behind are detached with what they share (BoundedThreads): a hang fails
// the test instead of stopping the suite.

#include <algorithm>
#include <array>
#include <iostream>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "bounded_threads.h"
#include "engine.h"
#include "wait_until.h"

using namespace KRV;
using namespace std::chrono;

namespace {

// Generous, for a loaded machine: a hang costs the whole bound.
const milliseconds BOUND(60000);
// How long the threads go on, at most: the run ends sooner once enough removals were made from inside calls.
const milliseconds RUN_TIME(4000);
const long ENOUGH_REMOVALS = 6000;

const int WALKERS = 4;
const int OUTSIDE = WALKERS;      // the thread outside every call
const int THREADS = WALKERS + 1;
const int BY_UID = 2;             // variables 0 and 1 lose observers by uid
const int CLEARED = 2;            // variable 2 is cleared
const int SLOTS = 3;              // observers of each variable
const int MAX_DEPTH = 2;          // walks inside calls, counting the outermost

thread_local int t_thread = -1;
thread_local int t_depth = 0;
thread_local std::mt19937 t_random;

int random_below(int n)
{
    return std::uniform_int_distribution<int>(0, n - 1)(t_random);
}

// One registration of an observer on a variable.
struct Registration {
    explicit Registration(int v) : variable(v) {}
    const int variable;
    ouid_t uid = 0;
    std::vector<int> running;   // the threads in its calls, one entry per call
};

// What a thread is removing now: one registration, or (a clear) any of the cleared variable's.
struct Removing {
    bool active = false;
    bool clear = false;
    const Registration* target = nullptr;
};

class Torture {
public:
    explicit Torture(unsigned seed) : m_seed(seed)
    {
        for (int v = 0; v <= CLEARED; ++v)
            m_vars.emplace_back(new VariableDescr(PLC_I32));
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto& slots : m_slots)
            for (std::shared_ptr<Registration>& slot : slots)
                slot = registerUnderLock(static_cast<int>(&slots - m_slots.data()));
        for (int k = 0; k < SLOTS; ++k)
            m_cleared.push_back(registerUnderLock(CLEARED));
    }

    void walker(int thread)
    {
        enter(thread);
        while (!m_stop.load())
            walk(random_below(CLEARED + 1));
    }
    void outside()
    {
        enter(OUTSIDE);
        while (!m_stop.load()) {
            const int r = random_below(100);
            if (r < 45)
                removeOne();
            else if (r < 55)
                clear();
            else
                pause();
        }
    }
    void stop() { m_stop = true; }

    long inCallRemovals() const { return m_removals[0].load(); }
    long outsideRemovals() const { return m_removals[1].load(); }
    long clears() const { return m_clears.load(); }
    long runsOn() const { return m_runs_on.load(); }
    long removalsOfRunning() const { return m_removals_of_running.load(); }
    int violations() const { return m_violations.load(); }
    std::string firstViolation()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_first_violation;
    }

private:
    void enter(int thread)
    {
        t_thread = thread;
        t_random.seed(m_seed + static_cast<unsigned>(thread));
    }

    std::shared_ptr<Registration> registerUnderLock(int v)
    {
        auto r = std::make_shared<Registration>(v);
        r->uid = m_vars[static_cast<size_t>(v)]->addObserver(observer(r));
        return r;
    }
    VariableObserver observer(const std::shared_ptr<Registration>& r)
    {
        return [this, r](DataStore&, VariableDescr&, VariableValue&, VariableValue&) {
            called(*r, +1);
            for (int steps = 1 + random_below(2); steps > 0; --steps)
                act();
            called(*r, -1);
            return true;
        };
    }
    void called(Registration& r, int step)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (step > 0)
            r.running.push_back(t_thread);
        else
            r.running.erase(std::find(r.running.begin(), r.running.end(), t_thread));
        if (r.variable == CLEARED)
            m_cleared_running[static_cast<size_t>(t_thread)] += step;
    }
    // What an observer does inside its call.
    void act()
    {
        const int r = random_below(100);
        if (r < 30)
            pause();
        else if (r < 60)
            removeOne();
        else if (r < 68)
            clear();
        else if (r < 88 && t_depth < MAX_DEPTH)
            walk(random_below(CLEARED + 1));
    }
    void walk(int v)
    {
        ++t_depth;
        VariableValue old(PLC_I32), current(PLC_I32);
        m_vars[static_cast<size_t>(v)]->signalObservers(m_ds, old, current);
        --t_depth;
    }
    static void pause() { std::this_thread::sleep_for(microseconds(random_below(300))); }

    // Removes a registration of variable 0 or 1, mostly one that runs on another thread, and puts a new one in
    // its place.
    void removeOne()
    {
        std::shared_ptr<Registration>* slot = nullptr;
        std::shared_ptr<Registration> r;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            slot = pick(random_below(4) != 0);
            if (slot == nullptr)
                return;
            r.swap(*slot);
            if (runsElsewhere(*r))
                ++m_removals_of_running;
            m_removing[static_cast<size_t>(t_thread)] = Removing{true, false, r.get()};
        }
        m_vars[static_cast<size_t>(r->variable)]->removeObserver(r->uid);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_removing[static_cast<size_t>(t_thread)] = Removing();
        check(*r, "removal");
        *slot = registerUnderLock(r->variable);
        ++m_removals[t_thread == OUTSIDE ? 1 : 0];
    }
    // A slot that holds a registration; one of a registration running on another thread when elsewhere is
    // true and there is one.
    std::shared_ptr<Registration>* pick(bool elsewhere)
    {
        std::vector<std::shared_ptr<Registration>*> held, running;
        for (auto& slots : m_slots)
            for (std::shared_ptr<Registration>& slot : slots)
                if (slot != nullptr) {
                    held.push_back(&slot);
                    if (runsElsewhere(*slot))
                        running.push_back(&slot);
                }
        const auto& from = elsewhere && !running.empty() ? running : held;
        return from.empty() ? nullptr : from[static_cast<size_t>(random_below(static_cast<int>(from.size())))];
    }
    bool runsElsewhere(const Registration& r) const
    {
        return std::any_of(r.running.begin(), r.running.end(), [](int t) { return t != t_thread; });
    }
    // Clears variable 2 and registers new observers on it. One thread at a time clears, so that each knows which
    // registrations its clear removed; the others do something else meanwhile.
    void clear()
    {
        std::unique_lock<std::mutex> token(m_clearing, std::try_to_lock);
        if (!token.owns_lock())
            return;
        std::vector<std::shared_ptr<Registration>> gone;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            gone.swap(m_cleared);
            m_removing[static_cast<size_t>(t_thread)] = Removing{true, true, nullptr};
        }
        m_vars[CLEARED]->clearObservers();
        std::lock_guard<std::mutex> lock(m_mutex);
        m_removing[static_cast<size_t>(t_thread)] = Removing();
        for (const std::shared_ptr<Registration>& r : gone)
            check(*r, "clear");
        for (int k = 0; k < SLOTS; ++k)
            m_cleared.push_back(registerUnderLock(CLEARED));
        ++m_clears;
    }

    // Under the lock, once this thread's removal of r returned: r runs on no other thread but those that wait
    // for this one.
    void check(const Registration& r, const char* what)
    {
        for (int t : r.running) {
            std::array<bool, THREADS> seen{};
            if (t == t_thread)
                continue;
            if (waitsFor(t, t_thread, seen)) {
                ++m_runs_on;
                continue;
            }
            if (m_violations++ == 0) {
                std::ostringstream s;
                s << "a " << what << " by thread " << t_thread << " of an observer of variable " << r.variable
                  << " returned while thread " << t << " ran it and did not wait for the remover";
                m_first_violation = s.str();
            }
        }
    }
    // Whether thread from is removing an observer that to runs, or that a thread runs which waits for to.
    bool waitsFor(int from, int to, std::array<bool, THREADS>& seen) const
    {
        const Removing& w = m_removing[static_cast<size_t>(from)];
        if (!w.active)
            return false;
        seen[static_cast<size_t>(from)] = true;
        for (int s = 0; s < THREADS; ++s) {
            const bool runs = w.clear ? m_cleared_running[static_cast<size_t>(s)] > 0
                                      : std::count(w.target->running.begin(), w.target->running.end(), s) > 0;
            if (s == from || !runs)
                continue;
            if (s == to || (!seen[static_cast<size_t>(s)] && waitsFor(s, to, seen)))
                return true;
        }
        return false;
    }

    const unsigned m_seed;
    DataStore m_ds;
    std::vector<std::unique_ptr<VariableDescr>> m_vars;
    std::atomic<bool> m_stop{false};
    std::mutex m_clearing;   // held by the one thread that clears

    std::mutex m_mutex;   // the records below
    std::array<std::array<std::shared_ptr<Registration>, SLOTS>, BY_UID> m_slots;   // null while being replaced
    std::vector<std::shared_ptr<Registration>> m_cleared;
    std::array<int, THREADS> m_cleared_running{};   // calls of variable 2's observers, by thread
    std::array<Removing, THREADS> m_removing{};
    std::string m_first_violation;

    std::atomic<long> m_removals[2] = {{0}, {0}};   // from inside calls, from outside
    std::atomic<long> m_removals_of_running{0};
    std::atomic<long> m_clears{0};
    std::atomic<long> m_runs_on{0};   // calls that go on past their removal, on a thread waiting for the remover
    std::atomic<int> m_violations{0};
};

TEST(ObserverRemovalTorture, ARemovedObserverRunsOnlyOnThreadsThatWaitForTheRemover)
{
    const unsigned seed = std::random_device()();
    SCOPED_TRACE("seed " + std::to_string(seed));
    auto torture = std::make_shared<Torture>(seed);
    krvtest::BoundedThreads threads;
    for (int w = 0; w < WALKERS; ++w)
        threads.run([torture, w] { torture->walker(w); });
    threads.run([torture] { torture->outside(); });
    krvtest::wait_until([&] { return torture->inCallRemovals() >= ENOUGH_REMOVALS; }, RUN_TIME);
    torture->stop();
    ASSERT_TRUE(threads.joinWithin(BOUND)) << "removals wait for ever";
    EXPECT_EQ(torture->violations(), 0) << torture->firstViolation();
    EXPECT_GT(torture->inCallRemovals(), 0);
    EXPECT_GT(torture->outsideRemovals(), 0);
    EXPECT_GT(torture->clears(), 0);
    EXPECT_GT(torture->removalsOfRunning(), 0);
    std::cout << "removals from inside calls " << torture->inCallRemovals() << ", from outside "
              << torture->outsideRemovals() << ", of observers running elsewhere " << torture->removalsOfRunning()
              << ", clears " << torture->clears() << ", calls going on for a waiting thread " << torture->runsOn()
              << ", violations " << torture->violations() << "\n";
}

} // namespace
