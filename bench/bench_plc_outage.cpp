// The remote-update cycle of a panel with two PLCs, one of which cannot be reached, as it runs: 5 s of the
// 50 ms cycle on its own thread, counting the reads of the answering PLC's every-pass block. The dead PLC has
// a block read every 10th pass and a value waiting for it; its connects time out (a listener whose accept
// queue is full, /0) or are refused (nothing listens, /1). Beside it: the same cycle with both PLCs answering,
// and a bare libmodbus loop sending one read per 50 ms period to the answering PLC (the most the cycle can
// read in 5 s). A PLC that accepts connections and never answers (every request waits out the 0.5 s response
// timeout) has its own rows: with no value waiting for it (/0) and with three (/3), and with one value waiting
// for each of eight unit ids behind it (Units/8). Run it with repetitions, its rows interleaved at random:
//
//     build-rel/bench/bench_plc_outage --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
//         --benchmark_report_aggregates_only=true
//
// Counters: reads (of the answering PLC in the 5 s), passes (cycle passes in the 5 s), dead_connects
// (connects tried to the dead PLC; for the mute one, the errors its connections count), silent_requests
// (requests sent to the mute PLC). Every row takes 5 s a repetition; its time says nothing.

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>
#include <modbus/modbus.h>

#include "engine.h"
#include "held_port.h"
#include "plc_server.h"
#include "plc_store.h"
#include "shared_value_private.h"
#include "silent_plc.h"

namespace {

using std::chrono::milliseconds;

const long PERIOD_MS = 50;
const milliseconds RUN(5000);

enum class Second { answers, connectTimesOut, connectRefused, mute };

struct Plant {
    krvtest::PlcServer plc;
    std::unique_ptr<krvtest::PlcServer> secondAnswering;
    std::unique_ptr<krvtest::SilentPlc> silent;
    std::unique_ptr<krvtest::HeldPort> refusing;
    std::string secondHost;
    int secondPort = 0;
    std::unique_ptr<KRV::DataStore> ds;

    // The waiting writes go to the unit ids 1 to units in turn.
    explicit Plant(Second second, int waitingWrites = 1, int units = 1)
    {
        switch (second) {
        case Second::answers:
            secondAnswering.reset(new krvtest::PlcServer("127.0.0.2", 0));
            secondHost = secondAnswering->host();
            secondPort = secondAnswering->port();
            break;
        case Second::connectTimesOut:
            silent.reset(new krvtest::SilentPlc("127.0.0.2"));
            secondHost = silent->host();
            secondPort = silent->port();
            break;
        case Second::connectRefused:
            refusing.reset(new krvtest::HeldPort("127.0.0.3"));
            secondHost = refusing->host();
            secondPort = refusing->port();
            break;
        case Second::mute:
            secondAnswering.reset(new krvtest::PlcServer("127.0.0.4", 0));
            secondAnswering->mute(true);
            secondHost = secondAnswering->host();
            secondPort = secondAnswering->port();
            break;
        }
        krvtest::PlcStoreBuilder builder(plc.port());
        builder.add("fast", KRV::PLC_U16, 4, 10, KRV::VARIABLE_MODE_RW, 1);
        onSecond(builder.add("far", KRV::PLC_U16, 4, 10, KRV::VARIABLE_MODE_RW, 10));
        onSecond(builder.add("far_cmd", KRV::PLC_U16, 4, 20, KRV::VARIABLE_MODE_W, 1));
        for (int k = 1; k < waitingWrites; ++k)
            onSecond(builder.add("far_cmd" + std::to_string(k), KRV::PLC_U16, 4, 20 + k, KRV::VARIABLE_MODE_W, 1))
                .remote.m_slave = 1 + k % units;
        ds = builder.build();
        if (second == Second::answers)
            return;
        // Each waits for the PLC throughout.
        for (int k = 0; k < waitingWrites; ++k)
            ds->setValue(k == 0 ? std::string("far_cmd") : "far_cmd" + std::to_string(k), static_cast<uint16_t>(7));
    }

    KRV::VariableDescr& onSecond(KRV::VariableDescr& vd) const
    {
        vd.remote.m_connection = secondHost;
        vd.remote.m_port = secondPort;
        return vd;
    }

    int32_t secondConnectsFailed() const
    {
        int32_t n = 0;
        for (const KRV::connection_sptr_t& conn : ds->m_modbus.connections())
            if (conn->remoteInfo().connection() == secondHost)
                n += conn->nErrors();
        return n;
    }
};

void run_cycle(benchmark::State& state, Second second, int waitingWrites = 1, int units = 1)
{
    double reads = 0, passes = 0, deadConnects = 0, silentRequests = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Plant p(second, waitingWrites, units);
        state.ResumeTiming();
        const uint64_t before = p.plc.requestCount();
        std::future<void> cycle = std::async(std::launch::async, [&p] { p.ds->updateRemotesBlocks(PERIOD_MS); });
        std::this_thread::sleep_for(RUN);
        reads = static_cast<double>(p.plc.requestCount() - before);
        passes = static_cast<double>(KRV::load_word(p.ds->remote_cycle_ctr) - 1);
        deadConnects = static_cast<double>(p.secondConnectsFailed());
        if (second == Second::mute)
            silentRequests = static_cast<double>(p.secondAnswering->unansweredCount());
        p.ds->stopRemoteUpdate();
        cycle.get();
    }
    state.counters["reads"] = reads;
    state.counters["passes"] = passes;
    state.counters["dead_connects"] = deadConnects;
    if (second == Second::mute)
        state.counters["silent_requests"] = silentRequests;
}

void BM_CycleBothPlcsAnswer(benchmark::State& state)
{
    run_cycle(state, Second::answers);
}
BENCHMARK(BM_CycleBothPlcsAnswer)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CycleOnePlcDown(benchmark::State& state)
{
    run_cycle(state, state.range(0) == 0 ? Second::connectTimesOut : Second::connectRefused);
}
BENCHMARK(BM_CycleOnePlcDown)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The second PLC accepts connections and never answers; the argument is the number of values waiting for it.
void BM_CycleOnePlcMute(benchmark::State& state)
{
    run_cycle(state, Second::mute, static_cast<int>(state.range(0)));
}
BENCHMARK(BM_CycleOnePlcMute)->Arg(0)->Arg(3)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same with one value waiting for each of as many unit ids of the mute PLC as the argument says.
void BM_CycleOnePlcMuteUnits(benchmark::State& state)
{
    const int units = static_cast<int>(state.range(0));
    run_cycle(state, Second::mute, units, units);
}
BENCHMARK(BM_CycleOnePlcMuteUnits)->Arg(8)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// One read of the answering PLC's register per period, on a fixed-rate clock as the cycle runs.
void BM_BareFixedRateReads(benchmark::State& state)
{
    double reads = 0;
    for (auto _ : state) {
        state.PauseTiming();
        krvtest::PlcServer plc;
        modbus_t* mb = modbus_new_tcp(plc.host().c_str(), plc.port());
        if (mb == nullptr || modbus_connect(mb) == -1)
            throw std::runtime_error("cannot connect to the test PLC");
        modbus_set_slave(mb, 1);
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        auto deadline = start + milliseconds(PERIOD_MS);
        uint16_t reg = 0;
        int n = 0;
        while (deadline <= start + RUN) {
            std::this_thread::sleep_until(deadline);
            if (modbus_read_registers(mb, 10, 1, &reg) == 1)
                ++n;
            deadline += milliseconds(PERIOD_MS);
        }
        std::this_thread::sleep_until(start + RUN);
        reads = n;
        modbus_close(mb);
        modbus_free(mb);
    }
    state.counters["reads"] = reads;
}
BENCHMARK(BM_BareFixedRateReads)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
