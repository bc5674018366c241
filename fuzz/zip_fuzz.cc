// Fuzzes the ZIP reader: the input is the archive, extracted into an empty
// in-memory folder (entry names, the central directory, local headers,
// stored and deflated data).
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_files.h"
#include "fuzz_platform.h"
#include "index/unzip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static kfpfuzz::MemoryFiles files;
  static bool installed = [] {
    kfp::Platform p = kfpfuzz::FuzzPlatform();
    p.files = &files;
    kfp::SetPlatform(&p);
    return true;
  }();
  (void)installed;
  files.Reset();
  files.folders.insert(kfpfuzz::MemoryFiles::Key(u"C:\\OUT"));
  files.files[kfpfuzz::MemoryFiles::Key(u"C:\\IN.ZIP")] =
      std::string(reinterpret_cast<const char*>(data), size);
  int error = 0;
  uint32_t r = kfp::ExtractZipArchive(u"C:\\in.zip", u"C:\\out", &error);
  // Every name that landed stays below the destination.
  for (const auto& f : files.files) {
    if (f.first == kfpfuzz::MemoryFiles::Key(u"C:\\IN.ZIP")) continue;
    if (f.first.compare(0, 7, u"C:\\OUT\\") != 0) __builtin_trap();
  }
  (void)r;
  return 0;
}
