#include "modbus_pool.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <iterator>
#include <tuple>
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

// What the connects of a unit's connections reach: the host's pause is shared by them.
std::string endpoint_key(const VariableRemoteInfo& ri)
{
    return ri.connection() + ":" + std::to_string(connect_port(ri));
}

// The PLC (or the device behind a gateway) that the requests of a connection reach.
std::string unit_key(const VariableRemoteInfo& ri)
{
    return endpoint_key(ri) + ":" + std::to_string(ri.slave());
}

// A pause from the first to the last, doubled by each failure that ends one; under its owner's lock.
struct backoff_t {
    typedef ModbusConnector::clock_t clock_t;

    std::chrono::nanoseconds pause{0};  // 0: not running
    clock_t retry_at;

    bool holds(clock_t now) const { return pause.count() != 0 && now < retry_at; }
    void failed(clock_t now)
    {
        pause = pause.count() == 0 ? std::chrono::nanoseconds(ModbusConnector::FIRST_CONNECT_PAUSE)
                                   : std::min<std::chrono::nanoseconds>(
                                         2 * pause, std::chrono::nanoseconds(ModbusConnector::MAX_CONNECT_PAUSE));
        retry_at = now + pause;
    }
};

struct request_order {
    bool operator()(const ModbusConnector::Request& a, const ModbusConnector::Request& b) const
    {
        return std::tie(a.write, a.area, a.address, a.count) < std::tie(b.write, b.area, b.address, b.count);
    }
};

// Scopes of UnansweredLater on this thread, and the requests they put later so far.
thread_local int t_unanswered_later = 0;
thread_local size_t t_put_later = 0;

} // namespace

// ---- Endpoint, Unit

// The pauses of one PLC host (connection string and port), asked by every connection of its units, each under
// its own lock: the pauses have a lock of their own.
//
// After a failed connect, connects to the host are held back until the pause has passed.
//
// A unit's request that goes unanswered while no unit of the host has answered since the host's last such
// request, one of another unit (or ever), tells that the host itself is silent: the requests of all its units
// are held back for a pause of the host's, which any answer of any unit ends. A gateway whose other units
// answer is not held back so, also when they are asked seldom, and a silent host costs one response timeout a
// pause, however many units wait for it. Once that pause
// has passed, the units already unanswered since the host's last answer wait a further pause, or until a unit
// held back meanwhile and not yet unanswered has been asked: a silent unit that comes first in every pass does
// not keep the units behind it from being asked.
class ModbusConnector::Endpoint {
public:
    // A unit's mark in the host's books: the round (answers of the host so far) of its last unanswered request.
    // Read and written under the host's lock only.
    struct unit_mark_t {
        uint64_t silent_round = 0;
    };

    bool holdsConnects(const time_source_t& now) const
    {
        if (!m_connect_held.load())
            return false;
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_connect_pause.holds(now());
    }

    void connectFailed(clock_t now)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_connect_pause.failed(now);
        m_connect_held = true;
    }

    // A connect succeeded, or a request was answered: the next failed connect starts from the first pause again.
    void connected()
    {
        if (!m_connect_held.load())
            return;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_connect_pause = backoff_t();
        m_connect_held = false;
    }

    bool holdsRequests(const unit_mark_t& unit, const time_source_t& now) const
    {
        if (m_settled.load())
            return false;
        std::lock_guard<std::mutex> lock(m_mutex);
        return _holds(unit, now());
    }

    // The same for a request about to be sent, keeping the books of who waits.
    bool holdsRequestAsked(const unit_mark_t& unit, const time_source_t& now)
    {
        if (m_settled.load())
            return false;
        std::lock_guard<std::mutex> lock(m_mutex);
        const bool held = _holds(unit, now());
        if (!_silent(unit))
            m_passed_over = held;
        return held;
    }

    void unanswered(unit_mark_t& unit, clock_t now)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_settled = false;
        unit.silent_round = m_round;
        // The same unit unanswered again tells only of that unit: a gateway's other units may answer still.
        if (m_round == 1 || (!m_answered && m_last_unanswered != &unit)) {
            m_request_pause.failed(now);
            m_silent_until = m_request_pause.retry_at + m_request_pause.pause;
        }
        m_last_unanswered = &unit;
        m_answered = false;
    }

    void answered()
    {
        connected();
        if (m_settled.load())
            return;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_answered = true;
        m_request_pause = backoff_t();
        m_passed_over = false;
        ++m_round;
        m_settled = true;
    }

private:
    bool _silent(const unit_mark_t& unit) const { return unit.silent_round == m_round; }

    bool _holds(const unit_mark_t& unit, clock_t now) const
    {
        if (m_request_pause.holds(now))
            return true;
        return _silent(unit) && m_passed_over && now < m_silent_until;
    }

    mutable std::mutex m_mutex;
    std::atomic<bool> m_connect_held{false};
    backoff_t m_connect_pause;
    // Answered since the last unanswered request, nothing held: spares the steady state the lock.
    std::atomic<bool> m_settled{false};
    bool m_answered = false;  // since the last unanswered request
    const unit_mark_t* m_last_unanswered = nullptr;  // the unit of that request
    backoff_t m_request_pause;
    // The end of the further pause of the units already unanswered.
    clock_t m_silent_until;
    // A unit not yet unanswered was held back by the host's pause and has not been asked since.
    bool m_passed_over = false;
    uint64_t m_round = 1;
};

// The pauses of one unit (host and slave) after requests to it went unanswered: its requests and connects are
// held back until the unit's pause has passed, and each request that went unanswered until its own has too.
// The unit's pause ends with any answer of the unit, a request's own only with that request's answer; a
// request not asked again within the longest pause after its own has passed (a probe's, a block's before a
// reload resized it) is forgotten at the unit's next answer. Shared by the unit's connections like the host's
// pauses, which hold back the unit's requests as well.
class ModbusConnector::Unit {
public:
    explicit Unit(endpoint_sptr_t host) : m_host(std::move(host)) {}

    Endpoint& host() const { return *m_host; }

    bool holdsRequests(const time_source_t& now) const
    {
        return _holdsOwn(now) || m_host->holdsRequests(m_mark, now);
    }

    // The same for a request about to be sent.
    bool holdsRequestAsked(const time_source_t& now)
    {
        return _holdsOwn(now) || m_host->holdsRequestAsked(m_mark, now);
    }

    bool holdsConnects(const time_source_t& now) const { return m_host->holdsConnects(now) || holdsRequests(now); }

    bool holdsRequest(const Request& request, const time_source_t& now) const
    {
        if (!m_held.load())
            return false;
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto it = m_requests.find(request);
        return it != m_requests.end() && it->second.holds(now());
    }

    // The request went unanswered before and has not been answered since (its own pause has passed or not).
    bool wentUnanswered(const Request& request) const
    {
        if (!m_held.load())
            return false;
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_requests.find(request) != m_requests.end();
    }

    // The PLC took the connection and the request, and did not answer.
    void unanswered(const Request* request, clock_t now)
    {
        m_host->unanswered(m_mark, now);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pause.failed(now);
        // Before the insertion, which may throw: a pause recorded is never ignored.
        m_held = true;
        if (request != nullptr)
            m_requests[*request].failed(now);
    }

    // A connect succeeded: ends the host's connect pause, not the request pauses, as a PLC that accepts
    // connections may still answer nothing.
    void connected() { m_host->connected(); }

    void answered(const Request* request, const time_source_t& now)
    {
        m_host->answered();
        if (!m_held.load())
            return;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pause = backoff_t();
        if (request != nullptr)
            m_requests.erase(*request);
        const clock_t forgotten = now() - MAX_CONNECT_PAUSE;
        for (auto it = m_requests.begin(); it != m_requests.end();)
            it = it->second.retry_at <= forgotten ? m_requests.erase(it) : std::next(it);
        m_held = !m_requests.empty();
    }

private:
    bool _holdsOwn(const time_source_t& now) const
    {
        if (!m_held.load())
            return false;
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_pause.holds(now());
    }

    endpoint_sptr_t m_host;
    Endpoint::unit_mark_t m_mark;  // under the host's lock
    mutable std::mutex m_mutex;
    // Set while any of the pauses below runs or has not been ended: spares the steady state the lock.
    std::atomic<bool> m_held{false};
    backoff_t m_pause;
    // The requests that went unanswered and have not been answered since: as many as the unit's blocks and
    // variables at most.
    std::map<Request, backoff_t, request_order> m_requests;
};

// ---- UnansweredLater

ModbusConnector::UnansweredLater::UnansweredLater() : m_before(t_put_later)
{
    ++t_unanswered_later;
}

ModbusConnector::UnansweredLater::~UnansweredLater()
{
    --t_unanswered_later;
}

size_t ModbusConnector::UnansweredLater::putLater() const
{
    return t_put_later - m_before;
}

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

bool ModbusConnector::Connection::Guard::ask(const Request& request)
{
    m_asked = true;
    m_request = request;
    Unit& unit = *m_conn.m_unit;
    if (unit.holdsRequest(request, m_conn.m_now))
        return false;
    if (t_unanswered_later > 0 && unit.wentUnanswered(request)) {
        ++t_put_later;
        return false;
    }
    return true;
}

ModbusConnector::Connection::Guard& ModbusConnector::Connection::Guard::setError(bool errorCondition)
{
    m_conn._setError(errorCondition);
    if (!errorCondition)
        m_conn.m_unit->answered(m_asked ? &m_request : nullptr, m_conn.m_now);
    return *this;
}

ModbusConnector::Connection::Guard& ModbusConnector::Connection::Guard::holdBack()
{
    m_conn.m_unit->host().connectFailed(m_conn._now());
    return *this;
}

ModbusConnector::Connection::Guard& ModbusConnector::Connection::Guard::unanswered()
{
    m_conn.m_unit->unanswered(m_asked ? &m_request : nullptr, m_conn._now());
    m_conn.m_flush_pending = m_conn.connected();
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
                                        time_source_t now, deferred_connect_t, unit_sptr_t unit)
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
      m_unit(unit ? std::move(unit) : std::make_shared<Unit>(std::make_shared<Endpoint>()))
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
    return m_unit->holdsConnects(m_now);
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
        m_unit->host().connectFailed(m_error_since);
        return false;
    }

    m_unit->connected();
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
    if (m_unit->holdsConnects(m_now)) {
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
    m_flush_pending = false;
    m_online = false;
    m_last_offline = _now();
}

modbus_t* ModbusConnector::Connection::_modbusPtr()
{
    // The PLC left a request unanswered: the next one would only wait out the response timeout again.
    if (m_unit->holdsRequestAsked(m_now))
        return nullptr;
    if (m_mb.load() == nullptr && m_error) {
        _connectUnlessHeldBack();
        if (connected()) {
            // The error flag stays until a request succeeds; only the count rule can close it before then.
            m_error_ctr = 0;
            m_error_since = _resetTime();
        }
    }
    modbus_t* mb = m_mb.load();
    // A reply that came after its request timed out would be taken for the next request's.
    if (m_flush_pending && mb != nullptr) {
        modbus_flush(mb);
        m_flush_pending = false;
    }
    return mb;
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
                                  _unit(vRemoteInfo)));
        // Locked before anyone else can see it: users that find it while it connects wait on its mutex.
        connLock = std::unique_lock<std::mutex>(conn->m_mutex);
        m_ctx_map.emplace(signature, conn);
    }
    conn->_connectUnlessHeldBack();
    return conn;
}

// Under the map lock.
ModbusConnector::unit_sptr_t ModbusConnector::_unit(const VariableRemoteInfo& vRemoteInfo)
{
    unit_sptr_t& unit = m_units[unit_key(vRemoteInfo)];
    if (!unit) {
        endpoint_sptr_t& host = m_endpoints[endpoint_key(vRemoteInfo)];
        if (!host)
            host = std::make_shared<Endpoint>();
        unit = std::make_shared<Unit>(host);
    }
    return unit;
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
