// Text held in a run of U8, U16 or U32 variables: 1, 2 or 4 characters per element, packed
// little-endian, NUL-terminated and NUL-padded to the run's capacity.

#include <cassert>
#include <string>

#include "datastore_values_private.h"
#include "engine.h"
#include "log_private.h"
#include "shared_value_private.h"
#include "u8buffer_private.h"

namespace KRV {

namespace {

// Maps each element type to its variable kind, the getter that reads one stored value as that
// type, and the buffer call that takes one element of that width off the front.
template <typename T> struct element_traits;
template <> struct element_traits<uint8_t> {
    static constexpr plc_kind_t kind = PLC_U8;
    static uint8_t read(const VariableValue& v) { return v.asU8(); }
    static uint8_t take(u8buffer& buf) { return buf.unshift_u8(); }
};
template <> struct element_traits<uint16_t> {
    static constexpr plc_kind_t kind = PLC_U16;
    static uint16_t read(const VariableValue& v) { return v.asU16(); }
    static uint16_t take(u8buffer& buf) { return buf.unshift_u16(); }
};
template <> struct element_traits<uint32_t> {
    static constexpr plc_kind_t kind = PLC_U32;
    static uint32_t read(const VariableValue& v) { return v.asU32(); }
    static uint32_t take(u8buffer& buf) { return buf.unshift_u32(); }
};

// A run that is not a C-string head of the reader's or writer's kind, or that does not lie wholly in
// the value arrays, is refused with an "ERROR: " line and touches nothing: an EditCString bound to
// the wrong variable must neither end the GUI process nor write into its neighbours.
bool run_usable(const DataStore& ds, const VariableDescr& head, bool anyCZString, plc_kind_t kind, const char* op)
{
    // The first failed test names the fault: shape, then kind, then bounds. The bounds sum is done
    // in 64 bits so that index plus element count cannot overflow before it is compared with the
    // store size.
    const char* fault = nullptr;
    if (!(anyCZString ? head.isCZString() : head.isCString()))
        fault = anyCZString ? "is not a C-string or Z-string" : "is not a C-string";
    else if (head.kind != kind)
        fault = "has the wrong kind for this run";
    else if (ds.data == nullptr || head.index < 0 ||
             static_cast<uint64_t>(head.index) + static_cast<uint64_t>(head.CZStringNVars()) > ds.size)
        fault = "has a run outside the value storage";
    if (fault == nullptr)
        return true;
    // The line names the operation, the variable, its kind and its string kind; no value is read
    // or written after it.
    log_err(std::string("ERROR: ") + op + ": variable '" + head.name + "' (" + plc_kind_str(head.kind) + ", " +
            head.strKindStr() + ") " + fault + "; nothing done");
    return false;
}

template <typename T> std::string read_run(const DataStore& ds, const VariableDescr& head)
{
    typedef element_traits<T> E;
    // Each element adds sizeof(T) bytes in little-endian order, so a U16 run of 3 elements fills a
    // 6-byte buffer, from which the text is then extracted.
    const int nVars = head.CZStringNVars();
    sbuffer buf(nVars * static_cast<int>(sizeof(T)), Endianness::LittleEndian);
    for (int i = 0; i < nVars; i++)
        buf.push(E::read(load_value(ds.data[head.index + i])));
    std::string text;
    buf >> text;
    return text;
}

template <typename T> std::string get_cstring(const DataStore& ds, const VariableDescr& head, const char* op)
{
    // A refused run gives an empty string, the same as an empty text; only the log line tells the
    // two apart.
    if (!run_usable(ds, head, false, element_traits<T>::kind, op))
        return std::string();
    return read_run<T>(ds, head);
}

template <typename T> DataStore& set_cstring(DataStore& ds, const VariableDescr& head, const std::string& text,
                                             const char* op)
{
    if (!run_usable(ds, head, false, element_traits<T>::kind, op))
        return ds;
    const int nVars = head.CZStringNVars();
    // Capacity is counted in bytes: a U32 run of 4 elements holds 16 bytes.
    const int capacity = nVars * static_cast<int>(sizeof(T));
    sbuffer buf(capacity, Endianness::LittleEndian);
    // The assert requires the pushed text to fill exactly the run's capacity, so each take below
    // removes one whole element and the buffer ends empty.
    buf.push_cstring(text, true);
    assert(buf.size() == static_cast<size_t>(capacity));
    // Each element passes its own setter, clamp, dirty test and state change.
    for (int i = 0; i < nVars; i++)
        ds.setValue(head.index + i, element_traits<T>::take(buf));
    return ds;
}

} // namespace

// ---- reads ----

std::string DataStore::getCStringU8(const VariableDescr& head) const
{
    return get_cstring<uint8_t>(*this, head, "getCStringU8");
}

std::string DataStore::getCStringU16(const VariableDescr& head) const
{
    return get_cstring<uint16_t>(*this, head, "getCStringU16");
}

std::string DataStore::getCStringU32(const VariableDescr& head) const
{
    return get_cstring<uint32_t>(*this, head, "getCStringU32");
}

std::string DataStore::getCString(const VariableDescr& head) const
{
    // Only U8, U16 and U32 heads are read; any other kind goes to run_usable just so the refusal
    // is logged under this operation's name, and its result is ignored.
    switch (head.kind) {
    case PLC_U8: return getCStringU8(head);
    case PLC_U16: return getCStringU16(head);
    case PLC_U32: return getCStringU32(head);
    default:
        run_usable(*this, head, false, PLC_UNKNOWN, "getCString");
        return std::string();
    }
}

std::string DataStore::getCString(int index) const
{
    // The index and name forms only resolve the head's descriptor and then take the kind dispatch
    // above.
    return getCString(indexed_description(*this, index));
}

std::string DataStore::getCString(const std::string& name) const
{
    return getCString(getDescription(name));
}

std::string DataStore::getValueAsCString(int index) const
{
    // Same text as getCString, so a run that is not a C-string head is refused here as well.
    return getCString(index);
}

std::string DataStore::getValueAsCString(const std::string& name) const
{
    return getCString(name);
}

// A Z-string run has the C-string's shape; it is returned byte for byte, whatever it holds.
std::string DataStore::getValueAsZString(int index) const
{
    // Unlike getCString, a Z-string head is accepted too, and read_run is called directly, so the
    // bytes come back without the C-string-only test.
    const VariableDescr& head = indexed_description(*this, index);
    switch (head.kind) {
    case PLC_U8:
        return run_usable(*this, head, true, PLC_U8, "getValueAsZString") ? read_run<uint8_t>(*this, head) : "";
    case PLC_U16:
        return run_usable(*this, head, true, PLC_U16, "getValueAsZString") ? read_run<uint16_t>(*this, head) : "";
    case PLC_U32:
        return run_usable(*this, head, true, PLC_U32, "getValueAsZString") ? read_run<uint32_t>(*this, head) : "";
    default:
        run_usable(*this, head, true, PLC_UNKNOWN, "getValueAsZString");
        return std::string();
    }
}

std::string DataStore::getValueAsZString(const std::string& name) const
{
    // The name is resolved to its descriptor's index, and the index form does the checks.
    return getValueAsZString(getDescription(name).index);
}

// ---- writes ----

DataStore& DataStore::setCStringU8(const VariableDescr& head, const std::string& text)
{
    return set_cstring<uint8_t>(*this, head, text, "setCStringU8");
}

DataStore& DataStore::setCStringU16(const VariableDescr& head, const std::string& text)
{
    return set_cstring<uint16_t>(*this, head, text, "setCStringU16");
}

DataStore& DataStore::setCStringU32(const VariableDescr& head, const std::string& text)
{
    return set_cstring<uint32_t>(*this, head, text, "setCStringU32");
}

DataStore& DataStore::setCString(const VariableDescr& head, const std::string& text)
{
    // A head of another kind is logged and the store is left untouched; the store is returned
    // either way, so calls can be chained.
    switch (head.kind) {
    case PLC_U8: return setCStringU8(head, text);
    case PLC_U16: return setCStringU16(head, text);
    case PLC_U32: return setCStringU32(head, text);
    default:
        run_usable(*this, head, false, PLC_UNKNOWN, "setCString");
        return *this;
    }
}

DataStore& DataStore::setCString(int index, const std::string& text)
{
    // The index form resolves the descriptor and follows the same kind dispatch.
    return setCString(indexed_description(*this, index), text);
}

DataStore& DataStore::setCString(const std::string& name, const std::string& text)
{
    return setCString(getDescription(name), text);
}

} // namespace KRV
