#ifndef KRV_MODBUS_DYNAMIC_PRIVATE_H
#define KRV_MODBUS_DYNAMIC_PRIVATE_H

// Callback-driven Modbus/TCP reply on top of stock libmodbus: instead of fixed register
// tables, every request is decoded, validated against the Modbus limits and answered
// through the members of a krv_modbus_mapping_dynamic_t.
//
// The names carry the kit's prefix and stay inside the engine (hidden visibility): a libmodbus
// build with a dynamic mapping of its own declares and exports the same names without it.

#include <stdint.h>

#include <modbus/modbus.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _krv_modbus_mapping_dynamic_struct krv_modbus_mapping_dynamic_t;

typedef int (*krv_modbus_dynamic_response_check_address_cb)(
    modbus_t *ctx, krv_modbus_mapping_dynamic_t *mb_mapping, int slave, int function, int address, int nb);
typedef int (*krv_modbus_dynamic_response_read_bits_cb)(
    modbus_t *ctx, krv_modbus_mapping_dynamic_t *mb_mapping, int slave, int function, int address, int nb,
    uint8_t *rsp, int offset);
typedef int (*krv_modbus_dynamic_response_read_words_cb)(
    modbus_t *ctx, krv_modbus_mapping_dynamic_t *mb_mapping, int slave, int function, int address, int nb,
    uint8_t *rsp, int offset);
typedef int (*krv_modbus_dynamic_response_write_bit_cb)(
    modbus_t *ctx, krv_modbus_mapping_dynamic_t *mb_mapping, int slave, int function, int address, int data);
typedef int (*krv_modbus_dynamic_response_write_word_cb)(
    modbus_t *ctx, krv_modbus_mapping_dynamic_t *mb_mapping, int slave, int function, int address, uint16_t data);
typedef int (*krv_modbus_dynamic_response_write_bits_cb)(
    modbus_t *ctx, krv_modbus_mapping_dynamic_t *mb_mapping, int slave, int function, int address,
    const uint8_t *data, unsigned int nb_bits);
typedef int (*krv_modbus_dynamic_response_write_words_cb)(
    modbus_t *ctx, krv_modbus_mapping_dynamic_t *mb_mapping, int slave, int function, int address,
    const uint16_t *data, unsigned int nb_words);

struct _krv_modbus_mapping_dynamic_struct {
    krv_modbus_dynamic_response_check_address_cb check_address;
    krv_modbus_dynamic_response_read_bits_cb read_coils;
    krv_modbus_dynamic_response_read_bits_cb read_discrete_inputs;
    krv_modbus_dynamic_response_read_words_cb read_holding_registers;
    krv_modbus_dynamic_response_read_words_cb read_input_registers;
    krv_modbus_dynamic_response_write_bit_cb write_single_coil;
    krv_modbus_dynamic_response_write_word_cb write_single_register;
    krv_modbus_dynamic_response_write_bits_cb write_multiple_coils;
    krv_modbus_dynamic_response_write_words_cb write_multiple_registers;
    void *userdata;
    void *userdata2;
};

// A zeroed record (all callbacks null), or null with errno set.
krv_modbus_mapping_dynamic_t *krv_modbus_mapping_dynamic_new(void);
void krv_modbus_mapping_dynamic_free(krv_modbus_mapping_dynamic_t *mb_mapping);

// Room a reply frame may take (the largest frame, and what a callback may write beyond the data it reports).
#define KRV_MODBUS_DYNAMIC_REPLY_CAPACITY (MODBUS_MAX_ADU_LENGTH + 8)

// Answers one whole Modbus/TCP request frame (header included, as modbus_receive returns one) on the socket of ctx.
// Returns the number of bytes sent, or -1 with errno set when the request was malformed
// beyond answering or the send failed. A missing callback answers "illegal function".
int krv_modbus_reply_dynamic(modbus_t *ctx, const uint8_t *req, int req_length,
                             krv_modbus_mapping_dynamic_t *mb_mapping);

// The same reply, built into rsp (rsp_capacity bytes, at least KRV_MODBUS_DYNAMIC_REPLY_CAPACITY) instead of
// being sent: returns its length, or -1 with errno set when the request was malformed beyond answering.
int krv_modbus_reply_dynamic_frame(modbus_t *ctx, const uint8_t *req, int req_length,
                                   krv_modbus_mapping_dynamic_t *mb_mapping, uint8_t *rsp, int rsp_capacity);

#ifdef __cplusplus
}
#endif

#endif
