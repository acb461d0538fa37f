#ifndef KRV_DATASTORE_TRANSFER_PRIVATE_H
#define KRV_DATASTORE_TRANSFER_PRIVATE_H

// What the Modbus transfers of the store (block reads, single reads, writes) share: the per-kind register
// layout, the read request with its area rules and messages, and the store of a value read from a PLC.

#include <cassert>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

#include <modbus/modbus.h>

#include "datastore_values_private.h"
#include "engine.h"
#include "log_private.h"
#include "shared_value_private.h"

namespace KRV {
namespace transfer {

typedef ModbusConnector::Connection::Guard connection_guard_t;

// Modbus addresses are 16 bits wide; libmodbus would silently cut a larger one and reach another register.
constexpr uint32_t ADDRESS_SPACE = 0x10000;

// A request of count items from address stays within the 16-bit address space.
bool address_fits(uint32_t address, int count);
// The line for a request that address_fits refuses; verb is "reading" or "writing".
std::string address_message(uint32_t address, int count, const char* verb, const std::string& textForm);

// The areas a write goes to: holding registers, and coils for booleans.
inline bool area_writable(plc_kind_t kind, int area)
{
    return area == 4 || (area == 0 && kind == PLC_BOOL);
}

// A write of the variable could be sent: write bit, writable area.
inline bool can_push(const VariableDescr& vd)
{
    return vd.isWriteable() && area_writable(vd.kind, vd.remote.area());
}

// A local write is waiting for the PLC: set, and a write of it could be sent.
// Only such a variable is left alone by a block read; any other set variable takes the PLC's value, or a
// write that can never go out would hide the PLC's value for ever.
inline bool write_pending(variable_state_t state, const VariableDescr& vd)
{
    return state == VARIABLE_STATE_SET && can_push(vd);
}

inline bool write_pending(const DataStore& ds, const VariableDescr& vd)
{
    return write_pending(load_word(ds.variable_state[vd.index]), vd);
}

// A request that failed with an exception reply was answered by the PLC: it is there and its connection works,
// so the reply counts as an answer, not as an error that would close the connection. A gateway's exception for
// a device behind it that did not answer (path unavailable, target failed to respond) is no answer of the PLC.
inline bool plc_answered(int err)
{
    return err > MODBUS_ENOBASE && err < EMBXGPATH;
}

// Records on its connection a request that failed with errno err. One that timed out holds back its unit, and
// itself: the PLC took the connection and the request but did not answer, and every further request would wait
// as long, whatever waits for that PLC; its reply may still come, and is flushed before the next request, a
// pause later. A reply read that is not the request's own (a late one) has the request's own reply behind it,
// still on its way, which the next request sent at once would read in turn: the connection is closed, and
// the next request reconnects on a clean stream.
inline void record_failure(connection_guard_t& guard, int err)
{
    guard.setError(!plc_answered(err));
    if (err == ETIMEDOUT)
        guard.unanswered();
    else if (err == EMBBADDATA)
        guard.closeAfterError();
}

// The line, when logging, for a request held back because it went unanswered less than its own pause ago
// (Guard::ask); verb is "reading from" or "writing to".
std::string held_message(const char* verb, const std::string& textForm);

// The variable has a slot in every value array (storage allocated, index inside it).
bool has_transfer_slot(const DataStore& ds, const VariableDescr& vd);

// Asks the PLC of a connection whether it is there, writing nothing, unless the pool holds back its endpoint's
// connects after a failure: reconnects it when it is down after an error (one connect, as any use does) and
// reads one item at the address of the first block the store reads from that PLC, never the address the
// connection was opened for (a write-only variable's may refuse reads). An answer, also an exception, sets the
// connection online; a read that goes unanswered holds the endpoint back for its pause. A PLC the store reads
// nothing from is not asked: its connect, with no failed request since, sets the connection online. True when
// the connection is online after the try.
bool probe_connection(DataStore& ds, const connection_sptr_t& conn);

// ---- per-kind layout ----

// Typed access to a stored value of the kind, through the value's exact-kind accessors.
#define KRV_STORED_ACCESS(getter)                                                                              \
    static value_type get(const VariableValue& v) { return v.getter(); }                                       \
    static void set(VariableValue& v, value_type x) { v._set(x); }

template <typename T, int Width> struct register_kind {
    typedef T value_type;
    typedef uint16_t slot_type;
    static constexpr bool bits = false;
    static constexpr int width = Width;                                  // registers per variable
    static constexpr int max_block = MODBUS_MAX_READ_REGISTERS / Width;  // 125, or 62 for 32-bit kinds
    static bool readsArea(int area) { return area == 3 || area == 4; }
    static bool otherFamilyArea(int area) { return area == 0 || area == 1; }
};

template <plc_kind_t K> struct kind_rules;

template <> struct kind_rules<PLC_BOOL> {
    typedef bool value_type;
    typedef uint8_t slot_type;
    static constexpr bool bits = true;
    static constexpr int width = 1;
    static constexpr int max_block = MODBUS_MAX_READ_BITS;  // 2000
    static bool readsArea(int area) { return area == 0 || area == 1; }
    static bool otherFamilyArea(int area) { return area == 3 || area == 4; }
    static const char* word() { return "B"; }
    KRV_STORED_ACCESS(getB)
    static value_type decode(const slot_type* s) { return s[0] != 0; }
};

template <> struct kind_rules<PLC_U8> : register_kind<uint8_t, 1> {
    static const char* word() { return "U8"; }
    KRV_STORED_ACCESS(getU8)
    static value_type decode(const slot_type* r) { return static_cast<uint8_t>(r[0] & 0xFFu); }
    static void encode(value_type x, slot_type* r) { r[0] = x; }
};

template <> struct kind_rules<PLC_I8> : register_kind<int8_t, 1> {
    static const char* word() { return "I8"; }
    KRV_STORED_ACCESS(getI8)
    static value_type decode(const slot_type* r) { return static_cast<int8_t>(static_cast<uint8_t>(r[0] & 0xFFu)); }
    // Sign-extended: -1 goes out as 0xFFFF.
    static void encode(value_type x, slot_type* r) { r[0] = static_cast<uint16_t>(static_cast<int16_t>(x)); }
};

template <> struct kind_rules<PLC_U16> : register_kind<uint16_t, 1> {
    static const char* word() { return "U16"; }
    KRV_STORED_ACCESS(getU16)
    static value_type decode(const slot_type* r) { return r[0]; }
    static void encode(value_type x, slot_type* r) { r[0] = x; }
};

template <> struct kind_rules<PLC_I16> : register_kind<int16_t, 1> {
    static const char* word() { return "I16"; }
    KRV_STORED_ACCESS(getI16)
    static value_type decode(const slot_type* r) { return static_cast<int16_t>(r[0]); }
    static void encode(value_type x, slot_type* r) { r[0] = static_cast<uint16_t>(x); }
};

// 32-bit kinds: low word first.
inline uint32_t decode_u32(const uint16_t* r)
{
    return static_cast<uint32_t>(r[0]) | (static_cast<uint32_t>(r[1]) << 16);
}

inline void encode_u32(uint32_t x, uint16_t* r)
{
    r[0] = static_cast<uint16_t>(x & 0xFFFFu);
    r[1] = static_cast<uint16_t>(x >> 16);
}

template <> struct kind_rules<PLC_U32> : register_kind<uint32_t, 2> {
    static const char* word() { return "U32"; }
    KRV_STORED_ACCESS(getU32)
    static value_type decode(const slot_type* r) { return decode_u32(r); }
    static void encode(value_type x, slot_type* r) { encode_u32(x, r); }
};

template <> struct kind_rules<PLC_I32> : register_kind<int32_t, 2> {
    static const char* word() { return "I32"; }
    KRV_STORED_ACCESS(getI32)
    static value_type decode(const slot_type* r) { return static_cast<int32_t>(decode_u32(r)); }
    static void encode(value_type x, slot_type* r) { encode_u32(static_cast<uint32_t>(x), r); }
};

// The float's IEEE-754 bits travel as a U32 would.
template <> struct kind_rules<PLC_FLOAT> : register_kind<plc_float_t, 2> {
    static const char* word() { return "F"; }
    KRV_STORED_ACCESS(getF)
    static value_type decode(const slot_type* r)
    {
        const uint32_t u = decode_u32(r);
        plc_float_t f;
        std::memcpy(&f, &u, sizeof(f));
        return f;
    }
    static void encode(value_type x, slot_type* r)
    {
        uint32_t u;
        std::memcpy(&u, &x, sizeof(u));
        encode_u32(u, r);
    }
};

#undef KRV_STORED_ACCESS

// ---- reading ----

enum class request_result { done, refused, held, failed };

// Sends the read of nVariables variables of kind K at the remote address into buffer (zeroed by the caller),
// under the connection lock the guard holds. Areas outside the kind's family, and addresses past the 16-bit
// space, are refused with a line and no request; a request is counted, and its outcome recorded on the
// connection; a request that went unanswered before is held back for its own pause. subject is
// "variables" for a block, "variable" for a single read; textForm makes the text form of what is read, only
// when a line needs it.
template <plc_kind_t K, typename TextForm>
request_result read_request(DataStore& ds, connection_guard_t& guard, modbus_t* mb, const VariableRemoteInfo& ri,
                            int nVariables, typename kind_rules<K>::slot_type* buffer, const TextForm& textForm,
                            const char* subject)
{
    typedef kind_rules<K> R;
    const int area = ri.area();
    if (!R::readsArea(area)) {
        if (R::otherFamilyArea(area))
            log_out("unsupported area " + std::to_string(area) + " for " + R::word() + " " + subject +
                    " while reading " + textForm());
        else
            log_out("unknown/unsupported area " + std::to_string(area) + " while reading " + textForm());
        return request_result::refused;
    }
    const int count = nVariables * R::width;
    if (!address_fits(ri.address(), count)) {
        log_out(address_message(ri.address(), count, "reading", textForm()));
        return request_result::refused;
    }

    if (!guard.ask({false, area, ri.address(), count})) {
        if (ds.m_modbus_logging)
            log_out(held_message("reading from", textForm()));
        return request_result::held;
    }

    const int address = static_cast<int>(ri.address());
    int rc;
    if constexpr (R::bits)
        rc = area == 0 ? modbus_read_bits(mb, address, count, buffer)
                       : modbus_read_input_bits(mb, address, count, buffer);
    else
        rc = area == 4 ? modbus_read_registers(mb, address, count, buffer)
                       : modbus_read_input_registers(mb, address, count, buffer);
    const int err = errno;
    ds._statsIncRead(rc);
    if (rc == -1) {
        log_out("error reading registers from " + textForm() + ": " + modbus_strerror(err) + " errno" +
                std::to_string(err));
        record_failure(guard, err);
        return request_result::failed;
    }
    guard.setError(false);
    return request_result::done;
}

// A value read from a PLC as the variable holds it: clamped to its limits.
template <plc_kind_t K> VariableValue clamped_read_value(const DataStore& ds, const VariableDescr& vd,
                                                         typename kind_rules<K>::value_type x)
{
    VariableValue value(K);
    kind_rules<K>::set(value, x);
    clamp_to_limits(ds, vd, value);
    return value;
}

// What follows the store of a value read from a PLC: remote takes it as the PLC sent it, and the variable is
// dirty when it differs from the value stored before (as the kind: a NaN always differs).
template <plc_kind_t K>
void finish_read_value(DataStore& ds, const VariableDescr& vd, typename kind_rules<K>::value_type old,
                       typename kind_rules<K>::value_type x)
{
    VariableValue sent(K);
    kind_rules<K>::set(sent, x);
    store_value(ds.remote[vd.index], sent);
    if (old != x)
        store_word(ds.dirty[vd.index], true);
}

// Stores a value as the PLC sent it, whatever the variable's state: remote takes it unchanged, data after the
// clamp, and the variable becomes read.
template <plc_kind_t K> void store_read_value(DataStore& ds, const VariableDescr& vd, typename kind_rules<K>::value_type x)
{
    typedef kind_rules<K> R;
    const int i = vd.index;
    const typename R::value_type old = R::get(load_value(ds.data[i]));
    __atomic_store_n(&ds.variable_state[i], VARIABLE_STATE_READ, __ATOMIC_SEQ_CST);
    // As a block read: a value the variable holds already is no write, so an observer's change made meanwhile
    // stands.
    const VariableValue value = clamped_read_value<K>(ds, vd, x);
    if (load_payload(ds.data[i]) != value.v.u32) {
        store_value(ds.data[i], value);
        count_write(ds.write_count[i]);
    }
    finish_read_value<K>(ds, vd, old, x);
}

static_assert(sizeof(variable_state_t) == sizeof(uint32_t), "states are swapped as 32-bit words");

inline uint32_t* state_word(DataStore& ds, int i)
{
    return reinterpret_cast<uint32_t*>(&ds.variable_state[i]);
}

inline variable_state_t load_state(DataStore& ds, int i)
{
    return static_cast<variable_state_t>(__atomic_load_n(state_word(ds, i), __ATOMIC_ACQUIRE));
}

// The arrays take no lock, so a block read and a local write of the same variable may meet. The writer marks
// the variable set before it stores the value and again after it (DataStore::setValue); the block read takes
// the payload first, then the state (seen, which the caller tests for a pending write), and swaps its value in
// only while the payload is still the one it took: a write that began before the state was taken shows as
// set, one that stores its value later makes the swap fail, and in both cases the local value stays set and
// goes out on the next pass. Returns whether the value was stored.
template <plc_kind_t K> struct block_store {
    typedef kind_rules<K> R;

    uint32_t before;
    variable_state_t seen;

    block_store(DataStore& ds, int i)
        : before(__atomic_load_n(&ds.data[i].v.u32, __ATOMIC_ACQUIRE)), seen(load_state(ds, i))
    {
    }

    bool store(DataStore& ds, const VariableDescr& vd, typename R::value_type x)
    {
        const int i = vd.index;
        VariableValue image(K);
        image.v.u32 = before;
        const typename R::value_type old = R::get(image);
        const uint32_t payload = clamped_read_value<K>(ds, vd, x).v.u32;
        // An unchanged payload and a variable already read need no swap: the steady state of a PLC variable.
        // Such a read writes nothing, and counts no write.
        if (payload != before) {
            uint32_t expected = before;
            if (!__atomic_compare_exchange_n(&ds.data[i].v.u32, &expected, payload, false, __ATOMIC_ACQ_REL,
                                             __ATOMIC_ACQUIRE))
                return false;
            count_write(ds.write_count[i]);
        }
        uint32_t state = seen;
        if (seen != VARIABLE_STATE_READ)
            __atomic_compare_exchange_n(state_word(ds, i), &state, static_cast<uint32_t>(VARIABLE_STATE_READ), false,
                                        __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
        finish_read_value<K>(ds, vd, old, x);
        return true;
    }
};

// After a successful write of sent: written, unless a local write landed meanwhile. The state is stored
// first (a full barrier) and the value compared after: a writer whose value the comparison misses sets the
// state again after it, so it ends set either way.
inline void mark_written(DataStore& ds, int i, const VariableValue& sent)
{
    __atomic_exchange_n(state_word(ds, i), static_cast<uint32_t>(VARIABLE_STATE_WRITTEN), __ATOMIC_SEQ_CST);
    if (!shared_equals(ds.data[i], sent))
        __atomic_store_n(state_word(ds, i), static_cast<uint32_t>(VARIABLE_STATE_SET), __ATOMIC_RELEASE);
}

} // namespace transfer
} // namespace KRV

#endif
