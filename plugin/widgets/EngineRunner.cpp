#include "EngineRunner.h"

#include <chrono>
#include <iostream>

#include <QtDebug>

#include "CleanUpOrder.h"
#include "WidgetDataStoreProvider.h"
#include "WidgetHost.h"

namespace KRV {
namespace Widgets {

namespace {

// Granularity of the orderly stop: how often the threads' event loops are told again to quit.
const unsigned long STOP_SLICE_MS = 20;

// Starts a worker on a thread of its own; the worker and the thread delete themselves once done.
template <typename Worker>
QThread* start_worker_thread(EngineRunner* runner, Worker* worker)
{
    QThread* thread = new QThread();
    worker->moveToThread(thread);
    QObject::connect(worker, &Worker::error, runner, &EngineRunner::errorString);
    QObject::connect(thread, &QThread::started, worker, &Worker::process);
    QObject::connect(worker, &Worker::finished, thread, &QThread::quit);
    QObject::connect(worker, &Worker::finished, worker, &QObject::deleteLater);
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start(QThread::InheritPriority);
    return thread;
}

bool thread_running(const QPointer<QThread>& thread)
{
    return thread && !thread->isFinished();
}

} // namespace

// ---- runner ----

EngineRunner::EngineRunner(std::shared_ptr<DataStore> ds)
    : QObject(nullptr), m_ds_p(std::move(ds)), m_observers_started(false), m_remotes_started(false),
      m_modbus_server_started(false), m_modbus_server_host(EngineModbusServerWorker::DEFAULT_HOST),
      m_modbus_server_port(EngineModbusServerWorker::DEFAULT_PORT)
{
}

EngineRunner::~EngineRunner()
{
    stop();
    // A worker that was launched is let go of here; stop() has deleted it unless its thread still runs.
    if (m_observers_started)
        qDebug("deleting observer worker");
    if (m_remotes_started)
        qDebug("deleting remotes worker");
    if (m_modbus_server_started)
        qDebug("deleting modbus server worker");
    m_observers_started = false;
    m_remotes_started = false;
    m_modbus_server_started = false;
    m_ds_p.reset();
}

bool EngineRunner::isRunning() const
{
    return m_observers_started && m_remotes_started && m_modbus_server_started;
}

bool EngineRunner::launch()
{
    if (isRunning())
        return true;
    bool ok = _launchObserversWorker();
    if (ok)
        ok = _launchRemotesWorker();
    if (ok)
        ok = _launchModbusServerWorker();
    return ok;
}

bool EngineRunner::_launchObserversWorker()
{
    if (m_observers_started)
        return true;
    m_observers_started = true;
    qDebug("Launching EngineObserversWorker thread...");
    m_observers_worker = new EngineObserversWorker(m_ds_p);
    m_observers_gate = m_observers_worker->gate();
    m_observers_thread = start_worker_thread(this, m_observers_worker.data());
    return m_observers_started;
}

bool EngineRunner::_launchRemotesWorker()
{
    if (m_remotes_started)
        return true;
    m_remotes_started = true;
    qDebug("Launching EngineRemotesWorker thread...");
    m_remotes_worker = new EngineRemotesWorker(m_ds_p);
    m_remotes_gate = m_remotes_worker->gate();
    m_remotes_thread = start_worker_thread(this, m_remotes_worker.data());
    return m_remotes_started;
}

bool EngineRunner::_launchModbusServerWorker()
{
    if (m_modbus_server_started)
        return true;
    m_modbus_server_started = true;
    qDebug("Launching EngineModbusServerWorker thread...");
    m_modbus_server_worker = new EngineModbusServerWorker(m_ds_p, m_modbus_server_host, m_modbus_server_port);
    m_modbus_server_gate = m_modbus_server_worker->gate();
    m_modbus_server_thread = start_worker_thread(this, m_modbus_server_worker.data());
    return m_modbus_server_started;
}

EngineRunner& EngineRunner::modbusServerAddress(const std::string& host, int port)
{
    m_modbus_server_host = host;
    m_modbus_server_port = port;
    return *this;
}

int EngineRunner::modbusServerListeningPort() const
{
    int port = 0;
    if (m_modbus_server_gate)
        m_modbus_server_gate->whileOpen([this, &port] { port = m_modbus_server_worker->listeningPort(); });
    return port;
}

bool EngineRunner::stop(int timeoutMs)
{
    // Each worker is reached only while its loop runs: afterwards it may be gone already.
    if (m_observers_gate)
        m_observers_gate->whileOpen([this] { m_observers_worker->terminate(); });
    if (m_remotes_gate)
        m_remotes_gate->whileOpen([this] { m_remotes_worker->terminate(); });
    if (m_modbus_server_gate)
        m_modbus_server_gate->whileOpen([this] { m_modbus_server_worker->terminate(); });

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // The workers' own quit requests go through the GUI thread's event loop, which may not run now.
        for (QThread* thread : {m_observers_thread.data(), m_remotes_thread.data(), m_modbus_server_thread.data()})
            if (thread)
                thread->quit();
        bool all = true;
        for (QThread* thread : {m_observers_thread.data(), m_remotes_thread.data(), m_modbus_server_thread.data()})
            if (thread && !thread->wait(STOP_SLICE_MS))
                all = false;
        if (all)
            break;
        if (std::chrono::steady_clock::now() >= deadline) {
            qWarning("EngineRunner: engine threads still running after %d ms; their store is kept", timeoutMs);
            return false;
        }
    }

    // A worker's deleteLater reaches it only through its thread's event loop, which never runs it when
    // the loop was told to quit first or the application object is gone (a QApplication on main's stack
    // is destroyed before the exit handlers run). The threads have ended, so nothing else can delete the
    // workers now: the ones left are deleted here, and with them their references to the store.
    delete m_observers_worker.data();
    delete m_remotes_worker.data();
    delete m_modbus_server_worker.data();
    for (QPointer<QThread>* thread : {&m_observers_thread, &m_remotes_thread, &m_modbus_server_thread}) {
        delete thread->data();
        *thread = nullptr;
    }
    return true;
}

bool EngineRunner::stopped() const
{
    return !thread_running(m_observers_thread) && !thread_running(m_remotes_thread) &&
           !thread_running(m_modbus_server_thread);
}

void EngineRunner::errorString(QString error)
{
    qWarning("%s", qUtf8Printable(error));
}

// ---- provider ----

std::shared_ptr<DataStore> EngineRunnerProvider::DataStore(std::shared_ptr<KRV::DataStore> ds)
{
    if (ds)
        return ds;
    return hostDefaultStore();
}

std::shared_ptr<EngineRunner> EngineRunnerProvider::Instance(std::shared_ptr<KRV::DataStore> ds)
{
    if (m_instance)
        return m_instance;
    std::shared_ptr<KRV::DataStore> store = DataStore(ds);
    // The default store stays the default when its set-up failed, without a configuration: the engine does
    // not run on it, and no server opens for it.
    if (WidgetDataStoreProvider::SetUpFailed(store))
        return std::shared_ptr<EngineRunner>();
    if (store && !m_instance) {
        m_instance = std::make_shared<EngineRunner>(store);
        m_instance->modbusServerAddress(m_modbus_server_host, m_modbus_server_port);
        static const bool registered = registerCleanUp(CleanUp);
        (void)registered;
    }
    return m_instance;
}

std::shared_ptr<EngineRunner> EngineRunnerProvider::Instance()
{
    if (m_instance)
        return m_instance;
    return Instance(std::shared_ptr<KRV::DataStore>());
}

bool EngineRunnerProvider::Launch(std::shared_ptr<KRV::DataStore> ds)
{
    const std::shared_ptr<EngineRunner> runner = Instance(ds);
    if (!runner)
        return false;
    return runner->launch();
}

bool EngineRunnerProvider::IsRunning()
{
    return m_instance && m_instance->isRunning();
}

void EngineRunnerProvider::CleanUp()
{
    std::cout << "EngineRunnerProvider::CleanUp()" << std::endl;
    m_instance.reset();
}

void EngineRunnerProvider::ModbusServerAddress(const std::string& host, int port)
{
    m_modbus_server_host = host;
    m_modbus_server_port = port;
}

} // namespace Widgets
} // namespace KRV
