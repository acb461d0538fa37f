#include "remote.h"

#include <cstdio>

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
    std::snprintf(address, sizeof(address), "0x%08X", static_cast<unsigned>(m_address));
    text += "[" + std::to_string(m_area) + ":" + address + "]";
    return text;
}

} // namespace KRV
