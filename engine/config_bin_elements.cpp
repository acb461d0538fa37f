/*
 * Checks and converts single msgpack elements of a compiled twin's records, throwing a
 * runtime_error that names the element and what was expected when one does not fit. array_of fixes
 * a container's size, as_float and value_kind read scalars, value_payload packs a value of a given
 * kind into a 32-bit payload or a string, and check_record_shape runs the checks that need a whole
 * record at once.
 */
#include "config_bin_elements_private.h"

#include <climits>
#include <cstring>
#include <stdexcept>

#include "config_load_private.h"
#include "value.h"

namespace KRV {
namespace twin {

using msgpack::object;
namespace mtype = msgpack::type;

// Always throws; [[noreturn]] lets callers such as as_float end without a return.
[[noreturn]] void bad_element(const char* what, const char* expected)
{
    throw std::runtime_error(std::string("element '") + what + "' is not " + expected);
}

const object* array_of(const object& o, uint32_t n, const char* what)
{
    // The decoder passes array headers with a null ptr, so there the returned pointer is null and
    // only the checks matter.
    if (o.type != mtype::ARRAY)
        throw std::runtime_error(std::string(what) + " is not an array");
    if (o.via.array.size != n)
        throw std::runtime_error(std::string(what) + " has " + std::to_string(o.via.array.size) +
                                 " elements instead of " + std::to_string(n));
    return o.via.array.ptr;
}

double as_float(const object& o, const char* what)
{
    // Integers are accepted too, and a u64 above 2^53 is rounded to the nearest double.
    if (o.type == mtype::FLOAT32 || o.type == mtype::FLOAT64)
        return o.via.f64;
    if (o.type == mtype::POSITIVE_INTEGER)
        return static_cast<double>(o.via.u64);
    if (o.type == mtype::NEGATIVE_INTEGER)
        return static_cast<double>(o.via.i64);
    bad_element(what, "a number");
}

bool is_kind(int32_t kind)
{
    return kind >= 0 && kind <= static_cast<int32_t>(PLC_STRING);
}

int32_t limit_kind(int32_t kind)
{
    // The limits of a string variable carry PLC_UNKNOWN instead of PLC_STRING; every other kind
    // uses its own.
    return kind == PLC_STRING ? static_cast<int32_t>(PLC_UNKNOWN) : kind;
}

int32_t value_kind(const object& o)
{
    const int32_t k = as_int(o, "kind");
    if (!is_kind(k))
        throw std::runtime_error("value kind " + std::to_string(k) + " is not a kind (0..9)");
    return k;
}

void value_payload(int32_t kind, const object& v, uint32_t& payload, std::string& str)
{
    // Both outputs are cleared, so each kind fills only its own.
    payload = 0;
    str.clear();
    auto ranged = [&](int64_t lo, int64_t hi) {
        // Example: PLC_I8 with -1 passes the -128..127 check and is stored as 0xFFFFFFFF, which
        // the mask below cuts to 0xFF.
        const int64_t x = kind == PLC_U8 || kind == PLC_U16 ? static_cast<int64_t>(as_uint(v, "value"))
                                                            : static_cast<int64_t>(as_int(v, "value"));
        if (x < lo || x > hi)
            throw std::runtime_error("value " + std::to_string(x) + " is outside the range of kind " +
                                     plc_kind_str(static_cast<plc_kind_t>(kind)));
        payload = static_cast<uint32_t>(static_cast<int32_t>(x));
    };
    switch (kind) {
    case PLC_BOOL:
        payload = as_bool(v, "value") ? 1 : 0;
        break;
    case PLC_U8:
        ranged(0, 255);
        payload &= 0xFFu;
        break;
    case PLC_I8:
        ranged(-128, 127);
        payload &= 0xFFu;
        break;
    case PLC_U16:
        ranged(0, 65535);
        payload &= 0xFFFFu;
        break;
    case PLC_I16:
        ranged(-32768, 32767);
        payload &= 0xFFFFu;
        break;
    case PLC_I32:
        payload = static_cast<uint32_t>(as_int(v, "value"));
        break;
    case PLC_FLOAT: {
        const plc_float_t f = static_cast<plc_float_t>(as_float(v, "value"));
        // The float's bits are copied into the payload, not converted to an integer.
        std::memcpy(&payload, &f, sizeof(payload));
        break;
    }
    case PLC_STRING:
        as_str(v, "value", str);
        break;
    default:  // PLC_UNKNOWN (the raw payload) and PLC_U32
        payload = as_uint(v, "value");
        break;
    }
}

void check_record_shape(const RecordShape& shape)
{
    // What later code relies on: values of the variable's kind, a mode of the two access bits,
    // decimals that index the powers of ten, a known string layout, choices numbered in order.
    if (shape.defaultKind != shape.kind)
        throw std::runtime_error("the default value is of kind " + std::to_string(shape.defaultKind));
    // A wrong min kind is reported before a wrong max kind.
    if (shape.minKind != limit_kind(shape.kind) || shape.maxKind != limit_kind(shape.kind))
        throw std::runtime_error("a limit is of kind " + std::to_string(shape.minKind != limit_kind(shape.kind) ? shape.minKind : shape.maxKind));
    if (shape.mode > VARIABLE_MODE_RW)
        throw std::runtime_error("mode " + std::to_string(shape.mode) + " is not a mode (0..3)");
    if (shape.decimals < 0 || shape.decimals > CONFIG_MAX_DECIMALS)
        throw std::runtime_error("decimals " + std::to_string(shape.decimals) + " outside 0.." +
                                 std::to_string(CONFIG_MAX_DECIMALS));
    if (shape.strKind < 0 || shape.strKind > static_cast<int32_t>(PLC_ZSTRING))
        throw std::runtime_error("string kind " + std::to_string(shape.strKind) + " is not a string kind (0..3)");
    if (shape.maxLength < 0 || shape.maxLength > CONFIG_MAX_CZSTRING_LENGTH)
        throw std::runtime_error("maxLength " + std::to_string(shape.maxLength) + " outside 0.." +
                                 std::to_string(CONFIG_MAX_CZSTRING_LENGTH));
    // Choices must be numbered 0, 1, 2 and so on in order: indexes {0, 2} fault with "choice 1 has
    // index 2".
    for (size_t i = 0; i < shape.choices.size(); ++i) {
        if (shape.choices[i].first != static_cast<int32_t>(i))
            throw std::runtime_error("choice " + std::to_string(i) + " has index " +
                                     std::to_string(shape.choices[i].first));
        if (shape.choices[i].second != shape.kind)
            throw std::runtime_error("choice " + std::to_string(i) + " has a value of kind " +
                                     std::to_string(shape.choices[i].second));
    }
}

} // namespace twin
} // namespace KRV
