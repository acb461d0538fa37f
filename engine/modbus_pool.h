#ifndef KRV_MODBUS_POOL_H
#define KRV_MODBUS_POOL_H

// Pool of Modbus/TCP client connections, one per PLC endpoint and direction.
//
// A connection's libmodbus context is reached only through a Connection::Guard, which holds the connection's
// mutex for its whole life: the reconnect inside modbusPtr(), the request and the setError() that records its
// outcome all run under that one lock, so no other thread can close or reopen the context in between.
//
//     auto conn = pool.getConnection(VARIABLE_MODE_R, remoteInfo, log);
//     ModbusConnector::Connection::Guard guard(conn);
//     modbus_t* mb = guard.modbusPtr();
//     if (!mb) return false;                      // not connected
//     int rc = modbus_read_registers(mb, addr, n, regs);
//     guard.setError(rc == -1);
//
// The pool's map is guarded by a mutex of its own; connecting a new entry happens outside it, under the new
// connection's mutex, so a PLC that does not answer does not hold up the other endpoints.
//
// A PLC that cannot be reached makes each connect to it wait for libmodbus's connect timeout (its response
// timeout, 0.5 s) or fail at once when it is refused. So a failed connect holds back every connect to the
// same endpoint (connection string and port, whatever the slave and direction) for a pause: 1 s after the
// first failure, doubled by each further one up to 4 s, and ended by a connect that succeeds or a request
// that is answered. Until the pause has passed, modbusPtr() of a connection that is down returns null at once
// without a connect, and a connection created meanwhile starts down after error, without a connect; both
// count no error. connect() tries at once, as asked.
//
// A PLC that accepts connections and does not answer makes each request wait for the response timeout. A
// request that went unanswered (Guard::unanswered) holds back the requests and connects of its unit (connection
// string, port and slave: a gateway's units are separate devices) for the same pause: modbusPtr() returns null
// at once, also for a connection that is open. Only a request the unit answers ends this pause; a connect that
// succeeds does not. When no unit of the host has answered since the host's last unanswered request, one of
// another unit (or ever), the host itself is silent: every unit of it is held back for a pause of the host's, doubling the same way and
// ended by an answer of any of its units, so a silent host costs one timeout a pause however many units wait
// for it, while a gateway whose other units answer is not held back by a silent one. The request itself, as
// what it asks (Guard::ask), is held back on its own as well, for a pause of its own that doubles the same way
// and that only its own answer ends: a PLC that drops one request and answers the others is asked the others
// in between; a pass puts such a request after the others (UnansweredLater), so that one coming first in every
// pass (a write before the reads) does not take the unit's every turn once its pauses have passed. A reply that comes after its request timed out is flushed before the next request on that
// connection, a pause later; a reply read that is not the request's own closes the connection, as the replies
// after it may still be on their way.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "remote.h"
#include "types.h"

// Everything declared below is the engine's public API: exported from the shared library.
#pragma GCC visibility push(default)

// libmodbus's context, by its own declaration: <modbus/modbus.h> stays out of the public headers, as its
// ON, OFF, TRUE and FALSE macros would break an application's own names.
typedef struct _modbus modbus_t;

namespace KRV {

class ModbusConnector {
public:
    typedef std::chrono::time_point<std::chrono::steady_clock, std::chrono::nanoseconds> clock_t;
    // Source of "now" for the error-duration rule; tests install a clock they can set.
    typedef std::function<clock_t()> time_source_t;

    static clock_t SteadyNow();

    // The pause after a failed connect to an endpoint, before the next connect to it: the first, then doubled
    // after each further failure up to the last.
    static constexpr std::chrono::milliseconds FIRST_CONNECT_PAUSE{1000};
    static constexpr std::chrono::milliseconds MAX_CONNECT_PAUSE{4000};

    class Endpoint;
    typedef std::shared_ptr<Endpoint> endpoint_sptr_t;
    class Unit;
    typedef std::shared_ptr<Unit> unit_sptr_t;

    // What a request asks, as far as it tells the requests to one unit apart.
    struct Request {
        bool write;
        int area;
        uint32_t address;
        int count;
    };

    class Connection;
    typedef std::shared_ptr<Connection> connection_sptr_t;
    typedef std::map<std::string, connection_sptr_t> modbus_connection_map_t;

    class Connection {
    public:
        static constexpr int32_t MAX_ERRORS_COUNT = 10;
        static constexpr double MAX_ERRORS_DURATION = 2.0;  // seconds

        // Holds the connection's mutex while alive; the only way to the libmodbus context.
        // Do not call the connection's connect(), close() or lock() while a guard of it is alive on this thread.
        class Guard {
        public:
            explicit Guard(Connection& conn);
            explicit Guard(connection_sptr_t conn);  // also keeps the connection alive
            ~Guard();
            Guard(const Guard&) = delete;
            Guard& operator=(const Guard&) = delete;

            // The context for a request, reconnecting first when the connection is down after an error and
            // its pauses have passed; null when no context is open.
            modbus_t* modbusPtr();
            // The request about to be sent; false when it went unanswered less than its own pause ago, or at all
            // while an UnansweredLater lives on this thread: then send nothing. The outcome recorded next
            // (setError, unanswered) is that request's.
            bool ask(const Request& request);
            // Outcome of the request just sent: true after a failure.
            Guard& setError(bool errorCondition);
            // Holds back the connects to the host for a pause, as a failed connect does: the PLC was asked and
            // did not answer.
            Guard& holdBack();
            // The request just sent went unanswered (it timed out): holds back the unit's connects and
            // requests, those of every unit of a silent host, and the request asked, for a pause; flushes the
            // connection before its next request.
            Guard& unanswered();
            // Closes the context, as the error rules do after failed requests: the next modbusPtr()
            // reconnects once its pauses allow.
            Guard& closeAfterError();
            Guard& setOnline(bool online);
            Guard& setOnline(bool online, clock_t when);

            clock_t lastOnline() const;
            clock_t lastOffline() const;
            clock_t errorSince() const;

            Connection& connection() { return m_conn; }

        private:
            connection_sptr_t m_keep;
            Connection& m_conn;
            bool m_asked = false;
            Request m_request{};
        };

        // Does not connect.
        explicit Connection(unsigned mode, time_source_t now = SteadyNow);
        // Connects at once.
        Connection(unsigned mode, const VariableRemoteInfo& vRemoteInfo, bool do_log, time_source_t now = SteadyNow);
        ~Connection();
        Connection(const Connection&) = delete;
        Connection& operator=(const Connection&) = delete;

        // Both take the connection's mutex.
        bool connect();
        void close();

        // Readable from any thread without the lock.
        bool connected() const { return m_mb.load() != nullptr; }
        // Connected, and the last request on it succeeded (setError(false)).
        bool online() const { return connected() && m_online.load(); }
        int32_t nErrors() const { return m_error_ctr.load(); }
        // Contexts opened so far: a PLC that comes back after its connection was closed (a restart) is a new
        // session, and may hold other values than before.
        uint32_t sessions() const { return m_sessions.load(); }
        bool error() const { return m_error.load(); }
        // Its connects are held back now: a connect to its host failed, or a request to its unit (or, the host
        // silent, to any unit of its host) went unanswered, less than the pause ago.
        bool holdsBack() const;

        Connection& lock();
        Connection& unlock();

        variable_mode_t mode() const { return m_mode; }
        const VariableRemoteInfo& remoteInfo() const { return m_remote_info; }
        bool log() const { return m_log; }

    private:
        friend class ModbusConnector;
        struct deferred_connect_t {};
        // Copies the endpoint without connecting; the pool connects it after leaving its map lock. Connections
        // of one unit share its pauses.
        Connection(unsigned mode, const VariableRemoteInfo& vRemoteInfo, bool do_log, time_source_t now,
                   deferred_connect_t, unit_sptr_t unit = unit_sptr_t());

        // All below run with m_mutex held.
        bool _connect();
        // _connect, unless its connects are held back: then down after error, no error counted.
        bool _connectUnlessHeldBack();
        void _disconnect();
        void _resetState();
        clock_t _now() const { return m_now(); }
        clock_t _resetTime() const;
        modbus_t* _modbusPtr();
        void _setError(bool errorCondition);
        void _setOnline(bool online, clock_t when);

        std::atomic<modbus_t*> m_mb;
        std::mutex m_mutex;
        variable_mode_t m_mode;
        std::atomic<bool> m_online;
        clock_t m_last_online;
        clock_t m_last_offline;
        std::atomic<bool> m_error;
        clock_t m_error_since;
        std::atomic<int32_t> m_error_ctr;
        std::atomic<uint32_t> m_sessions{0};
        VariableRemoteInfo m_remote_info;
        bool m_log;
        time_source_t m_now;
        unit_sptr_t m_unit;
        // A request timed out since the last flush: its reply may come yet.
        bool m_flush_pending = false;
    };

    // While one lives on a thread, the requests of that thread that went unanswered before and have not been
    // answered since are not sent (ask() refuses them, as if held back): a pass sends the others first, and
    // those after them, once it is gone.
    class UnansweredLater {
    public:
        UnansweredLater();
        ~UnansweredLater();
        UnansweredLater(const UnansweredLater&) = delete;
        UnansweredLater& operator=(const UnansweredLater&) = delete;
        // How many requests it has put later so far.
        size_t putLater() const;

    private:
        size_t m_before;
    };

    ModbusConnector();
    ~ModbusConnector();
    ModbusConnector(const ModbusConnector&) = delete;
    ModbusConnector& operator=(const ModbusConnector&) = delete;

    static std::string GetVariableRemoteInfoSignature(unsigned mode, const VariableRemoteInfo& vRemoteInfo);

    // Created and connected on the first request for its signature; do_log matters only then.
    connection_sptr_t getConnection(unsigned mode, const VariableRemoteInfo& vRemoteInfo, bool do_log);
    void closeConnection(unsigned mode, const VariableRemoteInfo& vRemoteInfo);

    bool getOnlineStatus(int& nTotal, int& nOnline) const;
    int32_t nErrors() const;
    int nConnections() const;
    // Every connection of the pool, in signature order.
    std::vector<connection_sptr_t> connections() const;

    // Applies to connections created afterwards.
    ModbusConnector& setTimeSource(time_source_t now);

private:
    unit_sptr_t _unit(const VariableRemoteInfo& vRemoteInfo);

    mutable std::mutex m_map_mutex;
    modbus_connection_map_t m_ctx_map;
    // The pauses of the hosts, by connection string and port, and of their units, by slave as well; kept while
    // the pool lives.
    std::map<std::string, endpoint_sptr_t> m_endpoints;
    std::map<std::string, unit_sptr_t> m_units;
    time_source_t m_now;
};

typedef ModbusConnector::connection_sptr_t connection_sptr_t;

} // namespace KRV

#pragma GCC visibility pop

#endif
