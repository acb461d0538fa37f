// Loading a users file of n users, beside the bare work any loader must do: reading the lines, trimming and
// splitting them. The complexity fit shows the load linear in n (the duplicate test of each line is a hash
// lookup); the baseline gives what the user records themselves cost above reading the file.

#include <string>
#include <vector>

#include <boost/algorithm/string/trim.hpp>

#include <benchmark/benchmark.h>

#include "config_files.h"
#include "users.h"
#include "utils.h"

namespace {

std::string users_file(const krvtest::TempDir& dir, int n)
{
    const std::string path = dir.file("users");
    std::string text;
    for (int i = 0; i < n; ++i)
        text += "user" + std::to_string(i) + ";ab6934063541db8905a7e4b8da81029d61a1aed2bb;" + std::to_string(i % 7) + "\n";
    krvtest::write_file(path, text);
    return path;
}

void BM_UsersLoad(benchmark::State& state)
{
    krvtest::TempDir dir;
    const std::string path = users_file(dir, static_cast<int>(state.range(0)));
    KRV::UserManager um;
    for (auto _ : state) {
        um.load(path);
        benchmark::DoNotOptimize(um.nUsers());
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_UsersLoad)->RangeMultiplier(4)->Range(1 << 10, 200000)->Complexity()->Unit(benchmark::kMillisecond);

// The bare baseline: the same file read, trimmed and split into its fields.
void BM_UsersLinesBaseline(benchmark::State& state)
{
    krvtest::TempDir dir;
    const std::string path = users_file(dir, static_cast<int>(state.range(0)));
    for (auto _ : state) {
        std::vector<std::vector<std::string>> records;
        for (std::string line : split(slurp(path), '\n')) {
            boost::algorithm::trim(line);
            records.push_back(split(line, ';'));
        }
        benchmark::DoNotOptimize(records.size());
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_UsersLinesBaseline)->RangeMultiplier(4)->Range(1 << 10, 200000)->Complexity()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
