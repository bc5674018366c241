// GetLogCount against xmllint on the same history log, same run: a log of
// 10,000 entries written by WriteLog itself, counted by the library (its
// worker thread, the file read, libxml2, the DOM tree and the count rule)
// and checked by `xmllint --noout` (a new process each time, as the tool is
// used). The first call of the process is timed on its own (cold), then
// the repeated calls, and the whole listing (GetLogCount, then GetLogItem
// for every entry). bench/run-history-bench.sh prints the figures;
// bench/compare.sh times the listing as a whole process.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "state/module.h"
#include "bench_util.h"
#include "base/format.h"
#include "diag/history.h"
#include "platform/platform.h"
#include "platform/posix/image.h"
#include "platform/wrappers.h"

namespace {

namespace fs = std::filesystem;
using kfpbench::Run;

constexpr uint32_t kEntries = 10000;

// Writing the log needs neither the waits nor the broadcasts.
class NoWaitProcess : public kfp::ProcessWrapper {
 public:
  using ProcessWrapper::ProcessWrapper;
  void Sleep(uint32_t) override {}
};
class NoPostUi : public kfp::UiWrapper {
 public:
  using UiWrapper::UiWrapper;
  bool PostMessage(kfp::WindowHandle, uint32_t, uintptr_t, intptr_t) override { return true; }
};

std::string Prepare() {
  static std::string native = [] {
    const char* image = getenv("KFP_BENCH_IMAGE");
    kfp::posix::SetImageRoot(image != nullptr ? image : "/tmp/kfp-history-bench");
    std::string folder, file;
    kfp::posix::MapPath(kfp::DataPath(), &folder);
    fs::create_directories(folder);
    kfp::posix::MapPath(kfp::DataFile(u"log.xml"), &file);
    fs::remove(file);
    static NoWaitProcess process(kfp::DefaultPlatform().process);
    static NoPostUi ui(kfp::DefaultPlatform().ui);
    kfp::Platform p = kfp::DefaultPlatform();
    p.process = &process;
    p.ui = &ui;
    kfp::SetPlatform(&p);
    for (uint32_t i = 0; i < kEntries; ++i) {
      const std::u16string name = kfp::StrW(u"Driver %u & tools", i);
      kfp::WriteLog(i % 3 != 0, 0, u"Installed successfully <OK>", 1 + i % 4, name.c_str(),
                    u"10.0.19041.1", i % 2);
    }
    kfp::SetPlatform(nullptr);
    return file;
  }();
  return native;
}

void BM_GetLogCount_Cold(benchmark::State& state) {
  Prepare();
  uint32_t count = 0;
  for (auto _ : state) count = kfp::GetLogCount();
  if (count != kEntries) state.SkipWithError("wrong count");
  state.counters["entries"] = count;
  state.counters["MB"] = static_cast<double>(fs::file_size(Prepare())) / 1e6;
}

void BM_GetLogCount(benchmark::State& state) {
  Prepare();
  uint32_t count = 0;
  for (auto _ : state) count = kfp::GetLogCount();
  if (count != kEntries) state.SkipWithError("wrong count");
}

// The history as a host lists it: the count, then every entry by number.
void BM_ListAllEntries(benchmark::State& state) {
  Prepare();
  uint32_t listed = 0;
  for (auto _ : state) {
    listed = 0;
    const uint32_t n = kfp::GetLogCount();
    LOG_ITEM item;
    for (uint32_t i = 0; i < n; ++i) listed += kfp::GetLogItem(i, &item) == KFP_OK;
  }
  if (listed != kEntries) state.SkipWithError("not every entry listed");
  state.counters["entries"] = listed;
}

void BM_xmllint(benchmark::State& state) {
  const std::string file = Prepare();
  for (auto _ : state) {
    if (!Run({"xmllint", "--noout", file})) {
      state.SkipWithError("xmllint failed");
      return;
    }
  }
}

// Cold first: registered (and so run) before the warm runs.
BENCHMARK(BM_GetLogCount_Cold)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_xmllint)
    ->Name("BM_xmllint_Cold")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK(BM_GetLogCount)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_ListAllEntries)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_xmllint)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
