#ifndef KRV_TEST_LOOPBACK_PEER_H
#define KRV_TEST_LOOPBACK_PEER_H

// Connections to a server on 127.0.0.1 from any address of the loopback range: 127.0.0.2, 127.0.0.3, ... are
// addresses of this machine too, so each stands for another host on the network.

namespace krvtest {

// Binds the socket fd to the address source before it connects; false when the address is no address of this
// machine's.
bool bind_source(int fd, const char *source);

// A connection to 127.0.0.1:port from the address source (null: the system's choice, 127.0.0.1), or -1 when it is
// not made within timeoutMs.
int connect_within(int port, int timeoutMs, const char *source = nullptr);

// The socket of this process whose peer is the local end of client: the server's side of that connection, or -1
// before the server has accepted it.
int accepted_socket(int client);

// The port that a listening socket of this process bound on host (an IPv4 address) got, or -1 when none
// listens there: a server told to bind port 0 on an address of its own hands it out so.
int listening_port(const char *host);

} // namespace krvtest

#endif
