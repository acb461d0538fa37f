/*
 * Runs test bodies on threads that count their returns in a shared atomic, then waits a bounded
 * time for all of them, joining them or, if any hangs, detaching every one.
 */
#include "bounded_threads.h"

#include "wait_until.h"

namespace krvtest {

BoundedThreads::~BoundedThreads()
{
    joinWithin(std::chrono::milliseconds(5000));
}

void BoundedThreads::run(std::function<void()> body)
{
    // Each body keeps its own pointer to the counter, so a detached thread still increments a live
    // object after the reset or the destructor.
    std::shared_ptr<std::atomic<int>> returned = m_returned;
    m_threads.emplace_back([body = std::move(body), returned] {
        body();
        ++*returned;
    });
}

bool BoundedThreads::joinWithin(std::chrono::milliseconds timeout)
{
    const int n = static_cast<int>(m_threads.size());
    const bool all = wait_until([&] { return m_returned->load() == n; }, timeout);
    for (std::thread& t : m_threads) {
        if (all)
            t.join();
        else
            t.detach();
    }
    m_threads.clear();
    // Threads left behind count into the old counter.
    m_returned = std::make_shared<std::atomic<int>>(0);
    return all;
}

bool meet(std::atomic<int>& count, int n, std::chrono::milliseconds timeout)
{
    ++count;
    return wait_until([&] { return count.load() >= n; }, timeout);
}

} // namespace krvtest
