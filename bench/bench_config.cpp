// Loading a configuration of 1 000, 10 000 and 100 000 variables (templates, four PLCs, local variables)
// from its text and from its compiled twin, each kit step beside the bare baseline that does the least the
// step must do (see STEPS): the twin load beside a visitor parse of the twin that keeps nothing (and, for
// reference, msgpack's object-tree unpack); the text load, which writes the twin, beside libconfig's parse
// followed by a file of the twin's size replaced as the twin is (and the parse alone). Each step runs
// twice over: BM_<step> again and again in this process (a load in a process that has loaded before),
// BM_<step>_FreshProcess once in a fresh process per iteration (a panel's first load at its start; its
// time is the fresh process's wall clock, cpu_ms its CPU time). Each load also reports its peak memory
// per variable (peak RSS above the process before the load, read from VmHWM after resetting it) and
// what is kept per variable (RSS once freed memory is given back). The backing store is off: no file
// but the twin is written. How to run them and read them: bench/README.md.

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <streambuf>
#include <string>

#include <fcntl.h>
#include <malloc.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <libconfig.h++>
#include <msgpack.hpp>

#include "config_files.h"
#include "crc32c_private.h"
#include "engine.h"
#include "file_replace.h"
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

// ---- one measured step

// Where a step's clock and memory readings go: the benchmark's own timer in a process that runs the step
// again and again, the clocks of a fresh process that runs it once.
class Span {
public:
    virtual ~Span() = default;

    // The step starts: the peak is forgotten and the clock runs.
    void begin()
    {
        reset_peak_rss();
        m_base_kb = status_kb("VmRSS");
        startClock();
    }
    // The step is over: the clock stops, the peak and what is kept once freed memory is given back are read.
    void end()
    {
        stopClock();
        m_peak_kb = status_kb("VmHWM");
        ::malloc_trim(0);
        m_kept_kb = status_kb("VmRSS");
    }

    long baseKb() const { return m_base_kb; }
    long peakKb() const { return m_peak_kb; }
    long keptKb() const { return m_kept_kb; }

protected:
    virtual void startClock() = 0;
    virtual void stopClock() = 0;

private:
    long m_base_kb = 0, m_peak_kb = 0, m_kept_kb = 0;
};

// The generated files of one size, as a step finds them.
struct Paths {
    int nVariables;
    std::string cfg;       // the text
    std::string twin;      // its compiled twin
    std::string scratch;   // a file of the folder that the bare writes replace
};

// A step: what it needs is made before begin(), what it made is freed after end().
typedef void (*step_t)(const Paths& paths, Span& span);

std::unique_ptr<DataStore> unloaded_store()
{
    std::unique_ptr<DataStore> ds(new DataStore);
    ds->backingStore(false);
    return ds;
}

void check_loaded(const DataStore& ds, const Paths& paths)
{
    if (ds.getNVariables() != static_cast<size_t>(paths.nVariables))
        throw std::runtime_error("configuration not loaded whole");
}

// The kit: the compiled twin read into an empty store (mapped, checksum checked, descriptors decoded,
// blocks restored, storage allocated).
void twin_load(const Paths& paths, Span& span)
{
    std::unique_ptr<DataStore> ds = unloaded_store();
    span.begin();
    ds->_loadConfigBin(paths.cfg);
    span.end();
    check_loaded(*ds, paths);
}

// Bare: the twin mapped and every object of it parsed by msgpack's visitor parse with a visitor that keeps
// nothing, the floor of any reader that takes the twin apart as the kit's does (with a visitor).
void msgpack_visitor_parse(const Paths& paths, Span& span)
{
    span.begin();
    {
        const MappedFile bytes(paths.twin);
        size_t off = 0;
        msgpack::null_visitor visitor;
        while (off < bytes.size())
            if (!msgpack::parse(bytes.data(), bytes.size(), off, visitor))
                throw std::runtime_error("twin not parsed");
        benchmark::DoNotOptimize(off);
        span.end();
    }
}

// Bare: the twin mapped and unpacked into msgpack's object tree (a zone of objects that reference the mapped
// texts), what a reader that builds the tree first pays before it reads any record.
void msgpack_tree_unpack(const Paths& paths, Span& span)
{
    span.begin();
    {
        const MappedFile bytes(paths.twin);
        size_t off = 0;
        msgpack::object_handle version = msgpack::unpack(bytes.data(), bytes.size(), off);
        msgpack::object_handle descrs = msgpack::unpack(bytes.data(), bytes.size(), off);
        msgpack::object_handle blocks = msgpack::unpack(bytes.data(), bytes.size(), off);
        benchmark::DoNotOptimize(descrs.get().via.array.size);
        span.end();
    }
}

// The kit: the text read into an empty store (parsed, descriptors made, blocks detected, storage allocated)
// and its twin written, as every text load writes it.
void text_load(const Paths& paths, Span& span)
{
    std::unique_ptr<DataStore> ds = unloaded_store();
    span.begin();
    ds->_loadConfigTxt(paths.cfg);
    span.end();
    check_loaded(*ds, paths);
}

// Bare: libconfig's parse of the text into its own tree.
void libconfig_parse(const Paths& paths, Span& span)
{
    span.begin();
    {
        libconfig::Config cfg;
        cfg.readFile(paths.cfg.c_str());
        benchmark::DoNotOptimize(cfg.getRoot().getLength());
        span.end();
    }
}

// Bare: libconfig's parse of the text, then a file of the twin's size replaced as the twin is (a new file
// flushed to the disk and renamed over the old one): the least a text load that writes a twin does.
void libconfig_parse_and_twin_replace(const Paths& paths, Span& span)
{
    const std::string twinBytes = krvtest::read_file(paths.twin);
    span.begin();
    {
        libconfig::Config cfg;
        cfg.readFile(paths.cfg.c_str());
        benchmark::DoNotOptimize(cfg.getRoot().getLength());
        std::string error;
        if (!replace_file_contents(paths.scratch, twinBytes.data(), twinBytes.size(), error))
            throw std::runtime_error(error);
        span.end();
    }
}

// The kit: the twin of a loaded store written (packed, checksummed, replaced), the write inside a text load.
void twin_save(const Paths& paths, Span& span)
{
    std::unique_ptr<DataStore> ds = unloaded_store();
    ds->_loadConfigBin(paths.cfg);
    check_loaded(*ds, paths);
    span.begin();
    ds->_saveConfigBin(paths.cfg);
    span.end();
}

struct Step {
    const char* name;
    step_t run;
};

// Each kit step beside its bare baseline.
const Step STEPS[] = {
    {"TwinLoad", twin_load},
    {"MsgpackVisitorParse", msgpack_visitor_parse},
    {"MsgpackTreeUnpack", msgpack_tree_unpack},
    {"TextLoad", text_load},
    {"LibconfigParse", libconfig_parse},
    {"LibconfigParseAndTwinReplace", libconfig_parse_and_twin_replace},
    {"TwinSave", twin_save},
};

const Step* step_named(const std::string& name)
{
    for (const Step& step : STEPS)
        if (name == step.name)
            return &step;
    return nullptr;
}

// The generated text, and the twin its first load writes.
struct Files {
    krvtest::TempDir dir;
    Paths paths;

    explicit Files(int nVariables)
        : paths{nVariables, dir.file("plant.cfg"), dir.file("plant.bcfg"), dir.file("scratch.bcfg")}
    {
        krvtest::write_file(paths.cfg, generate_config(nVariables));
        Silence quiet;
        DataStore ds;
        ds.backingStore(false);
        ds._loadConfigTxt(paths.cfg);
        // The text stays the older one, so that loadConfig would read the twin.
        krvtest::set_mtime(paths.cfg, krvtest::file_mtime(paths.twin) - 10);
        krvtest::write_file(paths.scratch, krvtest::read_file(paths.twin));
    }
};

const Paths& files(int nVariables)
{
    static std::map<int, std::unique_ptr<Files>> made;
    std::unique_ptr<Files>& f = made[nVariables];
    if (!f)
        f.reset(new Files(nVariables));
    return f->paths;
}

void memory_counters(benchmark::State& state, double baseKb, double peakKb, double keptKb)
{
    const double n = static_cast<double>(state.range(0));
    state.counters["peak_B_per_var"] = 1024.0 * (peakKb - baseKb) / n;
    state.counters["kept_B_per_var"] = 1024.0 * (keptKb - baseKb) / n;
}

// ---- the step again and again in this process: a load in a process that has loaded before

class BenchmarkSpan : public Span {
public:
    explicit BenchmarkSpan(benchmark::State& state) : m_state(state) {}

protected:
    void startClock() override { m_state.ResumeTiming(); }
    void stopClock() override { m_state.PauseTiming(); }

private:
    benchmark::State& m_state;
};

void in_this_process(benchmark::State& state, const Step* step)
{
    const Paths& paths = files(static_cast<int>(state.range(0)));
    Silence quiet;
    BenchmarkSpan span(state);
    for (auto _ : state) {
        state.PauseTiming();
        try {
            step->run(paths, span);
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            break;
        }
        state.ResumeTiming();
    }
    memory_counters(state, static_cast<double>(span.baseKb()), static_cast<double>(span.peakKb()),
                     static_cast<double>(span.keptKb()));
}

// ---- the step once in a fresh process: what a panel's first load costs at its start

const char* const RUN_ONCE = "--run-step-once";

double seconds_of(clockid_t clock)
{
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

class ProcessSpan : public Span {
public:
    double wall = 0, cpu = 0;

protected:
    void startClock() override
    {
        wall = -seconds_of(CLOCK_MONOTONIC);
        cpu = -seconds_of(CLOCK_PROCESS_CPUTIME_ID);
    }
    void stopClock() override
    {
        wall += seconds_of(CLOCK_MONOTONIC);
        cpu += seconds_of(CLOCK_PROCESS_CPUTIME_ID);
    }
};

// The fresh process: bench_config --run-step-once FD STEP N CFG TWIN SCRATCH runs the step and writes
// "WALL_S CPU_S BASE_KB PEAK_KB KEPT_KB" to the descriptor FD.
int run_step_once(int argc, char** argv)
{
    const Step* step = argc == 8 ? step_named(argv[3]) : nullptr;
    if (step == nullptr) {
        std::cerr << "Usage: bench_config " << RUN_ONCE << " FD STEP N CFG TWIN SCRATCH" << std::endl;
        return 2;
    }
    const int fd = std::atoi(argv[2]);
    const Paths paths{std::atoi(argv[4]), argv[5], argv[6], argv[7]};
    ProcessSpan span;
    try {
        Silence quiet;
        step->run(paths, span);
    } catch (const std::exception& e) {
        std::cerr << "bench_config: " << step->name << ": " << e.what() << std::endl;
        return 1;
    }
    dprintf(fd, "%.9f %.9f %ld %ld %ld\n", span.wall, span.cpu, span.baseKb(), span.peakKb(), span.keptKb());
    return 0;
}

// This program started again to run the step once; its readings, or why there are none.
bool step_in_fresh_process(const Step& step, const Paths& paths, double readings[5], std::string& error)
{
    int out[2];
    if (pipe(out) != 0) {
        error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    const std::string fd = std::to_string(out[1]), n = std::to_string(paths.nVariables);
    const char* const args[] = {"bench_config", RUN_ONCE, fd.c_str(), step.name, n.c_str(), paths.cfg.c_str(),
                                paths.twin.c_str(), paths.scratch.c_str(), nullptr};
    const pid_t pid = fork();
    if (pid == 0) {
        ::close(out[0]);
        // The engine's exit handlers write to standard output, which holds the benchmark's report.
        const int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0)
            ::dup2(null, STDOUT_FILENO);
        execv("/proc/self/exe", const_cast<char* const*>(args));
        _exit(127);
    }
    ::close(out[1]);
    std::string text;
    char buf[256];
    ssize_t got;
    while ((got = ::read(out[0], buf, sizeof buf)) > 0 || (got < 0 && errno == EINTR))
        if (got > 0)
            text.append(buf, static_cast<size_t>(got));
    ::close(out[0]);
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        error = std::string("the fresh process of ") + step.name + " failed";
        return false;
    }
    std::istringstream in(text);
    for (int k = 0; k < 5; ++k)
        in >> readings[k];
    if (!in) {
        error = std::string("no readings from the fresh process of ") + step.name;
        return false;
    }
    return true;
}

void in_fresh_process(benchmark::State& state, const Step* step)
{
    const Paths& paths = files(static_cast<int>(state.range(0)));
    double sum[5] = {};
    for (auto _ : state) {
        double readings[5];
        std::string error;
        if (!step_in_fresh_process(*step, paths, readings, error)) {
            state.SkipWithError(error.c_str());
            break;
        }
        state.SetIterationTime(readings[0]);
        for (int k = 0; k < 5; ++k)
            sum[k] += readings[k];
    }
    const double n = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["cpu_ms"] = 1000.0 * sum[1] / n;
    memory_counters(state, sum[2] / n, sum[3] / n, sum[4] / n);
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

BENCHMARK(BM_TwinChecksum)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond)->MinTime(0.5);
BENCHMARK(BM_TwinBareRead)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond)->MinTime(0.5);

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], RUN_ONCE) == 0)
        return run_step_once(argc, argv);
    // The allocator is left as glibc sets it up: a panel's first load meets it so. Every step is
    // registered twice: BM_<step> runs in this process again and again, BM_<step>_FreshProcess once per
    // iteration in a fresh process (fewer iterations: the process starts take longer than the loads).
    for (const Step& step : STEPS) {
        benchmark::RegisterBenchmark((std::string("BM_") + step.name).c_str(), in_this_process, &step)
            ->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->MinTime(1.0);
        benchmark::RegisterBenchmark((std::string("BM_") + step.name + "_FreshProcess").c_str(), in_fresh_process,
                                     &step)
            ->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->MinTime(0.3)->UseManualTime();
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
