#include "held_port.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace krvtest {

namespace {

std::runtime_error sys_error(const std::string& what)
{
    return std::runtime_error("HeldPort: " + what + ": " + std::strerror(errno));
}

// A socket bound to host:port. SO_REUSEADDR lets a listen on it follow the TIME_WAIT of connections it served
// before, and lets a second socket bind the port of the first while that one is bound and not listening.
int bound_socket(const std::string& host, int port)
{
    sockaddr_in addr;
    std::memset(&addr, 0, sizeof(addr));
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (::inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1)
        throw std::runtime_error("HeldPort: '" + host + "' is no IPv4 address");
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw sys_error("socket");
    const int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) < 0) {
        const std::runtime_error e = sys_error("bind on " + host + ":" + std::to_string(port));
        ::close(fd);
        throw e;
    }
    return fd;
}

} // namespace

int port_of(int socket)
{
    sockaddr_in addr;
    socklen_t length = sizeof(addr);
    if (::getsockname(socket, reinterpret_cast<sockaddr*>(&addr), &length) < 0 || addr.sin_family != AF_INET ||
        addr.sin_port == 0)
        throw sys_error("getsockname");
    return ntohs(addr.sin_port);
}

HeldPort::HeldPort(const std::string& host, int port) : m_host(host), m_port(port)
{
    if (port > 0) {
        m_socket = bound_socket(host, port);
        return;
    }
    // A port the kernel chose is let go when its socket stops listening; one bound by number is not. So the
    // number it chose is bound by a second socket while the first still holds it.
    const int chosen = bound_socket(host, 0);
    try {
        m_port = port_of(chosen);
        m_socket = bound_socket(host, m_port);
    } catch (...) {
        ::close(chosen);
        throw;
    }
    ::close(chosen);
}

HeldPort::~HeldPort()
{
    if (m_socket >= 0)
        ::close(m_socket);
}

HeldPort::HeldPort(HeldPort&& other) noexcept
    : m_host(std::move(other.m_host)), m_port(other.m_port), m_socket(std::exchange(other.m_socket, -1))
{
}

HeldPort& HeldPort::operator=(HeldPort&& other) noexcept
{
    if (this != &other) {
        if (m_socket >= 0)
            ::close(m_socket);
        m_host = std::move(other.m_host);
        m_port = other.m_port;
        m_socket = std::exchange(other.m_socket, -1);
    }
    return *this;
}

} // namespace krvtest
