/*
 * Lets tests use loopback addresses as separate hosts. connect_within connects from a chosen
 * source address with a timeout. The two lookups search this process's own descriptors for the
 * server end of a connection or for the port a listening socket got. Both lookups scan descriptors
 * 0 to FD_SETSIZE-1, so they see only sockets numbered below FD_SETSIZE.
 */
#include "loopback_peer.h"

#include <cerrno>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

namespace krvtest {

bool bind_source(int fd, const char *source)
{
    // The port is chosen at the connect, as for any client: many connections from one address share none.
    const int on = 1;
    // Without this option the bind below would take an ephemeral port at once. Its result is not
    // checked: where the option is unknown, the bind still succeeds but reserves a port.
    setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &on, sizeof(on));
    sockaddr_in from{};
    from.sin_family = AF_INET;
    return inet_pton(AF_INET, source, &from.sin_addr) == 1 &&
           bind(fd, reinterpret_cast<sockaddr *>(&from), sizeof(from)) == 0;
}

int connect_within(int port, int timeoutMs, const char *source)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    if (source != nullptr && !bind_source(fd, source)) {
        close(fd);
        return -1;
    }
    // The socket is non-blocking only so that poll can bound the connect; it is set back to
    // blocking before it is returned.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool connected = connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) == 0;
    // A pending connect ends when the socket turns writable, and SO_ERROR then tells success (0)
    // from a refusal. A poll timeout (0) or a poll error leaves connected false.
    if (!connected && errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        int error = 0;
        socklen_t length = sizeof(error);
        connected = poll(&p, 1, timeoutMs) == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 &&
                    error == 0;
    }
    if (!connected) {
        close(fd);
        return -1;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

int accepted_socket(int client)
{
    sockaddr_in local{};
    socklen_t length = sizeof(local);
    if (getsockname(client, reinterpret_cast<sockaddr *>(&local), &length) != 0)
        return -1;
    // A match is a socket whose peer address and port equal the client's local ones, which is the
    // accepted end of that connection. Closed and non-socket descriptors fail getpeername and are
    // passed over.
    for (int fd = 0; fd < FD_SETSIZE; ++fd) {
        sockaddr_in peer{};
        socklen_t peerLength = sizeof(peer);
        if (fd != client && getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &peerLength) == 0 &&
            peer.sin_family == AF_INET && peer.sin_port == local.sin_port && peer.sin_addr.s_addr == local.sin_addr.s_addr)
            return fd;
    }
    return -1;
}

int listening_port(const char *host)
{
    in_addr wanted{};
    if (inet_pton(AF_INET, host, &wanted) != 1)
        return -1;
    for (int fd = 0; fd < FD_SETSIZE; ++fd) {
        int listening = 0;
        socklen_t flagLength = sizeof(listening);
        sockaddr_in local{};
        socklen_t length = sizeof(local);
        // SO_ACCEPTCONN is nonzero only on a listening socket. If several listen on host, the
        // lowest-numbered descriptor's port is returned.
        if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &flagLength) == 0 && listening != 0 &&
            getsockname(fd, reinterpret_cast<sockaddr *>(&local), &length) == 0 && local.sin_family == AF_INET &&
            local.sin_addr.s_addr == wanted.s_addr)
            return ntohs(local.sin_port);
    }
    return -1;
}

} // namespace krvtest
