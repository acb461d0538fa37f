#include "EngineWorker.h"

#include <csignal>
#include <cstring>
#include <mutex>

#include <QtDebug>

namespace KRV {
namespace Widgets {

namespace {

// Closes a worker's gate when its loop is left, by return or by exception.
class GateCloser {
public:
    explicit GateCloser(EngineWorkerGate& gate) : m_gate(gate) {}
    ~GateCloser() { m_gate.close(); }
    GateCloser(const GateCloser&) = delete;
    GateCloser& operator=(const GateCloser&) = delete;

private:
    EngineWorkerGate& m_gate;
};

// Delivered to the server's thread to end its socket wait; its handler does nothing.
const int WAKE_SIGNAL = SIGUSR2;

void wake_handler(int) {}

// Any handler makes the server's select() fail with EINTR (select is never restarted), which ends its
// run(); only a signal that would kill the process or be ignored gets this one.
void install_wake_handler()
{
    static std::once_flag installed;
    std::call_once(installed, [] {
        struct sigaction current;
        if (sigaction(WAKE_SIGNAL, nullptr, &current) == 0 &&
            ((current.sa_flags & SA_SIGINFO) != 0 ||
             (current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN)))
            return;
        struct sigaction action;
        std::memset(&action, 0, sizeof(action));
        action.sa_handler = wake_handler;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        sigaction(WAKE_SIGNAL, &action, nullptr);
    });
}

} // namespace

// ---- gate ----

bool EngineWorkerGate::whileOpen(const std::function<void()>& f)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_closed)
        return false;
    f();
    return true;
}

void EngineWorkerGate::close()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_closed = true;
}

bool EngineWorkerGate::closed() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_closed;
}

// ---- observers ----

EngineObserversWorker::EngineObserversWorker(std::shared_ptr<DataStore> ds)
    : QObject(nullptr), m_ds_p(std::move(ds)), m_gate(std::make_shared<EngineWorkerGate>())
{
}

EngineObserversWorker::~EngineObserversWorker() = default;

void EngineObserversWorker::process()
{
    qDebug("EngineObserversWorker::process()");
    {
        GateCloser closer(*m_gate);
        if (m_ds_p)
            m_ds_p->updateObservers(PERIOD_MS);
    }
    qDebug("EngineObserversWorker::process() EXITING...");
    emit finished();
}

void EngineObserversWorker::terminate()
{
    qDebug("EngineObserverWorker::terminate()");
    if (m_ds_p)
        m_ds_p->stopUpdateObserver();
}

// ---- remote update ----

EngineRemotesWorker::EngineRemotesWorker(std::shared_ptr<DataStore> ds)
    : QObject(nullptr), m_ds_p(std::move(ds)), m_gate(std::make_shared<EngineWorkerGate>())
{
}

EngineRemotesWorker::~EngineRemotesWorker() = default;

void EngineRemotesWorker::process()
{
    qDebug("EngineRemotesWorker::process()");
    {
        GateCloser closer(*m_gate);
        if (m_ds_p)
            m_ds_p->updateRemotesBlocks(PERIOD_MS);
    }
    qDebug("EngineRemotesWorker::process() EXITING...");
    emit finished();
}

void EngineRemotesWorker::terminate()
{
    qDebug("EngineRemotesWorker::terminate()");
    if (m_ds_p)
        m_ds_p->stopRemoteUpdate();
}

// ---- Modbus server ----

EngineModbusServerWorker::EngineModbusServerWorker(std::shared_ptr<DataStore> ds, const std::string& host, int port)
    : QObject(nullptr), m_ds_p(std::move(ds)), m_modbus_server(nullptr), m_host(host), m_port(port),
      m_stop_requested(false), m_thread_known(false), m_thread(), m_gate(std::make_shared<EngineWorkerGate>())
{
}

EngineModbusServerWorker::~EngineModbusServerWorker() = default;

void EngineModbusServerWorker::process()
{
    qDebug("EngineModbusServerWorker::process()");
    {
        GateCloser closer(*m_gate);
        // The thread is made known before the stop request is looked at: a stop that finds no thread to
        // wake is seen here, and one that comes later finds the thread.
        m_thread = pthread_self();
        m_thread_known = true;
        if (m_ds_p && !m_stop_requested) {
            install_wake_handler();
            m_modbus_server = new DataStoreModbusServer(m_ds_p.get(), m_host, m_port, false);
            try {
                m_modbus_server->initialize();
                if (!m_stop_requested)
                    m_modbus_server->run();
            } catch (...) {
                delete m_modbus_server;
                m_modbus_server = nullptr;
                throw;
            }
            delete m_modbus_server;
            m_modbus_server = nullptr;
        }
    }
    qDebug("EngineModbusServerWorker::process() EXITING...");
    emit finished();
}

void EngineModbusServerWorker::terminate()
{
    qDebug("EngineModbusServerWorker::terminate()");
    m_stop_requested = true;
    wakeServer();
}

void EngineModbusServerWorker::wakeServer()
{
    m_stop_requested = true;
    if (m_thread_known) {
        install_wake_handler();
        pthread_kill(m_thread, WAKE_SIGNAL);
    }
}

} // namespace Widgets
} // namespace KRV
