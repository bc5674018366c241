// HttpDownloadFile against curl, fetching the same file from the same
// loopback update server. Started by bench/run-http-bench.sh, which sets
//   KFP_BENCH_URL   the file's URL
//   KFP_BENCH_OUT   a native folder for curl's copy
// and the machine image (KFP_MACHINE_IMAGE) that the session writes into.
//
// Counters: MiB_per_s; ceiling_ratio, the throughput over 64 KiB per
// millisecond (one 65,536-byte chunk per 1 ms pause); vs_curl, the
// throughput over curl's in the same run; peak_rss_MiB of this process
// (the session) or of the curl children.
//
// Each timed run starts without a target file: both copies are deleted
// before the clock starts, so that neither pays for emptying the previous
// one.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "base/text.h"
#include "net/http_download.h"
#include "platform/platform.h"

namespace {

constexpr double kCeilingBytesPerSecond = 65536.0 * 1000.0;
double g_curl_bytes_per_second = 0;
double g_curl_bytes = 0, g_curl_seconds = 0;

std::string Env(const char* name) {
  const char* v = getenv(name);
  return v != nullptr ? v : "";
}

uint64_t NativeSize(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

double PeakRssMiB(int who) {
  struct rusage ru;
  getrusage(who, &ru);
  return static_cast<double>(ru.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

void Report(benchmark::State& state, uint64_t bytes, double seconds, int who) {
  double rate = seconds > 0 ? static_cast<double>(bytes) / seconds : 0;
  state.counters["MiB_per_s"] = rate / (1024.0 * 1024.0);
  state.counters["ceiling_ratio"] = rate / kCeilingBytesPerSecond;
  if (g_curl_bytes_per_second > 0) state.counters["vs_curl"] = rate / g_curl_bytes_per_second;
  state.counters["peak_rss_MiB"] = PeakRssMiB(who);
  state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
}

void BM_Curl(benchmark::State& state) {
  std::string url = Env("KFP_BENCH_URL"), out = Env("KFP_BENCH_OUT") + "/curl.bin";
  if (url.empty()) {
    state.SkipWithError("KFP_BENCH_URL is not set; use bench/run-http-bench.sh");
    return;
  }
  std::string cmd = "curl --noproxy '*' -sSf -o '" + out + "' '" + url + "'";
  uint64_t bytes = 0;
  double seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    unlink(out.c_str());
    state.ResumeTiming();
    auto t0 = std::chrono::steady_clock::now();
    if (system(cmd.c_str()) != 0) {
      state.SkipWithError("curl failed");
      return;
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    bytes = NativeSize(out);
  }
  // Over every curl run so far, so that each repetition of the session
  // compares with the same figure.
  g_curl_bytes += static_cast<double>(bytes) * static_cast<double>(state.iterations());
  g_curl_seconds += seconds;
  g_curl_bytes_per_second = g_curl_bytes / g_curl_seconds;
  Report(state, bytes, seconds / static_cast<double>(state.iterations()), RUSAGE_CHILDREN);
}

void BM_HttpDownloadFile(benchmark::State& state) {
  std::string url = Env("KFP_BENCH_URL");
  if (url.empty()) {
    state.SkipWithError("KFP_BENCH_URL is not set; use bench/run-http-bench.sh");
    return;
  }
  std::u16string wurl = kfp::FromUtf8(url);
  std::u16string target = u"C:\\bench\\session.bin";
  kfp::Sys().files->CreateDirectory(u"C:\\bench");
  uint64_t bytes = 0;
  double seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    kfp::Sys().files->DeleteFile(target);
    state.ResumeTiming();
    auto t0 = std::chrono::steady_clock::now();
    uint32_t rc = kfp::HttpDownloadFile(wurl.c_str(), target.c_str());
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (rc != HTTPDOWNLOAD_COMPLETED) {
      state.SkipWithError("download did not complete");
      return;
    }
    std::unique_ptr<kfp::File> f;
    if (kfp::Sys()
            .files
            ->OpenFile(target, kfp::FileAccess::kRead, kfp::FileDisposition::kOpenExisting,
                       kfp::kShareRead, &f)
            .ok()) {
      f->GetSize(&bytes);
    }
  }
  Report(state, bytes, seconds / static_cast<double>(state.iterations()), RUSAGE_SELF);
}

// curl first, so that the session's counter can compare with it. One
// download per repetition, so that each run shows (and min and median can
// be read) beside the aggregates.
BENCHMARK(BM_Curl)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HttpDownloadFile)
    ->Iterations(1)
    ->Repetitions(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
