// GetUpgradableItems, both calls of the two-call protocol through the
// export, on the retrieval benchmark's index (KFP_BENCH_ITEMS items, default
// 5,000) with the kept and verified copies on disk and no network, against
// the sum of its floors measured in the same run on the same files, outside
// tools only:
//   openssl enc -d -aes-256-cbc                   the cipher
//   unzip -o -q                                   the archive
//   openssl pkeyutl -verify (SHA-256, PSS, salt 8) the signature
//   xmllint --noout                               the document
//   memset of count x sizeof(SWITEM)              writing the records
// The host's buffer is grown between the two calls outside the clock.
// KFP_BENCH_MACHINE chooses the machine the catalogue meets:
//   hundredth  (default) one present device per hundred driver items
//   tenth      300 devices; a tenth of the items are applicable drivers
//   all        4,500 devices; every driver and application applies
// The filter pipeline alone (BM_Filter_Library) is timed beside them, to be
// set against xmllint's parse of the same document, and what it reads of
// the machine alone (BM_Filter_Inventory).
// The module is told that IsSupported succeeded; the pre-index fetch of a
// first query goes to a closed loopback port, and its cost is timed alone.
// Every benchmark reports its first call in the process (cold_ms; for the
// first benchmark run, the call a user meets) and the median of its calls
// (median_ms).
// bench/run-query-bench.sh runs it and prints the ratios.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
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
#include "api/preindex_state.h"
#include "api/query_state.h"
#include "base/text.h"
#include "catalogue/environment.h"
#include "catalogue/filter.h"
#include "catalogue/item.h"
#include "catalogue/lists.h"
#include "catalogue/parser.h"
#include "diag/feedback.h"
#include "index/retrieval.h"
#include "diag/settings.h"
#include "kfpcore.h"
#include "sysinfo/devices.h"
#include "sysinfo/inventory.h"
#include "platform/platform.h"
#include "platform/posix/image.h"

extern "C" KFPEXPORT uint32_t KFPAPI DownloadPreIdxFile(const KFP_WCHAR* ignored, int32_t blMode);

namespace {

namespace fs = std::filesystem;
using kfpbench::Run;

constexpr int kMaxHwids = 4;
constexpr size_t kRecord = sizeof(SWITEM);
const char16_t kBios[] = u"KM15.100";

int Items() {
  const char* v = getenv("KFP_BENCH_ITEMS");
  int n = v != nullptr ? atoi(v) : 5000;
  return n > 0 ? n : 5000;
}

// Every call's time; the first call of the process is kept apart (cold), the
// median is taken over the calls of the run the framework reports.
class Calls {
 public:
  Calls(benchmark::State& state, double* cold) : state_(state), cold_(cold) {}
  ~Calls() {
    if (*cold_ >= 0) state_.counters["cold_ms"] = *cold_;
    if (!ms_.empty()) {
      std::sort(ms_.begin(), ms_.end());
      state_.counters["median_ms"] = ms_[ms_.size() / 2];
    }
  }
  template <typename Work>
  void operator()(Work work) {
    auto t0 = std::chrono::steady_clock::now();
    work();
    Add(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  // A call timed by the caller.
  void Add(double ms) {
    if (*cold_ < 0) *cold_ = ms;
    ms_.push_back(ms);
  }

 private:
  benchmark::State& state_;
  double* cold_;
  std::vector<double> ms_;
};

// A loopback port that nobody listens on: bound, read back, closed.
int ClosedLoopbackPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = -1;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  close(fd);
  return port;
}

struct Files : kfpbench::IndexFiles {
  bool ok = false;
  int items = 0;
  int port = -1;
  int drivers = -1;  // applicable drivers of the machine
  int devices = 0;   // present
};

// The machine of KFP_BENCH_MACHINE; the applicable drivers it makes, or
// -1 for the default one.
int BuildMachine(int items) {
  const char* m = getenv("KFP_BENCH_MACHINE");
  const std::string machine = m != nullptr ? m : "hundredth";
  if (machine == "tenth") return kfpbench::BuildApplicableMachine(items, 300, items / 10);
  if (machine == "all") return kfpbench::BuildApplicableMachine(items, items * 9 / 10, items);
  kfpbench::BuildIndexMachine(items);
  return -1;
}

const Files& Prepare() {
  static Files f;
  static bool ready = [] {
    const char* image = getenv("KFP_BENCH_IMAGE");
    kfp::posix::SetImageRoot(image != nullptr ? image : "/tmp/kfp-query-bench");
    const char* publish = getenv("KFP_PUBLISH");
    if (publish == nullptr) {
      f.why = "KFP_PUBLISH is not set";
      return false;
    }
    f.items = Items();
    f.port = ClosedLoopbackPort();
    if (f.port <= 0) {
      f.why = "no loopback port";
      return false;
    }
    f.drivers = BuildMachine(f.items);
    std::vector<SYSTEM_HWID> present;
    kfp::EnumerateSystemHWID(&present);
    f.devices = static_cast<int>(present.size());
    const std::string base = "127.0.0.1:" + std::to_string(f.port) + "/";
    if (!kfpbench::PublishIndex(publish, f.items, kMaxHwids,
                                {"--http-base", "http://" + base, "--https-base", "https://" + base,
                                 "--analytics", "http://" + base + "collect"},
                                &f))
      return false;

    // What an earlier IsSupported with a buffer leaves behind.
    static kfpbench::IndexBenchEnvironment env;
    kfp::SetCatalogueEnvironment(&env);
    MACHINE_IDENTITY& id = kfp::g_MachineIdentity;
    memset(&id, 0, sizeof id);
    kfp::CopyCut(id.Type1Model, 64, kfp::Widen(kfptest::kCatType1Model));
    kfp::CopyCut(id.Type1ModelA, 64, kfptest::kCatType1Model);
    kfp::CopyCut(id.Type2Model, 64, kfp::Widen(kfptest::kCatType2Model));
    kfp::CopyCut(id.Type2ModelA, 64, kfptest::kCatType2Model);
    kfp::CopyCut(id.BiosVersion, 64, kBios);
    kfp::CopyCut(kfp::g_wszModelName, 64, kfp::Widen(kfptest::kCatType1Model));
    kfp::g_bSupported = 1;
    kfp::g_bUseType1 = 0;
    kfp::_blMode = 1;
    f.ok = true;
    return true;
  }();
  (void)ready;
  return f;
}

// The kept copy of the index, as an earlier download left it.
void KeepIndex() {
  kfp::Sys().files->CopyFile(kfp::Widen("C:\\bench\\index.dat"), kfp::DataFile(u"model.cdat"),
                             false);
}

#define PREPARE_OR_SKIP(f)              \
  const Files& f = Prepare();           \
  if (!f.ok) {                          \
    state.SkipWithError(f.why.c_str()); \
    return;                             \
  }

size_t g_count = 0;  // records the query returns

using Clock = std::chrono::steady_clock;

// Both calls as a host makes them: the size, then the records. The time of
// the two calls goes to *ms; growing the host's buffer between them does
// not count.
bool Query(std::vector<SWITEM>* records, double* ms = nullptr) {
  uint32_t size = 0;
  auto t0 = Clock::now();
  const bool sized = GetUpgradableItems(1, nullptr, &size) == KFP_ERR_BUFFER_TOO_SMALL;
  auto t1 = Clock::now();
  if (!sized) return false;
  if (records->size() * kRecord < size) {
    records->resize(size / kRecord);
    memset(static_cast<void*>(records->data()), 0, records->size() * kRecord);  // its pages in
  }
  auto t2 = Clock::now();
  const bool ok = GetUpgradableItems(1, records->data(), &size) == KFP_OK;
  auto t3 = Clock::now();
  if (ms != nullptr) *ms = std::chrono::duration<double, std::milli>((t1 - t0) + (t3 - t2)).count();
  return ok && size % kRecord == 0 && (g_count = size / kRecord) > 0;
}

void QueryBench(benchmark::State& state, int preindex_fetched, double* cold) {
  PREPARE_OR_SKIP(f);
  KeepIndex();
  std::vector<SWITEM> records;
  bool ok = true;
  {
    Calls calls(state, cold);
    for (auto _ : state) {
      kfp::g_bPreIdxDownloaded = preindex_fetched;
      double ms = 0;
      ok = Query(&records, &ms) && ok;
      state.SetIterationTime(ms / 1e3);
      calls.Add(ms);
    }
  }
  kfp::g_bPreIdxDownloaded = 0;
  if (!ok) {
    state.SkipWithError("GetUpgradableItems did not give the records");
    return;
  }
  // What the host got is what the retrieval gives.
  std::vector<SWITEM> expected(kfp::g_ModuleItems.size());
  kfp::FillinUpgradableItems(kfp::g_ModuleItems, expected.data());
  if (expected.size() != g_count || memcmp(expected.data(), records.data(), g_count * kRecord) != 0)
    state.SkipWithError("the records differ from the item list");
  state.counters["items"] = static_cast<double>(g_count);
  state.counters["MB"] = f.mb;
  state.counters["index_items"] = f.items;
  state.counters["devices"] = f.devices;
  state.counters["drivers"] = f.drivers;
}

// First in the program: its first call is the process's cold query.
void BM_Query_Library(benchmark::State& state) {
  static double cold = -1;
  QueryBench(state, 0, &cold);
}

// The same with the pre-index already fetched earlier in the session.
void BM_Query_PreIndexFetched(benchmark::State& state) {
  static double cold = -1;
  QueryBench(state, 1, &cold);
}

// The pre-index fetch a first query makes, alone: refused at once, but
// each of its two downloads is polled at 100 ms.
void BM_PreIndex_Fetch(benchmark::State& state) {
  PREPARE_OR_SKIP(f);
  static double cold = -1;
  bool fetched = false;
  {
    Calls calls(state, &cold);
    for (auto _ : state) {
      kfp::g_bPreIdxDownloaded = 0;
      calls([&] { fetched = DownloadPreIdxFile(nullptr, 1) == 6 || fetched; });
    }
  }
  kfp::g_bPreIdxDownloaded = 0;
  if (fetched) state.SkipWithError("a pre-index came from the closed port");
  state.counters["port"] = f.port;
}

void BM_Filter_Library(benchmark::State& state) {
  PREPARE_OR_SKIP(f);
  static double cold = -1;
  kfp::UpdateItemList parsed;
  kfp::ParseUpdateItemFile(kfp::Widen("C:\\bench\\index.xml").c_str(), u"bench", &parsed, 1,
                           kfp::g_MachineIdentity, nullptr);
  {
    Calls calls(state, &cold);
    for (auto _ : state) {
      state.PauseTiming();
      kfp::UpdateItemList list = parsed;
      state.ResumeTiming();
      calls([&] { kfp::RemoveDuplicateItems(&list, kBios, kfp::g_MachineIdentity); });
    }
  }
  state.counters["items"] = static_cast<double>(parsed.size());
}

// What the pipeline reads of the machine before and while it filters: the
// present devices, installed applications and hotfixes, the uninstall list
// (read by two filters) and the must-install list.
void BM_Filter_Inventory(benchmark::State& state) {
  PREPARE_OR_SKIP(f);
  static double cold = -1;
  size_t seen = 0;
  {
    Calls calls(state, &cold);
    for (auto _ : state) {
      calls([&] {
        std::vector<SYSTEM_HWID> devices;
        std::vector<INSTALLED_AP> apps;
        std::vector<INSTALLED_HOTFIX> hotfixes;
        std::vector<kfp::u16string> uninstall;
        kfp::EnumerateDevicesToMatch(&devices);
        kfp::EnumerateInstalledAPNames(&apps);
        kfp::EnumerateInstalledHotfix(&hotfixes);
        kfp::GetUninstallList(&uninstall);
        kfp::GetUninstallList(&uninstall);
        seen = devices.size() + apps.size() + hotfixes.size() + uninstall.size() +
               kfp::GetMustInstallList().size();
      });
    }
  }
  state.counters["records"] = static_cast<double>(seen);
}

// Writing the records the query hands over, once: count x sizeof(SWITEM).
void BM_Records_memset(benchmark::State& state) {
  PREPARE_OR_SKIP(f);
  static double cold = -1;
  if (g_count == 0) {
    std::vector<SWITEM> records;
    KeepIndex();
    kfp::g_bPreIdxDownloaded = 1;
    Query(&records);
    kfp::g_bPreIdxDownloaded = 0;
  }
  const size_t bytes = g_count * kRecord;
  std::vector<unsigned char> buffer(bytes + 1);
  {
    Calls calls(state, &cold);
    for (auto _ : state) {
      calls([&] { memset(buffer.data(), static_cast<int>(state.iterations() & 0x7F), bytes); });
      benchmark::DoNotOptimize(buffer.data());
      benchmark::ClobberMemory();
    }
  }
  state.counters["items"] = static_cast<double>(g_count);
  state.counters["MB"] = static_cast<double>(bytes) / 1e6;
}

void Floor(benchmark::State& state, double* cold, const std::vector<std::string>& args) {
  Calls calls(state, cold);
  for (auto _ : state) {
    calls([&] {
      if (!Run(args)) state.SkipWithError((args[0] + " failed").c_str());
    });
  }
}

void BM_Floor_openssl_enc(benchmark::State& state) {
  PREPARE_OR_SKIP(f);
  static double cold = -1;
  Floor(state, &cold,
        {"openssl", "enc", "-d", "-aes-256-cbc", "-K", f.key_hex, "-iv", f.iv_hex, "-in", f.cdat,
         "-out", f.work + "/floor.zip"});
}

void BM_Floor_unzip(benchmark::State& state) {
  PREPARE_OR_SKIP(f);
  static double cold = -1;
  Floor(state, &cold, {"unzip", "-o", "-q", f.zip, "-d", f.work + "/floor-unzip"});
}

// The document hashed and its signature checked, as the library does.
void BM_Floor_openssl_pkeyutl(benchmark::State& state) {
  PREPARE_OR_SKIP(f);
  static double cold = -1;
  Floor(state, &cold,
        {"openssl", "pkeyutl", "-verify", "-pubin", "-inkey", f.public_pem, "-rawin", "-digest",
         "sha256", "-pkeyopt", "rsa_padding_mode:pss", "-pkeyopt", "rsa_pss_saltlen:8", "-sigfile",
         f.signature, "-in", f.sign_payload});
}

void BM_Floor_xmllint(benchmark::State& state) {
  PREPARE_OR_SKIP(f);
  static double cold = -1;
  Floor(state, &cold, {"xmllint", "--noout", f.sign_payload});
}

#define QUERY_BENCH(fn) BENCHMARK(fn)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.5)
#define QUERY_BENCH_MANUAL(fn) \
  BENCHMARK(fn)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(1.5)
QUERY_BENCH_MANUAL(BM_Query_Library);
QUERY_BENCH_MANUAL(BM_Query_PreIndexFetched);
QUERY_BENCH(BM_PreIndex_Fetch);
QUERY_BENCH(BM_Filter_Library);
QUERY_BENCH(BM_Filter_Inventory);
QUERY_BENCH(BM_Records_memset);
QUERY_BENCH(BM_Floor_openssl_enc);
QUERY_BENCH(BM_Floor_unzip);
QUERY_BENCH(BM_Floor_openssl_pkeyutl);
QUERY_BENCH(BM_Floor_xmllint);

}  // namespace

BENCHMARK_MAIN();
