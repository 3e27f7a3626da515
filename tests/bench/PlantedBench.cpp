// A benchmark program for the quick pass's own test: each benchmark plants
// one way a benchmark stops running, and one runs as it should (and only in
// the quick mode, so the pass is shown to ask for it).

#include "BenchSupport.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace {

void BM_RunsQuick(benchmark::State& state) {
    if (!tavrin::bench::quick()) {
        state.SkipWithError("not run in the quick mode");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(state.iterations());
}
BENCHMARK(BM_RunsQuick);

void BM_SkipsWithError(benchmark::State& state) {
    state.SkipWithError("planted failure");
    for (auto _ : state) {
    }
}
BENCHMARK(BM_SkipsWithError);

void BM_Aborts(benchmark::State& state) {
    for (auto _ : state) std::abort();
}
BENCHMARK(BM_Aborts);

}  // namespace
