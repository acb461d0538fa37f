// One remote-update read pass over 11 000 PLC variables (runs of u16, u32 and f registers and of coils),
// beside a bare libmodbus loop sending the same block reads to the same test PLC. The store's pass must
// send exactly the fewest requests that the Modbus limits allow (125 registers, 2000 coils per request).
// A pass in which no block is due shows the cost of the pass itself.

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

// One run of variables at consecutive addresses of one area.
struct Run {
    const char* prefix;
    KRV::plc_kind_t kind;
    int area;
    uint32_t address;
    int n;
};

const Run RUNS[] = {
    {"h", KRV::PLC_U16, 4, 0, 5000},
    {"d", KRV::PLC_U32, 4, 10000, 2000},
    {"f", KRV::PLC_FLOAT, 3, 0, 1000},
    {"c", KRV::PLC_BOOL, 0, 0, 3000},
};

// The fewest requests that read a run: a request holds 125 registers or 2000 coils, and a value of two
// registers is never split between two requests.
int fewest_requests(const Run& run)
{
    const int registersPerValue = (run.kind == KRV::PLC_U32 || run.kind == KRV::PLC_FLOAT) ? 2 : 1;
    const int perRequest = run.kind == KRV::PLC_BOOL ? 2000 : 125 / registersPerValue;
    return (run.n + perRequest - 1) / perRequest;
}

int fewest_requests()
{
    int n = 0;
    for (const Run& run : RUNS)
        n += fewest_requests(run);
    return n;
}

struct Plant {
    krvtest::PlcServer plc{10000, 10000, 20000, 10000};
    std::unique_ptr<KRV::DataStore> ds;

    Plant()
    {
        std::vector<uint16_t> regs(20000);
        for (size_t k = 0; k < regs.size(); ++k)
            regs[k] = static_cast<uint16_t>(k * 7);
        plc.setRegisters(0, regs);
        krvtest::PlcStoreBuilder builder(plc.port());
        for (const Run& run : RUNS)
            builder.addRun(run.prefix, run.kind, run.area, run.address, run.n);
        ds = builder.build();
    }
};

Plant& plant()
{
    static Plant p;
    return p;
}

void count_requests(benchmark::State& state, uint64_t requests, size_t blocks)
{
    const double perPass = static_cast<double>(requests) / static_cast<double>(state.iterations());
    state.counters["requests/pass"] = perPass;
    state.counters["fewest"] = fewest_requests();
    state.counters["blocks"] = static_cast<double>(blocks);
    if (perPass != fewest_requests())
        state.SkipWithError("a pass sends more requests than the Modbus limits need");
}

void BM_StoreReadPass(benchmark::State& state)
{
    Plant& p = plant();
    p.ds->_updateRemotesBlocksPass();  // connects
    const uint64_t before = p.plc.requestCount();
    for (auto _ : state)
        p.ds->_updateRemotesBlocksPass();
    count_requests(state, p.plc.requestCount() - before, p.ds->blocks().size());
}
BENCHMARK(BM_StoreReadPass)->Unit(benchmark::kMillisecond);

// A pass in which no block is due: what the pass costs beside its requests. Every variable's current refresh
// is "never", so each block looks at all of its variables for the most frequent refresh among them.
void BM_StorePassNothingDue(benchmark::State& state)
{
    Plant& p = plant();
    for (const KRV::VariableDescrSPtr& vd : p.ds->descr_v)
        vd->refresh_current = -1;
    const uint64_t before = p.plc.requestCount();
    for (auto _ : state)
        p.ds->_updateRemotesBlocksPass();
    if (p.plc.requestCount() != before)
        state.SkipWithError("a pass with no block due sent a request");
    for (const KRV::VariableDescrSPtr& vd : p.ds->descr_v)
        vd->refresh_current = 0;
    state.counters["variables"] = static_cast<double>(p.ds->descr_v.size());
}
BENCHMARK(BM_StorePassNothingDue)->Unit(benchmark::kMicrosecond);

// The same requests without the store: one read of every block's registers or coils, values dropped.
void BM_BareLibmodbusReads(benchmark::State& state)
{
    Plant& p = plant();
    struct Request {
        int area;
        int address;
        int count;
    };
    std::vector<Request> requests;
    for (const KRV::VariableBlockSPtr& block : p.ds->blocks()) {
        const bool bits = block->kind() == KRV::PLC_BOOL;
        requests.push_back({block->remote().area(), static_cast<int>(block->remote().address()),
                            bits ? block->nVariables() : block->nRegisters()});
    }

    modbus_t* mb = modbus_new_tcp(p.plc.host().c_str(), p.plc.port());
    if (mb == nullptr || modbus_connect(mb) == -1)
        throw std::runtime_error("cannot connect to the test PLC");
    modbus_set_slave(mb, 1);
    uint16_t regs[MODBUS_MAX_READ_REGISTERS];
    uint8_t bits[MODBUS_MAX_READ_BITS];
    const uint64_t before = p.plc.requestCount();
    for (auto _ : state) {
        for (const Request& r : requests) {
            int rc = -1;
            switch (r.area) {
            case 0: rc = modbus_read_bits(mb, r.address, r.count, bits); break;
            case 1: rc = modbus_read_input_bits(mb, r.address, r.count, bits); break;
            case 3: rc = modbus_read_input_registers(mb, r.address, r.count, regs); break;
            default: rc = modbus_read_registers(mb, r.address, r.count, regs); break;
            }
            if (rc != r.count)
                state.SkipWithError("read failed");
            benchmark::DoNotOptimize(regs);
            benchmark::DoNotOptimize(bits);
        }
    }
    count_requests(state, p.plc.requestCount() - before, requests.size());
    modbus_close(mb);
    modbus_free(mb);
}
BENCHMARK(BM_BareLibmodbusReads)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
