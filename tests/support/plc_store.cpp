#include "plc_store.h"

namespace krvtest {

KRV::VariableDescr& PlcStoreBuilder::_append(const std::string& name, KRV::plc_kind_t kind)
{
    m_descrs.emplace_back(new KRV::VariableDescr(kind));
    KRV::VariableDescr& vd = *m_descrs.back();
    // The index is the descriptor's position among those added, counted from 0, so the third one
    // added gets index 2.
    vd.index = static_cast<int>(m_descrs.size()) - 1;
    vd.name = name;
    return vd;
}

KRV::VariableDescr& PlcStoreBuilder::add(const std::string& name, KRV::plc_kind_t kind, int area, uint32_t address,
                                         KRV::variable_mode_t mode, int refresh)
{
    KRV::VariableDescr& vd = _append(name, kind);
    vd.mode = mode;
    vd.refresh = refresh;
    vd.remote = KRV::VariableRemoteInfo(KRV::VariableRemoteInfo::MODBUS_TCP_PROTOCOL, "127.0.0.1", m_port, -1, 1,
                                        area, address);
    return vd;
}

KRV::VariableDescr& PlcStoreBuilder::addLocal(const std::string& name, KRV::plc_kind_t kind)
{
    return _append(name, kind);
}

void PlcStoreBuilder::addRun(const std::string& prefix, KRV::plc_kind_t kind, int area, uint32_t address, int n,
                             KRV::variable_mode_t mode, int refresh)
{
    // 32-bit kinds take two 16-bit registers. A run of PLC_U32 at 200 with n = 3 lands at 200, 202
    // and 204; other kinds step by one.
    const uint32_t step = (kind == KRV::PLC_U32 || kind == KRV::PLC_I32 || kind == KRV::PLC_FLOAT) ? 2 : 1;
    for (int k = 0; k < n; ++k)
        add(prefix + std::to_string(k), kind, area, address + step * static_cast<uint32_t>(k), mode, refresh);
}

std::unique_ptr<KRV::DataStore> PlcStoreBuilder::build() const
{
    std::unique_ptr<KRV::DataStore> ds(new KRV::DataStore());
    ds->backingStore(false);
    for (const std::unique_ptr<KRV::VariableDescr>& vd : m_descrs)
        ds->addVariable(*vd);
    ds->_detectContiguousBlocks();
    ds->_allocStorage();
    return ds;
}

} // namespace krvtest
