// Single-variable transfers: one variable read alone, one variable written.

#include <cassert>

#include "datastore_transfer_private.h"
#include "engine.h"

namespace KRV {

namespace {

using namespace transfer;

template <plc_kind_t K> bool fetch_variable(DataStore& ds, const VariableDescr& vd)
{
    typedef kind_rules<K> R;
    if (!has_transfer_slot(ds, vd))
        return false;

    const bool log = ds.m_modbus_logging;
    const VariableRemoteInfo& ri = vd.remote;
    connection_guard_t guard(ds.m_modbus.getConnection(VARIABLE_MODE_R, ri, log));
    modbus_t* mb = guard.modbusPtr();
    if (mb == nullptr) {
        if (log)
            log_out("not connected with modbus slave");
        return false;
    }

    typename R::slot_type buffer[R::width] = {};
    const auto textForm = [&ri] { return ri.repr(); };
    if (log)
        log_out("reading from " + textForm());
    if (read_request<K>(ds, guard, mb, ri, 1, buffer, textForm, "variable") != request_result::done)
        return false;

    // No state test: the PLC's value wins over a pending local write.
    store_read_value<K>(ds, vd, R::decode(buffer));
    store_word(ds.remote_cycle[vd.index], load_word(ds.remote_cycle_ctr));
    return true;
}

} // namespace

namespace {

// The first block the store reads from the PLC of a connection (the same endpoint and slave: the connection's
// signature but for its direction), with an address a read of one item takes; null when there is none.
const VariableBlock* readable_block_on(const DataStore& ds, const VariableRemoteInfo& ri)
{
    const std::string plc = ModbusConnector::GetVariableRemoteInfoSignature(VARIABLE_MODE_R, ri);
    for (const VariableBlockSPtr& block : ds.m_vblocks) {
        const VariableRemoteInfo& at = block->remote();
        const int area = at.area();
        const bool readsArea = block->kind() == PLC_BOOL ? kind_rules<PLC_BOOL>::readsArea(area)
                                                          : kind_rules<PLC_U16>::readsArea(area);
        if (block->isModbusTCP() && (block->mode() & VARIABLE_MODE_R) && block->kind() != PLC_STRING &&
            block->kind() != PLC_UNKNOWN && readsArea && address_fits(at.address(), 1) &&
            ModbusConnector::GetVariableRemoteInfoSignature(VARIABLE_MODE_R, at) == plc)
            return block.get();
    }
    return nullptr;
}

} // namespace

bool transfer::probe_connection(DataStore& ds, const connection_sptr_t& conn)
{
    connection_guard_t guard(conn);
    if (conn->holdsBack())
        return false;
    modbus_t* mb = guard.modbusPtr();
    if (mb == nullptr)
        return false;
    const VariableBlock* block = readable_block_on(ds, conn->remoteInfo());
    if (block == nullptr) {
        // Nothing to ask without writing (a read of a write-only variable may well be refused): a connect that
        // succeeded, with no request failed since, tells that the PLC is there. A session whose last requests
        // failed is closed, and its next connect tells.
        if (conn->nErrors() != 0)
            mb = guard.closeAfterError().modbusPtr();
        if (mb == nullptr || conn->nErrors() != 0)
            return false;
        guard.setError(false);
        return true;
    }
    const VariableRemoteInfo& ri = block->remote();
    const auto textForm = [&ri] { return ri.repr(); };
    request_result result;
    if (block->kind() == PLC_BOOL) {
        uint8_t bit = 0;
        result = read_request<PLC_BOOL>(ds, guard, mb, ri, 1, &bit, textForm, "variable");
    } else {
        uint16_t reg = 0;
        result = read_request<PLC_U16>(ds, guard, mb, ri, 1, &reg, textForm, "variable");
    }
    // Answered, also with an exception: online. Not answered: not asked again before the host's pause, or the
    // unit's that a request that timed out has started already. Held back, it was not asked at all.
    if (result == request_result::failed && !conn->online() && !conn->holdsBack())
        guard.holdBack();
    return conn->online();
}

namespace {

// Booleans go to a coil, or to a holding register as 1 or 0.
template <plc_kind_t K>
int write_request(modbus_t* mb, const VariableRemoteInfo& ri, typename kind_rules<K>::value_type x)
{
    typedef kind_rules<K> R;
    const int address = static_cast<int>(ri.address());
    if constexpr (R::bits) {
        if (ri.area() == 0)
            return modbus_write_bit(mb, address, x ? 1 : 0);
        const uint16_t reg = x ? 1 : 0;
        return modbus_write_registers(mb, address, 1, &reg);
    } else {
        uint16_t regs[R::width];
        R::encode(x, regs);
        return modbus_write_registers(mb, address, R::width, regs);
    }
}

template <plc_kind_t K> bool push_variable(DataStore& ds, const VariableDescr& vd)
{
    typedef kind_rules<K> R;
    if (!has_transfer_slot(ds, vd))
        return false;

    const bool log = ds.m_modbus_logging;
    const VariableRemoteInfo& ri = vd.remote;
    connection_guard_t guard(ds.m_modbus.getConnection(VARIABLE_MODE_W, ri, log));
    modbus_t* mb = guard.modbusPtr();
    if (mb == nullptr) {
        if (log)
            log_out("not connected with modbus slave");
        return false;
    }
    if (log)
        log_out("writing to " + ri.repr());
    if (!area_writable(K, ri.area())) {
        log_out("unsupported area " + std::to_string(ri.area()) + " for " + R::word() + " variable while writing " +
                 ri.repr());
        return false;
    }
    if (!address_fits(ri.address(), R::width)) {
        log_out(address_message(ri.address(), R::width, "writing", ri.repr()));
        return false;
    }

    if (!guard.ask({true, ri.area(), ri.address(), R::width})) {
        if (log)
            log_out(held_message("writing to", ri.repr()));
        return false;  // still set
    }

    // Raw: the setter transformer ran when the value was set.
    const int i = vd.index;
    const VariableValue sent = load_value(ds.data[i]);
    const int rc = write_request<K>(mb, ri, R::get(sent));
    const int err = errno;
    ds._statsIncWrite(rc);
    if (rc == -1) {
        log_out("error writing registers to " + ri.repr() + ": " + modbus_strerror(err));
        record_failure(guard, err);
        return false;  // still set: the next cycle tries again
    }
    guard.setError(false);
    // A local write that landed while the request was out stays set, so that its value goes out too.
    mark_written(ds, i, sent);
    return true;
}

} // namespace

bool DataStore::_fetchModbusVariableB(const VariableDescr& vd)
{
    return fetch_variable<PLC_BOOL>(*this, vd);
}

bool DataStore::_fetchModbusVariableU8(const VariableDescr& vd)
{
    return fetch_variable<PLC_U8>(*this, vd);
}

bool DataStore::_fetchModbusVariableI8(const VariableDescr& vd)
{
    return fetch_variable<PLC_I8>(*this, vd);
}

bool DataStore::_fetchModbusVariableU16(const VariableDescr& vd)
{
    return fetch_variable<PLC_U16>(*this, vd);
}

bool DataStore::_fetchModbusVariableI16(const VariableDescr& vd)
{
    return fetch_variable<PLC_I16>(*this, vd);
}

bool DataStore::_fetchModbusVariableU32(const VariableDescr& vd)
{
    return fetch_variable<PLC_U32>(*this, vd);
}

bool DataStore::_fetchModbusVariableI32(const VariableDescr& vd)
{
    return fetch_variable<PLC_I32>(*this, vd);
}

bool DataStore::_fetchModbusVariableF(const VariableDescr& vd)
{
    return fetch_variable<PLC_FLOAT>(*this, vd);
}

bool DataStore::_pushModbusVariableB(const VariableDescr& vd)
{
    return push_variable<PLC_BOOL>(*this, vd);
}

bool DataStore::_pushModbusVariableU8(const VariableDescr& vd)
{
    return push_variable<PLC_U8>(*this, vd);
}

bool DataStore::_pushModbusVariableI8(const VariableDescr& vd)
{
    return push_variable<PLC_I8>(*this, vd);
}

bool DataStore::_pushModbusVariableU16(const VariableDescr& vd)
{
    return push_variable<PLC_U16>(*this, vd);
}

bool DataStore::_pushModbusVariableI16(const VariableDescr& vd)
{
    return push_variable<PLC_I16>(*this, vd);
}

bool DataStore::_pushModbusVariableU32(const VariableDescr& vd)
{
    return push_variable<PLC_U32>(*this, vd);
}

bool DataStore::_pushModbusVariableI32(const VariableDescr& vd)
{
    return push_variable<PLC_I32>(*this, vd);
}

bool DataStore::_pushModbusVariableF(const VariableDescr& vd)
{
    return push_variable<PLC_FLOAT>(*this, vd);
}

} // namespace KRV
