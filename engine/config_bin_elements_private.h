#ifndef KRV_CONFIG_BIN_ELEMENTS_PRIVATE_H
#define KRV_CONFIG_BIN_ELEMENTS_PRIVATE_H

// The checks of the compiled configuration's elements, shared by the records' msgpack_unpack and the
// reader that decodes the twin straight into descriptors: each takes an element as a msgpack object
// and throws std::runtime_error naming it when it is not what the format holds there.

#include <climits>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <msgpack.hpp>

namespace KRV {
namespace twin {

[[noreturn]] void bad_element(const char* what, const char* expected);
// The elements of an array of exactly n elements (null for an array object without them).
const msgpack::object* array_of(const msgpack::object& o, uint32_t n, const char* what);
// Floats in their float forms, and integers (msgpack-c packs an integral float as one).
double as_float(const msgpack::object& o, const char* what);

// Inline: a twin holds some thirty of these per variable.
inline int32_t as_int(const msgpack::object& o, const char* what)
{
    if (o.type == msgpack::type::POSITIVE_INTEGER && o.via.u64 <= static_cast<uint64_t>(INT32_MAX))
        return static_cast<int32_t>(o.via.u64);
    if (o.type == msgpack::type::NEGATIVE_INTEGER && o.via.i64 >= INT32_MIN)
        return static_cast<int32_t>(o.via.i64);
    bad_element(what, "a signed 32-bit integer");
}

inline uint32_t as_uint(const msgpack::object& o, const char* what)
{
    if (o.type == msgpack::type::POSITIVE_INTEGER && o.via.u64 <= UINT32_MAX)
        return static_cast<uint32_t>(o.via.u64);
    bad_element(what, "an unsigned 32-bit integer");
}

inline bool as_bool(const msgpack::object& o, const char* what)
{
    if (o.type != msgpack::type::BOOLEAN)
        bad_element(what, "a boolean");
    return o.via.boolean;
}

inline void as_str(const msgpack::object& o, const char* what, std::string& out)
{
    if (o.type != msgpack::type::STR)
        bad_element(what, "a string");
    if (o.via.str.size == 0)
        out.clear();   // most texts of a record are empty
    else
        out.assign(o.via.str.ptr, o.via.str.size);
}

// An error inside a nested record, prefixed with the element that holds it.
template <typename F> void in_element(const char* what, F f)
{
    try {
        f();
    } catch (const std::runtime_error& e) {
        throw std::runtime_error(std::string("element '") + what + "': " + e.what());
    }
}

bool is_kind(int32_t kind);
// The kind of a descriptor's limits: a string variable has none.
int32_t limit_kind(int32_t kind);

// The kind element of a value record; then its value element, by that kind, into the record's payload
// (zero beyond the kind's width) or text.
int32_t value_kind(const msgpack::object& o);
void value_payload(int32_t kind, const msgpack::object& v, uint32_t& payload, std::string& str);

// What a descriptor record must hold across its elements: values of the variable's kind, a mode of the
// two access bits, decimals that index the powers of ten, a known string layout, choices numbered in
// order and of the variable's kind.
struct RecordShape {
    int32_t kind;
    int32_t defaultKind;
    int32_t minKind;
    int32_t maxKind;
    uint32_t mode;
    int32_t decimals;
    int32_t strKind;
    int32_t maxLength;
    std::vector<std::pair<int32_t, int32_t>> choices;   // index and value kind of each
};
void check_record_shape(const RecordShape& shape);

} // namespace twin
} // namespace KRV

#endif
