#ifndef KRV_TEST_WAIT_UNTIL_H
#define KRV_TEST_WAIT_UNTIL_H

// Polling for a condition that another thread makes true, bounded in time.

#include <chrono>
#include <functional>

#include "wait_bound.h"

namespace krvtest {

// True once condition() is, checked every millisecond; false when timeout passes first.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout = WAIT_BOUND);

} // namespace krvtest

#endif
