#ifndef KRV_TEST_RACE_ROUNDS_H
#define KRV_TEST_RACE_ROUNDS_H

// Races repeated so that two threads meet by chance. On a machine with time for them every round runs; where a
// loaded machine makes each round slow, the rounds stop at a time budget, but never below a floor, so the test
// keeps its power and stays within its time-out.

#include <atomic>
#include <chrono>

namespace krvtest {

class RaceRounds {
public:
    RaceRounds(int rounds, int floor, std::chrono::milliseconds budget);
    // True while another round is to run; counts it.
    bool next();
    int ran() const { return m_ran; }

private:
    int m_rounds;
    int m_floor;
    std::chrono::steady_clock::time_point m_end;
    int m_ran = 0;
};

// Waits until flag is set, at most timeout: spinning first, so that the caller follows the other thread as
// closely as it can, then yielding, so that on a busy machine it does not keep that thread off the core.
bool spin_until_set(const std::atomic<bool>& flag, std::chrono::milliseconds timeout);

} // namespace krvtest

#endif
