#ifndef KRV_TEST_WAIT_BOUND_H
#define KRV_TEST_WAIT_BOUND_H

// How long a test waits for what another thread or process is to do. What takes milliseconds alone may take
// seconds on a loaded machine under a sanitizer, so the bound is generous: a wait whose condition comes true
// ends at once, and only a fault ever waits it out.

#include <chrono>

namespace krvtest {

constexpr std::chrono::milliseconds WAIT_BOUND{30000};
constexpr int WAIT_BOUND_MS = static_cast<int>(WAIT_BOUND.count());

} // namespace krvtest

#endif
