#ifndef KRV_SERVER_H
#define KRV_SERVER_H

// Modbus/TCP server exposing a whole DataStore. Variable i owns the registers 2i (low
// 16 bits) and 2i + 1 (high 16 bits) of its value taken as an unsigned 32-bit number;
// a coil or discrete-input request at address a starts with variable a / 2, one bit per
// following variable.

#include <chrono>
#include <cstdint>
#include <map>
#include <string>

#include <netinet/in.h>
#include <sys/select.h>
#include <sys/time.h>

// Everything declared below is the engine's public API: exported from the shared library.
#pragma GCC visibility push(default)

// Declared as libmodbus and the reply layer declare them: this header is public and includes neither.
typedef struct _modbus modbus_t;
typedef struct _krv_modbus_mapping_dynamic_struct krv_modbus_mapping_dynamic_t;

namespace KRV {

class DataStore;

class DataStoreModbusServer {
public:
    // What one client may cost the others. A request is answered only once it has arrived whole, so a client
    // that sends slowly delays nobody; one whose request does not complete within frameTimeoutMs is
    // disconnected. A reply that cannot be sent within replyTimeoutMs (a client that does not read its
    // replies) disconnects its client. With maxClients connected, a new client takes the place of the one idle
    // the longest, so idle connections never lock the others out.
    struct Limits {
        int replyTimeoutMs = 2000;
        int frameTimeoutMs = 2000;
        int maxClients = 64;
    };

    DataStoreModbusServer(DataStore *dsP, const std::string &host, int port, bool debug);
    ~DataStoreModbusServer();

    DataStoreModbusServer(const DataStoreModbusServer &) = delete;
    DataStoreModbusServer &operator=(const DataStoreModbusServer &) = delete;

    // Applies to clients accepted from then on (the time-outs to requests from then on).
    DataStoreModbusServer &setLimits(const Limits &limits);
    const Limits &limits() const { return m_limits; }

    bool initialize();
    // Serves every client on the calling thread until the socket wait fails (a signal
    // delivered to this thread ends it), then releases everything.
    void run();
    void cleanup();

private:
    typedef std::chrono::steady_clock clock;

    struct Client {
        int lowat = 1;                   // bytes the socket waits for before select() reports it
        bool partial = false;            // part of a request has arrived
        clock::time_point frameStart;    // when the part began to arrive
        clock::time_point lastActive;    // connection or last request
    };

    void _acceptClient(int &fdmax, fd_set &watched);
    void _addClient(int socket, const sockaddr_in &clientaddr, int &fdmax, fd_set &watched);
    void _serveClient(int socket, int &fdmax, fd_set &watched);
    void _closeClient(int socket, int &fdmax, fd_set &watched);
    void _dropOverdueRequests(int &fdmax, fd_set &watched);
    // Time until the first incomplete request is overdue, or null when none is waiting.
    timeval *_nextTimeout(timeval &tv) const;

    DataStore *m_dsP;
    modbus_t *m_mb_ctx;
    krv_modbus_mapping_dynamic_t *m_mb_mapping;
    int m_server_socket;
    std::string m_host;
    int m_port;
    bool m_debug;
    Limits m_limits;
    std::map<int, Client> m_clients;
};

} // namespace KRV

#pragma GCC visibility pop

#endif
