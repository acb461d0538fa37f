#ifndef KRV_TEST_POLLING_CLIENT_H
#define KRV_TEST_POLLING_CLIENT_H

// A libmodbus client that polls a server the way an operator panel does: one two-register read every period,
// on a thread of its own, connecting again after a failed request. It counts the requests that got no reply
// and measures the longest time between two replies, which is what a peer beside it may cost it.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace krvtest {

class PollingClient {
public:
    // Reads registers at address, count 2, every periodMs. A reply may take responseTimeoutMs: wide, so that
    // only the server's faults lose a request, never a slow moment of a loaded machine. source: the address its
    // connections come from (another host of the loopback range, see loopback_peer.h), null for 127.0.0.1.
    PollingClient(int port, int address, int periodMs, int responseTimeoutMs = 5000, const char *source = nullptr);
    ~PollingClient();
    PollingClient(const PollingClient &) = delete;
    PollingClient &operator=(const PollingClient &) = delete;

    // Ends the polling (the current request finishes first); the time since the last reply counts as a gap.
    void stop();
    // Asks the polling to end without waiting for it: stop() then waits less.
    void stopSoon() { m_stop = true; }

    // True once its replies are spread over more than spanMs, within the time: a server that takes requests
    // within spanMs of a client's first for one exchange takes it for one that polls.
    bool waitRepliesSpread(int spanMs, std::chrono::milliseconds within) const;

    int polls() const { return m_polls; }
    int replies() const { return m_replies; }
    int lost() const { return m_polls - m_replies; }
    int reconnects() const { return m_reconnects; }
    long longestGapMs() const { return m_longestGapMs; }
    // The registers of the last reply.
    std::vector<uint16_t> lastReply() const;

private:
    void run(int port, int address, int periodMs, int responseTimeoutMs, const std::string &source);

    int m_periodMs;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_polls{0};
    std::atomic<int> m_replies{0};
    std::atomic<int> m_reconnects{0};
    std::atomic<long> m_longestGapMs{0};
    mutable std::mutex m_lock;
    std::vector<uint16_t> m_lastReply;
};

// A newcomer beside the poller: a libmodbus client from 127.0.0.1 that connects and reads two registers at
// address, trying again (each try bounded by 5 s) until it is answered or `within` has passed. The registers it
// read, or none when it was never answered.
std::vector<uint16_t> read_as_newcomer(int port, int address, std::chrono::milliseconds within);

} // namespace krvtest

#endif
