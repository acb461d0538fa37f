#ifndef KRV_SERVER_H
#define KRV_SERVER_H

// Modbus/TCP server exposing a whole DataStore. Variable i owns the registers 2i (low
// 16 bits) and 2i + 1 (high 16 bits) of its value taken as an unsigned 32-bit number;
// a coil or discrete-input request at address a starts with variable a / 2, one bit per
// following variable.

#include <cstdint>
#include <string>

#include <sys/select.h>

// Everything declared below is the engine's public API: exported from the shared library.
#pragma GCC visibility push(default)

// Declared as libmodbus and the reply layer declare them: this header is public and includes neither.
typedef struct _modbus modbus_t;
typedef struct _krv_modbus_mapping_dynamic_struct krv_modbus_mapping_dynamic_t;

namespace KRV {

class DataStore;

class DataStoreModbusServer {
public:
    DataStoreModbusServer(DataStore *dsP, const std::string &host, int port, bool debug);
    ~DataStoreModbusServer();

    DataStoreModbusServer(const DataStoreModbusServer &) = delete;
    DataStoreModbusServer &operator=(const DataStoreModbusServer &) = delete;

    bool initialize();
    // Serves every client on the calling thread until the socket wait fails (a signal
    // delivered to this thread ends it), then releases everything.
    void run();
    void cleanup();

private:
    void _acceptClient(int &fdmax, fd_set &watched);
    void _serveClient(int socket, int &fdmax, fd_set &watched);

    DataStore *m_dsP;
    modbus_t *m_mb_ctx;
    krv_modbus_mapping_dynamic_t *m_mb_mapping;
    int m_server_socket;
    std::string m_host;
    int m_port;
    bool m_debug;
};

} // namespace KRV

#pragma GCC visibility pop

#endif
