#ifndef KRV_TEST_PLC_STORE_H
#define KRV_TEST_PLC_STORE_H

// A data store whose Modbus variables live on a test PLC (127.0.0.1, the PLC's port, slave 1).
//
//     krvtest::PlcServer plc;
//     krvtest::PlcStoreBuilder b(plc.port());
//     b.add("speed", KRV::PLC_U16, 4, 100);
//     b.addRun("r", KRV::PLC_U16, 4, 200, 250);        // r0..r249 at 200..449
//     std::unique_ptr<KRV::DataStore> ds = b.build();
//
// build() adds the descriptors in order, detects the contiguous blocks (which sorts the variables: look them
// up by name afterwards) and allocates the value arrays on the heap, without a backing file.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine.h"

namespace krvtest {

class PlcStoreBuilder {
public:
    explicit PlcStoreBuilder(int port) : m_port(port) {}

    // A variable in area at address; the reference stays valid while the builder lives.
    KRV::VariableDescr& add(const std::string& name, KRV::plc_kind_t kind, int area, uint32_t address,
                            KRV::variable_mode_t mode = KRV::VARIABLE_MODE_RW, int refresh = 1);
    // A variable without a remote address.
    KRV::VariableDescr& addLocal(const std::string& name, KRV::plc_kind_t kind);
    // n variables prefix0, prefix1, ... at consecutive addresses (two registers apart for 32-bit kinds).
    void addRun(const std::string& prefix, KRV::plc_kind_t kind, int area, uint32_t address, int n,
                KRV::variable_mode_t mode = KRV::VARIABLE_MODE_RW, int refresh = 1);

    std::unique_ptr<KRV::DataStore> build() const;

private:
    KRV::VariableDescr& _append(const std::string& name, KRV::plc_kind_t kind);

    int m_port;
    std::vector<std::unique_ptr<KRV::VariableDescr>> m_descrs;
};

} // namespace krvtest

#endif
