#ifndef KRV_SERVER_H
#define KRV_SERVER_H

// Modbus/TCP server exposing a whole DataStore. Variable i owns the registers 2i (low
// 16 bits) and 2i + 1 (high 16 bits) of its value taken as an unsigned 32-bit number;
// a coil or discrete-input request at address a starts with variable a / 2, one bit per
// following variable.

#include <cstdint>
#include <string>

#include <sys/select.h>

#include "modbus_dynamic.h"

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
    modbus_mapping_dynamic_t *m_mb_mapping;
    int m_server_socket;
    std::string m_host;
    int m_port;
    bool m_debug;
};

int ds_modbus_check_address(modbus_t *ctx, modbus_mapping_dynamic_t *mb_mapping, int slave, int function,
                            int address, int nb);
int ds_modbus_read_bits(modbus_t *ctx, modbus_mapping_dynamic_t *mb_mapping, int slave, int function,
                        int address, int nb, uint8_t *rsp, int offset);
int ds_modbus_read_words(modbus_t *ctx, modbus_mapping_dynamic_t *mb_mapping, int slave, int function,
                         int address, int nb, uint8_t *rsp, int offset);
int ds_modbus_write_bit(modbus_t *ctx, modbus_mapping_dynamic_t *mb_mapping, int slave, int function,
                        int address, int data);
int ds_modbus_write_word(modbus_t *ctx, modbus_mapping_dynamic_t *mb_mapping, int slave, int function,
                         int address, uint16_t data);
int ds_modbus_write_bits(modbus_t *ctx, modbus_mapping_dynamic_t *mb_mapping, int slave, int function,
                         int address, const uint8_t *data, unsigned int nb_bits);
int ds_modbus_write_words(modbus_t *ctx, modbus_mapping_dynamic_t *mb_mapping, int slave, int function,
                          int address, const uint16_t *data, unsigned int nb_words);

} // namespace KRV

#endif
