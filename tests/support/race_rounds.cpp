/*
 * Counts rounds of a race test against a maximum, a floor and a deadline, and waits for a flag
 * that another thread sets.
 */
#include "race_rounds.h"

#include <thread>

namespace krvtest {

RaceRounds::RaceRounds(int rounds, int floor, std::chrono::milliseconds budget)
    : m_rounds(rounds), m_floor(floor), m_end(std::chrono::steady_clock::now() + budget)
{
}

bool RaceRounds::next()
{
    // Past the floor, the deadline ends the rounds. With rounds 1000 and floor 50, the first call
    // after the deadline, once 50 rounds have run, returns false.
    if (m_ran >= m_rounds || (m_ran >= m_floor && std::chrono::steady_clock::now() >= m_end))
        return false;
    ++m_ran;
    return true;
}

bool spin_until_set(const std::atomic<bool>& flag, std::chrono::milliseconds timeout)
{
    const int SPINS = 20000;
    for (int k = 0; k < SPINS; ++k)
        if (flag.load())
            return true;
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!flag.load()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::yield();
    }
    return true;
}

} // namespace krvtest
