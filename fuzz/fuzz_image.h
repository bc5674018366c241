// For the fuzz targets that need the posix backend's own services (files,
// INI profiles, registry, ciphers): a machine image in a temporary folder
// (in /dev/shm when there is one), made at start-up and removed at exit; a
// crash leaves it behind with the reproducer. The host and the library sit
// in C:\Host, the trace is on and goes nowhere, waits return at once.
#ifndef KFP_FUZZ_FUZZ_IMAGE_H_
#define KFP_FUZZ_FUZZ_IMAGE_H_

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "state/module.h"
#include "base/text.h"
#include "diag/trace.h"
#include "fuzz_files.h"
#include "fuzz_platform.h"
#include "platform/platform.h"
#include "platform/posix/file_util.h"
#include "platform/posix/image.h"
#include "platform/wrappers.h"

namespace kfpfuzz {

class HostProcess : public kfp::ProcessWrapper {
 public:
  HostProcess() : kfp::ProcessWrapper(kfp::DefaultProcess()) {}
  kfp::u16string HostExecutablePath() override { return u"C:\\Host\\FleetPatch.exe"; }
  kfp::u16string ModulePath() override { return u"C:\\Host\\kfpcore.dll"; }
  void PinModule() override {}
  kfp::SysError LoadLibrary(const kfp::u16string& path,
                            std::unique_ptr<kfp::Library>* lib) override {
    return kfpfuzz::LoadNullTrace(path, lib);
  }
  // Formatted, then dropped (the trace's formatting of every value runs);
  // with KFPFUZZ_TRACE set, printed to stderr to follow a reproducer.
  void DebugOutputA(const char* text) override {
    sink_ ^= static_cast<unsigned char>(text[0]);
    if (show_) fprintf(stderr, "%s", text);
  }
  void DebugOutputW(const char16_t* text) override {
    sink_ ^= text[0];
    if (show_) fprintf(stderr, "%s", kfp::ToUtf8(text).c_str());
  }
  void Sleep(uint32_t) override {}

 private:
  unsigned sink_ = 0;
  const bool show_ = getenv("KFPFUZZ_TRACE") != nullptr;
};

inline std::string& ImageFolder() {
  static std::string folder;
  return folder;
}

inline void RemoveImage() {
  std::error_code ec;
  if (!ImageFolder().empty()) std::filesystem::remove_all(ImageFolder(), ec);
}

// Installs the backend's services over a fresh image; call once.
inline void UseTemporaryImage() {
  std::string base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
  std::string templ = base + "/kfpfuzz-XXXXXX";
  if (mkdtemp(&templ[0]) == nullptr) abort();
  ImageFolder() = templ;
  atexit(RemoveImage);
  kfp::posix::SetImageRoot(templ);
  static HostProcess process;
  static kfp::Platform platform = [] {
    kfp::Platform p = kfp::DefaultPlatform();
    p.process = &process;
    return p;
  }();
  kfp::SetPlatform(&platform);
  kfp::posix::MakeDirs(templ + "/C/Host");
  std::string data;
  kfp::posix::MapPath(kfp::DataPath(), &data);
  kfp::posix::MakeDirs(data);
  kfp::g_bDebugFile = 1;
}

// After UseTemporaryImage: the file service becomes an in-memory disk that
// keeps every byte (the other services stay the image's), with the data
// folder made. For targets whose parser reads and writes its files through
// the file service: each input then costs no disk I/O.
inline MemoryFiles& UseMemoryDisk() {
  static MemoryFiles disk(true);
  static kfp::Platform platform = [] {
    kfp::Platform p = kfp::Sys();
    p.files = &disk;
    kfp::SetPlatform(&p);
    disk.folders.insert(MemoryFiles::Key(kfp::DataPath()));
    return p;
  }();
  (void)platform;
  return disk;
}

// The native path of a Windows path in the image.
inline std::string Native(const kfp::u16string& path) {
  std::string native;
  kfp::posix::MapPath(path, &native);
  return native;
}

}  // namespace kfpfuzz

#endif  // KFP_FUZZ_FUZZ_IMAGE_H_
