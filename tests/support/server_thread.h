#ifndef KRV_TEST_SERVER_THREAD_H
#define KRV_TEST_SERVER_THREAD_H

// Runs a DataStoreModbusServer on 127.0.0.1 in a thread of its own; stop() ends it through the server's own stop.
// Port 0 (the default) leaves the port to the kernel: port() is the one the server got.

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "server.h"
#include "wait_bound.h"

namespace krvtest {

class ServerThread {
public:
    explicit ServerThread(KRV::DataStore &ds, int port = 0,
                          const KRV::DataStoreModbusServer::Limits &limits = KRV::DataStoreModbusServer::Limits());
    ~ServerThread();

    // The port the server listens on, once it does (bounded wait); 0 when it did not.
    int port() const;
    KRV::DataStoreModbusServer &server() { return *m_server; }
    // True once the server listens, so that a client can connect (bounded wait).
    bool waitListening(int timeoutMs = WAIT_BOUND_MS) const;
    // Ends run() with the server's stop() and joins the thread; true when it ended within the time.
    bool stop(int timeoutMs = WAIT_BOUND_MS);
    // The same, but by signalling the thread (a handler of the test's own) until run() has returned.
    bool stopBySignal(int timeoutMs = WAIT_BOUND_MS);
    // True once run() has returned on its own, within the time; joins the thread then.
    bool waitEnded(int timeoutMs = WAIT_BOUND_MS);

private:
    mutable std::atomic<int> m_port{0};
    std::unique_ptr<KRV::DataStoreModbusServer> m_server;
    std::thread m_thread;
    std::atomic<bool> m_done{false};
};

} // namespace krvtest

#endif
