// Block reads: one request for a whole contiguous block of PLC variables.

#include <cassert>
#include <locale>
#include <sstream>

#include "datastore_transfer_private.h"
#include "engine.h"

namespace KRV {

namespace {

using namespace transfer;

const int DESCRIPTOR_PREFETCH_AHEAD = 8;

// The block belongs to this store and every one of its variables, and its stamp, have a slot.
bool block_has_slots(const DataStore& ds, const VariableBlock& vBlock)
{
    assert(vBlock.dsP == &ds);
    return ds.data != nullptr && ds.remote != nullptr && ds.dirty != nullptr && ds.variable_state != nullptr &&
           ds.remote_cycle_block != nullptr && vBlock.index >= 0 &&
           static_cast<size_t>(vBlock.index) < ds.m_vblocks.size() && vBlock.start >= 0 && vBlock.start <= vBlock.end &&
           static_cast<uint32_t>(vBlock.end) < ds.size && static_cast<size_t>(vBlock.end) < ds.descr_v.size();
}

template <typename T> std::string trace_number(T x)
{
    std::ostringstream text;
    text.imbue(std::locale::classic());
    text << x;
    return text.str();
}

template <plc_kind_t K> bool fetch_block(DataStore& ds, const VariableBlock& vBlock)
{
    typedef kind_rules<K> R;
    if (!block_has_slots(ds, vBlock))
        return false;

    const bool globalTrace = ds.globalTrace();
    const bool blockTrace = K == PLC_I32 && globalTrace && vBlock.trace();
    const bool log = ds.m_modbus_logging || blockTrace;
    const VariableRemoteInfo& ri = vBlock.remote();
    connection_guard_t guard(ds.m_modbus.getConnection(VARIABLE_MODE_R, ri, ds.m_modbus_logging));
    modbus_t* mb = guard.modbusPtr();
    if (mb == nullptr) {
        if (log)
            log_out("not connected with modbus slave");
        return false;
    }

    // A positive cap reads only the head of the block; the rest keep their values.
    int n = vBlock.nVariables();
    if (vBlock.maxVariables > 0 && vBlock.maxVariables < n)
        n = vBlock.maxVariables;
    // Block detection never forms a larger block.
    assert(n >= 1 && n <= R::max_block);
    typename R::slot_type buffer[R::bits ? MODBUS_MAX_READ_BITS : MODBUS_MAX_READ_REGISTERS] = {};

    const auto textForm = [&vBlock] { return vBlock.repr(); };
    if (log)
        log_out("reading from " + textForm());
    if (read_request<K>(ds, guard, mb, ri, n, buffer, textForm, "variables") != request_result::done)
        return false;
    if (blockTrace)
        log_out("BLOCK " + std::to_string(vBlock.index) + " fetched via modbus");
    store_word(vBlock.session, guard.connection().sessions());

    for (int k = 0; k < n; ++k) {
        // The clamp reads each descriptor's kind, limits and references; the descriptors lie apart in memory,
        // so they are asked for a few variables ahead.
        if (k + DESCRIPTOR_PREFETCH_AHEAD < n) {
            const VariableDescr* ahead =
                ds.descr_v[static_cast<size_t>(vBlock.start + k + DESCRIPTOR_PREFETCH_AHEAD)].get();
            __builtin_prefetch(&ahead->kind);
            __builtin_prefetch(&ahead->minReference);
            __builtin_prefetch(&ahead->hasMin);
        }
        const VariableDescr& vd = *ds.descr_v[static_cast<size_t>(vBlock.start + k)];
        block_store<K> slot(ds, vd.index);
        if (write_pending(slot.seen, vd))
            continue;  // its registers are dropped: the local value goes out first
        const typename R::slot_type* slots = buffer + k * R::width;
        const typename R::value_type x = R::decode(slots);
        if constexpr (R::width == 2) {
            if (globalTrace && vd.trace())
                log_out("assembling variable " + vd.name + " (" + std::to_string(vd.index) + ") from reg[" +
                        std::to_string(2 * k) + "]=" + std::to_string(slots[0]) + " reg[" + std::to_string(2 * k + 1) +
                        "]=" + std::to_string(slots[1]) + " -> " + trace_number(x));
        }
        if (slot.store(ds, vd, x))
            store_word(ds.remote_cycle_block[vBlock.index], load_word(ds.remote_cycle_ctr));
    }
    return true;
}

} // namespace

bool DataStore::_fetchModbusBlockB(const VariableBlock& vBlock)
{
    return fetch_block<PLC_BOOL>(*this, vBlock);
}

bool DataStore::_fetchModbusBlockU8(const VariableBlock& vBlock)
{
    return fetch_block<PLC_U8>(*this, vBlock);
}

bool DataStore::_fetchModbusBlockI8(const VariableBlock& vBlock)
{
    return fetch_block<PLC_I8>(*this, vBlock);
}

bool DataStore::_fetchModbusBlockU16(const VariableBlock& vBlock)
{
    return fetch_block<PLC_U16>(*this, vBlock);
}

bool DataStore::_fetchModbusBlockI16(const VariableBlock& vBlock)
{
    return fetch_block<PLC_I16>(*this, vBlock);
}

bool DataStore::_fetchModbusBlockU32(const VariableBlock& vBlock)
{
    return fetch_block<PLC_U32>(*this, vBlock);
}

bool DataStore::_fetchModbusBlockI32(const VariableBlock& vBlock)
{
    return fetch_block<PLC_I32>(*this, vBlock);
}

bool DataStore::_fetchModbusBlockF(const VariableBlock& vBlock)
{
    return fetch_block<PLC_FLOAT>(*this, vBlock);
}

} // namespace KRV
