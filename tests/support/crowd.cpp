/*
 * Drives a crowd of client sockets against a local server from one background thread: each pass
 * opens empty slots at a limited pace, sends or closes by the crowding mode, then polls open
 * sockets and counts those the server shut. The constructor starts the thread; stop, also run by
 * the destructor, flags and joins it.
 */
#include "crowd.h"

#include <algorithm>
#include <cerrno>
#include <chrono>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "loopback_peer.h"

namespace krvtest {

namespace {

typedef std::chrono::steady_clock clock_type;

struct Slot {
    int fd = -1;
    clock_type::time_point sent;
};

} // namespace

Crowd::Crowd(int port, const std::vector<std::string> &hosts, Crowding how, int connections,
             const std::vector<uint8_t> &request)
{
    // [=] copies hosts and request into the thread, so the caller's vectors may go before it ends.
    m_thread = std::thread([=] { run(port, hosts, how, connections, request); });
}

void Crowd::stop()
{
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
}

void Crowd::run(int port, const std::vector<std::string> &hosts, Crowding how, int connections,
                const std::vector<uint8_t> &request)
{
    // Connections are made at most one a millisecond: the crowd presses on the cap, not on the machine. A pause
    // of the crowd's thread leaves it a few to make at once, no more.
    const clock_type::duration pace = std::chrono::milliseconds(1);
    const clock_type::duration sendEvery = std::chrono::milliseconds(100);
    const clock_type::duration lifetime = std::chrono::milliseconds(300);
    std::vector<Slot> slots(static_cast<size_t>(connections));
    clock_type::time_point nextConnect = clock_type::now();
    auto speak = [&](Slot &s, clock_type::time_point now) {
        send(s.fd, request.data(), request.size(), MSG_NOSIGNAL);
        s.sent = now;
    };
    std::vector<pollfd> ready;
    std::vector<Slot *> readySlots;
    while (!m_stop) {
        clock_type::time_point now = clock_type::now();
        // Holding the schedule at most four paces behind now bounds the backlog: after a 10 ms
        // stall, slots due at now-4 through now give about five connects at once, not ten.
        nextConnect = std::max(nextConnect, now - 4 * pace);
        bool toConnect = false;
        for (size_t k = 0; k < slots.size(); ++k) {
            Slot &s = slots[k];
            // An empty slot whose turn hasn't come asks for a 1 ms poll, so the next pass returns
            // quickly.
            if (s.fd < 0 && now < nextConnect) {
                toConnect = true;
            } else if (s.fd < 0) {
                // Slot k dials host k modulo their count; a failed connect leaves fd negative for
                // a later retry, yet still spends its pace.
                s.fd = connect_within(port, 500, hosts[k % hosts.size()].c_str());
                nextConnect += pace;
                now = clock_type::now();
                if (s.fd >= 0) {
                    ++m_opened;
                    if (how != Crowding::NeverSpeaking)
                        speak(s, now);
                }
            } else if (how == Crowding::KeepingActive && now - s.sent >= sendEvery) {
                speak(s, now);
            } else if (how == Crowding::Churning && now - s.sent >= lifetime) {
                close(s.fd);
                s.fd = -1;
            }
        }
        ready.clear();
        readySlots.clear();
        for (Slot &s : slots)
            if (s.fd >= 0) {
                ready.push_back(pollfd{s.fd, POLLIN, 0});
                readySlots.push_back(&s);
            }
        poll(ready.data(), ready.size(), toConnect ? 1 : 5);
        for (size_t k = 0; k < ready.size(); ++k) {
            if (ready[k].revents == 0)
                continue;
            Slot &s = *readySlots[k];
            uint8_t buf[512];
            const ssize_t n = recv(s.fd, buf, sizeof(buf), MSG_DONTWAIT);
            // A wakeup with nothing to read is no drop; only end of stream or a real error counts
            // a drop and frees the slot to dial again.
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
                continue;
            if (n <= 0) {
                ++m_dropped;
                close(s.fd);
                s.fd = -1;
            }
        }
    }
    for (Slot &s : slots)
        if (s.fd >= 0)
            close(s.fd);
}

std::vector<std::string> loopback_hosts(const std::string &prefix, int first, int last)
{
    std::vector<std::string> hosts;
    for (int k = first; k <= last; ++k)
        hosts.push_back(prefix + std::to_string(k));
    return hosts;
}

} // namespace krvtest
