// Request rate of our Modbus/TCP server beside a stock libmodbus server (modbus_mapping_new +
// modbus_reply) serving the same counts, over loopback, with one and with four clients.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include <modbus/modbus.h>

#include "engine.h"
#include "plc_server.h"
#include "server_thread.h"

using namespace KRV;

namespace {

const int N_REGISTERS = 124;   // 62 variables of two registers each
const int N_COILS = 2000;      // one bit per variable

struct Servers {
    DataStore ds;
    std::unique_ptr<krvtest::ServerThread> ours;
    std::unique_ptr<krvtest::PlcServer> stock;

    Servers()
    {
        ds.backingStore(false);
        for (int i = 0; i < N_COILS; ++i) {
            VariableDescr vd(i % 2 ? PLC_U32 : PLC_BOOL);
            vd.index = i;
            vd.name = "v" + std::to_string(i);
            ds.addVariable(vd);
        }
        ds._allocStorage();
        for (int i = 0; i < N_COILS; ++i)
            ds.setValue(i, uint32_t(i * 7));
        ours.reset(new krvtest::ServerThread(ds));
        ours->waitListening();
        stock.reset(new krvtest::PlcServer(N_COILS, N_COILS, N_REGISTERS, N_REGISTERS));
    }
};

Servers &servers()
{
    static Servers s;
    return s;
}

void reads(benchmark::State &state, int port, bool coils)
{
    modbus_t *ctx = modbus_new_tcp("127.0.0.1", port);
    if (ctx == nullptr || modbus_connect(ctx) != 0) {
        state.SkipWithError("cannot connect");
        if (ctx)
            modbus_free(ctx);
        return;
    }
    std::vector<uint16_t> regs(N_REGISTERS);
    std::vector<uint8_t> bits(N_COILS);
    for (auto _ : state) {
        int rc = coils ? modbus_read_bits(ctx, 0, N_COILS, bits.data())
                       : modbus_read_registers(ctx, 0, N_REGISTERS, regs.data());
        if (rc < 0) {
            state.SkipWithError("read failed");
            break;
        }
        benchmark::DoNotOptimize(rc);
    }
    state.SetItemsProcessed(state.iterations());
    modbus_close(ctx);
    modbus_free(ctx);
}

void BM_OurServer_124Registers(benchmark::State &state) { reads(state, servers().ours->port(), false); }
void BM_StockServer_124Registers(benchmark::State &state) { reads(state, servers().stock->port(), false); }
void BM_OurServer_2000Coils(benchmark::State &state) { reads(state, servers().ours->port(), true); }
void BM_StockServer_2000Coils(benchmark::State &state) { reads(state, servers().stock->port(), true); }

} // namespace

BENCHMARK(BM_OurServer_124Registers)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_StockServer_124Registers)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_OurServer_2000Coils)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_StockServer_2000Coils)->Threads(1)->Threads(4)->UseRealTime();

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    servers();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
