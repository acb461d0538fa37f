#ifndef KRV_TYPES_H
#define KRV_TYPES_H

// Enumerations and scalar types shared by the whole engine.

#include <cstdint>

// Everything declared below is the engine's public API: exported from the shared library.
#pragma GCC visibility push(default)

namespace KRV {

enum plc_kind_t : uint32_t {
    PLC_UNKNOWN = 0,
    PLC_BOOL = 1,
    PLC_U8 = 2,
    PLC_I8 = 3,
    PLC_U16 = 4,
    PLC_I16 = 5,
    PLC_U32 = 6,
    PLC_I32 = 7,
    PLC_FLOAT = 8,
    PLC_STRING = 9,
};

enum plc_string_kind_t : uint32_t {
    PLC_NO_STRING = 0,
    PLC_ID_STRING = 1,
    PLC_CSTRING = 2,
    PLC_ZSTRING = 3,
};

// Access bits of a variable, tested as a mask.
enum variable_mode_t : uint32_t {
    VARIABLE_MODE_UNDEFINED = 0,
    VARIABLE_MODE_R = 1,
    VARIABLE_MODE_W = 2,
    VARIABLE_MODE_RW = 3,
};

enum variable_state_t : uint32_t {
    VARIABLE_STATE_UNINITIALIZED = 0,
    VARIABLE_STATE_SET = 1,      // written locally, not yet pushed
    VARIABLE_STATE_READ = 2,
    VARIABLE_STATE_WRITTEN = 3,
};

typedef float plc_float_t;
typedef int32_t str_id_t;

static_assert(sizeof(plc_float_t) == 4, "plc_float_t must be a 32-bit IEEE float");

} // namespace KRV

#pragma GCC visibility pop

#endif
