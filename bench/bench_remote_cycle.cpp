// One remote-update read pass over 10 000 PLC variables, beside a bare libmodbus loop sending the same block
// reads to the same test PLC.

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

#include <benchmark/benchmark.h>
#include <modbus/modbus.h>

#include "engine.h"
#include "plc_server.h"
#include "plc_store.h"

namespace {

const int N_VARIABLES = 10000;

struct Plant {
    krvtest::PlcServer plc;
    std::unique_ptr<KRV::DataStore> ds;

    Plant()
    {
        std::vector<uint16_t> regs(N_VARIABLES);
        for (int k = 0; k < N_VARIABLES; ++k)
            regs[k] = static_cast<uint16_t>(k * 7);
        plc.setRegisters(0, regs);
        krvtest::PlcStoreBuilder builder(plc.port());
        builder.addRun("v", KRV::PLC_U16, 4, 0, N_VARIABLES);
        ds = builder.build();
    }
};

Plant& plant()
{
    static Plant p;
    return p;
}

void BM_StoreReadPass(benchmark::State& state)
{
    Plant& p = plant();
    p.ds->_updateRemotesBlocksPass();  // connects
    const uint64_t before = p.plc.requestCount();
    for (auto _ : state)
        p.ds->_updateRemotesBlocksPass();
    const double passes = static_cast<double>(state.iterations());
    state.counters["requests/pass"] = static_cast<double>(p.plc.requestCount() - before) / passes;
    state.counters["blocks"] = static_cast<double>(p.ds->blocks().size());
}
BENCHMARK(BM_StoreReadPass)->Unit(benchmark::kMillisecond);

// The same requests without the store: one read of every block's registers, values dropped.
void BM_BareLibmodbusReads(benchmark::State& state)
{
    Plant& p = plant();
    std::vector<std::pair<int, int>> requests;  // address, count
    for (const KRV::VariableBlockSPtr& block : p.ds->blocks())
        requests.emplace_back(static_cast<int>(block->remote().address()), block->nRegisters());

    modbus_t* mb = modbus_new_tcp(p.plc.host().c_str(), p.plc.port());
    if (mb == nullptr || modbus_connect(mb) == -1)
        throw std::runtime_error("cannot connect to the test PLC");
    modbus_set_slave(mb, 1);
    uint16_t regs[MODBUS_MAX_READ_REGISTERS];
    const uint64_t before = p.plc.requestCount();
    for (auto _ : state) {
        for (const auto& r : requests) {
            if (modbus_read_registers(mb, r.first, r.second, regs) != r.second)
                state.SkipWithError("read failed");
            benchmark::DoNotOptimize(regs);
        }
    }
    const double passes = static_cast<double>(state.iterations());
    state.counters["requests/pass"] = static_cast<double>(p.plc.requestCount() - before) / passes;
    state.counters["blocks"] = static_cast<double>(requests.size());
    modbus_close(mb);
    modbus_free(mb);
}
BENCHMARK(BM_BareLibmodbusReads)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
