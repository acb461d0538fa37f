#ifndef KRV_TEST_SILENT_PLC_H
#define KRV_TEST_SILENT_PLC_H

// A PLC that cannot be reached, for tests and benchmarks: a listener on a loopback address whose accept queue
// is full and which never accepts, so every connect to it waits until the client's connect timeout.
//
//     krvtest::SilentPlc dead;                     // 127.0.0.2, a port the kernel chooses
//     b.add("far", KRV::PLC_U16, 4, 10).remote.m_connection = dead.host();   // with dead.port()
//     ... every connect of the engine to it times out ...
//     krvtest::PlcServer back(dead.release());     // the PLC answers there again, on the very socket
//
// The queue is filled by connecting to the listener until a connect is left pending; the connections that
// got in stay open while the object lives.

#include <string>
#include <vector>

#include "held_port.h"

namespace krvtest {

class SilentPlc {
public:
    // Listens on a port of host (an IPv4 loopback address) that the kernel chooses; throws std::runtime_error
    // when it cannot, or when its queue cannot be filled.
    explicit SilentPlc(const std::string& host = "127.0.0.2");
    ~SilentPlc();
    SilentPlc(const SilentPlc&) = delete;
    SilentPlc& operator=(const SilentPlc&) = delete;

    const std::string& host() const { return m_held.host(); }
    int port() const { return m_held.port(); }

    // Stops listening (connects are refused from then on) and drops the queued connections; the port, still
    // held, is handed over to a PLC that answers there. The object holds nothing afterwards.
    HeldPort release();

private:
    void _dropQueued();

    HeldPort m_held;
    std::vector<int> m_queued;
};

} // namespace krvtest

#endif
