// Cost of the store's value API against plain arrays doing the same memory work:
// a clamped write, a read by index and by name, and the observers' change scan.

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine.h"

using namespace KRV;

namespace {

constexpr int N = 100000;
constexpr int32_t LIMIT = 1000;

std::string name_of(int i)
{
    return "v" + std::to_string(i);
}

// All I32, or every kind in turn (strings only when withStrings).
std::unique_ptr<DataStore> make_store(bool mixedKinds, bool withStrings = true)
{
    static const plc_kind_t kinds[] = {PLC_BOOL, PLC_U8, PLC_I8, PLC_U16, PLC_I16,
                                       PLC_U32, PLC_I32, PLC_FLOAT, PLC_STRING};
    const int nKinds = withStrings ? 9 : 8;
    std::unique_ptr<DataStore> ds(new DataStore());
    ds->backingStore(false);
    for (int i = 0; i < N; i++) {
        VariableDescr vd(mixedKinds ? kinds[i % nKinds] : PLC_I32);
        vd.index = i;
        vd.name = name_of(i);
        if (vd.kind == PLC_I32) {
            vd.hasMin = vd.hasMax = true;
            vd.min.set(-LIMIT);
            vd.max.set(LIMIT);
        }
        ds->addVariable(vd);
    }
    ds->_allocStorage();
    return ds;
}

// One store of clamped I32 variables for the writes and reads, built once.
DataStore& int_store()
{
    static std::unique_ptr<DataStore> ds = make_store(false);
    return *ds;
}

// Writes cycle through -2000..2000, so half of them are clamped.
int32_t written(int k)
{
    return (k * 37) % (4 * LIMIT) - 2 * LIMIT;
}

// ---- clamped write ----

void BM_SetValueClamped(benchmark::State& state)
{
    DataStore& ds = int_store();
    int k = 0;
    for (auto _ : state) {
        ds.setValue(k % N, written(k));
        ++k;
    }
    benchmark::DoNotOptimize(ds.data[0]);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SetValueClamped);

void BM_SetValueClamped_BareArray(benchmark::State& state)
{
    std::vector<int32_t> data(N, 0), minv(N, -LIMIT), maxv(N, LIMIT);
    std::vector<uint8_t> dirty(N, 0);
    std::vector<uint32_t> vstate(N, VARIABLE_STATE_UNINITIALIZED);
    int k = 0;
    for (auto _ : state) {
        const int i = k % N;
        const int32_t old = data[i];
        int32_t v = written(k);
        if (v < minv[i])
            v = minv[i];
        if (v > maxv[i])
            v = maxv[i];
        data[i] = v;
        if (v != old)
            dirty[i] = 1;
        vstate[i] = VARIABLE_STATE_SET;
        benchmark::ClobberMemory();
        ++k;
    }
    benchmark::DoNotOptimize(data.data());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SetValueClamped_BareArray);

// ---- reads ----

void BM_GetValueByIndex(benchmark::State& state)
{
    DataStore& ds = int_store();
    int k = 0;
    for (auto _ : state) {
        VariableValue v = ds.getValue(k % N);
        benchmark::DoNotOptimize(v.v.i32);
        ++k;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GetValueByIndex);

void BM_GetValueByName(benchmark::State& state)
{
    DataStore& ds = int_store();
    std::vector<std::string> names;
    for (int i = 0; i < N; i++)
        names.push_back(name_of(i));
    int k = 0;
    for (auto _ : state) {
        VariableValue v = ds.getValue(names[k % N]);
        benchmark::DoNotOptimize(v.v.i32);
        ++k;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GetValueByName);

void BM_GetValue_BareArray(benchmark::State& state)
{
    std::vector<int32_t> data(N, 7);
    int k = 0;
    for (auto _ : state) {
        int32_t v = data[k % N];
        benchmark::DoNotOptimize(v);
        ++k;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GetValue_BareArray);

// ---- the observers' change scan: dirty |= data != shadow over 100 000 mixed values ----
// Argument 1: every ninth value a string; 0: the numeric kinds only.

// Every 100th value differs from its shadow; strings hold short texts.
void fill_mixed(DataStore& ds)
{
    for (int i = 0; i < N; i++) {
        VariableValue& v = ds.data[i];
        if (v.kind == PLC_STRING)
            v.set(std::string("text ") + std::to_string(i % 50));
        else
            v.set(int32_t(i % 100));
        ds.shadow[i] = v;
        if (i % 100 == 0)
            v.set(int32_t(101));
    }
}

void BM_ChangeScan(benchmark::State& state)
{
    std::unique_ptr<DataStore> ds = make_store(true, state.range(0) != 0);
    fill_mixed(*ds);
    for (auto _ : state) {
        for (int i = 0; i < N; i++)
            ds->dirty[i] = ds->dirty[i] || ds->data[i] != ds->shadow[i];
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * N);
}
BENCHMARK(BM_ChangeScan)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

// The same memory traffic over plain 8-byte records compared bitwise. Strings are compared by id here
// (a shadow copy holds its own id), by text through the string table in the store.
void BM_ChangeScan_BareArray(benchmark::State& state)
{
    std::unique_ptr<DataStore> ds = make_store(true, state.range(0) != 0);
    fill_mixed(*ds);
    std::vector<uint64_t> data(N), shadow(N);
    std::memcpy(data.data(), ds->data, N * sizeof(uint64_t));
    std::memcpy(shadow.data(), ds->shadow, N * sizeof(uint64_t));
    std::vector<uint8_t> dirty(N, 0);
    for (auto _ : state) {
        for (int i = 0; i < N; i++)
            dirty[i] = dirty[i] || data[i] != shadow[i];
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * N);
}
BENCHMARK(BM_ChangeScan_BareArray)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
