#ifndef KRV_CYCLE_TIMER_PRIVATE_H
#define KRV_CYCLE_TIMER_PRIVATE_H

// Fixed-rate pacing of the store's cycles on a steady clock.
//
// The deadline moves by exactly one period per pass, whatever the pass cost, so the rate does not drift; a
// pass (or a pause) that overruns is followed by passes that do not sleep until the schedule has caught up.
// The clock and the sleep are injectable so that the schedule can be checked without real time.

#include <chrono>
#include <functional>
#include <thread>
#include <utility>

namespace KRV {

class CycleTimer {
public:
    typedef std::chrono::steady_clock::time_point time_point;
    typedef std::chrono::steady_clock::duration duration;
    typedef std::function<time_point()> now_t;
    typedef std::function<void(time_point)> sleep_until_t;

    static time_point SteadyNow() { return std::chrono::steady_clock::now(); }
    static void SleepUntil(time_point t) { std::this_thread::sleep_until(t); }

    // The first deadline is one period after construction. A negative period counts as 0 (no sleeping).
    explicit CycleTimer(long ms, now_t now = SteadyNow, sleep_until_t sleepUntil = SleepUntil)
        : m_period(std::chrono::milliseconds(ms > 0 ? ms : 0)), m_now(std::move(now)),
          m_sleep_until(std::move(sleepUntil)), m_deadline(m_now() + m_period)
    {
    }

    // Sleeps until the current deadline; returns at once when it has passed.
    void wait() const
    {
        if (m_now() < m_deadline)
            m_sleep_until(m_deadline);
    }

    void advance() { m_deadline += m_period; }

    time_point deadline() const { return m_deadline; }
    duration period() const { return m_period; }

private:
    duration m_period;
    now_t m_now;
    sleep_until_t m_sleep_until;
    time_point m_deadline;
};

} // namespace KRV

#endif
