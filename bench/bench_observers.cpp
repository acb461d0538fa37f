// One observers pass over 100 000 variables with 0 %, 1 % and 100 % of them changed, beside three bare loops
// over two arrays of 8-byte values (the values and their shadow copies) that do the least such a pass must:
//   BM_BareCompare                    compares the arrays and copies the changed values (no call);
//   BM_BareCompareAndCall             the same, calling one std::function per changed value, all of them in
//                                     one array;
//   BM_BareCompareAndCallPerVariable  the same, each variable's observers in a list of their own on the
//                                     heap, reached through a pointer per variable, as a store whose
//                                     observers are added one variable at a time holds them.
// The fair baseline of BM_ObserversPass is BM_BareCompareAndCallPerVariable. How to run them and read
// them: bench/README.md.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine.h"
#include "plc_store.h"

namespace {

const int N_VARIABLES = 100000;

// Every step-th variable changes before a pass (step 0: none).
int step_for(int64_t percent)
{
    return percent == 0 ? 0 : static_cast<int>(100 / percent);
}

struct Panel {
    std::unique_ptr<KRV::DataStore> ds;
    uint64_t notified = 0;

    Panel()
    {
        krvtest::PlcStoreBuilder builder(0);
        for (int k = 0; k < N_VARIABLES; ++k)
            builder.addLocal("v" + std::to_string(k), KRV::PLC_I32);
        ds = builder.build();
        // One observer per variable, as a screen with a widget for each would have.
        for (int k = 0; k < N_VARIABLES; ++k)
            ds->addVariableObserver(k, [this](KRV::DataStore&, KRV::VariableDescr&, KRV::VariableValue&,
                                              KRV::VariableValue&) {
                ++notified;
                return true;
            });
    }
};

Panel& panel()
{
    static Panel p;
    return p;
}

void BM_ObserversPass(benchmark::State& state)
{
    Panel& p = panel();
    const int step = step_for(state.range(0));
    p.ds->_updateObserversPass(N_VARIABLES);
    const uint64_t before = p.notified;
    for (auto _ : state) {
        state.PauseTiming();
        for (int k = 0; step > 0 && k < N_VARIABLES; k += step)
            p.ds->data[k].v.i32++;
        state.ResumeTiming();
        p.ds->_updateObserversPass(N_VARIABLES);
    }
    state.counters["notified/pass"] = static_cast<double>(p.notified - before) / state.iterations();
}
BENCHMARK(BM_ObserversPass)->Arg(0)->Arg(1)->Arg(100)->Unit(benchmark::kMicrosecond);

// The bare passes are out of line, as the store's pass is, so that a profile counts each pass:
//     valgrind --tool=callgrind bench_observers --benchmark_filter='/1$'
//     callgrind_annotate --inclusive=yes callgrind.out.* | grep -E '_updateObserversPass|bare_pass'
// and divide by the calls.

// The same memory work without the store: compare two arrays of 8-byte values and copy the changed ones.
__attribute__((noinline)) uint64_t bare_pass(std::vector<uint64_t>& current, std::vector<uint64_t>& shadow)
{
    uint64_t changed = 0;
    for (int k = 0; k < N_VARIABLES; ++k) {
        if (current[k] != shadow[k]) {
            shadow[k] = current[k];
            ++changed;
        }
    }
    return changed;
}

// The bare passes' loop over two arrays of 8-byte values: before each pass, outside the clock, every step-th
// value changes; pass(current, shadow) runs on the clock.
template <typename Pass>
void bare_passes(benchmark::State& state, Pass pass)
{
    const int step = step_for(state.range(0));
    std::vector<uint64_t> current(N_VARIABLES, 0);
    std::vector<uint64_t> shadow(N_VARIABLES, 0);
    for (auto _ : state) {
        state.PauseTiming();
        for (int k = 0; step > 0 && k < N_VARIABLES; k += step)
            current[k]++;
        state.ResumeTiming();
        pass(current, shadow);
        benchmark::ClobberMemory();
    }
}

// An observer that counts its calls, as the store's benchmark installs one.
auto counting_observer(uint64_t& notified)
{
    return [&notified](uint64_t&, uint64_t&) {
        ++notified;
        return true;
    };
}

void BM_BareCompare(benchmark::State& state)
{
    uint64_t changed = 0;
    bare_passes(state, [&](std::vector<uint64_t>& current, std::vector<uint64_t>& shadow) {
        changed += bare_pass(current, shadow);
        benchmark::DoNotOptimize(changed);
    });
    state.counters["notified/pass"] = static_cast<double>(changed) / state.iterations();
}
BENCHMARK(BM_BareCompare)->Arg(0)->Arg(1)->Arg(100)->Unit(benchmark::kMicrosecond);

typedef std::vector<std::function<bool(uint64_t&, uint64_t&)>> bare_observers_t;

// The same, calling one std::function per changed value, as the engine must call the variable's observer.
__attribute__((noinline)) void bare_pass_calling(std::vector<uint64_t>& current, std::vector<uint64_t>& shadow,
                                                 const bare_observers_t& observers)
{
    for (int k = 0; k < N_VARIABLES; ++k) {
        if (current[k] != shadow[k]) {
            observers[k](shadow[k], current[k]);
            shadow[k] = current[k];
        }
    }
}

void BM_BareCompareAndCall(benchmark::State& state)
{
    uint64_t notified = 0;
    bare_observers_t observers;
    observers.reserve(N_VARIABLES);
    for (int k = 0; k < N_VARIABLES; ++k)
        observers.emplace_back(counting_observer(notified));
    bare_passes(state, [&](std::vector<uint64_t>& current, std::vector<uint64_t>& shadow) {
        bare_pass_calling(current, shadow, observers);
    });
    state.counters["notified/pass"] = static_cast<double>(notified) / state.iterations();
}
BENCHMARK(BM_BareCompareAndCall)->Arg(0)->Arg(1)->Arg(100)->Unit(benchmark::kMicrosecond);

typedef std::vector<std::unique_ptr<bare_observers_t>> bare_lists_t;

// The same, each variable's observers in a list of their own.
__attribute__((noinline)) void bare_pass_calling_lists(std::vector<uint64_t>& current, std::vector<uint64_t>& shadow,
                                                       const bare_lists_t& lists)
{
    for (int k = 0; k < N_VARIABLES; ++k) {
        if (current[k] != shadow[k]) {
            for (const auto& observer : *lists[k])
                if (!observer(shadow[k], current[k]))
                    break;
            shadow[k] = current[k];
        }
    }
}

void BM_BareCompareAndCallPerVariable(benchmark::State& state)
{
    uint64_t notified = 0;
    bare_lists_t lists;
    lists.reserve(N_VARIABLES);
    for (int k = 0; k < N_VARIABLES; ++k) {
        lists.emplace_back(new bare_observers_t);
        lists.back()->emplace_back(counting_observer(notified));
    }
    bare_passes(state, [&](std::vector<uint64_t>& current, std::vector<uint64_t>& shadow) {
        bare_pass_calling_lists(current, shadow, lists);
    });
    state.counters["notified/pass"] = static_cast<double>(notified) / state.iterations();
}
BENCHMARK(BM_BareCompareAndCallPerVariable)->Arg(0)->Arg(1)->Arg(100)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
