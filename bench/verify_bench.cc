// Package signature check against the standard tools, same file, same run:
//   CheckPackageSignature of a 1 GiB package   vs
//   openssl dgst -sha256 + openssl pkeyutl -verify (RSA-PSS, salt 8)
//   (goal >= 0.95x)
// The first library call is timed on its own too: it prepares the key, as
// a user's first run does. The package and the maker's keys live in a
// machine image (KFP_BENCH_IMAGE, default /tmp/kfp-verify-bench) and are
// made once; bench/run-verify-bench.sh prints the ratio.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/text.h"
#include "bench_util.h"
#include "catalogue/item.h"
#include "diag/settings.h"
#include "install/verify.h"
#include "platform/posix/image.h"

#ifndef KFP_BENCH_PUBLISH
#error "KFP_BENCH_PUBLISH must name the kfp-publish tool"
#endif

namespace {

namespace fs = std::filesystem;
using kfpbench::Run;

// The fixed seed gives the same package bytes whenever the package is built from scratch. It must
// not be zero, because the shifts and xors in Next would then return zero forever.
uint64_t g_state = 0x2545F4914F6CDD1Dull;
uint64_t Next() {
  g_state ^= g_state << 13;
  g_state ^= g_state >> 7;
  g_state ^= g_state << 17;
  return g_state;
}

// The paths serve the openssl commands, and item is what the library checks. ok stays false when
// Prepare returns early, so each benchmark tests it before its loop.
struct Setup {
  std::string dir, package, maker, pub, sig, digest;
  kfp::UPDATE_ITEM item;
  bool ok = false;
};

// A file that cannot be opened reads as an empty string, which the length check in Prepare then
// rejects.
std::string ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// The static initialiser runs the setup once per process, on the first benchmark to ask; later
// calls get the same Setup, and a failed setup is not tried again.
Setup& Prepare() {
  static Setup s;
  static bool ready = [] {
    const char* image = getenv("KFP_BENCH_IMAGE");
    kfp::posix::SetImageRoot(image != nullptr ? image : "/tmp/kfp-verify-bench");
    s.dir = kfp::posix::ImagePath("C/bench");
    fs::create_directories(s.dir);
    s.package = s.dir + "/package.zip";
    s.maker = s.dir + "/maker";
    s.pub = s.dir + "/package-public.pem";
    s.sig = s.dir + "/package.sig.bin";
    s.digest = s.dir + "/package.sha256.bin";
    // The exact size is tested, not just existence, so a package cut short by an interrupted run
    // is built again: 64 chunks of 16 MiB make 1 GiB.
    if (!fs::exists(s.package) || fs::file_size(s.package) != (1ull << 30)) {
      std::ofstream f(s.package, std::ios::binary | std::ios::trunc);
      std::string chunk(16u << 20, '\0');
      for (int i = 0; i < 64; ++i) {
        for (size_t j = 0; j < chunk.size(); j += 8) {
          uint64_t v = Next();
          memcpy(&chunk[j], &v, 8);
        }
        f.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
      }
    }
    if (!fs::exists(s.maker + "/kfpsettings.ini") && !Run({KFP_BENCH_PUBLISH, "keys", s.maker}))
      return false;
    std::string sig_text = s.dir + "/package.sig";
    // This goes through the shell because the tool's standard output has to be redirected into the
    // signature file.
    if (!fs::exists(sig_text) &&
        std::system(("'" + std::string(KFP_BENCH_PUBLISH) + "' sign-package '" + s.maker + "' '" +
                     s.package + "' > '" + sig_text + "'")
                        .c_str()) != 0)
      return false;
    if (!Run({"openssl", "pkey", "-in", s.maker + "/package-key.pem", "-pubout", "-out", s.pub}))
      return false;
    // 512 hex digits are the 256 bytes of the signature. The cut drops anything after them, such
    // as a newline, and shorter output ends the setup.
    std::string hex = ReadAll(sig_text).substr(0, 512);
    if (hex.size() != 512) return false;
    std::string bin;
    // Two digits make one byte: "a3" becomes 163.
    for (size_t i = 0; i < 512; i += 2)
      bin += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    std::ofstream(s.sig, std::ios::binary | std::ios::trunc) << bin;
    memcpy(s.item.PackSig, bin.data(), 256);
    // The same file as s.package, named by its Windows path for the library.
    kfp::CopyCut(s.item.wszDestPath, 1024, u"C:\\bench\\package.zip");
    kfp::CopyCut(s.item.wszZipHash, 65, std::u16string(64, u'0'));
    kfp::LoadSettingsFrom(kfp::posix::NativeToWindows(s.maker + "/kfpsettings.ini"));
    s.ok = true;
    return true;
  }();
  (void)ready;
  return s;
}

// Prepare runs before the loop, so building and signing the package stay off the clock.
void Library(benchmark::State& state) {
  Setup& s = Prepare();
  if (!s.ok) {
    state.SkipWithError("setup failed");
    return;
  }
  for (auto _ : state)
    if (!kfp::CheckPackageSignature(s.item)) state.SkipWithError("signature did not verify");
  state.SetBytesProcessed(state.iterations() * (1ll << 30));
}

void BM_CheckPackageSignature_FirstCall(benchmark::State& state) { Library(state); }
void BM_CheckPackageSignature(benchmark::State& state) { Library(state); }

void BM_openssl_dgst_pkeyutl(benchmark::State& state) {
  Setup& s = Prepare();
  if (!s.ok) {
    state.SkipWithError("setup failed");
    return;
  }
  for (auto _ : state) {
    // The hash is written to a file first, and digest:sha256 tells pkeyutl that its input is
    // already a digest.
    if (!Run({"openssl", "dgst", "-sha256", "-binary", "-out", s.digest, s.package}) ||
        !Run({"openssl", "pkeyutl", "-verify", "-pubin", "-inkey", s.pub, "-sigfile", s.sig, "-in",
              s.digest, "-pkeyopt", "digest:sha256", "-pkeyopt", "rsa_padding_mode:pss", "-pkeyopt",
              "rsa_pss_saltlen:8"}))
      state.SkipWithError("openssl failed or the signature did not verify");
  }
  state.SetBytesProcessed(state.iterations() * (1ll << 30));
}

// Registered first and held to one iteration, since benchmarks run in registration order and a
// second call would find the key prepared.
BENCHMARK(BM_CheckPackageSignature_FirstCall)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK(BM_CheckPackageSignature)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
// Wall time matters here because openssl works in child processes, whose CPU time the benchmark's
// own would miss.
BENCHMARK(BM_openssl_dgst_pkeyutl)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
