#ifndef KRV_TEST_POLLING_MASTERS_H
#define KRV_TEST_POLLING_MASTERS_H

// Masters on 127.0.0.1 polling a server, each at a period of its own (see polling_client.h), counted together:
// the polls they made, those that got no reply and the connections they lost, over every connection they had.

#include <chrono>
#include <memory>
#include <vector>

#include "polling_client.h"

namespace krvtest {

class PollingMasters {
public:
    PollingMasters(int port, int address, const std::vector<int> &periodsMs);

    size_t size() const { return m_masters.size(); }
    const PollingClient &operator[](size_t k) const { return *m_masters[k]; }
    // True once each master has had at least replies replies on its present connection, within the time.
    bool waitReplies(int replies, std::chrono::milliseconds within) const;
    // Master k leaves (its connection closed) and connects again at once: a master reconnecting.
    void reconnect(size_t k);
    // Every master leaves, and once all have left they connect again together: a station restarting.
    void reconnectAll();
    void stop();

    int polls() const { return total(&PollingClient::polls, m_earlierPolls); }
    int lost() const { return total(&PollingClient::lost, m_earlierLost); }
    // Connections lost, never those a master left on its own.
    int reconnects() const { return total(&PollingClient::reconnects, m_earlierReconnects); }

private:
    // Master k ends, its counts kept.
    void leave(size_t k);
    int total(int (PollingClient::*count)() const, int earlier) const;

    int m_port;
    int m_address;
    std::vector<int> m_periodsMs;
    std::vector<std::unique_ptr<PollingClient>> m_masters;
    int m_earlierPolls = 0;   // of the connections left
    int m_earlierLost = 0;
    int m_earlierReconnects = 0;
};

} // namespace krvtest

#endif
