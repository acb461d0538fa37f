/*
 * Speaks Modbus TCP by hand over a blocking socket to 127.0.0.1. send wraps a PDU in a seven-byte
 * MBAP header, and receive reads one whole frame back using the header's length field. The
 * constructor sets the receive buffer and the optional source address before connecting, plus a
 * receive timeout of the shared wait bound so that blocking reads end. The remaining calls detect
 * whether the server has closed the connection, either with or without reading.
 */
#include "raw_client.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "loopback_peer.h"
#include "wait_bound.h"

namespace krvtest {

RawClient::RawClient(int port, int rcvbuf, const char *source)
{
    m_fd = socket(AF_INET, SOCK_STREAM, 0);
    if (rcvbuf > 0)
        setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof(rcvbuf));
    if (source != nullptr && !bind_source(m_fd, source)) {
        m_ok = false;
        return;
    }
    sockaddr_in addr;
    std::memset(&addr, 0, sizeof(addr));
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Only whole seconds of the bound are kept: a bound of 2500 ms gives 2 s.
    timeval tv{WAIT_BOUND_MS / 1000, 0};
    setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    m_ok = connect(m_fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) == 0;
}

void RawClient::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    // The descriptor is set to -1 so that a second close, such as the one from the destructor,
    // does nothing.
    m_fd = -1;
}

bool RawClient::send(const std::vector<uint8_t> &pdu, uint16_t tid)
{
    // The length field counts the unit byte plus the PDU, high byte first: a 5-byte PDU gives 6.
    // The protocol id is 0 and the unit is 1.
    const uint8_t header[7] = {uint8_t(tid >> 8), uint8_t(tid), 0, 0, uint8_t((pdu.size() + 1) >> 8),
                               uint8_t(pdu.size() + 1), 1};
    std::vector<uint8_t> f(sizeof header + pdu.size());
    std::copy(header, header + sizeof header, f.begin());
    std::copy(pdu.begin(), pdu.end(), f.begin() + sizeof header);
    return sendBytes(f);
}

bool RawClient::sendBytes(const std::vector<uint8_t> &f)
{
    return ::send(m_fd, f.data(), f.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(f.size());
}

void RawClient::sendUnread(const std::vector<uint8_t> &frame, int copies, int timeoutMs)
{
    std::vector<uint8_t> queued;
    for (int k = 0; k < copies; ++k)
        queued.insert(queued.end(), frame.begin(), frame.end());
    size_t sent = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // MSG_DONTWAIT keeps a full buffer from blocking; on EAGAIN the loop sleeps 1 ms and tries
    // again until the deadline.
    while (sent < queued.size() && std::chrono::steady_clock::now() < end && !hungUp(0)) {
        const ssize_t n = ::send(m_fd, queued.data() + sent, queued.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0)
            sent += static_cast<size_t>(n);
        else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return;   // the server has closed it
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

bool RawClient::hungUp(int timeoutMs)
{
    pollfd p{m_fd, POLLRDHUP, 0};
    // POLLRDHUP reports the peer's shutdown without reading; POLLHUP and POLLERR are reported even
    // when not requested.
    return poll(&p, 1, timeoutMs) == 1 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

bool RawClient::closedByServer(int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    uint8_t buf[4096];
    while (std::chrono::steady_clock::now() < deadline) {
        const ssize_t r = recv(m_fd, buf, sizeof(buf), MSG_DONTWAIT);
        // End of stream, or any error other than no-data or interruption, counts as closed. Data
        // that arrives in the meantime is read and dropped.
        if (r == 0 || (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
            return true;
        if (r < 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

std::vector<uint8_t> RawClient::receive()
{
    std::vector<uint8_t> f(7);
    if (!readExactly(f.data(), 7))
        return {};
    // The length counts the unit byte, already among the 7 bytes read, plus the PDU: a length of 6
    // makes a 12-byte frame with 5 bytes left to read.
    size_t len = (size_t(f[4]) << 8) | f[5];
    // A length of zero cannot hold even the unit byte, so the frame is rejected.
    if (len < 1)
        return {};
    f.resize(6 + len);
    if (!readExactly(f.data() + 7, len - 1))
        return {};
    return f;
}

bool RawClient::readExactly(uint8_t *p, size_t n)
{
    while (n > 0) {
        ssize_t r = recv(m_fd, p, n, 0);
        // Zero means the server closed the connection; a negative result also covers the receive
        // timeout set in the constructor.
        if (r <= 0)
            return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

} // namespace krvtest
