#ifndef KRV_TEST_SILENT_PLC_H
#define KRV_TEST_SILENT_PLC_H

// A PLC that cannot be reached, for tests and benchmarks: a listener on a loopback address whose accept queue
// is full and which never accepts, so every connect to it waits until the client's connect timeout.
//
//     krvtest::SilentPlc dead;                     // 127.0.0.2, a free port
//     b.add("far", KRV::PLC_U16, 4, 10).remote.m_connection = dead.host();   // with dead.port()
//     ... every connect of the engine to it times out ...
//     dead.close();
//     krvtest::PlcServer back(dead.host(), dead.port());   // the PLC answers there again
//
// The queue is filled by connecting to the listener until a connect is left pending; the connections that
// got in stay open while the object lives.

#include <string>
#include <vector>

namespace krvtest {

class SilentPlc {
public:
    // Listens on a free port of host (an IPv4 loopback address); throws std::runtime_error when it cannot, or
    // when its queue cannot be filled.
    explicit SilentPlc(const std::string& host = "127.0.0.2");
    ~SilentPlc();
    SilentPlc(const SilentPlc&) = delete;
    SilentPlc& operator=(const SilentPlc&) = delete;

    const std::string& host() const { return m_host; }
    int port() const { return m_port; }

    // Stops listening and drops the queued connections: the port is free for a PLC that answers.
    void close();

private:
    std::string m_host;
    int m_port = 0;
    int m_listen_fd = -1;
    std::vector<int> m_queued;
};

} // namespace krvtest

#endif
