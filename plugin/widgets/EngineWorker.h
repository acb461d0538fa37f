#ifndef KRV_WIDGETS_ENGINEWORKER_H
#define KRV_WIDGETS_ENGINEWORKER_H

// The workers that run the engine's three blocking loops, one QThread each: the observers cycle, the
// remote-update cycle and the Modbus/TCP server. A worker deletes itself (deleteLater) once its loop has
// returned, so whoever else holds it reaches it only through its EngineWorkerGate.

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <QObject>
#include <QString>

#include <KRV/engine.h>
#include <KRV/server.h>

// Everything declared below is the widget library's public API: exported from the shared library.
#pragma GCC visibility push(default)

namespace KRV {
namespace Widgets {

// Shared by a worker and its runner and outliving both: the worker closes it, under its lock, before it
// announces the end of its loop, so a call made through an open gate never meets a deleted worker.
class EngineWorkerGate {
public:
    // Runs f while the gate is open (the worker's loop has not ended) and says whether it did.
    bool whileOpen(const std::function<void()>& f);
    void close();
    bool closed() const;

private:
    mutable std::mutex m_mutex;
    bool m_closed = false;
};

typedef std::shared_ptr<EngineWorkerGate> EngineWorkerGatePtr;

class EngineObserversWorker : public QObject {
    Q_OBJECT

public:
    static constexpr long PERIOD_MS = 200;

    explicit EngineObserversWorker(std::shared_ptr<DataStore> ds);
    ~EngineObserversWorker() override;

    const EngineWorkerGatePtr& gate() const { return m_gate; }

    std::shared_ptr<DataStore> m_ds_p;

signals:
    void finished();
    void error(QString err);

public slots:
    void process();
    void terminate();

private:
    EngineWorkerGatePtr m_gate;
};

class EngineRemotesWorker : public QObject {
    Q_OBJECT

public:
    static constexpr long PERIOD_MS = 50;

    explicit EngineRemotesWorker(std::shared_ptr<DataStore> ds);
    ~EngineRemotesWorker() override;

    const EngineWorkerGatePtr& gate() const { return m_gate; }

    std::shared_ptr<DataStore> m_ds_p;

signals:
    void finished();
    void error(QString err);

public slots:
    void process();
    void terminate();

private:
    EngineWorkerGatePtr m_gate;
};

class EngineModbusServerWorker : public QObject {
    Q_OBJECT

public:
    static inline const std::string DEFAULT_HOST = "0.0.0.0";  // all interfaces
    static constexpr int DEFAULT_PORT = 1502;

    explicit EngineModbusServerWorker(std::shared_ptr<DataStore> ds, const std::string& host = DEFAULT_HOST,
                                      int port = DEFAULT_PORT);
    ~EngineModbusServerWorker() override;

    const EngineWorkerGatePtr& gate() const { return m_gate; }
    const std::string& host() const { return m_host; }
    int port() const { return m_port; }
    // The port the server listens on (DataStoreModbusServer::listeningPort), 0 while none does. Any thread.
    int listeningPort() const;

    std::shared_ptr<DataStore> m_ds_p;
    DataStoreModbusServer* m_modbus_server;  // null while no server runs

signals:
    void finished();
    void error(QString err);

public slots:
    void process();
    // Stops the server from any thread: one that serves returns from run() promptly, one not yet serving
    // never starts.
    void terminate();

private:
    std::string m_host;
    int m_port;
    // Guards m_modbus_server and m_stop_requested: the server is created, stopped and deleted under it.
    mutable std::mutex m_server_lock;
    bool m_stop_requested;
    EngineWorkerGatePtr m_gate;
};

} // namespace Widgets
} // namespace KRV

#pragma GCC visibility pop

#endif
