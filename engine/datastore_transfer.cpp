// Dispatch of the Modbus transfers on the variable's kind, and the rules they share.

#include <cassert>

#include "datastore_transfer_private.h"
#include "engine.h"

namespace KRV {
namespace transfer {

// A request of count items starting at address must end within the 16-bit space: at 65530, a count
// of 6 ends at 65535 and fits, while 7 does not. The address test runs first, so the subtraction
// cannot wrap.
bool address_fits(uint32_t address, int count)
{
    return count >= 0 && address < ADDRESS_SPACE && static_cast<uint32_t>(count) <= ADDRESS_SPACE - address;
}

std::string address_message(uint32_t address, int count, const char* verb, const std::string& textForm)
{
    // For address 65530 and count 7, this reads "modbus address range 65530+7 is outside 0..65535
    // while reading …".
    return "modbus address range " + std::to_string(address) + "+" + std::to_string(count) +
           " is outside 0..65535 while " + verb + " " + textForm;
}

std::string held_message(const char* verb, const std::string& textForm)
{
    return std::string("request held back after it went unanswered: ") + verb + " " + textForm;
}

bool has_transfer_slot(const DataStore& ds, const VariableDescr& vd)
{
    // Every value array must exist, and the index must be non-negative and below size, before a
    // transfer may index them.
    return ds.data != nullptr && ds.remote != nullptr && ds.dirty != nullptr && ds.variable_state != nullptr &&
           ds.remote_cycle != nullptr && vd.index >= 0 && static_cast<uint32_t>(vd.index) < ds.size;
}

} // namespace transfer

bool DataStore::_fetchModbusBlock(const VariableBlock& vBlock)
{
    assert(vBlock.isModbusTCP() && (vBlock.mode() & VARIABLE_MODE_R));
    // Each kind with a fixed register layout goes to its own typed reader. Strings, unknown kinds
    // and any value outside the enum are not read, and return false.
    switch (vBlock.kind()) {
    case PLC_BOOL: return _fetchModbusBlockB(vBlock);
    case PLC_U8: return _fetchModbusBlockU8(vBlock);
    case PLC_I8: return _fetchModbusBlockI8(vBlock);
    case PLC_U16: return _fetchModbusBlockU16(vBlock);
    case PLC_I16: return _fetchModbusBlockI16(vBlock);
    case PLC_U32: return _fetchModbusBlockU32(vBlock);
    case PLC_I32: return _fetchModbusBlockI32(vBlock);
    case PLC_FLOAT: return _fetchModbusBlockF(vBlock);
    case PLC_UNKNOWN:
    case PLC_STRING: return false;
    }
    return false;
}

bool DataStore::_fetchModbusVariable(const VariableDescr& vd)
{
    // Same dispatch as the block read, but for one variable, whose kind sits on the descriptor.
    assert(vd.isModbusTCP() && vd.isReadable());
    switch (vd.kind) {
    case PLC_BOOL: return _fetchModbusVariableB(vd);
    case PLC_U8: return _fetchModbusVariableU8(vd);
    case PLC_I8: return _fetchModbusVariableI8(vd);
    case PLC_U16: return _fetchModbusVariableU16(vd);
    case PLC_I16: return _fetchModbusVariableI16(vd);
    case PLC_U32: return _fetchModbusVariableU32(vd);
    case PLC_I32: return _fetchModbusVariableI32(vd);
    case PLC_FLOAT: return _fetchModbusVariableF(vd);
    case PLC_UNKNOWN:
    case PLC_STRING: return false;
    }
    return false;
}

bool DataStore::_pushModbusVariable(const VariableDescr& vd)
{
    assert(vd.isModbusTCP() && vd.isWriteable());
    // Discrete inputs and input registers cannot be written: nothing to send, nothing to say.
    const int area = vd.remote.area();
    // Only areas 0 and 4 reach the typed writers; every other area returns false before the kind
    // is looked at.
    if (area != 0 && area != 4)
        return false;
    switch (vd.kind) {
    case PLC_BOOL: return _pushModbusVariableB(vd);
    case PLC_U8: return _pushModbusVariableU8(vd);
    case PLC_I8: return _pushModbusVariableI8(vd);
    case PLC_U16: return _pushModbusVariableU16(vd);
    case PLC_I16: return _pushModbusVariableI16(vd);
    case PLC_U32: return _pushModbusVariableU32(vd);
    case PLC_I32: return _pushModbusVariableI32(vd);
    case PLC_FLOAT: return _pushModbusVariableF(vd);
    case PLC_UNKNOWN:
    // As with reads, no write goes out for strings or unknown kinds.
    case PLC_STRING: return false;
    }
    return false;
}

} // namespace KRV
