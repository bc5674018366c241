// Index acquisition against the standard tools, same files, same run:
//   Hash_FileSha256 of 1 GiB   vs openssl dgst -sha256 (goal >= 1.0x) and
//                              sha256sum (peak <= 70 MB)
//   Aes_DecryptFile of 64 MiB  vs openssl enc -d -aes-256-cbc (goal >= 0.9x)
//   UnZipFolder of a 200 MiB archive vs unzip                (goal >= 0.9x)
// The files live in a machine image (KFP_BENCH_IMAGE, default
// /tmp/kfp-index-bench) and are made once. bench/run-index-bench.sh prints
// the ratios.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_util.h"
#include "diag/cipher.h"
#include "index/container.h"
#include "index/unzip.h"
#include "platform/platform.h"
#include "platform/posix/image.h"

namespace {

namespace fs = std::filesystem;
using kfpbench::RunPeak;

// The key is 32 characters and the vector 16, the AES-256 key size and the AES block size.
// BM_Aes_openssl passes exactly these lengths to Hex, so a change of text must keep them.
const char* kKey = "bench-key-0123456789abcdefghijkl";  // benchmark data, not a setting
const char* kIv = "bench-vector-16b";

// Resolves against the image root, so Prepare has to call SetImageRoot before the first use.
std::string Native(const std::u16string& windows) {
  std::string n;
  kfp::posix::MapPath(windows, &n);
  return n;
}

// A xorshift generator: from a non-zero state it never reaches zero, whereas a zero state would
// yield zeros for ever. The state is shared by all callers, so a file's content depends on what
// was generated before it.
uint64_t g_state = 0x9E3779B97F4A7C15ull;
uint64_t Next() {
  g_state ^= g_state << 13;
  g_state ^= g_state >> 7;
  g_state ^= g_state << 17;
  return g_state;
}

// `size` bytes; `alphabet` < 256 makes them compressible.
void Fill(std::string* out, size_t size, unsigned alphabet) {
  out->resize(size);
  for (size_t i = 0; i < size; i += 8) {
    uint64_t v = Next();
    // One 64-bit number supplies eight bytes; the second condition stops inside the last number
    // when size is not a multiple of 8. An alphabet of 40 gives the characters 'A' to 'h'. It must
    // not be 0.
    for (size_t j = 0; j < 8 && i + j < size; ++j) {
      unsigned b = static_cast<unsigned>(v >> (8 * j)) & 0xFF;
      (*out)[i + j] = static_cast<char>(alphabet >= 256 ? b : 'A' + b % alphabet);
    }
  }
}

void WriteNative(const std::string& path, const std::string& data, bool append = false) {
  std::ofstream f(path, std::ios::binary | (append ? std::ios::app : std::ios::trunc));
  f.write(data.data(), static_cast<std::streamsize>(data.size()));
}

// Lowest byte first, as ZIP stores its numbers: 0x04034B50 with 4 bytes is written as 50 4B 03 04.
void PutLe(std::string* b, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) b->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// A ZIP of deflated entries, written straight to disk.
void MakeArchive(const std::string& path, int entries, size_t entry_size) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  // The central directory is collected here while the entries go to disk, because it has to follow
  // the last of them.
  std::string dir;
  uint32_t offset = 0;
  std::string data, packed;
  for (int i = 0; i < entries; ++i) {
    Fill(&data, entry_size, i % 3 == 0 ? 256 : 40);
    // The worst-case size gives deflate room to finish in the single Z_FINISH call below; the
    // buffer is then cut to the bytes really produced.
    uLongf n = compressBound(static_cast<uLong>(data.size()));
    packed.resize(n);
    z_stream z{};
    // Negative window bits select raw deflate without the zlib header and trailer, the form a ZIP
    // entry holds.
    deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    z.next_in = reinterpret_cast<Bytef*>(&data[0]);
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(&packed[0]);
    z.avail_out = static_cast<uInt>(packed.size());
    deflate(&z, Z_FINISH);
    packed.resize(z.total_out);
    deflateEnd(&z);
    uint32_t crc = static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
    std::string name = "data/part" + std::to_string(i) + ".bin";
    std::string h;
    // The local header is 30 fixed bytes and then the name. Checksum and sizes are already known
    // here, so they go straight into it and the flags stay 0, with no data descriptor after the
    // data.
    PutLe(&h, 0x04034B50, 4);
    PutLe(&h, 20, 2);
    PutLe(&h, 0, 2);
    PutLe(&h, 8, 2);
    PutLe(&h, 0, 4);
    PutLe(&h, crc, 4);
    PutLe(&h, static_cast<uint32_t>(packed.size()), 4);
    PutLe(&h, static_cast<uint32_t>(data.size()), 4);
    PutLe(&h, static_cast<uint32_t>(name.size()), 2);
    PutLe(&h, 0, 2);
    h += name;
    f.write(h.data(), static_cast<std::streamsize>(h.size()));
    f.write(packed.data(), static_cast<std::streamsize>(packed.size()));
    PutLe(&dir, 0x02014B50, 4);
    PutLe(&dir, 20, 2);
    PutLe(&dir, 20, 2);
    PutLe(&dir, 0, 2);
    PutLe(&dir, 8, 2);
    PutLe(&dir, 0, 4);
    PutLe(&dir, crc, 4);
    PutLe(&dir, static_cast<uint32_t>(packed.size()), 4);
    PutLe(&dir, static_cast<uint32_t>(data.size()), 4);
    PutLe(&dir, static_cast<uint32_t>(name.size()), 2);
    PutLe(&dir, 0, 2);
    PutLe(&dir, 0, 2);
    PutLe(&dir, 0, 2);
    PutLe(&dir, 0, 2);
    PutLe(&dir, 0x20, 4);
    // Still the start of this entry's local header, since offset advances only afterwards. Entry 0
    // is at 0; its header is 30 bytes plus the 14 of "data/part0.bin", so entry 1 is at 44 plus
    // the packed size.
    PutLe(&dir, offset, 4);
    dir += name;
    offset += static_cast<uint32_t>(h.size() + packed.size());
  }
  std::string end;
  PutLe(&end, 0x06054B50, 4);
  PutLe(&end, 0, 4);
  // The entry count appears twice, for this disk and for the whole archive; its 16 bits allow
  // 65,535 entries.
  PutLe(&end, static_cast<uint32_t>(entries), 2);
  PutLe(&end, static_cast<uint32_t>(entries), 2);
  PutLe(&end, static_cast<uint32_t>(dir.size()), 4);
  // After the loop offset is the total size of all entries, which is where the central directory
  // begins.
  PutLe(&end, offset, 4);
  PutLe(&end, 0, 2);
  f.write(dir.data(), static_cast<std::streamsize>(dir.size()));
  f.write(end.data(), static_cast<std::streamsize>(end.size()));
}

struct Files {
  std::u16string big = u"C:\\bench\\big.bin";        // 1 GiB
  std::u16string cipher = u"C:\\bench\\cipher.bin";  // 64 MiB plain, enciphered
  std::u16string plain = u"C:\\bench\\plain.out";
  std::u16string archive = u"C:\\bench\\archive.zip";  // about 200 MiB
  std::u16string dest = u"C:\\bench\\unzipped";
};

// The static initialiser runs once per process, so every benchmark may call this first. Files
// found in the image are kept, which makes later runs start quickly but means that a changed size,
// key or vector needs the old cipher file or archive deleted.
const Files& Prepare() {
  static Files files;
  static bool ready = [] {
    const char* image = getenv("KFP_BENCH_IMAGE");
    kfp::posix::SetImageRoot(image != nullptr ? image : "/tmp/kfp-index-bench");
    fs::create_directories(Native(u"C:\\bench"));
    std::string chunk;
    // The size is compared too, so a file left short by a stopped run is made again. The empty
    // write truncates it, then 64 appends of 16 MiB reach exactly 1 GiB while only one chunk is in
    // memory.
    if (!fs::exists(Native(files.big)) || fs::file_size(Native(files.big)) != (1ull << 30)) {
      WriteNative(Native(files.big), "");
      for (int i = 0; i < 64; ++i) {
        Fill(&chunk, 16u << 20, 256);
        WriteNative(Native(files.big), chunk, true);
      }
    }
    if (!fs::exists(Native(files.cipher))) {
      Fill(&chunk, 64u << 20, 256);
      kfp::Aes_EncryptFile(kKey, kIv, reinterpret_cast<const uint8_t*>(chunk.data()), chunk.size(),
                           nullptr, kfp::Sys().process->ToAnsi(files.cipher).c_str());
    }
    // 42 entries of 6 MiB are 252 MiB unpacked. The 14 random ones (84 MiB) hardly shrink; the
    // other 28 use 40 characters, which need about 5.3 of 8 bits, so the archive comes to roughly
    // 200 MiB.
    if (!fs::exists(Native(files.archive))) MakeArchive(Native(files.archive), 42, 6u << 20);
    return true;
  }();
  (void)ready;
  return files;
}

// Peak resident set of this process since the last reset, in bytes.
void ResetPeak() {
  // On Linux, writing 5 here sets the VmHWM figure back to the present resident size. If the file
  // can't be opened, Peak reports the highest value since the process began.
  FILE* f = fopen("/proc/self/clear_refs", "w");
  if (f != nullptr) {
    fputs("5", f);
    fclose(f);
  }
}
long Peak() {
  FILE* f = fopen("/proc/self/status", "r");
  long kb = -1;
  char line[256];
  // The line gives kilobytes: "VmHWM: 5120 kB" yields 5120, as strtol skips the blanks and stops
  // before the unit, and Peak returns 5242880. Without such a line the result is -1024.
  while (f != nullptr && fgets(line, sizeof line, f) != nullptr)
    if (strncmp(line, "VmHWM:", 6) == 0) kb = strtol(line + 6, nullptr, 10);
  if (f != nullptr) fclose(f);
  return kb * 1024L;
}

std::string Hex(const char* s, size_t n) {
  std::string out;
  char b[3];
  for (size_t i = 0; i < n; ++i) {
    // The cast keeps a byte above 7F from being sign-extended, which would print ffffffe9 for E9
    // and overrun the two digits that b has room for.
    snprintf(b, sizeof b, "%02x", static_cast<unsigned char>(s[i]));
    out += b;
  }
  return out;
}

void BM_Hash_Library(benchmark::State& state) {
  const Files& f = Prepare();
  // A SHA-256 digest is 64 hex digits, and the last byte is for the terminating null.
  char out[65];
  // Comes after Prepare, so that the buffers used to make the files don't count towards the
  // library's peak.
  ResetPeak();
  kfpbench::FirstCall first(state);
  for (auto _ : state) {
    first([&] {
      if (kfp::Hash_FileSha256(f.big.c_str(), out, sizeof out) != 1)
        state.SkipWithError("hash failed");
    });
  }
  state.counters["peak_MB"] = static_cast<double>(Peak()) / 1e6;
  state.SetBytesProcessed(state.iterations() * (1ll << 30));
}

void BM_Hash_sha256sum(benchmark::State& state) {
  const Files& f = Prepare();
  long peak = 0;
  kfpbench::FirstCall first(state);
  // RunPeak reports the child's own resident set, so this figure leaves out the benchmark process.
  for (auto _ : state) first([&] { peak = RunPeak({"sha256sum", Native(f.big)}); });
  if (peak < 0) state.SkipWithError("sha256sum failed");
  state.counters["peak_MB"] = static_cast<double>(peak) / 1e6;
  state.SetBytesProcessed(state.iterations() * (1ll << 30));
}

void BM_Hash_openssl(benchmark::State& state) {
  const Files& f = Prepare();
  long peak = 0;
  kfpbench::FirstCall first(state);
  for (auto _ : state)
    first([&] { peak = RunPeak({"openssl", "dgst", "-sha256", Native(f.big)}); });
  if (peak < 0) state.SkipWithError("openssl dgst failed");
  state.counters["peak_MB"] = static_cast<double>(peak) / 1e6;
  state.SetBytesProcessed(state.iterations() * (1ll << 30));
}

void BM_Aes_Library(benchmark::State& state) {
  const Files& f = Prepare();
  // The library takes ANSI Windows paths.
  std::string in = kfp::Sys().process->ToAnsi(f.cipher), out = kfp::Sys().process->ToAnsi(f.plain);
  kfpbench::FirstCall first(state);
  for (auto _ : state) {
    first([&] {
      if (!kfp::Aes_DecryptFile(kKey, kIv, nullptr, 0, in.c_str(), out.c_str()))
        state.SkipWithError("decipher failed");
    });
  }
  state.SetBytesProcessed(state.iterations() * (64ll << 20));
}

void BM_Aes_openssl(benchmark::State& state) {
  const Files& f = Prepare();
  kfpbench::FirstCall first(state);
  for (auto _ : state) {
    first([&] {
      // -K and -iv take the raw key and vector in hex, 64 and 32 digits, so openssl derives
      // nothing from a password and works with the same key as the library. It also writes to the
      // same output file as the library's run.
      if (RunPeak({"openssl", "enc", "-d", "-aes-256-cbc", "-K", Hex(kKey, 32), "-iv", Hex(kIv, 16),
                   "-in", Native(f.cipher), "-out", Native(f.plain)}) < 0)
        state.SkipWithError("openssl failed");
    });
  }
  state.SetBytesProcessed(state.iterations() * (64ll << 20));
}

void BM_Unzip_Library(benchmark::State& state) {
  const Files& f = Prepare();
  kfpbench::FirstCall first(state);
  for (auto _ : state) {
    // Emptying the folder stays outside the measured time, and each extraction starts with no
    // files in place, as in BM_Unzip_unzip.
    state.PauseTiming();
    fs::remove_all(Native(f.dest));
    fs::create_directories(Native(f.dest));
    state.ResumeTiming();
    first([&] {
      if (kfp::UnZipFolder(f.archive.c_str(), f.dest.c_str()) != 1)
        state.SkipWithError("unzip failed");
    });
  }
  // The rate counts bytes of the packed archive, not of the extracted files; both unzip benchmarks
  // do so and remain comparable.
  state.SetBytesProcessed(state.iterations() *
                          static_cast<int64_t>(fs::file_size(Native(f.archive))));
}

void BM_Unzip_unzip(benchmark::State& state) {
  const Files& f = Prepare();
  kfpbench::FirstCall first(state);
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(Native(f.dest));
    fs::create_directories(Native(f.dest));
    state.ResumeTiming();
    first([&] {
      // -o overwrites without asking, so the child can't stop at a prompt, and -qq keeps it from
      // spending time on a listing.
      if (RunPeak({"unzip", "-o", "-qq", Native(f.archive), "-d", Native(f.dest)}) < 0)
        state.SkipWithError("unzip failed");
    });
  }
  state.SetBytesProcessed(state.iterations() *
                          static_cast<int64_t>(fs::file_size(Native(f.archive))));
}

// The library's hash first, while the process is still small.
BENCHMARK(BM_Hash_Library)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
// With a fixed iteration count the framework doesn't run the function beforehand to estimate one,
// so FirstCall's "cold_ms" comes from the first call that was made.
BENCHMARK(BM_Hash_sha256sum)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_Hash_openssl)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_Aes_Library)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_Aes_openssl)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_Unzip_Library)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_Unzip_unzip)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
