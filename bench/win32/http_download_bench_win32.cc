// The Windows side of the download benchmark: HttpDownloadFile over WinINet,
// timed from a cold call, its target deleted before each run. Started under
// Wine by bench/run-http-bench.sh --wine, which times curl on the same file
// from the same server in the same run and prints the ratios.
//
//   http_download_bench_win32.exe URL TARGET RUNS
//   http_download_bench_win32.exe --timer WAITS   (how late the pause wakes)
//
// One line per run: "session run=K ms=T bytes=N".
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "base/text.h"
#include "kfpcore.h"
#include "net/http_download.h"
#include "platform/platform.h"

// How late the pause's timer wakes: N waits for the next 1 ms slot.
int TimerProbe(int waits) {
  kfp::Process* process = kfp::Sys().process;
  uint64_t late_sum = 0, late_max = 0;
  for (int i = 0; i < waits; ++i) {
    const uint64_t due = process->MonotonicMicros() + 1000;
    process->SleepUntil(due);
    const uint64_t late = process->MonotonicMicros() - due;
    late_sum += late;
    if (late > late_max) late_max = late;
  }
  printf("timer waits=%d mean_late_us=%.1f max_late_us=%llu\n", waits,
         static_cast<double>(late_sum) / waits, static_cast<unsigned long long>(late_max));
  return 0;
}

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--timer") return TimerProbe(atoi(argv[2]));
  if (argc != 4) {
    fprintf(stderr, "usage: %s URL TARGET RUNS\n", argv[0]);
    return 2;
  }
  const std::u16string url = kfp::FromUtf8(argv[1]);
  const std::u16string target = kfp::FromUtf8(argv[2]);
  const int runs = atoi(argv[3]);
  kfp::Process* process = kfp::Sys().process;
  for (int k = 1; k <= runs; ++k) {
    kfp::Sys().files->DeleteFile(target);
    const uint64_t t0 = process->MonotonicMicros();
    const uint32_t rc = kfp::HttpDownloadFile(url.c_str(), target.c_str());
    const uint64_t t1 = process->MonotonicMicros();
    if (rc != HTTPDOWNLOAD_COMPLETED) {
      fprintf(stderr, "download ended with 0x%X\n", static_cast<unsigned>(rc));
      return 1;
    }
    uint64_t bytes = 0;
    std::unique_ptr<kfp::File> f;
    if (kfp::Sys()
            .files
            ->OpenFile(target, kfp::FileAccess::kRead, kfp::FileDisposition::kOpenExisting,
                       kfp::kShareRead, &f)
            .ok())
      f->GetSize(&bytes);
    printf("session run=%d ms=%.1f bytes=%llu\n", k, static_cast<double>(t1 - t0) / 1000.0,
           static_cast<unsigned long long>(bytes));
    fflush(stdout);
  }
  return 0;
}
