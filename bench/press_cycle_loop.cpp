// The wall time of one press cycle without the dialog, the harness's way and
// the bare way, with a plain timing loop, for builds without Google Benchmark
// (the Windows build, run under Wine).
//
// usage: press_cycle_loop ROUNDS CYCLES
//
// After the cycles are checked (PressCycle.h) and warmed up, each round times
// CYCLES cycles of each way back to back, the two ways taking turns at going
// first, so that a change in the machine's load falls on both. It prints the
// medians and the fastest rounds, in microseconds per cycle, as one line of
// key=value pairs.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "PressCycle.h"
#include "Statistics.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWarmUpCycles = 10;

enum class Way { Harness, Bare };

// The cycles' text lengths add up here, so that no cycle can be dropped.
std::size_t g_textBytes = 0;

// Microseconds per cycle over `cycles` cycles of one way.
double TimeCycles(Way way, const std::string& path, int cycles)
{
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < cycles; ++i)
        g_textBytes += (way == Way::Harness ? bench::HarnessCycle() : bench::BareCycle(path)).size();
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / cycles;
}

}  // namespace

int main(int argc, char** argv)
{
    const int rounds = argc == 3 ? std::atoi(argv[1]) : 0;
    const int cycles = argc == 3 ? std::atoi(argv[2]) : 0;
    if (rounds <= 0 || cycles <= 0) {
        std::fprintf(stderr, "usage: press_cycle_loop ROUNDS CYCLES (both positive)\n");
        return 2;
    }
    try {
        const std::string path = bench::LibraryBesideExecutable();
        bench::CheckCycles(path);
        TimeCycles(Way::Harness, path, kWarmUpCycles);
        TimeCycles(Way::Bare, path, kWarmUpCycles);
        g_textBytes = 0;
        std::vector<double> harness, bare;
        for (int round = 0; round < rounds; ++round) {
            const bool harnessFirst = round % 2 == 0;
            if (harnessFirst)
                harness.push_back(TimeCycles(Way::Harness, path, cycles));
            bare.push_back(TimeCycles(Way::Bare, path, cycles));
            if (!harnessFirst)
                harness.push_back(TimeCycles(Way::Harness, path, cycles));
        }
        const std::size_t expected = std::size_t(2) * rounds * cycles * (sizeof bench::kAsciiText - 1);
        if (g_textBytes != expected) {
            std::fprintf(stderr, "press_cycle_loop: %zu bytes of text, expected %zu\n", g_textBytes, expected);
            return 1;
        }
        std::printf("rounds=%d cycles=%d harness_us=%.2f bare_us=%.2f harness_min_us=%.2f bare_min_us=%.2f\n", rounds,
                    cycles, bench::Median(harness), bench::Median(bare),
                    *std::min_element(harness.begin(), harness.end()), *std::min_element(bare.begin(), bare.end()));
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "press_cycle_loop: %s\n", e.what());
        return 1;
    }
}
