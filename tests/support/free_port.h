#ifndef KRV_TEST_FREE_PORT_H
#define KRV_TEST_FREE_PORT_H

namespace krvtest {

// A TCP port on 127.0.0.1 that was free a moment ago (the kernel's choice for port 0).
int free_tcp_port();

// True once something accepts connections on 127.0.0.1:port, polling until timeoutMs.
bool wait_tcp_port(int port, int timeoutMs);

} // namespace krvtest

#endif
