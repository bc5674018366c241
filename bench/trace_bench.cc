// Cost of a trace call while the switch is off: every step of the library
// traces, so this is paid thousands of times per run. Goal: under 5 ns.
// The reference is an empty loop iteration (the floor of any call site).
#include <benchmark/benchmark.h>

#include <cstdint>

#include "diag/trace.h"

namespace {

void BM_EmptyIteration(benchmark::State& state) {
  int x = 0;
  for (auto _ : state) benchmark::DoNotOptimize(x);
}
BENCHMARK(BM_EmptyIteration);

void BM_TraceOffSharedBlockAbsent(benchmark::State& state) {
  kfp::g_bDebugFile = 0;
  kfp::g_pSharedTraceWord = nullptr;
  int i = 0;
  for (auto _ : state) {
    Dbg_Print("[3.4.8] nStatusCode = %d\n", i);
    Dbg_PrintW(u"RemoveTempFolder, %d, %s", i, u"C:\\x");
    ++i;
  }
  state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_TraceOffSharedBlockAbsent);

void BM_TraceOffSharedWordZero(benchmark::State& state) {
  static uint32_t block[16] = {0};
  kfp::g_bDebugFile = 0;
  kfp::g_pSharedTraceWord = block;
  int i = 0;
  for (auto _ : state) {
    Dbg_Print("[3.4.8] nStatusCode = %d\n", i);
    Dbg_PrintW(u"RemoveTempFolder, %d, %s", i, u"C:\\x");
    ++i;
  }
  state.SetItemsProcessed(state.iterations() * 2);
  kfp::g_pSharedTraceWord = nullptr;
}
BENCHMARK(BM_TraceOffSharedWordZero);

}  // namespace

BENCHMARK_MAIN();
