#ifndef KRV_TEST_SERVER_THREAD_H
#define KRV_TEST_SERVER_THREAD_H

// Runs a DataStoreModbusServer on 127.0.0.1 in a thread of its own. The server has no stop
// operation: its socket wait ends when a signal interrupts it, so stop() signals the thread
// until run() has returned.

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "server.h"

namespace krvtest {

class ServerThread {
public:
    explicit ServerThread(KRV::DataStore &ds, int port = 0,
                          const KRV::DataStoreModbusServer::Limits &limits = KRV::DataStoreModbusServer::Limits());
    ~ServerThread();

    int port() const { return m_port; }
    // True once a client can connect (bounded wait).
    bool waitListening(int timeoutMs = 5000) const;
    // Ends run() and joins the thread; true when it ended within the time.
    bool stop(int timeoutMs = 5000);

private:
    int m_port;
    std::unique_ptr<KRV::DataStoreModbusServer> m_server;
    std::thread m_thread;
    std::atomic<bool> m_done{false};
};

} // namespace krvtest

#endif
