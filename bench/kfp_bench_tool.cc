// The library's own work as a whole process, so that bench/compare.sh can
// time it with hyperfine alternating with the reference tool, each run a
// cold start as a user meets it. Native paths throughout; the library sees
// them through the machine image (its drive Z: is the real root). The
// Windows build (run under Wine) takes Windows paths, has the first five
// commands, and unzips through kfpcore.dll's export.
//
//   kfp_bench_tool sha256 FILE                  Hash_FileSha256, prints the hex
//   kfp_bench_tool aes-decrypt KEYHEX IVHEX IN OUT  Aes_DecryptFile
//   kfp_bench_tool unzip ZIP DEST               UnZipFolder
//   kfp_bench_tool make-catalogue FILE ITEMS [HWIDS]  writes a test catalogue
//   kfp_bench_tool parse FILE [thread] [repeat N] [mem]
//                                               ParsingUpdateItem (or the
//                                               wrapper on its worker thread)
//   kfp_bench_tool make-uninstall IMAGE ENTRIES  an image with ENTRIES uninstall
//                                               entries in both views
//   kfp_bench_tool uninstall IMAGE LOOKUPS      GetAPVersionStringFromUninstallKey
//   kfp_bench_tool walk IMAGE LOOKUPS           the same lookups as a plain
//                                               readdir/open/read walk
//   kfp_bench_tool make-log IMAGE ENTRIES       log.xml of ENTRIES entries in
//                                               the image, written by WriteLog;
//                                               prints its native path
//   kfp_bench_tool log-list IMAGE               the history as a host lists it:
//                                               GetLogCount, then GetLogItem
//                                               for every entry
#ifndef _WIN32
#include <malloc.h>
#include <unistd.h>

#include "plain_uninstall_walk.h"
#endif

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "../tests/support/catalogue_fixtures.h"
#include "state/identity_state.h"
#include "state/module.h"
#include "diag/history.h"
#include "catalogue/environment.h"
#include "catalogue/parser.h"
#include "base/text.h"
#include "diag/cipher.h"
#include "index/container.h"
#include "index/unzip.h"
#include "kfpcore.h"
#include "platform/platform.h"
#include "platform/wrappers.h"
#include "sysinfo/inventory.h"
#ifdef _WIN32
#include <windows.h>  // after the seam's headers, whose names it would redefine
#else
#include "platform/posix/image.h"
#endif

namespace {

using kfp::u16string;

int Usage() {
  fprintf(stderr,
          "usage: kfp_bench_tool sha256|aes-decrypt|unzip|make-catalogue|parse|"
          "make-uninstall|uninstall|walk|make-log|log-list ARGS...\n");
  return 2;
}

#ifdef _WIN32
u16string Windows(const char* path) { return kfp::FromUtf8(path); }
void UseScratchImage() {}
#else
// The library's Windows spelling of a native path.
u16string Windows(const char* native) {
  char real[4096];
  std::string full = native;
  if (native[0] != '/' && getcwd(real, sizeof real) != nullptr)
    full = std::string(real) + "/" + native;
  return kfp::posix::NativeToWindows(full);
}

// A scratch image for the runs that need none of their own.
void UseScratchImage() {
  const char* image = getenv("KFP_BENCH_IMAGE");
  kfp::posix::SetImageRoot(image != nullptr ? image : "/tmp/kfp-bench-tool-image");
}
#endif

std::string Unhex(const char* hex) {
  std::string out;
  for (size_t i = 0; hex[i] != 0 && hex[i + 1] != 0; i += 2) {
    out += static_cast<char>(std::stoi(std::string(hex + i, 2), nullptr, 16));
  }
  return out;
}

class BenchEnvironment : public kfp::DefaultCatalogueEnvironment {
 public:
  u16string CatalogueOsName(int32_t) override { return kfp::Widen(kfptest::kCatOsName); }
  uint16_t UiLanguage() override { return 1033; }
};

int Parse(int argc, char** argv) {
  if (argc < 3) return Usage();
  bool thread = false, mem = false;
  int repeat = 1;
  for (int i = 3; i < argc; ++i) {
    if (strcmp(argv[i], "thread") == 0) thread = true;
    if (strcmp(argv[i], "mem") == 0) mem = true;
    if (strcmp(argv[i], "repeat") == 0 && i + 1 < argc) repeat = atoi(argv[++i]);
  }
  UseScratchImage();
  static BenchEnvironment env;
  kfp::SetCatalogueEnvironment(&env);
  MACHINE_IDENTITY& id = kfp::g_MachineIdentity;
  kfp::CopyCut(id.Type1Model, 64, kfp::Widen(kfptest::kCatType1Model));
  kfp::CopyCut(id.Type2Model, 64, kfp::Widen(kfptest::kCatType2Model));
  const u16string path = Windows(argv[2]);
  size_t items = 0;
  long held = -1;  // heap bytes the parsed list holds
  for (int r = 0; r < repeat; ++r) {
#ifdef __GLIBC__
    const size_t before = mem ? mallinfo2().uordblks : 0;
#endif
    kfp::UpdateItemList list;
    uint32_t rc;
    if (thread) {
      rc = kfp::ParseUpdateItemFile(path.c_str(), u"bench", &list, 1, id, nullptr);
    } else {
      std::vector<INSTALLED_HOTFIX> hotfixes;
      rc = kfp::ParsingUpdateItem(path.c_str(), &list, 1, &hotfixes, id, nullptr);
    }
    if (rc != KFP_OK) return 1;
    items = list.size();
#ifdef __GLIBC__
    if (mem) held = static_cast<long>(mallinfo2().uordblks - before);
#endif
  }
  (void)mem;  // glibc tells the heap in use; other C libraries do not
  printf("%zu items", items);
  if (held >= 0) printf(", the list holds %.1f MB", static_cast<double>(held) / 1e6);
  printf("\n");
  return items > 0 ? 0 : 1;
}

#ifndef _WIN32
u16string AppName(int i) { return u"Application " + kfp::Widen(std::to_string(i).c_str()); }

// Lookups spread over the list; every fifth asks for a name that is not
// installed, which walks both views to the end.
u16string Wanted(int n, int entries) {
  return n % 5 == 4 ? u"Not Installed" : AppName((n * 7) % entries);
}

int CountEntries(const std::string& image) {
  std::string dir = image + "/registry/HKLM/SOFTWARE/Microsoft/Windows/CurrentVersion/Uninstall";
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return 0;
  int n = 0;
  while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
  closedir(d);
  return n;
}

int MakeUninstall(const char* image, int entries) {
  kfp::posix::SetImageRoot(image);
  for (kfp::RegView view : {kfp::RegView::k32, kfp::RegView::k64}) {
    for (int i = 0; i < entries; ++i) {
      std::unique_ptr<kfp::RegKey> key;
      u16string path = u16string(kfp::kUninstallRoot) + u"\\{" +
                       kfp::Widen(std::to_string(100000 + i).c_str()) + u"}";
      if (!kfp::Sys().registry->CreateKey(kfp::RegRoot::kLocalMachine, path, view, &key).ok())
        return 1;
      u16string name = AppName(i), version = u"1.0." + kfp::Widen(std::to_string(i).c_str());
      key->SetValue(u"DisplayName", kfp::kRegSz, name.c_str(), (name.size() + 1) * 2);
      key->SetValue(u"DisplayVersion", kfp::kRegSz, version.c_str(), (version.size() + 1) * 2);
    }
  }
  return 0;
}

int Uninstall(const char* image, int lookups) {
  kfp::posix::SetImageRoot(image);
  const int entries = CountEntries(image);
  if (entries == 0) return 1;
  int found = 0;
  for (int n = 0; n < lookups; ++n) {
    char16_t dest[64];
    kfp::GetAPVersionStringFromUninstallKey(Wanted(n, entries).c_str(), dest, sizeof dest);
    found += dest[0] != 0;
  }
  printf("%d found\n", found);
  return 0;
}

// Writing the log needs neither the waits nor the broadcasts.
class NoWaitProcess : public kfp::ProcessWrapper {
 public:
  using ProcessWrapper::ProcessWrapper;
  void Sleep(uint32_t) override {}
};
class NoPostUi : public kfp::UiWrapper {
 public:
  using UiWrapper::UiWrapper;
  bool PostMessage(kfp::WindowHandle, uint32_t, uintptr_t, intptr_t) override { return true; }
};

int MakeLog(const char* image, int entries) {
  kfp::posix::SetImageRoot(image);
  std::string folder, file;
  kfp::posix::MapPath(kfp::DataPath(), &folder);
  kfp::posix::MapPath(kfp::DataFile(u"log.xml"), &file);
  if (system(("mkdir -p '" + folder + "'").c_str()) != 0) return 1;
  remove(file.c_str());
  static NoWaitProcess process(kfp::DefaultPlatform().process);
  static NoPostUi ui(kfp::DefaultPlatform().ui);
  kfp::Platform p = kfp::DefaultPlatform();
  p.process = &process;
  p.ui = &ui;
  kfp::SetPlatform(&p);
  for (int i = 0; i < entries; ++i) {
    const u16string name = u"Driver " + kfp::Widen(std::to_string(i).c_str()) + u" & tools";
    kfp::WriteLog(i % 3 != 0, 0, u"Installed successfully <OK>", 1 + i % 4, name.c_str(),
                  u"10.0.19041.1", i % 2);
  }
  kfp::SetPlatform(nullptr);
  printf("%s\n", file.c_str());
  return 0;
}

int LogList(const char* image) {
  kfp::posix::SetImageRoot(image);
  const uint32_t n = kfp::GetLogCount();
  LOG_ITEM item;
  uint64_t sum = 0;
  for (uint32_t i = 0; i < n; ++i) {
    if (kfp::GetLogItem(i, &item) != KFP_OK) return 1;
    sum += item.Time + item.Name[0];
  }
  printf("%u entries (%llu)\n", n, static_cast<unsigned long long>(sum));
  return n > 0 ? 0 : 1;
}

int Walk(const char* image, int lookups) {
  const int entries = CountEntries(image);
  if (entries == 0) return 1;
  int found = 0;
  for (int n = 0; n < lookups; ++n) found += kfpbench::PlainLookup(image, Wanted(n, entries));
  printf("%d found\n", found);
  return 0;
}
#endif

int Unzip(const char* zip, const char* dest) {
#ifdef _WIN32
  // Through the library's export, as a host calls it.
  HMODULE dll = LoadLibraryW(L"kfpcore.dll");
  if (dll == nullptr) return 1;
  using UnZipFn = uint32_t(__cdecl*)(const KFP_WCHAR*, const KFP_WCHAR*);
  auto unzip =
      reinterpret_cast<UnZipFn>(reinterpret_cast<void*>(GetProcAddress(dll, "UnZipFolder")));
  if (unzip == nullptr) return 1;
  return unzip(Windows(zip).c_str(), Windows(dest).c_str()) == 1 ? 0 : 1;
#else
  UseScratchImage();
  return kfp::UnZipFolder(Windows(zip).c_str(), Windows(dest).c_str()) == 1 ? 0 : 1;
#endif
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string cmd = argv[1];
  if (cmd == "sha256" && argc == 3) {
    UseScratchImage();
    char out[65];
    if (kfp::Hash_FileSha256(Windows(argv[2]).c_str(), out, sizeof out) != 1) return 1;
    printf("%s  %s\n", out, argv[2]);
    return 0;
  }
  if (cmd == "aes-decrypt" && argc == 6) {
    UseScratchImage();
    const std::string key = Unhex(argv[2]), iv = Unhex(argv[3]);
    const std::string in = kfp::Sys().process->ToAnsi(Windows(argv[4]));
    const std::string out = kfp::Sys().process->ToAnsi(Windows(argv[5]));
    return kfp::Aes_DecryptFile(key.c_str(), iv.c_str(), nullptr, 0, in.c_str(), out.c_str()) ? 0
                                                                                              : 1;
  }
  if (cmd == "unzip" && argc == 4) return Unzip(argv[2], argv[3]);
  if (cmd == "make-catalogue" && argc >= 4) {
    std::ofstream(argv[2], std::ios::binary)
        << kfptest::LargeCatalogue(atoi(argv[3]), argc > 4 ? atoi(argv[4]) : 20);
    return 0;
  }
  if (cmd == "parse") return Parse(argc, argv);
#ifndef _WIN32
  if (cmd == "make-uninstall" && argc == 4) return MakeUninstall(argv[2], atoi(argv[3]));
  if (cmd == "uninstall" && argc == 4) return Uninstall(argv[2], atoi(argv[3]));
  if (cmd == "walk" && argc == 4) return Walk(argv[2], atoi(argv[3]));
  if (cmd == "make-log" && argc == 4) return MakeLog(argv[2], atoi(argv[3]));
  if (cmd == "log-list" && argc == 3) return LogList(argv[2]);
#endif
  return Usage();
}
