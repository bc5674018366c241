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
//   updaterun <dir> <n> <settings> <tool folder>
//                     the update run of the kill tests over the packages in
//                     Temp\1 to Temp\5 of the data folder (A; B, which needs
//                     a restart; C, which needs B; the flash tool RomWrite;
//                     a UEFI BIOS image), as a host runs it: the UEFI step
//                     after a 0x100 result, else the session save; then
//                     each restart (the BIOS check, with the new version
//                     once the flash tool in <tool folder> ran) and the
//                     resume of the session, until none is left. The
//                     process kills itself at its n-th step: a file write or
//                     move, right after a write of the history log, just
//                     before a program starts, just after a program ended,
//                     or right after the save (the last; 0: never). Each program started is appended to
//                     <dir>/starts ("<file> <parameters>"). Otherwise it
//                     writes <dir>/steps with the count and <dir>/result
//                     with the codes of the runs and of the UEFI step
//                     ("0x140 1;0x42;0x41")
//   indexfiles <dir>  take the index files (their lock), write <dir>/result,
//                     hold them until <dir>/release exists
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
#include "install/install_state.h"
#include "catalogue/parser.h"
#include "catalogue/environment.h"
#include "install/session.h"
#include "index/container.h"
#include "index/retrieval.h"
#include "diag/settings.h"
#include "install/bios.h"
#include "install/update_run.h"
#include "platform/crypto.h"
#include "diag/history.h"
#include "base/text.h"
#include "platform/platform.h"
#include "platform/processes.h"
#include "platform/wrappers.h"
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

// No power helper: the run goes on.
class NoHelperProcess : public QuickProcess {
 public:
  using QuickProcess::QuickProcess;
  kfp::SysError LoadLibrary(const std::u16string& path,
                            std::unique_ptr<kfp::Library>* lib) override {
    if (path.find(u"powerinfo") != std::u16string::npos) return kfp::SysError::Of(2);
    return QuickProcess::LoadLibrary(path, lib);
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

// A kill point before each write, and one right after each write of the
// history log.
class KillFile : public kfp::FileWrapper {
 public:
  KillFile(std::unique_ptr<kfp::File> f, bool history)
      : FileWrapper(std::move(f)), history_(history) {}
  kfp::SysError Write(const void* buf, size_t size) override {
    Step();
    kfp::SysError e = FileWrapper::Write(buf, size);
    if (history_) Step();
    return e;
  }

 private:
  bool history_;
};

class KillFiles : public kfp::FileSystemWrapper {
 public:
  using FileSystemWrapper::FileSystemWrapper;
  kfp::SysError OpenFile(const std::u16string& path, kfp::FileAccess access,
                         kfp::FileDisposition disposition, uint32_t share,
                         std::unique_ptr<kfp::File>* file) override {
    kfp::SysError e = FileSystemWrapper::OpenFile(path, access, disposition, share, file);
    if (e.ok() && *file)
      file->reset(new KillFile(std::move(*file), kfp::EndsWith(path, u"log.xml")));
    return e;
  }
  kfp::SysError MoveFile(const std::u16string& from, const std::u16string& to,
                         bool replace) override {
    Step();
    return FileSystemWrapper::MoveFile(from, to, replace);
  }
};

// The catalogue's OS name and the UI language of the kill test.
class FixedEnvironment : public kfp::DefaultCatalogueEnvironment {
 public:
  std::u16string CatalogueOsName(int32_t) override { return u"Win10(64)"; }
  uint16_t UiLanguage() override { return 1033; }
};

// Kill points around each program start; the program is waited for here,
// so that a kill after it means "it ran to its end".
class KillProcesses : public kfp::ProcessesWrapper {
 public:
  KillProcesses(kfp::Processes* target, std::string starts)
      : ProcessesWrapper(target), starts_(std::move(starts)) {}
  kfp::SysError ShellExecute(const kfp::ShellExecuteRequest& request,
                             std::unique_ptr<kfp::ChildProcess>* child) override {
    Step();
    kfp::SysError e = ProcessesWrapper::ShellExecute(request, child);
    if (e.ok()) {
      std::ofstream f(starts_, std::ios::binary | std::ios::app);
      f << kfp::ToUtf8(request.file) << " " << kfp::ToUtf8(request.parameters) << "\n";
    }
    if (e.ok() && *child) (*child)->Wait(kfp::kWaitInfinite);
    Step();
    return e;
  }

 private:
  std::string starts_;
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
  if (std::u16string(title) == u"KFP Kill BIOS") {
    item.Type = KFP_TYPE_BIOS;
    kfp::CopyCut(item.wszInstall, 256, u"image.bin");
    kfp::CopyCut(item.wszVersion, 100, u"112");
  }
  item.Index = index;
  const std::u16string path =
      kfp::DataPath() + u"Temp\\" + kfp::FromUtf8(std::to_string(index)) + u"\\pkg.zip";
  kfp::CopyCut(item.wszDestPath, 1024, path);
  kfp::CopyCut(item.wszZipPath, 512, u"pub/pkg.zip");
  uint64_t size = 0;
  std::unique_ptr<kfp::File> f;
  if (kfp::Sys()
          .files
          ->OpenFile(path, kfp::FileAccess::kRead, kfp::FileDisposition::kOpenExisting,
                     kfp::kShareRead, &f)
          .ok() &&
      f)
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
  if (cmd == "indexfiles") {
    kfp::IndexFilesLock files;
    Write(dir + "/result", "held");
    HoldUntilReleased(dir);
    return 0;
  }
  if (cmd == "host" && argc >= 4) {
    // The library's loader entry runs as this program loads it.
    void* lib = OpenLibrary(argv[3]);
    if (lib == nullptr) return 4;
    auto entry = reinterpret_cast<const kfptest::LibraryHooks*(KFPAPI*)()>(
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
    if (kfp::Sys()
            .registry
            ->CreateKey(kfp::RegRoot::kLocalMachine, kfp::kRegistryKey, kfp::RegView::k32, &key)
            .ok())
      key->SetValue(u"KFPIsUpdating", kfp::kRegDword, &busy, sizeof busy);
    Write(dir + "/result", buf);
    return 0;
  }
  if (cmd == "traceword" && argc >= 4) {
    std::unique_ptr<kfp::SharedMemory> view;
    bool existed = false;
    if (!kfp::Sys()
             .ipc->CreateSharedMemory(u"Global\\KELO_FLEETPATCH_SHARED_MEMORY", 64, &view, &existed)
             .ok() ||
        !view) {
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
  if (cmd == "updaterun" && argc >= 6) {
    kfp::LoadSettingsFrom(kfp::FromUtf8(argv[4]));
    NoHelperProcess process(kfp::DefaultPlatform().process);
    KillFiles files(kfp::DefaultPlatform().files);
    KillProcesses processes(kfp::DefaultPlatform().processes, dir + "/starts");
    kfp::Platform p = kfp::DefaultPlatform();
    p.process = &process;
    p.files = &files;
    p.processes = &processes;
    kfp::SetPlatform(&p);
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
      if (kfp::Sys()
              .files
              ->OpenFile(settings, kfp::FileAccess::kRead, kfp::FileDisposition::kOpenExisting,
                         kfp::kShareRead, &f)
              .ok() &&
          f && f->GetSize(&size).ok() && size < 65536) {
        key.resize(static_cast<size_t>(size));
        if (!f->Read(&key[0], key.size(), &got).ok() || got != key.size()) key.clear();
      }
    }
    kfp::UpdateItemList items = {
        KillTestItem(u"KFP Kill A", 1, key), KillTestItem(u"KFP Kill B", 2, key),
        KillTestItem(u"KFP Kill C", 3, key), KillTestItem(u"RomWrite", 4, key),
        KillTestItem(u"KFP Kill BIOS", 5, key)};
    // The flash tool goes first, then the BIOS image is staged (0x140); the
    // UEFI step flashes it and saves A, B and C behind it. C needs B, and B
    // a restart.
    items[2].Dependence[0] = 2;
    items[1].RebootAfterInstall = 1;
    FixedEnvironment env;
    kfp::SetCatalogueEnvironment(&env);
    const std::string tool_log = std::string(argv[5]) + "/RomWrite.log";
    MACHINE_IDENTITY id = {};
    kfp::CopyCut(id.Type1Model, 64, u"KFP/TEST-1");
    std::string codes;
    // The first run, then each restart with its BIOS check and the resume
    // of the session, until none is left.
    for (int round = 0; round < 6; ++round) {
      if (round > 0) {
        // A new process after the restart.
        kfp::g_bBIOSChecked = 0;
        kfp::g_bFlashedBIOS = 0;
        kfp::g_bUpdatingKfpBios = 0;
        kfp::ClearUefiHandOver();
        kfp::CheckBIOSUpdate(u"KFP/TEST-1", Exists(tool_log) ? u"KB9.112" : u"KB9.100");
        items.clear();
        if (!kfp::IsProcessFileExist()) break;
        kfp::ParseUpdateItemFile(kfp::DataFile(u"process.xml").c_str(), u"KFP/TEST-1", &items, 1,
                                 id, nullptr);
        if (items.empty()) {
          kfp::DeleteProcessFile();
          break;
        }
      }
      uint32_t r = kfp::UpdateItems(u"KFP/TEST-1", u"KB9.100", 1, &items, nullptr);
      char buf[48];
      snprintf(buf, sizeof buf, "%s0x%X", codes.empty() ? "" : ";", r);
      codes += buf;
      if (r < 0x70001000u && (r & ~0xC0u) == 0x100u) {
        snprintf(buf, sizeof buf, " %d", kfp::UpdateBIOSInUEFI(u"KFP/TEST-1", 1));
        codes += buf;
      } else if (!items.empty() && r < 0x70001000u && (r & 8u) == 0) {
        kfp::SaveUpdateStatus(u"KFP/TEST-1", 1, items);
      } else {
        kfp::DeleteProcessFile();
      }
      // A kill point: the machine goes down right after the save.
      Step();
    }
    kfp::SetCatalogueEnvironment(nullptr);
    kfp::SetPlatform(nullptr);
    Write(dir + "/steps", std::to_string(g_steps));
    Write(dir + "/result", codes);
    return 0;
  }
  return 2;
}
