/*
 * Declarations only: each callback gets the libmodbus context, the dynamic mapping, the slave and
 * function codes, and a starting address; reads also take the reply buffer rsp and an offset into
 * it.
 */
#ifndef KRV_SERVER_CALLBACKS_PRIVATE_H
#define KRV_SERVER_CALLBACKS_PRIVATE_H

// The reply layer's callbacks through which DataStoreModbusServer answers from its store (the mapping's
// userdata); the server installs them, tests call them directly.

#include <cstdint>

#include "modbus_dynamic_private.h"

namespace KRV {

int ds_modbus_check_address(modbus_t *ctx, krv_modbus_mapping_dynamic_t *mb_mapping, int slave, int function,
                            int address, int nb);
// A bit request at address 6 starts with variable 3 (6 / 2), then one bit for each following
// variable.
int ds_modbus_read_bits(modbus_t *ctx, krv_modbus_mapping_dynamic_t *mb_mapping, int slave, int function,
                        int address, int nb, uint8_t *rsp, int offset);
// Registers go two to a variable, so address 5 with nb 2 gives the high half of variable 2, then
// the low half of variable 3.
int ds_modbus_read_words(modbus_t *ctx, krv_modbus_mapping_dynamic_t *mb_mapping, int slave, int function,
                         int address, int nb, uint8_t *rsp, int offset);
int ds_modbus_write_bit(modbus_t *ctx, krv_modbus_mapping_dynamic_t *mb_mapping, int slave, int function,
                        int address, int data);
// An even address names a variable's low 16 bits, an odd one its high 16.
int ds_modbus_write_word(modbus_t *ctx, krv_modbus_mapping_dynamic_t *mb_mapping, int slave, int function,
                         int address, uint16_t data);
int ds_modbus_write_bits(modbus_t *ctx, krv_modbus_mapping_dynamic_t *mb_mapping, int slave, int function,
                         int address, const uint8_t *data, unsigned int nb_bits);
int ds_modbus_write_words(modbus_t *ctx, krv_modbus_mapping_dynamic_t *mb_mapping, int slave, int function,
                          int address, const uint16_t *data, unsigned int nb_words);

} // namespace KRV

#endif
