// The wall time of one press cycle without the dialog, the harness's way and
// the bare way, over the ascii library beside this program. Each benchmark
// first checks that its cycles return the ascii text and leave the library
// unloaded, and reports an error instead of a time when they do not.

#include <benchmark/benchmark.h>

#include <exception>
#include <string>

#include "PressCycle.h"

namespace {

// False, with the error reported, when the cycles do not work as they should.
bool CyclesWork(benchmark::State& state)
{
    try {
        bench::CheckCycles(bench::LibraryBesideExecutable());
        return true;
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return false;
    }
}

void BM_HarnessCycle(benchmark::State& state)
{
    if (!CyclesWork(state))
        return;
    for (auto _ : state) {
        std::string text = bench::HarnessCycle();
        benchmark::DoNotOptimize(text);
    }
}

void BM_BareCycle(benchmark::State& state)
{
    if (!CyclesWork(state))
        return;
    const std::string path = bench::LibraryBesideExecutable();
    for (auto _ : state) {
        std::string text = bench::BareCycle(path);
        benchmark::DoNotOptimize(text);
    }
}

BENCHMARK(BM_HarnessCycle)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_BareCycle)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
