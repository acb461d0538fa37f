/*
 * Keeps one PollingClient per period, all polling the same port and address, and sums their
 * counters. Before a client is replaced, leave() stops it and adds its counts to the earlier
 * totals. As a result, polls(), lost() and reconnects() cover every client that has existed, not
 * only the current ones.
 */
#include "polling_masters.h"

#include "wait_until.h"

namespace krvtest {

PollingMasters::PollingMasters(int port, int address, const std::vector<int> &periodsMs)
    : m_port(port), m_address(address), m_periodsMs(periodsMs)
{
    for (int period : periodsMs)
        m_masters.emplace_back(new PollingClient(port, address, period));
}

bool PollingMasters::waitReplies(int replies, std::chrono::milliseconds within) const
{
    return wait_until(
        [&] {
            for (const auto &m : m_masters)
                if (m->replies() < replies)
                    return false;
            return true;
        },
        within);
}

void PollingMasters::reconnect(size_t k)
{
    leave(k);
    // The new client starts from zero counts, which is why waitReplies sees only the present
    // connection.
    m_masters[k].reset(new PollingClient(m_port, m_address, m_periodsMs[k]));
}

void PollingMasters::reconnectAll()
{
    // All clients are asked to stop before any is joined, so their last sleeps overlap instead of
    // adding up.
    for (auto &m : m_masters)
        m->stopSoon();
    for (size_t k = 0; k < m_masters.size(); ++k)
        leave(k);
    for (size_t k = 0; k < m_masters.size(); ++k)
        m_masters[k].reset(new PollingClient(m_port, m_address, m_periodsMs[k]));
}

void PollingMasters::leave(size_t k)
{
    m_masters[k]->stop();
    m_earlierPolls += m_masters[k]->polls();
    m_earlierLost += m_masters[k]->lost();
    m_earlierReconnects += m_masters[k]->reconnects();
}

void PollingMasters::stop()
{
    // Each ends at its next poll: all asked first, so that their waits overlap.
    for (auto &m : m_masters)
        m->stopSoon();
    for (auto &m : m_masters)
        m->stop();
}

int PollingMasters::total(int (PollingClient::*count)() const, int earlier) const
{
    // With earlier at 10 and two clients whose counts are 3 and 4, the result is 17.
    for (const auto &m : m_masters)
        earlier += ((*m).*count)();
    return earlier;
}

} // namespace krvtest
