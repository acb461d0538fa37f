#ifndef KRV_REMOTE_H
#define KRV_REMOTE_H

// Where a variable lives on a PLC.

#include <cstdint>
#include <string>

// Everything declared below is the engine's public API: exported from the shared library.
#pragma GCC visibility push(default)

namespace KRV {

// A record: the fields are public so that the configuration readers can restore them as stored.
class VariableRemoteInfo {
public:
    bool m_remote;
    std::string m_protocol;
    std::string m_connection;
    int m_port;         // -1: the connection pool's default port
    int m_node;         // -1: unset
    int m_slave;        // -1: unset
    int m_area;         // 0 coils, 1 discrete inputs, 3 input registers, 4 holding registers; -1 unset
    uint32_t m_address;
    bool m_is_modbus_tcp;

    static const char* const MODBUS_TCP_PROTOCOL; // "modbus/tcp"

    VariableRemoteInfo();
    VariableRemoteInfo(const std::string& protocol, const std::string& connection, int port, int node,
                       int slave, int area, uint32_t address);
    VariableRemoteInfo(const VariableRemoteInfo&) = default;
    VariableRemoteInfo(VariableRemoteInfo&&) = default;
    VariableRemoteInfo& operator=(const VariableRemoteInfo&) = default;
    VariableRemoteInfo& operator=(VariableRemoteInfo&&) = default;
    ~VariableRemoteInfo() = default;

    bool isRemote() const { return m_remote && !m_protocol.empty() && !m_connection.empty(); }
    bool isModbusTCP() const { return m_is_modbus_tcp; }

    const std::string& protocol() const { return m_protocol; }
    const std::string& connection() const { return m_connection; }
    int port() const { return m_port; }
    int node() const { return m_node; }
    int slave() const { return m_slave; }
    int area() const { return m_area; }
    uint32_t address() const { return m_address; }

    // "local", or protocol://connection:port[/node][|slave][area:0xADDRESS]
    std::string repr() const;
};

// Why the address cannot be used, or an empty string when it can: a port above 65535 (one below 1 takes
// the connection pool's default, 1502), and for Modbus/TCP a slave outside 0..255, an area other than 0 coils,
// 1 discrete inputs, 3 input registers or 4 holding registers, or nRegisters registers (bits in the two
// bit areas) from the address passing the last Modbus address, 65535. -1 leaves a slave or an area unset.
std::string remote_address_fault(const VariableRemoteInfo& remote, uint32_t nRegisters);

} // namespace KRV

#pragma GCC visibility pop

#endif
