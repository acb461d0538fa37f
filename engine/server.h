#ifndef KRV_SERVER_H
#define KRV_SERVER_H

// Modbus/TCP server exposing a whole DataStore. Variable i owns the registers 2i (low
// 16 bits) and 2i + 1 (high 16 bits) of its value taken as an unsigned 32-bit number;
// a coil or discrete-input request at address a starts with variable a / 2, one bit per
// following variable.

#include <memory>
#include <string>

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
    // disconnected. Replies are never waited for: what a client does not take at once waits in its own
    // buffer, and its next requests wait until it has taken it; a reply still not taken after replyTimeoutMs
    // (a client that does not read its replies) disconnects its client. The server holds as many clients as
    // its descriptors allow (and no more than maxClients, when that is above 0); with that many connected, a
    // new client is refused unless a connection has been silent (sent nothing) for longer than idleTimeoutMs:
    // the one silent the longest then makes room, so a client that keeps polling is never the one.
    struct Limits {
        int replyTimeoutMs = 2000;
        int frameTimeoutMs = 2000;
        int maxClients = 0;
        int idleTimeoutMs = 1000;
    };

    DataStoreModbusServer(DataStore *dsP, const std::string &host, int port, bool debug);
    ~DataStoreModbusServer();

    DataStoreModbusServer(const DataStoreModbusServer &) = delete;
    DataStoreModbusServer &operator=(const DataStoreModbusServer &) = delete;

    // Applies to clients accepted from then on (the time-outs to requests from then on).
    DataStoreModbusServer &setLimits(const Limits &limits);
    const Limits &limits() const { return m_limits; }

    bool initialize();
    // Serves every client on the calling thread until stop() is called or the socket wait fails (a signal
    // delivered to this thread while it waits ends it), then releases everything. Texts set on the store (by
    // clients or any other thread) are written to its string side file by this loop, within the store's
    // STRINGS_SAVE_INTERVAL, when no cycle of the store runs to write them.
    void run();
    // Ends run() promptly, from any thread or from a signal handler (async-signal-safe); run() called after
    // a stop returns at once. Needs no signal: it wakes the socket wait through a descriptor of its own.
    void stop();
    void cleanup();

private:
    struct Clients;   // the connected clients and the socket sets that watch them

    void _acceptClients();
    void _addClient(int socket, const std::string &peer);
    int _capacity() const;
    void _serveClient(int socket);
    void _sendPending(int socket);
    bool _answerRequests(int socket);
    bool _flushReplies(int socket);
    void _watchClient(int socket);
    void _closeClient(int socket);
    void _closeGoneClients();
    // Drops the clients whose request or reply is overdue, and gives the milliseconds until the next one may
    // be, or -1 when none is waiting.
    long _dropOverdue();

    DataStore *m_dsP;
    modbus_t *m_mb_ctx;
    krv_modbus_mapping_dynamic_t *m_mb_mapping;
    int m_server_socket;
    std::string m_host;
    int m_port;
    bool m_debug;
    Limits m_limits;
    std::unique_ptr<Clients> m_clients;
    int m_stop_fd;   // readable once stop() was called
};

} // namespace KRV

#pragma GCC visibility pop

#endif
