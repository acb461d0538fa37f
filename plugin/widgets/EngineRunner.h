#ifndef KRV_WIDGETS_ENGINERUNNER_H
#define KRV_WIDGETS_ENGINERUNNER_H

// Runs the engine's observers cycle, remote-update cycle and Modbus/TCP server for one store, each on a
// thread of its own, and stops them in order: stop flags cleared, the server's socket wait ended, the
// three threads waited for, and only then the store let go. EngineRunnerProvider keeps the one runner of
// the process; the first widget that binds to a variable launches it. GUI thread only.

#include <memory>
#include <string>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QThread>

#include <KRV/engine.h>

#include "EngineWorker.h"

// Everything declared below is the widget library's public API: exported from the shared library.
#pragma GCC visibility push(default)

namespace KRV {
namespace Widgets {

class EngineRunner : public QObject {
    Q_OBJECT

public:
    // How long the orderly stop waits for the three threads.
    static constexpr int DEFAULT_STOP_TIMEOUT_MS = 10000;

    explicit EngineRunner(std::shared_ptr<DataStore> ds);
    // Stops the threads in order (stop()).
    ~EngineRunner() override;

    bool isObserversWorkerRunning() const { return m_observers_started; }
    bool isRemotesWorkerRunning() const { return m_remotes_started; }
    bool isModbusServerWorkerRunning() const { return m_modbus_server_started; }
    // All three started (a loop that has ended since still counts).
    bool isRunning() const;

    // Starts the threads that were not started yet, in the order observers, remotes, Modbus server.
    bool launch();
    bool _launchObserversWorker();
    bool _launchRemotesWorker();
    bool _launchModbusServerWorker();

    // Where the Modbus server listens; takes effect when its thread is launched.
    EngineRunner& modbusServerAddress(const std::string& host, int port);
    const std::string& modbusServerHost() const { return m_modbus_server_host; }
    int modbusServerPort() const { return m_modbus_server_port; }
    // The port the Modbus server listens on, the kernel's choice when the port set is 0; 0 while it does not.
    int modbusServerListeningPort() const;

    const std::shared_ptr<DataStore>& dataStore() const { return m_ds_p; }

    // The orderly stop: both cycles' stop flags cleared, the server's socket wait ended, and the three
    // threads waited for, up to timeoutMs in all. True when every thread has ended; the threads and the
    // workers are then deleted, so no worker holds the store any more. A thread still running keeps its
    // worker, and the worker keeps the store alive.
    // Started flags stay set: a runner never starts a thread twice.
    bool stop(int timeoutMs = DEFAULT_STOP_TIMEOUT_MS);
    // True when no launched thread is still running.
    bool stopped() const;

public slots:
    void errorString(QString error);

private:
    std::shared_ptr<DataStore> m_ds_p;
    // Threads and workers delete themselves once finished, when their event loops get to it: guarded
    // pointers, read only while a worker's gate is open or after its thread has ended.
    QPointer<QThread> m_observers_thread;
    QPointer<EngineObserversWorker> m_observers_worker;
    QPointer<QThread> m_remotes_thread;
    QPointer<EngineRemotesWorker> m_remotes_worker;
    QPointer<QThread> m_modbus_server_thread;
    QPointer<EngineModbusServerWorker> m_modbus_server_worker;
    bool m_observers_started;
    bool m_remotes_started;
    bool m_modbus_server_started;

    // The workers are reached only through their gates (they delete themselves).
    EngineWorkerGatePtr m_observers_gate;
    EngineWorkerGatePtr m_remotes_gate;
    EngineWorkerGatePtr m_modbus_server_gate;
    std::string m_modbus_server_host;
    int m_modbus_server_port;
};

// The one runner of the process, created on first use with the store of the first caller.
class EngineRunnerProvider {
public:
    // ds when it is not empty, else the widget library's default store (which may ask for a file).
    static std::shared_ptr<KRV::DataStore> DataStore(std::shared_ptr<KRV::DataStore> ds);
    // The runner; created on ds (or the default store) when there is none yet; empty when no store, or
    // when the store is the default store whose set-up failed.
    static std::shared_ptr<EngineRunner> Instance(std::shared_ptr<KRV::DataStore> ds);
    static std::shared_ptr<EngineRunner> Instance();
    // Instance(ds), then its launch(); false without a runner.
    static bool Launch(std::shared_ptr<KRV::DataStore> ds = std::shared_ptr<KRV::DataStore>());
    static bool IsRunning();
    // Drops the runner, which stops its threads in order when no one else holds it. Registered with atexit.
    static void CleanUp();

    // Where the Modbus server of the runner created next listens (default all interfaces, port 1502).
    static void ModbusServerAddress(const std::string& host, int port);

    static inline std::shared_ptr<EngineRunner> m_instance;

private:
    static inline std::string m_modbus_server_host = EngineModbusServerWorker::DEFAULT_HOST;
    static inline int m_modbus_server_port = EngineModbusServerWorker::DEFAULT_PORT;
};

} // namespace Widgets
} // namespace KRV

#pragma GCC visibility pop

#endif
