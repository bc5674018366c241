// The applicability pipeline (RemoveDuplicateItems) on generated
// catalogues of 1,000 to 5,000 items against 300 present devices, 400
// installed applications and 50 hotfixes, in a machine image of its own,
// trace off as in the field. The growth from 1,000 to 5,000 items shows in
// the per-size times (state.SetComplexityN).
//
// There is no outside tool doing the same work; the reference is the
// duplicate filter alone and the plain restart-from-the-top procedure it
// replaces, at the sizes where that one still ends in reasonable time.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "state/identity_state.h"
#include "catalogue/filter.h"
#include "base/text.h"
#include "platform/posix/image.h"
#include "sysinfo/version.h"
#include "filter_bench_machine.h"

namespace {

using namespace kfp;

constexpr uint32_t kDevices = 300, kApps = 400, kHotfixes = 50;

struct Machine {
  Machine() {
    char tmpl[] = "/tmp/kfp-bench-filter-XXXXXX";
    root = mkdtemp(tmpl);
    posix::SetImageRoot(root);
    platform = DefaultPlatform();
    platform.devices = &devices;
    SetPlatform(&platform);
    kfpbench::BuildMachine(&devices, kDevices, kApps, kHotfixes);
  }
  ~Machine() {
    SetPlatform(nullptr);
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  std::string root;
  kfpbench::BenchDevices devices;
  Platform platform;
};

Machine& TheMachine() {
  static Machine machine;
  return machine;
}

void BM_Pipeline(benchmark::State& state) {
  TheMachine();
  const uint32_t n = static_cast<uint32_t>(state.range(0));
  const UpdateItemList catalogue = kfpbench::BenchCatalogue(n, kDevices);
  size_t left = 0;
  for (auto _ : state) {
    state.PauseTiming();
    UpdateItemList list = catalogue;
    state.ResumeTiming();
    RemoveDuplicateItems(&list, u"model.250", kfp::g_MachineIdentity);
    left = list.size();
  }
  state.counters["items"] = n;
  state.counters["left"] = static_cast<double>(left);
  state.SetComplexityN(n);
}
BENCHMARK(BM_Pipeline)->DenseRange(1000, 5000, 1000)->Unit(benchmark::kMillisecond)->Complexity();

// The duplicate filter alone, on the catalogue as it reaches it.
void BM_DuplicateFilter(benchmark::State& state) {
  const uint32_t n = static_cast<uint32_t>(state.range(0));
  const UpdateItemList catalogue = kfpbench::BenchCatalogue(n, kDevices);
  for (auto _ : state) {
    state.PauseTiming();
    UpdateItemList list = catalogue;
    state.ResumeTiming();
    RemoveRedundantUpdateItem(&list);
  }
  state.SetComplexityN(n);
}
BENCHMARK(BM_DuplicateFilter)
    ->DenseRange(1000, 5000, 1000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

// The plain procedure: the first item with a partner, the older of the two
// removed, the search started again from the top.
void PlainDuplicateFilter(UpdateItemList* list) {
  for (bool found = true; found;) {
    found = false;
    for (size_t i = 0; i < list->size() && !found; ++i) {
      if (IsTestItem((*list)[i])) continue;
      for (size_t j = 0; j < list->size(); ++j) {
        if (j == i || IsTestItem((*list)[j])) continue;
        const UPDATE_ITEM& a = (*list)[i];
        const UPDATE_ITEM& b = (*list)[j];
        bool pair =
            EqualsNoCase(a.wszTitle.str(), b.wszTitle.str()) || (a.Type == 1 && b.Type == 1);
        if (!pair && a.Type == 2 && b.Type == 2) {
          for (const kfp::ItemHwid& x : a.HwIds)
            for (const kfp::ItemHwid& y : b.HwIds)
              pair = pair || u16string(x.HardwareID) == y.HardwareID;
        }
        if (!pair) continue;
        const bool drop_i = kfp::CompareItemByVersion(a.wszVersion, b.wszVersion) == 1;
        list->erase(list->begin() + static_cast<std::ptrdiff_t>(drop_i ? i : j));
        found = true;
        break;
      }
    }
  }
}

void BM_DuplicatePlainProcedure(benchmark::State& state) {
  const uint32_t n = static_cast<uint32_t>(state.range(0));
  const UpdateItemList catalogue = kfpbench::BenchCatalogue(n, kDevices);
  for (auto _ : state) {
    state.PauseTiming();
    UpdateItemList list = catalogue;
    state.ResumeTiming();
    PlainDuplicateFilter(&list);
  }
  state.SetComplexityN(n);
}
BENCHMARK(BM_DuplicatePlainProcedure)
    ->Arg(250)
    ->Arg(500)
    ->Arg(1000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Complexity();

}  // namespace

BENCHMARK_MAIN();
