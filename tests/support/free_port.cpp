/*
 * Finds a loopback TCP port that the kernel hands out for port 0, and polls until something
 * accepts connections on a given port. free_tcp_port closes its socket before returning, so the
 * port is free only at that moment and another socket may take it first.
 */
#include "free_port.h"

#include <chrono>
#include <cstring>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace krvtest {

namespace {

sockaddr_in loopback(int port)
{
    sockaddr_in addr;
    std::memset(&addr, 0, sizeof(addr));
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
}

} // namespace

// Binding port 0 makes the kernel choose the port, and getsockname reads it back. Returns -1 when
// socket, bind or getsockname fails.
int free_tcp_port()
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0)
        return -1;
    sockaddr_in addr = loopback(0);
    int port = -1;
    socklen_t len = sizeof(addr);
    if (bind(s, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) == 0
        && getsockname(s, reinterpret_cast<sockaddr *>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    close(s);
    return port;
}

// Each try uses a fresh socket, and a failed try sleeps 10 ms, so a 100 ms timeout gives about ten
// tries. A timeoutMs of 0 or less returns false without trying.
bool wait_tcp_port(int port, int timeoutMs)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr = loopback(port);
        bool ok = connect(s, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) == 0;
        close(s);
        if (ok)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

} // namespace krvtest
