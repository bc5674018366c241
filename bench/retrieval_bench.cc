// MyGetUpgradableItems on a 5,000-item index with the kept and verified
// copies on disk (no network: decipher, unzip, verify, extract, parse on
// the worker thread, filter), against the sum of its floors measured in the
// same run on the same files:
//   openssl enc -d -aes-256-cbc            the cipher
//   unzip -o -q                            the archive
//   openssl dgst -sha256 (RSA-PSS, salt 8) the signature
//   xmllint --noout                        the document
// and the filter pipeline alone on the parsed list (the filter time of the
// goal). The files live in a machine image (KFP_BENCH_IMAGE, default
// /tmp/kfp-retrieval-bench), made with the publishing tool (KFP_PUBLISH).
// bench/run-retrieval-bench.sh prints the ratio.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../tests/support/catalogue_fixtures.h"
#include "bench_util.h"
#include "index_bench_files.h"
#include "state/identity_state.h"
#include "state/module.h"
#include "catalogue/environment.h"
#include "catalogue/filter.h"
#include "catalogue/item.h"
#include "catalogue/parser.h"
#include "base/text.h"
#include "index/retrieval.h"
#include "diag/settings.h"
#include "platform/platform.h"
#include "platform/posix/image.h"

namespace {

namespace fs = std::filesystem;
using kfpbench::Run;

constexpr int kItems = 5000;
constexpr int kMaxHwids = 4;
const char16_t kBios[] = u"KM15.100";

struct Files : kfpbench::IndexFiles {
  bool ok = false;
};

const Files& Prepare() {
  static Files f;
  static bool ready = [] {
    const char* image = getenv("KFP_BENCH_IMAGE");
    kfp::posix::SetImageRoot(image != nullptr ? image : "/tmp/kfp-retrieval-bench");
    const char* publish = getenv("KFP_PUBLISH");
    if (publish == nullptr) {
      f.why = "KFP_PUBLISH is not set";
      return false;
    }
    kfpbench::BuildIndexMachine(kItems);
    if (!kfpbench::PublishIndex(publish, kItems, kMaxHwids, {}, &f)) return false;

    static kfpbench::IndexBenchEnvironment env;
    kfp::SetCatalogueEnvironment(&env);
    MACHINE_IDENTITY& id = kfp::g_MachineIdentity;
    kfp::CopyCut(id.Type1Model, 64, kfp::Widen(kfptest::kCatType1Model));
    kfp::CopyCut(id.Type2Model, 64, kfp::Widen(kfptest::kCatType2Model));
    kfp::Sys().files->CopyFile(kfp::Widen("C:\\bench\\index.dat"), kfp::DataFile(u"model.cdat"),
                               false);
    f.ok = true;
    return true;
  }();
  (void)ready;
  return f;
}

#define PREPARE_OR_SKIP(f)              \
  const Files& f = Prepare();           \
  if (!f.ok) {                          \
    state.SkipWithError(f.why.c_str()); \
    return;                             \
  }

void BM_Retrieval_Library(benchmark::State& state) {
  PREPARE_OR_SKIP(f);
  const std::u16string model = kfp::Widen(kfptest::kCatType1Model);
  kfp::UpdateItemList list;
  kfpbench::FirstCall first(state);
  for (auto _ : state) {
    first([&] {
      // The kept copy rebuilds model.dat (decipher, unzip) on every call.
      list.clear();
      if (kfp::MyGetUpgradableItems(1, model.c_str(), kBios, &list, 0, kfp::g_MachineIdentity,
                                    nullptr) != KFP_OK)
        state.SkipWithError("MyGetUpgradableItems failed");
    });
  }
  state.counters["items"] = static_cast<double>(list.size());
  state.counters["MB"] = f.mb;
}

void BM_Filter_Library(benchmark::State& state) {
  PREPARE_OR_SKIP(f);
  kfp::UpdateItemList parsed;
  kfp::ParseUpdateItemFile(kfp::Widen(("C:\\bench\\index.xml")).c_str(), u"bench", &parsed, 1,
                           kfp::g_MachineIdentity, nullptr);
  for (auto _ : state) {
    state.PauseTiming();
    kfp::UpdateItemList list = parsed;
    state.ResumeTiming();
    kfp::RemoveDuplicateItems(&list, kBios, kfp::g_MachineIdentity);
  }
  state.counters["items"] = static_cast<double>(parsed.size());
}

void BM_Floor_openssl_enc(benchmark::State& state) {
  PREPARE_OR_SKIP(f);
  kfpbench::FirstCall first(state);
  for (auto _ : state)
    first([&] {
      Run({"openssl", "enc", "-d", "-aes-256-cbc", "-K", f.key_hex, "-iv", f.iv_hex, "-in", f.cdat,
           "-out", f.work + "/floor.zip"});
    });
}

void BM_Floor_unzip(benchmark::State& state) {
  PREPARE_OR_SKIP(f);
  kfpbench::FirstCall first(state);
  for (auto _ : state)
    first([&] { Run({"unzip", "-o", "-q", f.zip, "-d", f.work + "/floor-unzip"}); });
}

void BM_Floor_openssl_dgst(benchmark::State& state) {
  PREPARE_OR_SKIP(f);
  kfpbench::FirstCall first(state);
  for (auto _ : state) {
    first([&] {
      if (!Run({"openssl", "dgst", "-sha256", "-sigopt", "rsa_padding_mode:pss", "-sigopt",
                "rsa_pss_saltlen:8", "-verify", f.public_pem, "-signature", f.signature,
                f.sign_payload}))
        state.SkipWithError("openssl dgst did not verify");
    });
  }
}

void BM_Floor_xmllint(benchmark::State& state) {
  PREPARE_OR_SKIP(f);
  kfpbench::FirstCall first(state);
  for (auto _ : state) first([&] { Run({"xmllint", "--noout", f.sign_payload}); });
}

BENCHMARK(BM_Retrieval_Library)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_Filter_Library)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_Floor_openssl_enc)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_Floor_unzip)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_Floor_openssl_dgst)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_Floor_xmllint)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
