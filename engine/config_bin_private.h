#ifndef KRV_CONFIG_BIN_PRIVATE_H
#define KRV_CONFIG_BIN_PRIVATE_H

// The compiled configuration (.bcfg): msgpack mirrors of the engine's records, in array form.
// The file holds three objects back to back: the format version, the descriptor records in index
// order and the block records in block order; from version BIN_CONFIG_VERSION on a fourth, the
// CRC-32C of every byte before it as a msgpack uint 32, ends the file.
//
// A twin is untrusted input: every msgpack_unpack checks the array's length and each element's
// type and range, and throws std::runtime_error naming the element, so that nothing malformed
// ever reaches the registry (msgpack's own conversions accept short and long arrays).

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <msgpack.hpp>

#include "block.h"
#include "descr.h"
#include "remote.h"
#include "types.h"
#include "value.h"

namespace KRV {

// The version written. It differs from the earlier one in two of its four bytes: no single changed
// byte makes a twin with a checksum pass for one without.
constexpr uint32_t BIN_CONFIG_VERSION = 0x20100;
// Twins written before the checksum; still read.
constexpr uint32_t BIN_CONFIG_VERSION_UNCHECKED = 0x10000;
// The checksum at the end of a twin of BIN_CONFIG_VERSION: msgpack's uint 32 tag and four bytes.
constexpr size_t BIN_CONFIG_CHECKSUM_SIZE = 5;

class DataStore;

// msgpack-c's packer writes a float that holds an integral value as an integer (and -0.0 as 0);
// the twin keeps the float 32 and float 64 forms of its values whatever they hold.
class mp_packer : public msgpack::packer<msgpack::sbuffer> {
public:
    explicit mp_packer(msgpack::sbuffer& buffer) : msgpack::packer<msgpack::sbuffer>(buffer), m_buffer(buffer) {}

    mp_packer& pack_float32(float f);
    mp_packer& pack_float64(double d);

private:
    msgpack::sbuffer& m_buffer;
};

// Value record: [kind, value], the value's msgpack type following the kind; strings by their text.
class mp_VariableValue {
public:
    int32_t kind;
    uint32_t payload;  // the value's bits, zero beyond the kind's width
    std::string str;

    mp_VariableValue();
    explicit mp_VariableValue(const VariableValue& value);
    mp_VariableValue(const mp_VariableValue&) = default;
    mp_VariableValue(mp_VariableValue&&) = default;
    mp_VariableValue& operator=(const mp_VariableValue&) = default;
    mp_VariableValue& operator=(mp_VariableValue&&) = default;
    ~mp_VariableValue() = default;

    VariableValue toObject() const;
    operator VariableValue() const { return toObject(); }

    void msgpack_pack(mp_packer& pk) const;
    void msgpack_unpack(const msgpack::object& o);
};

// Choice record: [index, value record, text].
class mp_choice_t {
public:
    int32_t index;
    mp_VariableValue vk;
    std::string text;

    mp_choice_t();
    explicit mp_choice_t(const VariableDescr::choice_t& choice);
    mp_choice_t(const mp_choice_t&) = default;
    mp_choice_t(mp_choice_t&&) = default;
    mp_choice_t& operator=(const mp_choice_t&) = default;
    mp_choice_t& operator=(mp_choice_t&&) = default;
    ~mp_choice_t() = default;

    VariableDescr::choice_t toObject() const;
    operator VariableDescr::choice_t() const { return toObject(); }

    void msgpack_pack(mp_packer& pk) const;
    void msgpack_unpack(const msgpack::object& o);
};

// Remote record: [remote, protocol, connection, port, node, slave, area, address].
class mp_VariableRemoteInfo {
public:
    bool m_remote;
    std::string m_protocol;
    std::string m_connection;
    int32_t m_port;
    int32_t m_node;
    int32_t m_slave;
    int32_t m_area;
    uint32_t m_address;

    mp_VariableRemoteInfo();
    explicit mp_VariableRemoteInfo(const VariableRemoteInfo& remote);
    mp_VariableRemoteInfo(const mp_VariableRemoteInfo&) = default;
    mp_VariableRemoteInfo(mp_VariableRemoteInfo&&) = default;
    mp_VariableRemoteInfo& operator=(const mp_VariableRemoteInfo&) = default;
    mp_VariableRemoteInfo& operator=(mp_VariableRemoteInfo&&) = default;
    ~mp_VariableRemoteInfo() = default;

    VariableRemoteInfo toObject() const;
    operator VariableRemoteInfo() const { return toObject(); }

    void msgpack_pack(mp_packer& pk) const;
    void msgpack_unpack(const msgpack::object& o);
};

// [linear_unit_scale, linear_unit_offset], each a float 64.
struct linear_xform_fields {
    double linear_unit_scale;
    double linear_unit_offset;

    linear_xform_fields() : linear_unit_scale(-1.0), linear_unit_offset(0.0) {}
    linear_xform_fields(double scale, double offset) : linear_unit_scale(scale), linear_unit_offset(offset) {}

    void msgpack_pack(mp_packer& pk) const;
    void msgpack_unpack(const msgpack::object& o);
};

// [strKind, maxLength, headReference].
struct str_fields {
    int32_t strKind;
    int32_t maxLength;
    int32_t headReference;

    str_fields() : strKind(PLC_NO_STRING), maxLength(0), headReference(-1) {}
    str_fields(int32_t kind, int32_t length, int32_t head) : strKind(kind), maxLength(length), headReference(head) {}

    void msgpack_pack(mp_packer& pk) const;
    void msgpack_unpack(const msgpack::object& o);
};

// Descriptor record, 30 elements. Not stored: the index (the record's position), the resolved limit
// references, refresh_current, refresh_offset, the transformer callables, the observers, the block
// pointer and the unit object (looked up again by name).
class mp_VariableDescr {
public:
    int32_t kind;
    std::string name;
    std::string description;
    mp_VariableValue defaultValue;
    bool hasDefault;
    uint32_t mode;
    int32_t decimals;
    mp_VariableValue min;
    mp_VariableValue max;
    std::string minReferenceName;
    std::string maxReferenceName;
    bool hasMin;
    bool hasMax;
    int32_t bit;
    uint32_t mask;
    int32_t shift;
    int32_t access;
    int32_t refresh;
    int32_t refresh_visible;
    bool do_log;
    std::string notes;
    std::vector<std::string> recipes;
    mp_VariableRemoteInfo remote;
    std::vector<mp_choice_t> choices;
    std::string transformer;
    bool hasTransformer;
    bool trace;
    std::string native_unit_name;
    linear_xform_fields linear_xform;
    str_fields str_f;

    static constexpr uint32_t N_ELEMENTS = 30;

    mp_VariableDescr();
    explicit mp_VariableDescr(const VariableDescr& vd);
    mp_VariableDescr(const mp_VariableDescr&) = default;
    mp_VariableDescr(mp_VariableDescr&&) = default;
    mp_VariableDescr& operator=(const mp_VariableDescr&) = default;
    mp_VariableDescr& operator=(mp_VariableDescr&&) = default;
    ~mp_VariableDescr() = default;

    // A descriptor with index -1, its unit bound by name (none when no unit of that name is registered).
    // The rvalue form moves the texts instead of copying them.
    VariableDescr toObject() const&;
    VariableDescr toObject() &&;
    operator VariableDescr() const& { return toObject(); }

    void msgpack_pack(mp_packer& pk) const;
    // Also checks what the record alone can show: kinds 0..9, value kinds matching the variable's
    // kind, mode, decimals, string layout, and choice indices equal to their positions.
    void msgpack_unpack(const msgpack::object& o);
};

// Block record: [start, end, refresh, refresh_visible, refresh_current, index, trace].
class mp_VariableBlock {
public:
    int32_t start;
    int32_t end;
    int32_t refresh;
    int32_t refresh_visible;
    int32_t refresh_current;
    int32_t index;
    bool m_trace;

    mp_VariableBlock();
    explicit mp_VariableBlock(const VariableBlock& block);
    mp_VariableBlock(const mp_VariableBlock&) = default;
    mp_VariableBlock(mp_VariableBlock&&) = default;
    mp_VariableBlock& operator=(const mp_VariableBlock&) = default;
    mp_VariableBlock& operator=(mp_VariableBlock&&) = default;
    ~mp_VariableBlock() = default;

    // A block of no store with maxVariables -1; the loader sets the store.
    VariableBlock toObject() const;
    operator VariableBlock() const { return toObject(); }

    void msgpack_pack(mp_packer& pk) const;
    void msgpack_unpack(const msgpack::object& o);
};

} // namespace KRV

#endif
