// Second process of the two-process tests. Commands:
//   guard <dir>       take the run guard, write <dir>/result with the code,
//                     hold it until <dir>/release exists
//   traceword <dir> <value>
//                     map the shared trace block, set its first word,
//                     write <dir>/ready, hold until <dir>/release exists
//   writelog <dir> <count> <tag>
//                     wait for <dir>/go, then append <count> history entries
//                     named "<tag> <i>" (the pause after each entry
//                     shortened to 1 ms)
//   updaterun <dir> <n> <settings>
//                     the update run of the kill tests over the packages in
//                     Temp\1 to Temp\3 of the data folder (A; B, which needs
//                     a restart; C, which needs B), with the session save after it; the
//                     process kills itself at its n-th file write or move, or
//                     right after the save (the last step; 0: never), and
//                     otherwise writes <dir>/steps with the count and
//                     <dir>/result with the run's code
//   host <dir> <library>
//                     started under a host's program name: load the test
//                     build of the library at <library> (its loader entry
//                     attaches), write <dir>/result with what the host
//                     decision did, make a download folder and the busy
//                     mark, and end with the library loaded, so that its
//                     detach runs at the end of the process
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#ifdef _WIN32
// Only these two: windows.h would rename the seam's methods.
extern "C" __declspec(dllimport) void* __stdcall GetCurrentProcess(void);
extern "C" __declspec(dllimport) int __stdcall TerminateProcess(void* process, unsigned code);
extern "C" __declspec(dllimport) void* __stdcall LoadLibraryA(const char* path);
extern "C" __declspec(dllimport) void* __stdcall GetProcAddress(void* module, const char* name);
#else
#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>
#endif

#include "state/module.h"
#include "catalogue/item.h"
#include "install/session.h"
#include "index/container.h"
#include "diag/settings.h"
#include "install/update_run.h"
#include "platform/crypto.h"
#include "diag/history.h"
#include "base/text.h"
#include "platform/platform.h"
#include "platform/wrappers.h"
#include "support/intercept.h"
#include "support/library_hooks.h"
#include "support/package_signer.h"

namespace {

void* OpenLibrary(const char* path) {
#ifdef _WIN32
  return LoadLibraryA(path);
#else
  return dlopen(path, RTLD_NOW | RTLD_LOCAL);
#endif
}

void* LibrarySymbol(void* lib, const char* name) {
#ifdef _WIN32
  return GetProcAddress(lib, name);
#else
  return dlsym(lib, name);
#endif
}

bool Exists(const std::string& p) {
  std::ifstream f(p);
  return f.good();
}

void Write(const std::string& p, const std::string& text) {
  std::ofstream f(p + ".tmp", std::ios::binary);
  f << text;
  f.close();
  std::rename((p + ".tmp").c_str(), p.c_str());
}

void HoldUntilReleased(const std::string& dir) {
  for (int i = 0; i < 3000 && !Exists(dir + "/release"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Real but short waits: the writers still meet each other.
// The half-second pause after each entry shrinks to 1 ms; the short waits
// of a writer that retries a busy log stay real, or a loaded machine could
// use up its whole retry window in a few milliseconds.
class QuickProcess : public kfp::ProcessWrapper {
 public:
  using ProcessWrapper::ProcessWrapper;
  void Sleep(uint32_t ms) override {
    if (ms == 0) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(ms <= 50 ? ms : 1));
  }
};

int g_steps = 0;
int g_kill_at = 0;

void Step() {
  if (++g_steps != g_kill_at) return;
#ifdef _WIN32
  TerminateProcess(GetCurrentProcess(), 137);
#else
  kill(getpid(), SIGKILL);
#endif
}

// Kills the process at the g_kill_at-th file write or move; no power
// helper, so the run goes on without one.
class KillAtStep : public kfptest::CallHook {
 public:
  bool Before(kfptest::FaultOp op, const std::u16string& text, kfp::SysError* error) override {
    if (op == kfptest::FaultOp::kWrite || op == kfptest::FaultOp::kMoveFile) Step();
    if (op == kfptest::FaultOp::kLoadLibrary && text.find(u"powerinfo") != std::u16string::npos) {
      *error = kfp::SysError::Of(kfp::kErrFileNotFound);
      return true;
    }
    return false;
  }
};

kfp::UPDATE_ITEM KillTestItem(const char16_t* title, uint32_t index, const std::string& key) {
  kfp::UPDATE_ITEM item;
  item.Type = KFP_TYPE_AP;
  kfp::CopyCut(item.wszTitle, 100, title);
  kfp::CopyCut(item.wszFriendlyTitle, 100, title);
  kfp::CopyCut(item.wszVersion, 100, u"1.0");
  std::u16string plus = title;
  for (char16_t& c : plus)
    if (c == u' ') c = u'+';
  kfp::CopyCut(item.wszInstall, 256, u"KfpInstall.exe%%%app " + plus + u" 1.0");
  item.Index = index;
  const std::u16string path = kfp::DataPath() + u"Temp\\" +
                              kfp::FromUtf8(std::to_string(index)) + u"\\pkg.zip";
  kfp::CopyCut(item.wszDestPath, 1024, path);
  kfp::CopyCut(item.wszZipPath, 512, u"pub/pkg.zip");
  uint64_t size = 0;
  std::unique_ptr<kfp::File> f;
  if (kfp::Sys().files->OpenFile(path, kfp::FileAccess::kRead, kfp::FileDisposition::kOpenExisting,
                                 kfp::kShareRead, &f).ok() && f)
    f->GetSize(&size);
  item.Size = static_cast<uint32_t>(size);
  char hex[65] = {};
  if (kfp::Hash_FileSha256(item.wszDestPath, hex, sizeof hex) == 1) {
    uint8_t digest[32];
    for (int i = 0; i < 32; ++i) {
      unsigned v = 0;
      sscanf(hex + 2 * i, "%2x", &v);
      digest[i] = static_cast<uint8_t>(v);
    }
    kfptest::SignPackageDigest(key, digest, item.PackSig, nullptr);
  }
  return item;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  std::string cmd = argv[1];
  std::string dir = argv[2];
  if (cmd == "guard") {
    uint32_t r = kfp::AcquireRunInstance();
    char buf[32];
    snprintf(buf, sizeof buf, "0x%X", r);
    Write(dir + "/result", buf);
    HoldUntilReleased(dir);
    kfp::ReleaseRunInstance();
    return 0;
  }
  if (cmd == "host" && argc >= 4) {
    // The library's loader entry runs as this program loads it.
    void* lib = OpenLibrary(argv[3]);
    if (lib == nullptr) return 4;
    auto entry = reinterpret_cast<const kfptest::LibraryHooks* (KFPAPI*)()>(
        LibrarySymbol(lib, "kfptest_Hooks"));
    if (entry == nullptr) return 5;
    const kfptest::LibraryHooks* hooks = entry();
    auto state = [hooks](const char* name) { return hooks->state(name); };
    reinterpret_cast<void (*)()>(state("WaitForLoaderWork"))();
    auto folder = [&](const char* name) {
      return reinterpret_cast<std::u16string (*)()>(state(name))();
    };
    volatile uint32_t* word = *static_cast<volatile uint32_t**>(state("g_pSharedTraceWord"));
    char buf[160];
    snprintf(buf, sizeof buf,
             "interactive=%d shared=%d zeroed=%d module=%d module_folder_is_host=%d",
             *static_cast<int*>(state("g_bHostIsFleetPatch")), word != nullptr ? 1 : 0,
             word != nullptr && *word == 0 ? 1 : 0,
             *static_cast<void**>(state("g_hModule")) != nullptr ? 1 : 0,
             folder("ModuleFolder") == folder("HostFolder") ? 1 : 0);
    // A download folder and the busy mark for the detach at this
    // program's end to find; the test looks at them afterwards.
    kfp::Sys().files->CreateDirectory(kfp::DataFile(u"Temp"));
    kfp::Sys().files->CreateDirectory(kfp::DataFile(u"Temp\\1"));
    std::unique_ptr<kfp::RegKey> key;
    uint32_t busy = 1;
    if (kfp::Sys().registry->CreateKey(kfp::RegRoot::kLocalMachine, kfp::kRegistryKey,
                                       kfp::RegView::k32, &key).ok())
      key->SetValue(u"KFPIsUpdating", kfp::kRegDword, &busy, sizeof busy);
    Write(dir + "/result", buf);
    return 0;
  }
  if (cmd == "traceword" && argc >= 4) {
    std::unique_ptr<kfp::SharedMemory> view;
    bool existed = false;
    if (!kfp::Sys().ipc->CreateSharedMemory(u"Global\\KELO_FLEETPATCH_SHARED_MEMORY", 64, &view,
                                            &existed).ok() || !view) {
      return 3;
    }
    uint32_t value = static_cast<uint32_t>(atoi(argv[3]));
    *reinterpret_cast<volatile uint32_t*>(view->data()) = value;
    Write(dir + "/ready", existed ? "existed" : "created");
    HoldUntilReleased(dir);
    return 0;
  }
  if (cmd == "writelog" && argc >= 5) {
    QuickProcess process(kfp::DefaultPlatform().process);
    kfp::Platform p = kfp::DefaultPlatform();
    p.process = &process;
    kfp::SetPlatform(&p);
    for (int i = 0; i < 3000 && !Exists(dir + "/go"); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    int count = atoi(argv[3]);
    for (int i = 0; i < count; ++i) {
      std::u16string name = kfp::FromUtf8(std::string(argv[4]) + " " + std::to_string(i));
      kfp::WriteLog(1, 0, u"Installed", 2, name.c_str(), u"1.0", 1);
    }
    kfp::SetPlatform(nullptr);
    return 0;
  }
  if (cmd == "updaterun" && argc >= 5) {
    kfp::LoadSettingsFrom(kfp::FromUtf8(argv[4]));
    QuickProcess quick(kfp::DefaultPlatform().process);
    kfp::Platform base = kfp::DefaultPlatform();
    base.process = &quick;
    KillAtStep kill;
    kfptest::InterceptedPlatform killing(base, &kill);
    kfp::SetPlatform(&killing.record());
    kfp::g_bHostIsFleetPatch = 1;
    g_kill_at = atoi(argv[3]);
    // The package key lies in the maker folder beside the settings.
    std::string key;
    {
      std::u16string settings = kfp::FromUtf8(argv[4]);
      settings = settings.substr(0, settings.find_last_of(u"\\/") + 1) + u"maker\\package-key.pem";
      std::unique_ptr<kfp::File> f;
      uint64_t size = 0;
      size_t got = 0;
      if (kfp::Sys().files->OpenFile(settings, kfp::FileAccess::kRead,
                                     kfp::FileDisposition::kOpenExisting, kfp::kShareRead, &f).ok() &&
          f && f->GetSize(&size).ok() && size < 65536) {
        key.resize(static_cast<size_t>(size));
        if (!f->Read(&key[0], key.size(), &got).ok() || got != key.size()) key.clear();
      }
    }
    kfp::UpdateItemList items = {KillTestItem(u"KFP Kill A", 1, key),
                                 KillTestItem(u"KFP Kill B", 2, key),
                                 KillTestItem(u"KFP Kill C", 3, key)};
    // C needs B, and B a restart: the run stops after A and B, and C waits
    // in the saved session with its commands.
    items[2].Dependence[0] = 2;
    items[1].RebootAfterInstall = 1;
    uint32_t r = kfp::UpdateItems(u"KFP/TEST-1", u"KB9.100", 1, &items, nullptr);
    if (!items.empty() && r < 0x70001000u && (r & 8u) == 0)
      kfp::SaveUpdateStatus(u"KFP/TEST-1", 1, items);
    // The last kill point: the machine goes down right after the save.
    Step();
    kfp::SetPlatform(nullptr);
    char buf[32];
    snprintf(buf, sizeof buf, "0x%X", r);
    Write(dir + "/steps", std::to_string(g_steps));
    Write(dir + "/result", buf);
    return 0;
  }
  return 2;
}
