/*
 * Polls a condition about once per millisecond until it holds or the timeout passes. The condition
 * is checked before the deadline, so with a zero timeout a condition that is already true still
 * gives true.
 */
#include "wait_until.h"

#include <thread>

namespace krvtest {

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace krvtest
