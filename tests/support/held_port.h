#ifndef KRV_TEST_HELD_PORT_H
#define KRV_TEST_HELD_PORT_H

// A TCP port of a loopback address, held by a socket bound there for as long as the object lives: nobody else
// gets the port meanwhile, and connects to it are refused while nothing listens on the socket.
//
//     krvtest::HeldPort closed("127.0.0.3");            // a PLC that refuses every connect
//     ... the engine tries closed.host(), closed.port() ...
//     krvtest::PlcServer back(std::move(closed));       // the PLC answers there, the port never free between
//
// The socket is bound with the port fixed (also when the kernel chose it), so that it keeps the port when it
// stops listening: a server that shuts its listening down with shutdown() holds the port for its next listen.

#include <string>

namespace krvtest {

class HeldPort {
public:
    // Binds host (an IPv4 address of this machine) at port, 0 for one the kernel chooses; throws
    // std::runtime_error when it cannot.
    explicit HeldPort(const std::string& host = "127.0.0.1", int port = 0);
    ~HeldPort();
    HeldPort(HeldPort&& other) noexcept;
    HeldPort& operator=(HeldPort&& other) noexcept;
    HeldPort(const HeldPort&) = delete;
    HeldPort& operator=(const HeldPort&) = delete;

    const std::string& host() const { return m_host; }
    int port() const { return m_port; }
    // The bound socket; -1 in an object moved from.
    int socket() const { return m_socket; }

private:
    std::string m_host;
    int m_port = 0;
    int m_socket = -1;
};

// The port the socket is bound to; throws std::runtime_error when it is bound to none.
int port_of(int socket);

} // namespace krvtest

#endif
