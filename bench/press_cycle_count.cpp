// Runs press cycles for callgrind to count.
//
// usage: press_cycle_count harness|bare CYCLES
//
// A few warm-up cycles run first, so that one-time work (the guard's signal
// handlers, lazy binding, the first allocations) stays out of the count. Then
// CYCLES cycles run inside bench_measured_cycles, the only function callgrind
// collects when started with
//   --collect-atstart=no --toggle-collect=bench_measured_cycles
// Instructions per cycle are the collected total divided by CYCLES.

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>

#include "PressCycle.h"

namespace {

constexpr int kWarmUpCycles = 10;

enum class Variant { Harness, Bare };

// The cycles' text lengths add up here, so that no cycle can be dropped.
std::size_t g_textBytes = 0;

void RunCycles(Variant variant, const std::string& path, int cycles)
{
    for (int i = 0; i < cycles; ++i)
        g_textBytes += (variant == Variant::Harness ? bench::HarnessCycle() : bench::BareCycle(path)).size();
}

}  // namespace

// The measured cycles. It keeps its own symbol, neither inlined nor cloned,
// so that callgrind can find it by name.
extern "C" __attribute__((noipa)) void bench_measured_cycles(Variant variant, const std::string& path, int cycles)
{
    RunCycles(variant, path, cycles);
}

int main(int argc, char** argv)
{
    if (argc != 3 || (std::string_view(argv[1]) != "harness" && std::string_view(argv[1]) != "bare")) {
        std::fprintf(stderr, "usage: press_cycle_count harness|bare CYCLES\n");
        return 2;
    }
    const Variant variant = std::string_view(argv[1]) == "harness" ? Variant::Harness : Variant::Bare;
    const int cycles = std::atoi(argv[2]);
    if (cycles <= 0) {
        std::fprintf(stderr, "press_cycle_count: CYCLES must be positive\n");
        return 2;
    }
    try {
        const std::string path = bench::LibraryBesideExecutable();
        bench::CheckCycles(path);
        RunCycles(variant, path, kWarmUpCycles);
        g_textBytes = 0;
        bench_measured_cycles(variant, path, cycles);
        const std::size_t expected = std::size_t(cycles) * (sizeof bench::kAsciiText - 1);
        if (g_textBytes != expected) {
            std::fprintf(stderr, "press_cycle_count: %zu bytes of text, expected %zu\n", g_textBytes, expected);
            return 1;
        }
        std::printf("variant=%s cycles=%d\n", argv[1], cycles);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "press_cycle_count: %s\n", e.what());
        return 1;
    }
}
