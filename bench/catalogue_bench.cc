// The catalogue parser against xmllint on the same document, same run: a
// generated catalogue of 5,000 items (drivers with up to 20 hardware IDs
// each), parsed into the item list by the library (file read, libxml2,
// the DOM tree, every field rule, the records) and checked by
// `xmllint --noout` (a new process each time, as the tool is used).
// Goal: library time <= 1.1x xmllint, directly and through the parse
// thread; each shows its cold first call ("cold_ms") beside the average.
// bench/run-catalogue-bench.sh prints the ratios; bench/compare.sh times
// the same work as whole processes.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../tests/support/catalogue_fixtures.h"
#include "bench_util.h"
#include "state/identity_state.h"
#include "catalogue/environment.h"
#include "catalogue/parser.h"
#include "kfpcore.h"
#include "base/text.h"
#include "platform/posix/image.h"

namespace {

namespace fs = std::filesystem;
using kfpbench::Run;

constexpr int kItems = 5000;
constexpr int kMaxHwids = 20;

class BenchEnvironment : public kfp::DefaultCatalogueEnvironment {
 public:
  std::u16string CatalogueOsName(int32_t) override { return kfp::Widen(kfptest::kCatOsName); }
  uint16_t UiLanguage() override { return 1033; }
};

struct Document {
  std::string native;
  std::u16string windows;
  size_t items = 0;
};

const Document& Prepare() {
  static Document doc;
  static bool ready = [] {
    const char* image = getenv("KFP_BENCH_IMAGE");
    kfp::posix::SetImageRoot(image != nullptr ? image : "/tmp/kfp-catalogue-bench");
    std::string folder;
    kfp::posix::MapPath(u"C:\\bench", &folder);
    fs::create_directories(folder);
    doc.windows = u"C:\\bench\\model.idx";
    kfp::posix::MapPath(doc.windows, &doc.native);
    std::ofstream(doc.native, std::ios::binary) << kfptest::LargeCatalogue(kItems, kMaxHwids);
    static BenchEnvironment env;
    kfp::SetCatalogueEnvironment(&env);
    MACHINE_IDENTITY& id = kfp::g_MachineIdentity;
    kfp::CopyCut(id.Type1Model, 64, kfp::Widen(kfptest::kCatType1Model));
    kfp::CopyCut(id.Type2Model, 64, kfp::Widen(kfptest::kCatType2Model));
    return true;
  }();
  (void)ready;
  return doc;
}

void BM_Parse_Library(benchmark::State& state) {
  const Document& doc = Prepare();
  size_t items = 0;
  kfpbench::FirstCall first(state);
  for (auto _ : state) {
    first([&] {
      kfp::UpdateItemList list;
      std::vector<INSTALLED_HOTFIX> hotfixes;
      if (kfp::ParsingUpdateItem(doc.windows.c_str(), &list, 1, &hotfixes, kfp::g_MachineIdentity,
                                 nullptr) != KFP_OK)
        state.SkipWithError("parse failed");
      items = list.size();
      benchmark::DoNotOptimize(list.data());
    });
  }
  if (items != static_cast<size_t>(kItems)) state.SkipWithError("not every item was taken");
  state.counters["items"] = static_cast<double>(items);
  state.counters["MB"] = static_cast<double>(fs::file_size(doc.native)) / 1e6;
}

// The same parse through the wrapper, on a thread of its own.
void BM_Parse_LibraryThread(benchmark::State& state) {
  const Document& doc = Prepare();
  kfpbench::FirstCall first(state);
  for (auto _ : state) {
    first([&] {
      kfp::UpdateItemList list;
      if (kfp::ParseUpdateItemFile(doc.windows.c_str(), u"bench", &list, 1, kfp::g_MachineIdentity,
                                   nullptr) != KFP_OK)
        state.SkipWithError("parse failed");
      benchmark::DoNotOptimize(list.data());
    });
  }
}

void BM_Parse_xmllint(benchmark::State& state) {
  const Document& doc = Prepare();
  kfpbench::FirstCall first(state);
  for (auto _ : state) {
    first([&] {
      if (!Run({"xmllint", "--noout", doc.native})) {
        state.SkipWithError("xmllint failed");
        return;
      }
    });
  }
}

BENCHMARK(BM_Parse_Library)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_Parse_LibraryThread)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_Parse_xmllint)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
