/*
 * Records where a variable lives on a remote device and checks that record. The Modbus/TCP flag is
 * worked out once, in the constructor, so later writes to the public fields do not change it. repr
 * turns a record into text. remote_address_fault checks the port for every protocol, and the
 * slave, area and address span only for Modbus/TCP; it returns an empty string when nothing is
 * wrong.
 */
#include "remote.h"

#include <cstdint>
#include <cstdio>
#include <string>

namespace KRV {

const char* const VariableRemoteInfo::MODBUS_TCP_PROTOCOL = "modbus/tcp";

VariableRemoteInfo::VariableRemoteInfo()
    : m_remote(false), m_port(-1), m_node(-1), m_slave(-1), m_area(-1), m_address(0), m_is_modbus_tcp(false)
{
}

VariableRemoteInfo::VariableRemoteInfo(const std::string& protocol, const std::string& connection, int port,
                                       int node, int slave, int area, uint32_t address)
    : m_remote(true), m_protocol(protocol), m_connection(connection), m_port(port), m_node(node),
      m_slave(slave), m_area(area), m_address(address), m_is_modbus_tcp(false)
{
    // isRemote also needs a non-empty protocol and connection, so "modbus/tcp" with an empty
    // connection leaves the flag false.
    m_is_modbus_tcp = isRemote() && m_protocol == MODBUS_TCP_PROTOCOL;
}

std::string VariableRemoteInfo::repr() const
{
    // Tests the flag only: an address with an empty connection still shows what it holds.
    if (!m_remote)
        return "local";
    std::string text = m_protocol + "://" + m_connection + ":" + std::to_string(m_port);
    if (m_node >= 0)
        text += "/" + std::to_string(m_node);
    if (m_slave >= 0)
        text += "|" + std::to_string(m_slave);
    char address[16];
    // Ten characters and the terminator always fit in the 16 bytes.
    std::snprintf(address, sizeof(address), "0x%08X", static_cast<unsigned>(m_address));
    text += "[" + std::to_string(m_area) + ":" + address + "]";
    return text;
}

std::string remote_address_fault(const VariableRemoteInfo& remote, uint32_t nRegisters)
{
    const int64_t lastAddress = 65535;
    // A port below 1 connects to the pool's default port; only a port past 16 bits reaches no service.
    if (remote.port() > 65535)
        return "port " + std::to_string(remote.port()) + " is above 65535";
    // Other protocols get only the port check.
    if (!remote.isModbusTCP())
        return std::string();
    if (remote.slave() < -1 || remote.slave() > 255)
        return "slave " + std::to_string(remote.slave()) + " is outside 0..255";
    const int area = remote.area();
    if (area != -1 && area != 0 && area != 1 && area != 3 && area != 4)
        return "area " + std::to_string(area) +
               " is none of 0 (coils), 1 (discrete inputs), 3 (input registers), 4 (holding registers)";
    // Counted in 64 bits so that an address near 2^32 cannot wrap; zero registers count as one.
    // Address 65530 with 10 registers gives last 65539, so the second message is returned.
    const int64_t last = int64_t(remote.address()) + (nRegisters > 0 ? int64_t(nRegisters) - 1 : 0);
    if (last > lastAddress) {
        // An address that is itself past 65535 gets this message, whatever the register count.
        if (remote.address() > lastAddress)
            return "address " + std::to_string(remote.address()) + " is outside 0..65535";
        return "address " + std::to_string(remote.address()) + " with its " + std::to_string(nRegisters) +
               " registers passes the last address, 65535";
    }
    return std::string();
}

} // namespace KRV
