// Loading a configuration of 1 000, 10 000 and 100 000 variables (templates, four PLCs, local variables)
// from its text and from its compiled twin, beside the bare libconfig parse and the bare msgpack unpack
// of the same files. Each load also reports its peak memory per variable (peak RSS above the process
// before the load, read from VmHWM after resetting it) and what the loaded store keeps per variable
// (RSS once freed memory is given back). The backing store is off: no file but the twin is written.
// Compare the medians of
//     bench_config --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <streambuf>
#include <string>

#include <malloc.h>

#include <benchmark/benchmark.h>
#include <libconfig.h++>
#include <msgpack.hpp>

#include "config_files.h"
#include "crc32c_private.h"
#include "engine.h"
#include "mapped_file_private.h"

using namespace KRV;

namespace {

// The engine's progress lines go nowhere while a benchmark runs.
class Silence {
public:
    Silence() : m_out(std::cout.rdbuf(&m_null)), m_err(std::cerr.rdbuf(&m_null)) {}
    ~Silence()
    {
        std::cout.rdbuf(m_out);
        std::cerr.rdbuf(m_err);
    }

private:
    struct NullBuf : std::streambuf {
        int overflow(int c) override { return c; }
        std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
    } m_null;
    std::streambuf* m_out;
    std::streambuf* m_err;
};

long status_kb(const char* key)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(key) + ":";
    while (std::getline(in, line))
        if (line.compare(0, prefix.size(), prefix) == 0)
            return std::atol(line.c_str() + prefix.size());
    return 0;
}

// Gives freed memory back and forgets the peak so far: VmHWM starts again from the current RSS.
void reset_peak_rss()
{
    ::malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
}

std::string generate_config(int nVariables)
{
    std::ostringstream cfg;
    cfg << "templates = {\n";
    for (int p = 0; p < 4; ++p)
        cfg << "  plc" << p << " = { protocol = \"modbus/tcp\"; connection = \"10.0.0." << (10 + p)
            << "\"; port = 502; slave = " << (p + 1) << "; };\n";
    cfg << "  onoff = ( (0, \"Off\"), (1, \"On\") );\n"
           "  modes = ( (0, \"Stop\"), (1, \"Manual\"), (2, \"Automatic\"), (3, \"Service\") );\n};\n"
           "variables = (\n";
    static const char* const kinds[] = {"u16", "i16", "u32", "i32", "f", "b", "u16", "f"};
    uint32_t address[4][8] = {};
    for (int i = 0; i < nVariables; ++i) {
        const int k = i % 8;
        const bool local = i % 10 == 9;
        const bool text = i % 20 == 19;
        cfg << (i ? ",\n" : "") << "  { name = \"var_" << i << "\"; kind = \"" << (text ? "s" : kinds[k])
            << "\"; description = \"Process value number " << i << "\";";
        if (text) {
            cfg << " default = \"text " << i << "\"; }";
            continue;
        }
        if (!local) {
            const int plc = (i / 8) % 4;
            const bool coil = k == 5;
            const uint32_t step = (k == 2 || k == 3 || k == 4 || k == 7) ? 2 : 1;
            cfg << " remote = { template = \"plc" << plc << "\"; area = " << (coil ? 0 : 4)
                << "; address = " << address[plc][k] + (coil ? 0 : 8000 * k) << "; };";
            address[plc][k] += step;
            cfg << " refresh = " << (1 + i % 5) << ";";
        }
        switch (k) {
        case 0:
            cfg << " min = 0; max = 1000; decimals = 1; unit = \"mm\";";
            break;
        case 1:
            cfg << " mode = \"R\"; default = -5;";
            break;
        case 4:
            cfg << " default = 2.5; unit = { kind = \"linear\"; scale = 0.1; offset = 0.0; };";
            break;
        case 5:
            cfg << " choices = \"onoff\"; default = true;";
            break;
        case 6:
            cfg << " choices = \"modes\"; access = 2; notes = \"operator mode\";";
            break;
        default:
            break;
        }
        cfg << " }";
    }
    cfg << "\n);\n";
    return cfg.str();
}

// The generated text, and the twin its first load writes.
struct Files {
    krvtest::TempDir dir;
    std::string cfg = dir.file("plant.cfg");
    std::string twin = dir.file("plant.bcfg");

    explicit Files(int nVariables)
    {
        krvtest::write_file(cfg, generate_config(nVariables));
        Silence quiet;
        DataStore ds;
        ds.backingStore(false);
        ds._loadConfigTxt(cfg);
        // The text stays the older one, so that loadConfig would read the twin.
        krvtest::set_mtime(cfg, krvtest::file_mtime(twin) - 10);
    }
};

Files& files(int nVariables)
{
    static std::map<int, std::unique_ptr<Files>> made;
    std::unique_ptr<Files>& f = made[nVariables];
    if (!f)
        f.reset(new Files(nVariables));
    return *f;
}

void memory_counters(benchmark::State& state, long baseKb, long peakKb, long keptKb)
{
    const double n = static_cast<double>(state.range(0));
    state.counters["peak_B_per_var"] = 1024.0 * static_cast<double>(peakKb - baseKb) / n;
    if (keptKb >= 0)
        state.counters["kept_B_per_var"] = 1024.0 * static_cast<double>(keptKb - baseKb) / n;
}

void BM_LibconfigParse(benchmark::State& state)
{
    const std::string& path = files(static_cast<int>(state.range(0))).cfg;
    long base = 0, peak = 0;
    for (auto _ : state) {
        state.PauseTiming();
        reset_peak_rss();
        base = status_kb("VmRSS");
        state.ResumeTiming();
        {
            libconfig::Config cfg;
            cfg.readFile(path.c_str());
            benchmark::DoNotOptimize(cfg.getRoot().getLength());
            state.PauseTiming();
            peak = status_kb("VmHWM");
            state.ResumeTiming();
        }
    }
    memory_counters(state, base, peak, -1);
    state.counters["file_MiB"] = static_cast<double>(krvtest::read_file(path).size()) / (1 << 20);
}

void BM_TextLoad(benchmark::State& state)
{
    const std::string& path = files(static_cast<int>(state.range(0))).cfg;
    Silence quiet;
    long base = 0, peak = 0, kept = 0;
    for (auto _ : state) {
        state.PauseTiming();
        reset_peak_rss();
        base = status_kb("VmRSS");
        std::unique_ptr<DataStore> ds(new DataStore);
        ds->backingStore(false);
        state.ResumeTiming();
        ds->_loadConfigTxt(path);
        state.PauseTiming();
        peak = status_kb("VmHWM");
        ::malloc_trim(0);
        kept = status_kb("VmRSS");
        ds.reset();
        state.ResumeTiming();
    }
    memory_counters(state, base, peak, kept);
}

void BM_MsgpackUnpack(benchmark::State& state)
{
    const std::string& path = files(static_cast<int>(state.range(0))).twin;
    long base = 0, peak = 0;
    for (auto _ : state) {
        state.PauseTiming();
        reset_peak_rss();
        base = status_kb("VmRSS");
        state.ResumeTiming();
        {
            const MappedFile bytes(path);   // as the twin reader reads it
            size_t off = 0;
            msgpack::object_handle version = msgpack::unpack(bytes.data(), bytes.size(), off);
            msgpack::object_handle descrs = msgpack::unpack(bytes.data(), bytes.size(), off);
            msgpack::object_handle blocks = msgpack::unpack(bytes.data(), bytes.size(), off);
            benchmark::DoNotOptimize(descrs.get().via.array.size);
            state.PauseTiming();
            peak = status_kb("VmHWM");
            state.ResumeTiming();
        }
    }
    memory_counters(state, base, peak, -1);
    state.counters["file_MiB"] = static_cast<double>(krvtest::read_file(path).size()) / (1 << 20);
}

void BM_TwinLoad(benchmark::State& state)
{
    const std::string& path = files(static_cast<int>(state.range(0))).cfg;
    Silence quiet;
    long base = 0, peak = 0, kept = 0;
    for (auto _ : state) {
        state.PauseTiming();
        reset_peak_rss();
        base = status_kb("VmRSS");
        std::unique_ptr<DataStore> ds(new DataStore);
        ds->backingStore(false);
        state.ResumeTiming();
        ds->_loadConfigBin(path);
        state.PauseTiming();
        if (ds->getNVariables() != static_cast<size_t>(state.range(0)))
            state.SkipWithError("twin not loaded whole");
        peak = status_kb("VmHWM");
        ::malloc_trim(0);
        kept = status_kb("VmRSS");
        ds.reset();
        state.ResumeTiming();
    }
    memory_counters(state, base, peak, kept);
}

// The twin's checksum pass over its mapped bytes, as the reader runs it before the decode; beside it a bare
// pass that only adds the bytes up, 8 at a time.
void twin_pass(benchmark::State& state, uint64_t (*pass)(const char*, size_t))
{
    const std::string& path = files(static_cast<int>(state.range(0))).twin;
    const MappedFile bytes(path);
    for (auto _ : state)
        benchmark::DoNotOptimize(pass(bytes.data(), bytes.size()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
    state.counters["file_MiB"] = static_cast<double>(bytes.size()) / (1 << 20);
}

void BM_TwinChecksum(benchmark::State& state)
{
    twin_pass(state, [](const char* data, size_t size) { return uint64_t(crc32c(data, size)); });
}

void BM_TwinBareRead(benchmark::State& state)
{
    twin_pass(state, [](const char* data, size_t size) {
        uint64_t sum = 0;
        size_t i = 0;
        for (; i + 8 <= size; i += 8) {
            uint64_t word;
            std::memcpy(&word, data + i, sizeof(word));
            sum += word;
        }
        for (; i < size; ++i)
            sum += static_cast<unsigned char>(data[i]);
        return sum;
    });
}

} // namespace

BENCHMARK(BM_LibconfigParse)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_TextLoad)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_MsgpackUnpack)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_TwinLoad)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_TwinChecksum)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond)->MinTime(0.5);
BENCHMARK(BM_TwinBareRead)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond)->MinTime(0.5);

int main(int argc, char** argv)
{
    // glibc raises its mmap threshold after the first large block is freed, after which a growing
    // array (libconfig's list of variables) is copied on every realloc instead of remapped: runs would
    // differ by what ran before them. Pinned at its start value, every load meets the same allocator.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
