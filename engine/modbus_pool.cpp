#include "modbus_pool.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <utility>

#include <modbus/modbus.h>

#include "descr.h"
#include "log_private.h"

namespace KRV {

namespace {

const int DEFAULT_MODBUS_PORT = 1502;
const int MAX_TCP_PORT = 65535;
// Stands for "not set" in the connection's time fields.
const std::chrono::hours RESET_TIME_OFFSET(1000);

int connect_port(const VariableRemoteInfo& ri)
{
    return ri.port() < 1 ? DEFAULT_MODBUS_PORT : ri.port();
}

// What the connects of an endpoint's connections reach: its pause is shared by them.
std::string endpoint_key(const VariableRemoteInfo& ri)
{
    return ri.connection() + ":" + std::to_string(connect_port(ri));
}

} // namespace

// ---- Endpoint

// The pause of one PLC endpoint: connects to it are held back until it has passed, and requests as well when
// it follows a request that went unanswered. Asked by every connection of the endpoint, each under its own
// lock: the pause has a lock of its own.
class ModbusConnector::Endpoint {
public:
    bool holdsConnects(clock_t now) const
    {
        if (!m_held.load())
            return false;
        std::lock_guard<std::mutex> lock(m_mutex);
        return _holds(now);
    }

    bool holdsRequests(clock_t now) const
    {
        if (!m_held.load())
            return false;
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_unanswered && _holds(now);
    }

    // A connect failed, or a request went unanswered (the PLC took the connection and the request).
    void failed(clock_t now, bool unanswered)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pause = m_pause.count() == 0
                      ? std::chrono::nanoseconds(FIRST_CONNECT_PAUSE)
                      : std::min<std::chrono::nanoseconds>(2 * m_pause, std::chrono::nanoseconds(MAX_CONNECT_PAUSE));
        m_retry_at = now + m_pause;
        m_unanswered = m_unanswered || unanswered;
        m_held = true;
    }

    // A connect succeeded: ends the pause after failed connects, not the one after an unanswered request, as a
    // PLC that accepts connections may still answer nothing.
    void connected()
    {
        if (!m_held.load())
            return;
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_unanswered)
            _reset();
    }

    // A request was answered: the next failure starts from the first pause again.
    void answered()
    {
        if (!m_held.load())
            return;
        std::lock_guard<std::mutex> lock(m_mutex);
        _reset();
    }

private:
    // Under m_mutex.
    bool _holds(clock_t now) const { return m_pause.count() != 0 && now < m_retry_at; }
    void _reset()
    {
        m_pause = std::chrono::nanoseconds(0);
        m_unanswered = false;
        m_held = false;
    }

    mutable std::mutex m_mutex;
    std::atomic<bool> m_held{false};
    bool m_unanswered = false;
    std::chrono::nanoseconds m_pause{0};
    clock_t m_retry_at;
};

ModbusConnector::clock_t ModbusConnector::SteadyNow()
{
    return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now());
}

// ---- Connection::Guard

ModbusConnector::Connection::Guard::Guard(Connection& conn) : m_keep(), m_conn(conn)
{
    m_conn.lock();
}

ModbusConnector::Connection::Guard::Guard(connection_sptr_t conn) : m_keep(std::move(conn)), m_conn(*m_keep)
{
    m_conn.lock();
}

ModbusConnector::Connection::Guard::~Guard()
{
    m_conn.unlock();
}

modbus_t* ModbusConnector::Connection::Guard::modbusPtr()
{
    return m_conn._modbusPtr();
}

ModbusConnector::Connection::Guard& ModbusConnector::Connection::Guard::setError(bool errorCondition)
{
    m_conn._setError(errorCondition);
    return *this;
}

ModbusConnector::Connection::Guard& ModbusConnector::Connection::Guard::holdBack()
{
    m_conn.m_endpoint->failed(m_conn._now(), false);
    return *this;
}

ModbusConnector::Connection::Guard& ModbusConnector::Connection::Guard::unanswered()
{
    m_conn.m_endpoint->failed(m_conn._now(), true);
    return *this;
}

ModbusConnector::Connection::Guard& ModbusConnector::Connection::Guard::closeAfterError()
{
    m_conn._disconnect();
    m_conn.m_error = true;
    return *this;
}

ModbusConnector::Connection::Guard& ModbusConnector::Connection::Guard::setOnline(bool online)
{
    // Reads the clock only when the flag changes.
    if (online != m_conn.m_online.load())
        m_conn._setOnline(online, m_conn._now());
    return *this;
}

ModbusConnector::Connection::Guard& ModbusConnector::Connection::Guard::setOnline(bool online, clock_t when)
{
    m_conn._setOnline(online, when);
    return *this;
}

ModbusConnector::clock_t ModbusConnector::Connection::Guard::lastOnline() const
{
    return m_conn.m_last_online;
}

ModbusConnector::clock_t ModbusConnector::Connection::Guard::lastOffline() const
{
    return m_conn.m_last_offline;
}

ModbusConnector::clock_t ModbusConnector::Connection::Guard::errorSince() const
{
    return m_conn.m_error_since;
}

// ---- Connection

ModbusConnector::Connection::Connection(unsigned mode, time_source_t now)
    : Connection(mode, VariableRemoteInfo(), false, std::move(now), deferred_connect_t())
{
}

ModbusConnector::Connection::Connection(unsigned mode, const VariableRemoteInfo& vRemoteInfo, bool do_log,
                                        time_source_t now)
    : Connection(mode, vRemoteInfo, do_log, std::move(now), deferred_connect_t())
{
    std::lock_guard<std::mutex> lock(m_mutex);
    _connect();
}

ModbusConnector::Connection::Connection(unsigned mode, const VariableRemoteInfo& vRemoteInfo, bool do_log,
                                        time_source_t now, deferred_connect_t, endpoint_sptr_t endpoint)
    : m_mb(nullptr),
      m_mutex(),
      m_mode(static_cast<variable_mode_t>(mode)),
      m_online(false),
      m_last_online(),
      m_last_offline(),
      m_error(false),
      m_error_since(),
      m_error_ctr(0),
      m_remote_info(vRemoteInfo),
      m_log(do_log),
      m_now(now ? std::move(now) : time_source_t(SteadyNow)),
      m_endpoint(endpoint ? std::move(endpoint) : std::make_shared<Endpoint>())
{
    _resetState();
}

ModbusConnector::Connection::~Connection()
{
    close();
}

bool ModbusConnector::Connection::connect()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    _disconnect();
    _resetState();
    return _connect();
}

void ModbusConnector::Connection::close()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    _disconnect();
    _resetState();
}

bool ModbusConnector::Connection::holdsBack() const
{
    return m_endpoint->holdsConnects(_now());
}

ModbusConnector::Connection& ModbusConnector::Connection::lock()
{
    m_mutex.lock();
    return *this;
}

ModbusConnector::Connection& ModbusConnector::Connection::unlock()
{
    m_mutex.unlock();
    return *this;
}

ModbusConnector::clock_t ModbusConnector::Connection::_resetTime() const
{
    return _now() + RESET_TIME_OFFSET;
}

void ModbusConnector::Connection::_resetState()
{
    m_online = false;
    m_last_online = _resetTime();
    m_last_offline = m_last_online;
    m_error = false;
    m_error_since = _resetTime();
    m_error_ctr = 0;
}

bool ModbusConnector::Connection::_connect()
{
    assert(m_mb.load() == nullptr);

    const int port = connect_port(m_remote_info);
    // libmodbus would silently truncate the port to 16 bits and reach some other service.
    if (port > MAX_TCP_PORT) {
        log_err("invalid port " + std::to_string(port) + " for " + m_remote_info.repr());
        return false;
    }

    if (m_log)
        log_out("connecting to " + m_remote_info.repr());

    modbus_t* mb = modbus_new_tcp(m_remote_info.connection().c_str(), port);
    if (mb == nullptr)
        return false;

    if (modbus_connect(mb) == -1) {
        const int err = errno;
        if (m_log)
            log_out("error connecting to " + m_remote_info.repr() + ": " + modbus_strerror(err));
        m_error = true;
        m_error_ctr++;
        m_error_since = _now();
        modbus_free(mb);
        m_endpoint->failed(m_error_since, false);
        return false;
    }

    m_endpoint->connected();
    modbus_set_slave(mb, m_remote_info.slave());
    m_mb = mb;
    ++m_sessions;
    if (m_log) {
        log_out("connected to " + m_remote_info.repr());
        modbus_set_debug(mb, TRUE);
    }
    return true;
}

bool ModbusConnector::Connection::_connectUnlessHeldBack()
{
    if (m_endpoint->holdsConnects(_now())) {
        m_error = true;
        return false;
    }
    return _connect();
}

void ModbusConnector::Connection::_disconnect()
{
    modbus_t* mb = m_mb.load();
    if (mb == nullptr)
        return;
    modbus_flush(mb);
    modbus_close(mb);
    modbus_free(mb);
    m_mb = nullptr;
    m_online = false;
    m_last_offline = _now();
}

modbus_t* ModbusConnector::Connection::_modbusPtr()
{
    // The PLC left a request unanswered: the next one would only wait out the response timeout again.
    if (m_endpoint->holdsRequests(_now()))
        return nullptr;
    if (m_mb.load() == nullptr && m_error) {
        _connectUnlessHeldBack();
        if (connected()) {
            // The error flag stays until a request succeeds; only the count rule can close it before then.
            m_error_ctr = 0;
            m_error_since = _resetTime();
        }
    }
    return m_mb.load();
}

void ModbusConnector::Connection::_setOnline(bool online, clock_t when)
{
    if (online == m_online.load())
        return;
    m_online = online;
    if (online)
        m_last_online = when;
    else
        m_last_offline = when;
}

void ModbusConnector::Connection::_setError(bool errorCondition)
{
    if (!errorCondition) {
        assert(connected());
        m_error = false;
        m_error_ctr = 0;
        m_error_since = _resetTime();
        m_endpoint->answered();
        if (!m_online.load())
            _setOnline(true, _now());
        return;
    }

    if (!m_error)
        m_error_since = _now();
    m_error = true;
    m_error_ctr++;
    if (m_online.load())
        _setOnline(false, _now());

    if (!connected())
        return;
    if (m_error_ctr >= MAX_ERRORS_COUNT) {
        if (m_log)
            log_out("max number of consecutive modbus errors reached. Closing connection.");
        _disconnect();
    } else if (std::chrono::duration<double>(_now() - m_error_since).count() >= MAX_ERRORS_DURATION) {
        if (m_log)
            log_out("max time of consecutive modbus errors reached. Closing connection.");
        _disconnect();
    }
}

// ---- ModbusConnector

ModbusConnector::ModbusConnector() : m_map_mutex(), m_ctx_map(), m_now(SteadyNow) {}

ModbusConnector::~ModbusConnector()
{
    modbus_connection_map_t connections;
    {
        std::lock_guard<std::mutex> lock(m_map_mutex);
        connections.swap(m_ctx_map);
    }
    for (auto& entry : connections)
        entry.second->close();
}

std::string ModbusConnector::GetVariableRemoteInfoSignature(unsigned mode, const VariableRemoteInfo& vRemoteInfo)
{
    if (!vRemoteInfo.isModbusTCP())
        return "--";
    return std::string(variable_is_writable(mode) ? "W" : "R") + vRemoteInfo.connection() + ":" +
           std::to_string(vRemoteInfo.port()) + ":" + std::to_string(vRemoteInfo.slave());
}

ModbusConnector::connection_sptr_t ModbusConnector::getConnection(unsigned mode, const VariableRemoteInfo& vRemoteInfo,
                                                                  bool do_log)
{
    const std::string signature = GetVariableRemoteInfoSignature(mode, vRemoteInfo);

    connection_sptr_t conn;
    std::unique_lock<std::mutex> connLock;
    {
        std::lock_guard<std::mutex> lock(m_map_mutex);
        auto it = m_ctx_map.find(signature);
        if (it != m_ctx_map.end())
            return it->second;
        conn.reset(new Connection(mode, vRemoteInfo, do_log, m_now, Connection::deferred_connect_t(),
                                  _endpoint(vRemoteInfo)));
        // Locked before anyone else can see it: users that find it while it connects wait on its mutex.
        connLock = std::unique_lock<std::mutex>(conn->m_mutex);
        m_ctx_map.emplace(signature, conn);
    }
    conn->_connectUnlessHeldBack();
    return conn;
}

// Under the map lock.
ModbusConnector::endpoint_sptr_t ModbusConnector::_endpoint(const VariableRemoteInfo& vRemoteInfo)
{
    endpoint_sptr_t& endpoint = m_endpoints[endpoint_key(vRemoteInfo)];
    if (!endpoint)
        endpoint = std::make_shared<Endpoint>();
    return endpoint;
}

void ModbusConnector::closeConnection(unsigned mode, const VariableRemoteInfo& vRemoteInfo)
{
    const std::string signature = GetVariableRemoteInfoSignature(mode, vRemoteInfo);
    connection_sptr_t conn;
    {
        std::lock_guard<std::mutex> lock(m_map_mutex);
        auto it = m_ctx_map.find(signature);
        if (it == m_ctx_map.end())
            return;
        conn = it->second;
        m_ctx_map.erase(it);
    }
    // Outside the map lock: close waits for a request in flight on this connection.
    conn->close();
}

bool ModbusConnector::getOnlineStatus(int& nTotal, int& nOnline) const
{
    nTotal = 0;
    nOnline = 0;
    std::lock_guard<std::mutex> lock(m_map_mutex);
    for (const auto& entry : m_ctx_map) {
        nTotal++;
        if (entry.second->online())
            nOnline++;
    }
    return nTotal == nOnline && nTotal > 0;
}

int32_t ModbusConnector::nErrors() const
{
    int32_t total = 0;
    std::lock_guard<std::mutex> lock(m_map_mutex);
    for (const auto& entry : m_ctx_map)
        total += entry.second->nErrors();
    return total;
}

int ModbusConnector::nConnections() const
{
    std::lock_guard<std::mutex> lock(m_map_mutex);
    return static_cast<int>(m_ctx_map.size());
}

std::vector<ModbusConnector::connection_sptr_t> ModbusConnector::connections() const
{
    std::vector<connection_sptr_t> all;
    std::lock_guard<std::mutex> lock(m_map_mutex);
    all.reserve(m_ctx_map.size());
    for (const auto& entry : m_ctx_map)
        all.push_back(entry.second);
    return all;
}

ModbusConnector& ModbusConnector::setTimeSource(time_source_t now)
{
    std::lock_guard<std::mutex> lock(m_map_mutex);
    m_now = now ? std::move(now) : time_source_t(SteadyNow);
    return *this;
}

} // namespace KRV
