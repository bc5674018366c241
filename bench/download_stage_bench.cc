// The package download stage against curl: four packages from the same
// loopback update server, in one run, alternating, each timed cold (every
// target deleted before its run). Started by bench/run-download-stage-bench.sh,
// which sets
//   KFP_BENCH_BASE  the server's base address ("http://127.0.0.1:port/")
//   KFP_BENCH_OUT   a native folder for curl's copies
//   KFP_BENCH_MIB   the size of each package in MiB
// and the machine image (KFP_MACHINE_IMAGE) that the stage writes into.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "state/module.h"
#include "catalogue/item.h"
#include "base/text.h"
#include "diag/settings.h"
#include "kfpcore.h"
#include "install/download_stage.h"
#include "platform/platform.h"

namespace {

constexpr int kPackages = 4;
constexpr int kRounds = 3;

// An unset variable comes back as an empty string, so main tests for unset and empty in one way,
// and atoi then sees "" and yields 0.
std::string Env(const char* name) {
  const char* v = getenv(name);
  return v != nullptr ? v : "";
}

double Seconds(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Takes a copy, because sorting the caller's vector would lose the round order, and element 0 must
// stay the cold first round. With three rounds it returns element 1 of the sorted values; the
// vector must not be empty.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  std::string base = Env("KFP_BENCH_BASE"), out = Env("KFP_BENCH_OUT");
  int mib = atoi(Env("KFP_BENCH_MIB").c_str());
  if (base.empty() || out.empty() || mib <= 0) {
    fprintf(stderr, "use bench/run-download-stage-bench.sh\n");
    return 2;
  }
  // The cast comes first so that the product is formed in 64 bits: 2048 MiB is 2147483648 bytes,
  // one more than a 32-bit int holds.
  uint64_t bytes = static_cast<uint64_t>(mib) * 1024 * 1024;

  kfp::Sys().files->CreateDirectory(u"C:\\bench");
  std::u16string ini = u"C:\\bench\\kfpsettings.ini";
  kfp::Profile* profile = kfp::Sys().profile;
  std::u16string wbase = kfp::FromUtf8(base);
  profile->WriteString(kfp::kSettingsSection, u"HttpBase", wbase.c_str(), ini);
  profile->WriteString(kfp::kSettingsSection, u"HttpsBase", (u"https" + wbase.substr(4)).c_str(),
                       ini);
  kfp::LoadSettingsFrom(ini);
  kfp::g_bUseHttps = 0;
  kfp::Sys().files->CreateDirectory(u"C:\\ProgramData");
  kfp::Sys().files->CreateDirectory(u"C:\\ProgramData\\KELO");
  kfp::Sys().files->CreateDirectory(kfp::kDataFolder);

  // One curl process fetches all the packages, each -o pairing with the URL after it. With -f an
  // HTTP error gives a non-zero exit, which stops the run.
  std::string curl = "curl --noproxy '*' -sSf";
  for (int i = 0; i < kPackages; ++i)
    curl += " -o '" + out + "/p" + std::to_string(i) + ".bin' '" + base + "pkg/p" +
            std::to_string(i) + ".bin'";

  std::vector<double> curl_s, stage_s;
  for (int round = 0; round < kRounds; ++round) {
    // The quotes end before /p*.bin so that the shell still expands the pattern. With -f, rm also
    // succeeds in the first round, when nothing matches.
    std::string rm = "rm -f '" + out + "'/p*.bin";
    if (system(rm.c_str()) != 0) return 1;
    auto t0 = std::chrono::steady_clock::now();
    if (system(curl.c_str()) != 0) {
      fprintf(stderr, "curl failed\n");
      return 1;
    }
    curl_s.push_back(Seconds(t0));

    kfp::UpdateItemList items;
    for (int i = 0; i < kPackages; ++i) {
      kfp::UPDATE_ITEM item;
      item.Type = KFP_TYPE_DRIVER;
      item.Index = static_cast<uint32_t>(i + 1);
      item.Size = static_cast<uint32_t>(bytes);
      std::u16string n = kfp::FromUtf8("p" + std::to_string(i));
      kfp::CopyCut(item.wszTitle, 100, n);
      kfp::CopyCut(item.wszFriendlyTitle, 100, n);
      kfp::CopyCut(item.wszZipPath, 512, u"pkg/" + n + u".bin");
      // The path has the item's Index as its folder: for i = 0 it ends in Temp\1\p0.bin. Deleting
      // that file before the clock starts keeps each round cold.
      std::u16string target =
          kfp::DataPath() + u"Temp\\" + kfp::FromUtf8(std::to_string(i + 1)) + u"\\" + n + u".bin";
      kfp::Sys().files->DeleteFile(target);
      items.push_back(item);
    }
    t0 = std::chrono::steady_clock::now();
    uint32_t rc = kfp::Download(&items, nullptr);
    stage_s.push_back(Seconds(t0));
    if (rc != KFP_OK || items.size() != static_cast<size_t>(kPackages)) {
      fprintf(stderr, "download stage failed: 0x%X, %zu items left\n", rc, items.size());
      return 1;
    }
  }

  double total_mib = static_cast<double>(kPackages) * mib;
  printf("%-14s %10s %10s %10s\n", "", "cold s", "median s", "MiB/s");
  printf("%-14s %10.3f %10.3f %10.1f\n", "curl", curl_s[0], Median(curl_s),
         total_mib / Median(curl_s));
  printf("%-14s %10.3f %10.3f %10.1f\n", "Download", stage_s[0], Median(stage_s),
         total_mib / Median(stage_s));
  // Both sides move the same bytes, so curl's time over the stage's is the throughput ratio: 2.0 s
  // against 2.5 s gives 0.800. The minimum sets curl's fastest round against the stage's slowest.
  printf("throughput vs curl: cold %.3f, median %.3f (min %.3f)\n", curl_s[0] / stage_s[0],
         Median(curl_s) / Median(stage_s),
         *std::min_element(curl_s.begin(), curl_s.end()) /
             *std::max_element(stage_s.begin(), stage_s.end()));
  return 0;
}
