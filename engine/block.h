#ifndef KRV_BLOCK_H
#define KRV_BLOCK_H

// A run of consecutive variables of one store that is transferred to or from a PLC in one request.

#include <string>
#include <utility>
#include <vector>

#include "descr.h"
#include "remote.h"
#include "types.h"

// Everything declared below is the engine's public API: exported from the shared library.
#pragma GCC visibility push(default)

namespace KRV {

class DataStore;

// A record. Its kind, mode and remote address are those of its first variable.
class VariableBlock {
public:
    typedef std::vector<VariableDescrSPtr>::iterator descr_iterator;
    typedef std::vector<VariableDescrSPtr>::const_iterator descr_const_iterator;

    DataStore* dsP;      // not owned
    int start;           // index of the first variable
    int end;             // index of the last variable, included
    int refresh;
    int refresh_visible;
    int refresh_current; // 0: refresh applies
    int index;           // position in the store's block list
    int maxVariables;    // above 0 and below nVariables(): the transfer reads only that many
    bool m_trace;
    // The session of its PLC connection in which the block was last read (ModbusConnector::Connection::
    // sessions); kept while the store runs, never saved.
    mutable uint32_t session = 0;

    VariableBlock();
    VariableBlock(DataStore* ds, int start, int end);
    VariableBlock(const VariableBlock&) = default;
    VariableBlock& operator=(const VariableBlock&) = default;
    ~VariableBlock();

    int getRefreshCurrent() const { return refresh_current != 0 ? refresh_current : refresh; }
    // The refresh value the remote-update cycle reads the block by: the most frequent of its variables' current
    // refresh values (VariableDescr::getRefreshCurrent), so that each variable is read at least as often as its
    // own refresh asks, with one request for all of them. The values copied into the record at load are those
    // of its first variable only, and do not follow a widget that is shown or hidden.
    int getVariablesRefreshCurrent() const;
    bool trace() const { return m_trace; }
    bool trace(bool on);

    // The store's descriptors at start and end; an index the store does not hold throws there.
    VariableDescr& first();
    const VariableDescr& first() const;
    VariableDescr& last();
    const VariableDescr& last() const;
    // Iterators at the first and at the last descriptor of the block, both included.
    std::pair<descr_iterator, descr_iterator> getVariableDescriptions();
    std::pair<descr_const_iterator, descr_const_iterator> getVariableDescriptions() const;
    std::string repr() const;

    plc_kind_t kind() const;
    std::string kindStr() const;
    const VariableRemoteInfo& remote() const;
    variable_mode_t mode() const;
    bool isRemote() const;
    bool isModbusTCP() const;
    int nVariables() const;
    int nRegisters() const;
};

} // namespace KRV

#pragma GCC visibility pop

#endif
