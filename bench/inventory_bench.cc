// Uninstall lookups: the catalogue filters ask GetAPVersionStringFromUninstallKey
// once per item, and each call walks the whole uninstall root. 1,000
// lookups against 500 entries, both views, in a machine image of its own.
//
// Baseline: the same walk over the same folders with plain POSIX calls
// (readdir, then open/read of each entry's "DisplayName" and
// "DisplayVersion" files) - the floor for a registry kept as files.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/text.h"
#include "platform/platform.h"
#include "platform/posix/image.h"
#include "sysinfo/inventory.h"
#include "bench_util.h"
#include "plain_uninstall_walk.h"

namespace {

using namespace kfp;

constexpr int kEntries = 500;
constexpr int kLookups = 1000;

struct Image {
  Image() {
    char tmpl[] = "/tmp/kfp-bench-inv-XXXXXX";
    root = mkdtemp(tmpl);
    posix::SetImageRoot(root);
    for (RegView view : {RegView::k32, RegView::k64}) {
      for (int i = 0; i < kEntries; ++i) {
        std::unique_ptr<RegKey> key;
        u16string path =
            u16string(kUninstallRoot) + u"\\{" + Widen(std::to_string(100000 + i).c_str()) + u"}";
        Sys().registry->CreateKey(RegRoot::kLocalMachine, path, view, &key);
        u16string name = Name(i), version = u"1.0." + Widen(std::to_string(i).c_str());
        key->SetValue(u"DisplayName", kRegSz, name.c_str(), (name.size() + 1) * 2);
        key->SetValue(u"DisplayVersion", kRegSz, version.c_str(), (version.size() + 1) * 2);
      }
    }
  }
  ~Image() {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  static u16string Name(int i) { return u"Application " + Widen(std::to_string(i).c_str()); }
  std::string root;
};

Image& TheImage() {
  static Image image;
  return image;
}

// Lookups spread over the list; every fifth asks for a name that is not
// installed, which walks both views to the end.
u16string Wanted(int n) { return n % 5 == 4 ? u"Not Installed" : Image::Name((n * 7) % kEntries); }

void BM_UninstallLookups(benchmark::State& state) {
  TheImage();
  std::vector<u16string> wanted;
  for (int n = 0; n < kLookups; ++n) wanted.push_back(Wanted(n));
  kfpbench::FirstCall first(state);
  for (auto _ : state) {
    first([&] {
      for (const u16string& w : wanted) {
        char16_t dest[64];
        kfp::GetAPVersionStringFromUninstallKey(w.c_str(), dest, 64);
        benchmark::DoNotOptimize(dest[0]);
      }
    });
  }
  state.counters["lookups"] = kLookups;
}
BENCHMARK(BM_UninstallLookups)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_PlainPosixWalkBaseline(benchmark::State& state) {
  const std::string root = TheImage().root;
  std::vector<u16string> wanted;
  for (int n = 0; n < kLookups; ++n) wanted.push_back(Wanted(n));
  kfpbench::FirstCall first(state);
  for (auto _ : state) {
    first([&] {
      for (const u16string& w : wanted) benchmark::DoNotOptimize(kfpbench::PlainLookup(root, w));
    });
  }
  state.counters["lookups"] = kLookups;
}
BENCHMARK(BM_PlainPosixWalkBaseline)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
