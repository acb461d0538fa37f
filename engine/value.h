#ifndef KRV_VALUE_H
#define KRV_VALUE_H

// The typed value of one process variable: a kind tag and a 4-byte payload.
// The 8-byte image is the record of the backing file, so the layout is a file format.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iosfwd>
#include <string>
#include <type_traits>

#include "DisplayUnit.h"
#include "types.h"

// Everything declared below is the engine's public API: exported from the shared library.
#pragma GCC visibility push(default)

namespace KRV {

class VariableDescr;

// "bool", "u8", ... "s"; "UNKNOWN" for any other kind.
std::string plc_kind_str(plc_kind_t kind);

class VariableValue {
public:
    plc_kind_t kind;
    union {
        bool b;
        uint8_t u8;
        int8_t i8;
        uint16_t u16;
        int16_t i16;
        uint32_t u32;
        int32_t i32;
        plc_float_t f;
        str_id_t str_id;   // 0: no text yet, -1: released; both read as ""
    } v;

    VariableValue();
    explicit VariableValue(plc_kind_t kind);
    VariableValue(bool value);
    VariableValue(int32_t value);
    VariableValue(plc_float_t value);
    VariableValue(const std::string& value);
    // A literal would otherwise convert to bool before it converts to std::string.
    VariableValue(const char* value);
    VariableValue(const VariableValue& other);
    ~VariableValue();

    VariableValue& operator=(const VariableValue& other);
    VariableValue& clone(const VariableValue& other);
    VariableValue& resetKind(plc_kind_t newKind);
    VariableValue& _x_reset();

    bool operator==(const VariableValue& other) const;
    bool operator!=(const VariableValue& other) const { return !(*this == other); }
    bool operator<(const VariableValue& other) const;

    // Exact-kind access: a kind mismatch stops the process.
    bool getB() const;
    uint8_t getU8() const;
    int8_t getI8() const;
    uint16_t getU16() const;
    int16_t getI16() const;
    uint32_t getU32() const;
    int32_t getI32() const;
    plc_float_t getF() const;
    // A copy: the text lives in the string table, which another thread may change.
    std::string getStr() const;

    VariableValue& _set(bool value);
    VariableValue& _set(uint8_t value);
    VariableValue& _set(int8_t value);
    VariableValue& _set(uint16_t value);
    VariableValue& _set(int16_t value);
    VariableValue& _set(uint32_t value);
    VariableValue& _set(int32_t value);
    VariableValue& _set(plc_float_t value);
    VariableValue& _set(const std::string& value);
    VariableValue& _set(const char* value) { return _set(std::string(value)); }
    VariableValue& _stringSet(const std::string& value);

    // Converting setters: the value keeps its kind.
    VariableValue& set(bool value);
    VariableValue& set(uint8_t value);
    VariableValue& set(int8_t value);
    VariableValue& set(uint16_t value);
    VariableValue& set(int16_t value);
    VariableValue& set(uint32_t value);
    VariableValue& set(int32_t value);
    VariableValue& set(plc_float_t value);
    VariableValue& set(const std::string& text) { return parse(text); }
    VariableValue& set(const char* text) { return parse(std::string(text)); }
    VariableValue& set(const std::string& text, DisplayUnitPtr fromUnit, DisplayUnitPtr toUnit)
    {
        return parse(text, fromUnit, toUnit);
    }
    VariableValue& set(const VariableValue& other);

    // Converting getters: never change the value.
    bool asBool() const;
    int32_t asInt() const;
    plc_float_t asFloat() const;
    uint8_t asU8() const;
    int8_t asI8() const;
    uint16_t asU16() const;
    int16_t asI16() const;
    uint32_t asU32() const;
    int32_t asI32() const;
    std::string asString() const;

    std::string repr() const { return asString(); }
    std::string reprBool() const;
    std::string reprInt() const;
    std::string reprFloat() const;
    std::string reprDecimal(const VariableDescr& descr) const;
    std::string reprDecimal(const VariableDescr& descr, DisplayUnitPtr fromUnit, DisplayUnitPtr toUnit) const;

    // A text that does not parse leaves a numeric value unchanged.
    VariableValue& parse(const std::string& repr);
    VariableValue& parse(const std::string& repr, DisplayUnitPtr fromUnit, DisplayUnitPtr toUnit);

private:
    void _releaseString();
    template <typename T> VariableValue& _setInteger(T value);
    VariableValue& _setInt32(int32_t value);
};

static_assert(std::is_standard_layout<VariableValue>::value, "offsetof needs a standard-layout record");
static_assert(sizeof(VariableValue) == 8, "VariableValue is an 8-byte file record");
static_assert(offsetof(VariableValue, kind) == 0, "kind occupies bytes 0-3");
static_assert(offsetof(VariableValue, v) == 4, "the payload occupies bytes 4-7");

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the 8-byte record is little-endian");

// The 8-byte image of a stored value (kind in the low half, payload in the high half), read in one
// load: the hot loops compare and decode images instead of calling into the value per variable.
inline uint64_t value_image(const VariableValue& v)
{
    uint64_t image;
    std::memcpy(&image, &v, sizeof(image));
    return image;
}
inline plc_kind_t image_kind(uint64_t image)
{
    return static_cast<plc_kind_t>(static_cast<uint32_t>(image));
}
inline uint32_t image_payload(uint64_t image)
{
    return static_cast<uint32_t>(image >> 32);
}
// The payload of an integer kind (u8 to i32) widened by its signedness; 0 for the other kinds.
inline int64_t image_integer(uint64_t image)
{
    const uint32_t payload = image_payload(image);
    switch (image_kind(image)) {
    case PLC_U8: return static_cast<uint8_t>(payload);
    case PLC_I8: return static_cast<int8_t>(payload);
    case PLC_U16: return static_cast<uint16_t>(payload);
    case PLC_I16: return static_cast<int16_t>(payload);
    case PLC_U32: return payload;
    case PLC_I32: return static_cast<int32_t>(payload);
    default: return 0;
    }
}

std::ostream& operator<<(std::ostream& os, const VariableValue& value);
std::ostream& operator<<(std::ostream& os, const plc_kind_t& kind);

// value / 10^decimals, shown with repr_decimals digits (a negative count means `decimals`).
std::string decimal_int_repr(int64_t value, int decimals, int repr_decimals = -1);
// The text scaled by 10^decimals, truncated toward zero and saturated to 32 bits.
// Throws std::runtime_error when the text is not a decimal number.
int32_t decimal_int_parse(const std::string& repr, int decimals);

// Integer text as a variable of an integer kind reads it: saturated to the signed 32 bits and, for PLC_U32,
// up to 4294967295, so that every value a u32 shows can be entered again.
// As parse_int, true exactly when the whole text was read (base 0: a 0x prefix hexadecimal, a leading 0 octal).
bool parse_kind_int(plc_kind_t kind, int64_t& value, const std::string& text, int base = 0);
// decimal_int_parse saturated the same way.
int64_t decimal_int_parse(plc_kind_t kind, const std::string& repr, int decimals);

// Whether a text write (DataStore::setValueFromRepr) reads text as a number of a variable of this kind and
// decimals: a decimal number for an integer kind with decimals, a whole integer (base 0) for one without,
// a floating point number for a float, the whole text (nothing may follow it, as parse_float takes it).
// Booleans and strings take any text; PLC_UNKNOWN none.
bool is_number_text(plc_kind_t kind, int decimals, const std::string& text);

} // namespace KRV

#pragma GCC visibility pop

#endif
