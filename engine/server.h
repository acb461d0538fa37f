#ifndef KRV_SERVER_H
#define KRV_SERVER_H

// Modbus/TCP server exposing a whole DataStore. Variable i owns the registers 2i (low
// 16 bits) and 2i + 1 (high 16 bits) of its value taken as an unsigned 32-bit number;
// a coil or discrete-input request at address a starts with variable a / 2, one bit per
// following variable.

#include <atomic>
#include <cstdint>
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
    // the descriptors free in the process allow, a few left to the rest of it (and no more than maxClients,
    // when that is above 0).
    //
    // With that many connected, or no descriptor free, a newcomer takes the place of another connection. A
    // connection polls once it has sent requests at least burstMs apart (requests within burstMs of its first are
    // one exchange, as of a client that reads once), and has lapsed once silent for longer than pollBoundMs. One
    // that polls and has not lapsed gives way to no newcomer, nor does one whose reply is still being sent. The
    // others give way in this order:
    //   1. one that never sent a request, connected longer than idleTimeoutMs ago (its grace), longest silent first;
    //   2. one silent for longer than pollBoundMs: first those that sent requests in one exchange only, then those
    //      that lapsed, of the host (peer address) holding the most polling connections first; each kind longest
    //      silent first;
    //   3. a fresh one (requests in one exchange only, or none yet and within its grace): those of hosts holding no
    //      polling connection first, then those of the host holding the most, since a fresh connection of a host
    //      whose masters poll is taken for one of theirs (a master's reconnect), and so is one of a host whose
    //      polling connection closed, until pollBoundMs after its last request (its masters coming again
    //      together; such a host goes last of these); never one of a host holding polling connections, but
    //      fewer than the newcomer's own host holds. Among these, those of the host holding the most fresh
    //      connections first, no host counted above what the newcomer's own host holds: a flood from one or a
    //      few hosts makes room from its own connections, and a master alone on its host stays until it polls,
    //      while a host holding many fresh ones (masters behind one address there before the flood) goes no
    //      sooner than the flood's host; level with it, a newcomer whose host holds other fresh connections
    //      takes the place of one of those. Then the kind that most fresh connections are (a
    //      flood's kind; those that sent no request when there are as many) gives way first: of those that sent
    //      requests the one that began last (connections there before a flood keep their places), of those that
    //      sent none the oldest (each has for its first request as long as the places allow).
    // Failing these, the newcomer is refused. So a master that polls, at any period within pollBoundMs, gives way
    // to nobody, whichever hosts crowd it; a fresh one gives way to the newcomers of a host holding more fresh
    // connections than its own only after that host's. For a newcomer of a host holding no fresh connection (a
    // flood from as many hosts as places) the fresh ones give way by kind and time alone.
    struct Limits {
        int replyTimeoutMs = 2000;
        int frameTimeoutMs = 2000;
        int maxClients = 0;
        int idleTimeoutMs = 1000;
        int pollBoundMs = 120000;   // twice the period of a master polling once a minute
        int burstMs = 100;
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
    // The port run() listens on, the kernel's choice when the server was given port 0; 0 while it does not
    // listen. Any thread; run() also announces it on standard output ("modbus server listening on HOST:PORT").
    int listeningPort() const { return m_listening_port; }

private:
    struct Clients;   // the connected clients and the socket sets that watch them

    void _acceptClients();
    void _addClient(int socket, uint32_t host, const std::string &peer, bool noDescriptorFree);
    // The client whose place a newcomer of host takes, or -1 when the newcomer is refused; the line reporting it
    // begins with before and ends with after.
    int _roomFor(uint32_t host, const std::string &before, const std::string &after);
    int _capacity(bool recount);
    void _pauseListening();
    // Watches the listening socket again once its pause is over; gives the milliseconds until then, or -1.
    long _resumeListening();
    void _serveClient(int socket);
    void _sendPending(int socket);
    bool _answerRequests(int socket);
    bool _flushReplies(int socket);
    void _watchClient(int socket);
    void _closeClient(int socket);
    // Closes the clients that have gone; gives their number.
    int _closeGoneClients();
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
    std::atomic<int> m_listening_port{0};
};

} // namespace KRV

#pragma GCC visibility pop

#endif
