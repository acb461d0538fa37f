#include "value.h"

#include <algorithm>
#include <cassert>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <locale>
#include <ostream>
#include <sstream>
#include <stdexcept>

#include "decimal_private.h"
#include "descr.h"
#include "stringtable.h"
#include "utils.h"

namespace KRV {

namespace {

// Float to integer conversion is undefined in C++ for NaN and for values beyond the
// target's range, and floats arrive from PLCs and operators: truncate toward zero,
// NaN gives 0, anything beyond the range gives the nearest limit.
template <typename I> I saturate(double value)
{
    if (std::isnan(value))
        return 0;
    if (value <= static_cast<double>(std::numeric_limits<I>::min()))
        return std::numeric_limits<I>::min();
    if (value >= static_cast<double>(std::numeric_limits<I>::max()))
        return std::numeric_limits<I>::max();
    return static_cast<I>(value);
}

// The range an integer kind's text is read in: the signed 32 bits, which a PLC_U32 widens to all its values.
int64_t kind_read_range(plc_kind_t kind, int64_t n)
{
    const int64_t hi = kind == PLC_U32 ? int64_t(UINT32_MAX) : int64_t(INT32_MAX);
    return std::clamp<int64_t>(n, INT32_MIN, hi);
}

// The default stream text: six significant digits in general notation.
std::string float_text(plc_float_t value)
{
    std::ostringstream os;
    os.imbue(std::locale::classic());
    os << value;
    return os.str();
}

// Exact in decimal for any count (the 32-bit pow10 wraps beyond 9).
plc_decimal_t decimal_pow10(int decimals)
{
    return plc_decimal_t("1e" + std::to_string(decimals));
}

plc_decimal_t decimal_truncated(const plc_decimal_t& value)
{
    return boost::multiprecision::trunc(value);
}

// The scaled decimal truncated toward zero, then saturated to 32 bits. The truncation is
// done in decimal first: a double conversion of 1234.99...9 (50 digits) would round up.
int32_t decimal_to_int32(const plc_decimal_t& value)
{
    return saturate<int32_t>(decimal_truncated(value).convert_to<double>());
}

// A float times 10^decimals, truncated toward zero.
// The float is scaled through its shortest round-trip decimal text, i.e. the number that was
// written into it: 1.15f is 1.14999997615814... in binary, which in double times 100 gives
// 114.99999761... and would lose a unit; its shortest text 1.15 scales exactly to 115.
// A value that is really fractional at that scale (1.157f at 2 decimals, -1.15f at 1) still
// truncates toward zero. This also makes the float nearest 2.3 (2.29999995...) show 2.3
// at 1 decimal: every float that is the nearest one to a short decimal shows that decimal.
int32_t float_scaled(plc_float_t value, int decimals)
{
    if (!std::isfinite(value))
        return saturate<int32_t>(value);
    char text[32];
    std::to_chars_result end = std::to_chars(text, text + sizeof(text), value);
    plc_decimal_t scaled(std::string(text, end.ptr));
    if (decimals > 0)
        scaled *= decimal_pow10(decimals);
    return decimal_to_int32(scaled);
}

bool is_true_text(const std::string& text)
{
    return text == "t" || text == "T" || text == "1" || text == "true";
}

bool is_integer_kind(plc_kind_t kind)
{
    return kind >= PLC_U8 && kind <= PLC_I32;
}

// An integer payload widened by its kind's signedness.
int64_t integer_payload(const VariableValue& value)
{
    return image_integer(value_image(value));
}

// A bool payload read through its byte: a stored record (backing file) may hold any byte
// there, and loading a bool that is neither 0 nor 1 is undefined.
bool bool_payload(const VariableValue& value)
{
    return value.v.u8 != 0;
}

// The converting getters to an integer type, by the value's kind.
template <typename T> T as_integer(const VariableValue& value)
{
    switch (value.kind) {
    case PLC_BOOL:
        return bool_payload(value) ? 1 : 0;
    case PLC_U8:
    case PLC_I8:
    case PLC_U16:
    case PLC_I16:
    case PLC_U32:
    case PLC_I32:
        return static_cast<T>(integer_payload(value));
    case PLC_FLOAT:
        return saturate<T>(value.v.f);
    case PLC_STRING: {
        int32_t n = 0;
        return parse_int(n, value.getStr(), 0) ? static_cast<T>(n) : 0;
    }
    default:
        return 0;
    }
}

} // namespace

std::string plc_kind_str(plc_kind_t kind)
{
    switch (kind) {
    case PLC_BOOL: return "bool";
    case PLC_U8: return "u8";
    case PLC_I8: return "i8";
    case PLC_U16: return "u16";
    case PLC_I16: return "i16";
    case PLC_U32: return "u32";
    case PLC_I32: return "i32";
    case PLC_FLOAT: return "f";
    case PLC_STRING: return "s";
    default: return "UNKNOWN";
    }
}

// ---- construction, copying, destruction ----

VariableValue::VariableValue() : kind(PLC_UNKNOWN)
{
    v.u32 = 0;
}

VariableValue::VariableValue(plc_kind_t kind_) : kind(kind_)
{
    v.u32 = 0;
}

VariableValue::VariableValue(bool value) : kind(PLC_BOOL)
{
    v.u32 = 0;
    v.b = value;
}

VariableValue::VariableValue(int32_t value) : kind(PLC_I32)
{
    v.i32 = value;
}

VariableValue::VariableValue(plc_float_t value) : kind(PLC_FLOAT)
{
    v.f = value;
}

VariableValue::VariableValue(const std::string& value) : kind(PLC_STRING)
{
    v.str_id = StringTable::Alloc(value);
}

VariableValue::VariableValue(const char* value) : VariableValue(std::string(value))
{
}

VariableValue::VariableValue(const VariableValue& other) : kind(other.kind)
{
    v = other.v;
    if (kind == PLC_STRING)
        v.str_id = StringTable::Copy(other.v.str_id);
}

VariableValue::~VariableValue()
{
    if (kind == PLC_STRING && v.str_id > 0)
        StringTable::Remove(v.str_id);
}

void VariableValue::_releaseString()
{
    if (kind == PLC_STRING && v.str_id > 0) {
        StringTable::Remove(v.str_id);
        v.str_id = -1;
    }
}

// The other's id is copied before the own one is released, so that a value assigned or
// cloned from itself keeps its text.
VariableValue& VariableValue::operator=(const VariableValue& other)
{
    assert(kind == other.kind);
    if (this == &other)
        return *this;
    if (kind == PLC_STRING) {
        str_id_t fresh = StringTable::Copy(other.v.str_id);
        _releaseString();
        v.str_id = fresh;
    } else {
        v = other.v;
    }
    return *this;
}

VariableValue& VariableValue::clone(const VariableValue& other)
{
    if (this == &other)
        return *this;
    str_id_t fresh = other.kind == PLC_STRING ? StringTable::Copy(other.v.str_id) : 0;
    _releaseString();
    kind = other.kind;
    v = other.v;
    if (kind == PLC_STRING)
        v.str_id = fresh;
    return *this;
}

VariableValue& VariableValue::resetKind(plc_kind_t newKind)
{
    if (kind == newKind)
        return *this;
    _releaseString();
    v.u32 = 0;
    kind = newKind;
    return *this;
}

VariableValue& VariableValue::_x_reset()
{
    kind = PLC_UNKNOWN;
    v.u32 = 0;
    return *this;
}

// ---- comparison ----

bool VariableValue::operator==(const VariableValue& other) const
{
    if (kind != other.kind)
        return false;
    if (kind == PLC_STRING)
        return StringTable::Equal(v.str_id, other.v.str_id);
    return std::memcmp(&v, &other.v, sizeof(v)) == 0;
}

bool VariableValue::operator<(const VariableValue& other) const
{
    if (kind != other.kind)
        return false;
    switch (kind) {
    case PLC_BOOL: return !bool_payload(*this) && bool_payload(other);
    case PLC_U8: return v.u8 < other.v.u8;
    case PLC_I8: return v.i8 < other.v.i8;
    case PLC_U16: return v.u16 < other.v.u16;
    case PLC_I16: return v.i16 < other.v.i16;
    case PLC_U32: return v.u32 < other.v.u32;
    case PLC_I32: return v.i32 < other.v.i32;
    case PLC_FLOAT: return v.f < other.v.f;
    case PLC_STRING: return getStr() < other.getStr();   // char_traits compares bytes unsigned
    default: return false;
    }
}

// ---- exact-kind access ----

bool VariableValue::getB() const
{
    assert(kind == PLC_BOOL);
    return bool_payload(*this);
}

uint8_t VariableValue::getU8() const
{
    assert(kind == PLC_U8);
    return v.u8;
}

int8_t VariableValue::getI8() const
{
    assert(kind == PLC_I8);
    return v.i8;
}

uint16_t VariableValue::getU16() const
{
    assert(kind == PLC_U16);
    return v.u16;
}

int16_t VariableValue::getI16() const
{
    assert(kind == PLC_I16);
    return v.i16;
}

uint32_t VariableValue::getU32() const
{
    assert(kind == PLC_U32);
    return v.u32;
}

int32_t VariableValue::getI32() const
{
    assert(kind == PLC_I32);
    return v.i32;
}

plc_float_t VariableValue::getF() const
{
    assert(kind == PLC_FLOAT);
    return v.f;
}

std::string VariableValue::getStr() const
{
    assert(kind == PLC_STRING);
    return StringTable::Get(v.str_id);
}

VariableValue& VariableValue::_set(bool value)
{
    assert(kind == PLC_BOOL);
    v.b = value;
    return *this;
}

VariableValue& VariableValue::_set(uint8_t value)
{
    assert(kind == PLC_U8);
    v.u8 = value;
    return *this;
}

VariableValue& VariableValue::_set(int8_t value)
{
    assert(kind == PLC_I8);
    v.i8 = value;
    return *this;
}

VariableValue& VariableValue::_set(uint16_t value)
{
    assert(kind == PLC_U16);
    v.u16 = value;
    return *this;
}

VariableValue& VariableValue::_set(int16_t value)
{
    assert(kind == PLC_I16);
    v.i16 = value;
    return *this;
}

VariableValue& VariableValue::_set(uint32_t value)
{
    assert(kind == PLC_U32);
    v.u32 = value;
    return *this;
}

VariableValue& VariableValue::_set(int32_t value)
{
    assert(kind == PLC_I32);
    v.i32 = value;
    return *this;
}

VariableValue& VariableValue::_set(plc_float_t value)
{
    assert(kind == PLC_FLOAT);
    v.f = value;
    return *this;
}

VariableValue& VariableValue::_set(const std::string& value)
{
    assert(kind == PLC_STRING);
    return _stringSet(value);
}

VariableValue& VariableValue::_stringSet(const std::string& value)
{
    if (v.str_id < 1)
        v.str_id = StringTable::Alloc(std::string());
    assert(v.str_id > 0);
    StringTable::Set(v.str_id, value);
    return *this;
}

// ---- converting setters ----

// The integer column of the conversion table, for every integer argument type.
template <typename T> VariableValue& VariableValue::_setInteger(T value)
{
    switch (kind) {
    case PLC_BOOL: v.b = value != 0; break;
    case PLC_U8: v.u8 = static_cast<uint8_t>(value); break;
    case PLC_I8: v.i8 = static_cast<int8_t>(value); break;
    case PLC_U16: v.u16 = static_cast<uint16_t>(value); break;
    case PLC_I16: v.i16 = static_cast<int16_t>(value); break;
    case PLC_U32: v.u32 = static_cast<uint32_t>(value); break;
    case PLC_I32: v.i32 = static_cast<int32_t>(value); break;
    case PLC_FLOAT: v.f = static_cast<plc_float_t>(value); break;
    case PLC_STRING:
        if (sizeof(T) == 1)
            _stringSet(std::string(1, static_cast<char>(value)));
        else
            _stringSet(std::to_string(value));
        break;
    default: break;
    }
    return *this;
}

VariableValue& VariableValue::_setInt32(int32_t value)
{
    return _setInteger(value);
}

VariableValue& VariableValue::set(bool value)
{
    if (kind == PLC_STRING)
        return _stringSet(value ? "1" : "0");
    return _setInt32(value ? 1 : 0);
}

VariableValue& VariableValue::set(uint8_t value) { return _setInteger(value); }
VariableValue& VariableValue::set(int8_t value) { return _setInteger(value); }
VariableValue& VariableValue::set(uint16_t value) { return _setInteger(value); }
VariableValue& VariableValue::set(int16_t value) { return _setInteger(value); }
VariableValue& VariableValue::set(uint32_t value) { return _setInteger(value); }
VariableValue& VariableValue::set(int32_t value) { return _setInteger(value); }

VariableValue& VariableValue::set(plc_float_t value)
{
    switch (kind) {
    case PLC_BOOL: v.b = value != 0; break;   // a NaN gives true
    case PLC_U8: v.u8 = saturate<uint8_t>(value); break;
    case PLC_I8: v.i8 = saturate<int8_t>(value); break;
    case PLC_U16: v.u16 = saturate<uint16_t>(value); break;
    case PLC_I16: v.i16 = saturate<int16_t>(value); break;
    case PLC_U32: v.u32 = saturate<uint32_t>(value); break;
    case PLC_I32: v.i32 = saturate<int32_t>(value); break;
    case PLC_FLOAT: v.f = value; break;
    case PLC_STRING: _stringSet(float_text(value)); break;
    default: break;
    }
    return *this;
}

VariableValue& VariableValue::set(const VariableValue& other)
{
    switch (other.kind) {
    case PLC_BOOL: return set(other.getB());
    case PLC_U8: return set(other.getU8());
    case PLC_I8: return set(other.getI8());
    case PLC_U16: return set(other.getU16());
    case PLC_I16: return set(other.getI16());
    case PLC_U32: return set(other.getU32());
    case PLC_I32: return set(other.getI32());
    case PLC_FLOAT: return set(other.getF());
    case PLC_STRING: {
        std::string text = other.getStr();   // other may be this very value
        return parse(text);
    }
    default: return *this;
    }
}

// ---- converting getters ----

bool VariableValue::asBool() const
{
    switch (kind) {
    case PLC_BOOL: return bool_payload(*this);
    case PLC_FLOAT: return v.f != 0;
    case PLC_STRING: return is_true_text(getStr());
    default: return is_integer_kind(kind) && integer_payload(*this) != 0;
    }
}

int32_t VariableValue::asInt() const { return as_integer<int32_t>(*this); }
uint8_t VariableValue::asU8() const { return as_integer<uint8_t>(*this); }
int8_t VariableValue::asI8() const { return as_integer<int8_t>(*this); }
uint16_t VariableValue::asU16() const { return as_integer<uint16_t>(*this); }
int16_t VariableValue::asI16() const { return as_integer<int16_t>(*this); }
uint32_t VariableValue::asU32() const
{
    // The 32 bits a register pair carries: a float is its number truncated toward zero in two's complement
    // (-2.5 gives 0xFFFFFFFE), so negative numbers keep their sign; only numbers beyond -2^31 .. 2^32 - 1
    // saturate, at the nearer end.
    if (kind == PLC_FLOAT) {
        const int64_t n = std::clamp<int64_t>(saturate<int64_t>(v.f), INT32_MIN, UINT32_MAX);
        return static_cast<uint32_t>(n);
    }
    return as_integer<uint32_t>(*this);
}
int32_t VariableValue::asI32() const { return as_integer<int32_t>(*this); }

plc_float_t VariableValue::asFloat() const
{
    switch (kind) {
    case PLC_BOOL: return bool_payload(*this) ? 1.0f : 0.0f;
    case PLC_FLOAT: return v.f;
    case PLC_STRING: {
        double d = 0;
        return parse_float(d, getStr()) ? static_cast<plc_float_t>(d) : 0.0f;
    }
    default:
        if (is_integer_kind(kind))
            return static_cast<plc_float_t>(integer_payload(*this));
        return std::numeric_limits<plc_float_t>::quiet_NaN();
    }
}

std::string VariableValue::asString() const
{
    switch (kind) {
    case PLC_BOOL: return bool_payload(*this) ? "true" : "false";
    case PLC_U8:
    case PLC_I8: return std::string(1, static_cast<char>(v.u8));
    case PLC_U16:
    case PLC_I16:
    case PLC_U32:
    case PLC_I32: return std::to_string(integer_payload(*this));
    case PLC_FLOAT: return float_text(v.f);
    case PLC_STRING: return getStr();
    default: return std::string();
    }
}

// ---- text forms ----

std::string VariableValue::reprBool() const
{
    if (kind == PLC_UNKNOWN)
        return "--";
    return asBool() ? "true" : "false";
}

// Integer kinds by their own signedness: a PLC_U32 of 2^31 or more is no negative number.
std::string VariableValue::reprInt() const
{
    if (kind == PLC_UNKNOWN)
        return "--";
    if (is_integer_kind(kind))
        return std::to_string(integer_payload(*this));
    return std::to_string(asInt());
}

std::string VariableValue::reprFloat() const
{
    if (kind == PLC_UNKNOWN)
        return "--";
    return float_text(asFloat());
}

std::string VariableValue::reprDecimal(const VariableDescr& descr) const
{
    const int d = descr.decimals > 0 ? descr.decimals : 0;
    switch (kind) {
    case PLC_BOOL: return decimal_int_repr(bool_payload(*this) ? 1 : 0, d);
    case PLC_FLOAT: return decimal_int_repr(float_scaled(v.f, d), d);
    case PLC_STRING: {
        int32_t n = 0;
        if (!parse_int(n, getStr(), 0))
            return "--";
        return decimal_int_repr(n, d);
    }
    default:
        if (is_integer_kind(kind))
            return decimal_int_repr(integer_payload(*this), d);
        return "--";
    }
}

std::string VariableValue::reprDecimal(const VariableDescr& descr, DisplayUnitPtr fromUnit,
                                       DisplayUnitPtr toUnit) const
{
    const int d = descr.decimals > 0 ? descr.decimals : 0;
    switch (kind) {
    case PLC_BOOL: return decimal_int_repr(bool_payload(*this) ? 1 : 0, d);
    case PLC_FLOAT:
        return decimal_int_repr(float_scaled(DisplayUnitManager::Convert(toUnit, fromUnit, v.f), d), d);
    case PLC_STRING: {
        int32_t n = 0;
        if (!parse_int(n, getStr(), 0))
            return "--";
        return decimal_int_repr(DisplayUnitManager::Convert(toUnit, fromUnit, n, d), d);
    }
    default:
        if (is_integer_kind(kind))
            return decimal_int_repr(DisplayUnitManager::Convert(toUnit, fromUnit, integer_payload(*this), d), d);
        return "--";
    }
}

// ---- parsing ----

VariableValue& VariableValue::parse(const std::string& repr)
{
    if (kind == PLC_BOOL) {
        v.b = is_true_text(repr);
    } else if (is_integer_kind(kind)) {
        int64_t n = 0;
        if (parse_kind_int(kind, n, repr))
            _setInteger(n);
    } else if (kind == PLC_FLOAT) {
        double d = 0;
        if (parse_float(d, repr))
            v.f = static_cast<plc_float_t>(d);
    } else if (kind == PLC_STRING) {
        _stringSet(repr);
    }
    return *this;
}

VariableValue& VariableValue::parse(const std::string& repr, DisplayUnitPtr fromUnit, DisplayUnitPtr toUnit)
{
    if (is_integer_kind(kind)) {
        int64_t n = 0;
        if (parse_kind_int(kind, n, repr))
            _setInteger(kind_read_range(kind, DisplayUnitManager::Convert(toUnit, fromUnit, n)));
    } else if (kind == PLC_FLOAT) {
        double d = 0;
        if (parse_float(d, repr))
            v.f = DisplayUnitManager::Convert(toUnit, fromUnit, static_cast<plc_float_t>(d));
    } else {
        parse(repr);
    }
    return *this;
}

// ---- stream output ----

std::ostream& operator<<(std::ostream& os, const VariableValue& value)
{
    if (value.kind == PLC_STRING)
        return os << "<Value " << plc_kind_str(value.kind) << " '" << value.repr() << "'>";
    return os << "<Value " << plc_kind_str(value.kind) << " " << value.repr() << ">";
}

std::ostream& operator<<(std::ostream& os, const plc_kind_t& kind)
{
    return os << plc_kind_str(kind);
}

// ---- decimal text ----

std::string plc_decimal_repr(const plc_decimal_t& dValue, int decimals)
{
    if (decimals > 0)
        return dValue.str(decimals, std::ios_base::fixed);
    // General notation at the type's full precision: integers without a point, fractions
    // without trailing zeros, magnitudes below 0.0001 in exponent form.
    return dValue.str(std::numeric_limits<plc_decimal_t>::digits10, std::ios_base::fmtflags(0));
}

std::string decimal_int_repr(int64_t value, int decimals, int repr_decimals)
{
    if (repr_decimals < 0)
        repr_decimals = decimals;
    plc_decimal_t quotient(value);
    if (decimals > 0)
        quotient /= decimal_pow10(decimals);
    return plc_decimal_repr(quotient, repr_decimals);
}

namespace {

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// Optional sign, digits, optional point and fraction (at least one digit in all), optional
// exponent. The decimal type's own reader is not strict enough for operator text: it reads
// "--1" as -4294967295, "+-5" as 4294967291, "." and "e5" as 0, and accepts inf and nan.
bool is_decimal_text(const std::string& text)
{
    size_t i = 0;
    const size_t n = text.size();
    if (i < n && (text[i] == '+' || text[i] == '-'))
        ++i;
    size_t digits = 0;
    for (; i < n && is_digit(text[i]); ++i)
        ++digits;
    if (i < n && text[i] == '.')
        for (++i; i < n && is_digit(text[i]); ++i)
            ++digits;
    if (digits == 0)
        return false;
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < n && (text[i] == '+' || text[i] == '-'))
            ++i;
        size_t expDigits = 0;
        for (; i < n && is_digit(text[i]); ++i)
            ++expDigits;
        if (expDigits == 0)
            return false;
    }
    return i == n;
}

} // namespace

bool is_number_text(plc_kind_t kind, int decimals, const std::string& text)
{
    if (kind >= PLC_U8 && kind <= PLC_I32) {
        if (decimals > 0)
            return is_decimal_text(text);
        int64_t n = 0;
        return parse_kind_int(kind, n, text);
    }
    if (kind == PLC_FLOAT) {
        double d = 0;
        return parse_float(d, text);
    }
    return kind == PLC_BOOL || kind == PLC_STRING;
}

namespace {

// Truncated and saturated directly in decimal rather than by reading the product's text
// back with parse_int: that text is in exponent form below 0.0001 (5e-05 would read as 5).
plc_decimal_t decimal_scaled_text(const std::string& repr, int decimals)
{
    if (!is_decimal_text(repr))
        throw std::runtime_error("Unable to parse the string \"" + repr + "\" as a floating point value.");
    plc_decimal_t number(repr);
    if (decimals > 0)
        number *= decimal_pow10(decimals);
    return number;
}

} // namespace

int32_t decimal_int_parse(const std::string& repr, int decimals)
{
    return decimal_to_int32(decimal_scaled_text(repr, decimals));
}

bool parse_kind_int(plc_kind_t kind, int64_t& value, const std::string& text, int base)
{
    const bool whole = parse_int64(value, text, base);
    value = kind_read_range(kind, value);
    return whole;
}

int64_t decimal_int_parse(plc_kind_t kind, const std::string& repr, int decimals)
{
    if (kind != PLC_U32)
        return decimal_int_parse(repr, decimals);
    const plc_decimal_t number = decimal_scaled_text(repr, decimals);
    return kind_read_range(kind, saturate<int64_t>(decimal_truncated(number).convert_to<double>()));
}

} // namespace KRV
