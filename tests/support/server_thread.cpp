/*
 * Runs a DataStoreModbusServer on its own thread and ends it. The constructor configures and
 * initializes the server before the thread calls run(). The thread sets m_done only once run() has
 * returned. waitListening, stop, stopBySignal and waitEnded poll that flag, or the listening port,
 * in bounded waits instead of blocking on the thread. stop and stopBySignal differ only in how
 * they make run() return, and both then join through waitEnded.
 */
#include "server_thread.h"

#include <chrono>
#include <csignal>
#include <cstring>

#include <pthread.h>

#include "wait_until.h"

namespace krvtest {

namespace {

void on_wake(int) {}

void install_wake_handler()
{
    struct sigaction sa;
    std::memset(&sa, 0, sizeof(sa));
    sa.sa_handler = on_wake;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;   // no SA_RESTART: select() must fail with EINTR
    sigaction(SIGUSR1, &sa, nullptr);
}

} // namespace

ServerThread::ServerThread(KRV::DataStore &ds, int port, const KRV::DataStoreModbusServer::Limits &limits)
{
    m_server.reset(new KRV::DataStoreModbusServer(&ds, "127.0.0.1", port, false));
    m_server->setLimits(limits);
    m_server->initialize();
    // The lambda captures this, so the ServerThread must outlive the thread.
    m_thread = std::thread([this] {
        m_server->run();
        m_done = true;
    });
}

ServerThread::~ServerThread()
{
    stop();
}

int ServerThread::port() const
{
    waitListening();
    return m_port;
}

bool ServerThread::waitListening(int timeoutMs) const
{
    // Kept once seen: the server forgets its port when run() returns.
    wait_until(
        [this] {
            const int port = m_server->listeningPort();
            if (port > 0)
                m_port = port;
            // A set m_done ends the wait early when run() returned without listening, and the
            // result is then false.
            return m_port > 0 || m_done;
        },
        std::chrono::milliseconds(timeoutMs));
    return m_port > 0;
}

bool ServerThread::stop(int timeoutMs)
{
    // A thread already joined by an earlier stop or waitEnded makes this a no-op that returns
    // true.
    if (!m_thread.joinable())
        return true;
    // The server's stop is called from this thread while run() executes on the other.
    m_server->stop();
    return waitEnded(timeoutMs);
}

bool ServerThread::stopBySignal(int timeoutMs)
{
    if (!m_thread.joinable())
        return true;
    install_wake_handler();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The signal is repeated every 20 ms until m_done is set, so a single signal that run() does
    // not act on is not relied upon.
    while (!m_done && std::chrono::steady_clock::now() < deadline) {
        pthread_kill(m_thread.native_handle(), SIGUSR1);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The loop above has already spent the time, so this joins only when m_done is set and returns
    // false otherwise.
    return waitEnded(0);
}

bool ServerThread::waitEnded(int timeoutMs)
{
    if (!m_thread.joinable())
        return true;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!m_done && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (!m_done)
        return false;   // leave the thread joinable: the test fails loudly instead of hanging
    m_thread.join();
    return true;
}

} // namespace krvtest
