#ifndef KRV_TEST_BOUNDED_THREADS_H
#define KRV_TEST_BOUNDED_THREADS_H

// Threads that a fault under test may leave hanging: the test waits for them a bounded time and fails instead
// of hanging. Should one not return in time, all are detached and left behind with what they hold, so that
// what they share must be held through shared pointers captured by the bodies.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace krvtest {

class BoundedThreads {
public:
    BoundedThreads() = default;
    ~BoundedThreads();
    BoundedThreads(const BoundedThreads&) = delete;
    BoundedThreads& operator=(const BoundedThreads&) = delete;

    // Runs body on a thread of its own.
    void run(std::function<void()> body);
    // True when every thread returned within timeout: they are joined. False otherwise: they are detached.
    bool joinWithin(std::chrono::milliseconds timeout);

private:
    std::vector<std::thread> m_threads;
    std::shared_ptr<std::atomic<int>> m_returned = std::make_shared<std::atomic<int>>(0);
};

// Counts the caller in and waits, at most timeout, until count reaches n; whether it did.
bool meet(std::atomic<int>& count, int n, std::chrono::milliseconds timeout);

} // namespace krvtest

#endif
