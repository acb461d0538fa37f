#ifndef KRV_TEST_CROWD_H
#define KRV_TEST_CROWD_H

// Connections to a server on 127.0.0.1 from hosts of the loopback range (see loopback_peer.h), kept connected the
// way a crowd of some kind keeps them, on a thread of their own, until stopped: what a server at its cap of
// clients meets beside its masters.

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace krvtest {

enum class Crowding {
    Redialing,       // each connection sends one request, then nothing; dropped, it connects again
    Churning,        // each connection sends one request and closes after 300 ms, then connects again
    KeepingActive,   // each connection sends a request every 100 ms; dropped, it connects again
    NeverSpeaking,   // connections that never send anything; dropped, they connect again
};

class Crowd {
public:
    // connections sockets, the k-th from hosts[k % hosts.size()]; request is the frame those that speak send.
    Crowd(int port, const std::vector<std::string> &hosts, Crowding how, int connections,
          const std::vector<uint8_t> &request);
    ~Crowd() { stop(); }
    Crowd(const Crowd &) = delete;
    Crowd &operator=(const Crowd &) = delete;

    void stop();
    int dropped() const { return m_dropped; }   // connections the server closed
    int opened() const { return m_opened; }

private:
    void run(int port, const std::vector<std::string> &hosts, Crowding how, int connections,
             const std::vector<uint8_t> &request);

    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_dropped{0};
    std::atomic<int> m_opened{0};
};

// The addresses prefix + first .. prefix + last, e.g. ("127.0.1.", 1, 250): as many hosts of the loopback range.
std::vector<std::string> loopback_hosts(const std::string &prefix, int first, int last);

} // namespace krvtest

#endif
