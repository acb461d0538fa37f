#include "silent_plc.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace krvtest {

namespace {

// The kernel queues backlog + 1 connections; a few more tries than that are allowed for.
const int MAX_FILL_CONNECTS = 8;
// A connect to a listener with room in its queue completes at once on loopback.
const int FILL_CONNECT_WAIT_MS = 200;

std::runtime_error sys_error(const std::string& what)
{
    return std::runtime_error("SilentPlc: " + what + ": " + std::strerror(errno));
}

// True when a non-blocking connect to addr completed within the wait, false when it was left pending; the
// socket is kept in fd either way.
bool connect_completes(const sockaddr_in& addr, int& fd)
{
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    if (fd < 0)
        throw sys_error("socket");
    int err = 0;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) == 0)
        return true;
    if (errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, FILL_CONNECT_WAIT_MS) <= 0)
            return false;
        socklen_t len = sizeof(err);
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
        if (err == 0)
            return true;
    } else {
        err = errno;
    }
    ::close(fd);
    fd = -1;
    errno = err;
    throw sys_error("connect");
}

} // namespace

SilentPlc::SilentPlc(const std::string& host) : m_held(host)
{
    sockaddr_in addr;
    std::memset(&addr, 0, sizeof(addr));
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(m_held.port()));
    ::inet_pton(AF_INET, m_held.host().c_str(), &addr.sin_addr);
    if (::listen(m_held.socket(), 0) < 0)
        throw sys_error("listen on " + m_held.host());
    try {
        for (int n = 0; n < MAX_FILL_CONNECTS; ++n) {
            int fd = -1;
            const bool queued = connect_completes(addr, fd);
            if (!queued) {
                ::close(fd);  // left pending: the queue is full
                return;
            }
            m_queued.push_back(fd);
        }
    } catch (...) {
        _dropQueued();
        throw;
    }
    _dropQueued();
    throw std::runtime_error("SilentPlc: the accept queue on " + m_held.host() + " did not fill");
}

SilentPlc::~SilentPlc()
{
    _dropQueued();
}

HeldPort SilentPlc::release()
{
    ::shutdown(m_held.socket(), SHUT_RD);
    _dropQueued();
    return std::move(m_held);
}

void SilentPlc::_dropQueued()
{
    for (int fd : m_queued)
        ::close(fd);
    m_queued.clear();
}

} // namespace krvtest
