/*
 * Implements the workers' gate and the three workers. Each process() runs one blocking engine call
 * inside a scope that holds a GateCloser, so the gate is closed before finished() is emitted,
 * whether the call returns or throws. terminate() is meant to be called from another thread to end
 * that call. The Modbus worker creates, stops and deletes its server only under m_server_lock, so
 * terminate() and listeningPort() never meet a server that is half created or already deleted.
 */
#include "EngineWorker.h"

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

} // namespace

// ---- gate ----

bool EngineWorkerGate::whileOpen(const std::function<void()>& f)
{
    // f runs with the mutex held, so close() waits for any call already in progress; f must not
    // touch this gate again, since std::mutex is not recursive and that would deadlock.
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
        // The closer's scope ends before finished() is emitted, so the gate is already closed when
        // anything reacts to the end of the loop.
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
    // A worker built without a store has no cycle to stop.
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
      m_stop_requested(false), m_gate(std::make_shared<EngineWorkerGate>())
{
}

EngineModbusServerWorker::~EngineModbusServerWorker() = default;

void EngineModbusServerWorker::process()
{
    qDebug("EngineModbusServerWorker::process()");
    {
        GateCloser closer(*m_gate);
        DataStoreModbusServer* server = nullptr;
        {
            // A stop that came first leaves no server to start; one that comes later finds the server, whose
            // stop holds even before its run() waits.
            std::lock_guard<std::mutex> lock(m_server_lock);
            // A terminate() that ran first has set m_stop_requested, so no server is created and
            // process() goes straight to finished().
            if (m_ds_p && !m_stop_requested)
                server = m_modbus_server = new DataStoreModbusServer(m_ds_p.get(), m_host, m_port, false);
        }
        if (server != nullptr) {
            // Deleting under the lock keeps terminate() and listeningPort() from reaching a server
            // that is being deleted; it runs on both the normal and the exception path.
            auto release = [this] {
                std::lock_guard<std::mutex> lock(m_server_lock);
                delete m_modbus_server;
                m_modbus_server = nullptr;
            };
            try {
                // initialize() and run() are called outside the lock, so terminate() can take it
                // and call stop() while run() blocks.
                server->initialize();
                server->run();
            } catch (...) {
                release();
                throw;
            }
            release();
        }
    }
    qDebug("EngineModbusServerWorker::process() EXITING...");
    emit finished();
}

int EngineModbusServerWorker::listeningPort() const
{
    std::lock_guard<std::mutex> lock(m_server_lock);
    // This returns 0 before the server exists, when a stop came first, and after release().
    return m_modbus_server != nullptr ? m_modbus_server->listeningPort() : 0;
}

void EngineModbusServerWorker::terminate()
{
    qDebug("EngineModbusServerWorker::terminate()");
    std::lock_guard<std::mutex> lock(m_server_lock);
    m_stop_requested = true;
    if (m_modbus_server != nullptr)
        m_modbus_server->stop();
}

} // namespace Widgets
} // namespace KRV
