// FleetPatch.exe - command-line stand-in of the interactive update program.
//
//   FleetPatch.exe status            load the library, show the data folder,
//                                    the trace switch and the run guard
//   FleetPatch.exe trace on|off      set the shared trace switch, as another
//                                    process of the client would
//   FleetPatch.exe hold-guard SECS   hold the run guard for a while
//   FleetPatch.exe keep              call DoNothingWhenExiting before unload
//   FleetPatch.exe check             ask IsSupported; show the model, the
//                                    OS name and the answer
//   FleetPatch.exe list [debug] [force]
//                                    diagnostic: what the update server's
//                                    index offers this machine. Runs index
//                                    retrieval in the host's statically
//                                    linked core (the library has no
//                                    catalogue query export yet)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "api/identity_state.h"
#include "api/module.h"
#include "catalogue/item.h"
#include "diag/trace.h"
#include "index/retrieval.h"
#include "base/text.h"
#include "host_library.h"
#include "kfpcore.h"
#include "platform/platform.h"
#include "sysinfo/identity.h"
#include "sysinfo/osinfo.h"

namespace {

const char16_t* kSharedName = u"Global\\KELO_FLEETPATCH_SHARED_MEMORY";

std::string GuardText(uint32_t code) {
  switch (code) {
    case 1: return "free";
    case 0x70001009: return "held by another run in this logon session (0x70001009)";
    case 0x70001010: return "held by a run of another logon session (0x70001010)";
    default: return "could not be checked (0x70001000)";
  }
}

int Status(const HostLibrary& lib) {
  printf("library      : %s\n", lib.path().c_str());
  bool exists = kfp::FileExists(kfp::kDataFolder);
  printf("data folder  : %s (%s)\n", kfp::ToUtf8(kfp::kDataFolder).c_str(),
         exists ? "present" : "missing");
  bool debug_file = kfp::FileExists(kfp::DataFile(u"kfpdebug"));
  std::unique_ptr<kfp::SharedMemory> view;
  uint32_t word = 0;
  bool mapped = kfp::Sys().ipc->OpenSharedMemory(kSharedName, 64, &view).ok() && view;
  if (mapped) word = *reinterpret_cast<volatile uint32_t*>(view->data());
  printf("trace switch : %s (kfpdebug %s, shared word %s)\n",
         debug_file || word == 1 ? "on" : "off", debug_file ? "present" : "absent",
         mapped ? std::to_string(word).c_str() : "not mapped");
  uint32_t guard = kfp::AcquireRunInstance();
  kfp::ReleaseRunInstance();
  printf("run guard    : %s\n", GuardText(guard).c_str());
  printf("exports      : DoNothingWhenExiting %s, Fs_RemoveFolder %s\n",
         lib.Find("DoNothingWhenExiting") ? "found" : "MISSING",
         lib.Find("Fs_RemoveFolder") ? "found" : "MISSING");
  return exists ? 0 : 1;
}

int Trace(const char* arg) {
  std::unique_ptr<kfp::SharedMemory> view;
  if (!kfp::Sys().ipc->OpenSharedMemory(kSharedName, 64, &view).ok() || !view) {
    fprintf(stderr, "the trace switch is not mapped: no interactive program has the library loaded\n");
    return 1;
  }
  *reinterpret_cast<volatile uint32_t*>(view->data()) = strcmp(arg, "on") == 0 ? 1 : 0;
  printf("trace switch set %s\n", arg);
  return 0;
}

// The interactive program's first question. The OS name comes from the
// same identification code the library uses (it has no export of its own).
int Check(const HostLibrary& lib) {
  using IsSupportedFn = int(KFPAPI*)(KFP_WCHAR*, uint32_t);
  auto is_supported = reinterpret_cast<IsSupportedFn>(lib.Find("IsSupported"));
  if (is_supported == nullptr) {
    fprintf(stderr, "IsSupported is not exported by %s\n", lib.path().c_str());
    return 2;
  }
  KFP_WCHAR model[64] = {};
  int answer = is_supported(model, 64);
  std::u16string os, edition;
  kfp::Sys_GetOSName(&os, &edition);
  printf("model        : %s\n", model[0] ? kfp::ToUtf8(model).c_str() : "(none)");
  printf("OS name      : %s%s%s\n", os.empty() ? "(unknown)" : kfp::ToUtf8(os).c_str(),
         edition.empty() ? "" : " ", kfp::ToUtf8(edition).c_str());
  printf("supported    : %s (IsSupported = %d)\n", answer == 1 ? "yes" : "no", answer);
  fflush(stdout);
  return answer == 1 ? 0 : 1;
}

const char* TypeName(uint8_t type) {
  switch (type) {
    case KFP_TYPE_BIOS: return "BIOS";
    case KFP_TYPE_DRIVER: return "driver";
    case KFP_TYPE_AP: return "application";
    case KFP_TYPE_HOTFIX: return "hotfix";
    default: return "?";
  }
}

// The loaded library answers the support question; the index itself is
// fetched, verified, parsed and filtered by the same core code linked into
// this program, set up as the library sets itself up at load.
int List(const HostLibrary& lib, int argc, char** argv) {
  int32_t mode = 1;
  int32_t force = 0;
  for (int i = 2; i < argc; ++i) {
    if (strcmp(argv[i], "debug") == 0) mode = 0;
    else if (strcmp(argv[i], "release") == 0) mode = 1;
    else if (strcmp(argv[i], "force") == 0) force = 1;
    else return -1;
  }
  using IsSupportedFn = int(KFPAPI*)(KFP_WCHAR*, uint32_t);
  auto is_supported = reinterpret_cast<IsSupportedFn>(lib.Find("IsSupported"));
  KFP_WCHAR model[64] = {};
  if (is_supported == nullptr || is_supported(model, 64) != 1) {
    fprintf(stderr, "the library does not support this machine\n");
    return 1;
  }
  kfp::g_bDebugFile = kfp::IsDebugFileExist() ? 1 : 0;
  kfp::g_bEnumerateFile = kfp::IsEnumerateFileExist() ? 1 : 0;
  kfp::g_bUseHttps = kfp::IsHttpFileExist() ? 0 : 1;
  kfp::_blMode = mode;
  kfp::Sys_GetSystemInformation(&kfp::g_MachineIdentity);
  const MACHINE_IDENTITY& id = kfp::g_MachineIdentity;

  kfp::UpdateItemList items;
  bool board_model = false;
  uint32_t rc = kfp::MyGetUpgradableItems(mode, id.Type1Model, id.BiosVersion, &items, force, id,
                                          &board_model);
  if (board_model) kfp::ApplyBoardModel();
  kfp::RemoveIndexFiles(id.Type1Model);
  printf("model        : %s (BIOS %s)\n", kfp::ToUtf8(id.Type1Model).c_str(),
         kfp::ToUtf8(id.BiosVersion).c_str());
  printf("index        : %s tree over %s, result 0x%X\n", mode == 1 ? "Release" : "Debug",
         kfp::g_bUseHttps ? "HTTPS" : "HTTP", rc);
  printf("offered      : %u item(s)\n", static_cast<unsigned>(items.size()));
  for (const kfp::UPDATE_ITEM& item : items) {
    printf("  %-11s %-26s %-10s %s%s\n", TypeName(item.Type), kfp::ToUtf8(item.wszTitle.str()).c_str(),
           kfp::ToUtf8(item.wszVersion.str()).c_str(), kfp::ToUtf8(item.wszFriendlyTitle.str()).c_str(),
           item.Severity == 1 ? "  [important]" : "");
  }
  fflush(stdout);
  return rc == KFP_OK ? 0 : 1;
}

// The history as the window shows it: through the exports only.
int History(const HostLibrary& lib) {
  auto count = reinterpret_cast<uint32_t(KFPAPI*)()>(lib.Find("GetLogCount"));
  auto get = reinterpret_cast<uint32_t(KFPAPI*)(uint32_t, LOG_ITEM*)>(lib.Find("GetLogItem"));
  if (count == nullptr || get == nullptr) return 2;
  const uint32_t n = count();
  printf("history      : %u entr%s\n", static_cast<unsigned>(n), n == 1 ? "y" : "ies");
  for (uint32_t i = 0; i < n; ++i) {
    LOG_ITEM item;
    if (get(i, &item) != KFP_OK) continue;
    printf("  %-7s %-11s %-26s %-10s %s\n", item.Success != 0 ? "ok" : "failed",
           TypeName(item.Type), kfp::ToUtf8(item.Name).c_str(),
           kfp::ToUtf8(item.Version).c_str(), kfp::ToUtf8(item.Description).c_str());
  }
  fflush(stdout);
  return 0;
}

int ClearHistory(const HostLibrary& lib) {
  auto clear = reinterpret_cast<int32_t(KFPAPI*)()>(lib.Find("ClearLogs"));
  if (clear == nullptr) return 2;
  const int32_t r = clear();
  printf("history      : %s\n", r == -1 ? "no log to clear" : r != 0 ? "cleared" : "not deleted");
  fflush(stdout);
  return r != 0 ? 0 : 1;
}

}  // namespace

int Run(const HostLibrary& lib, int argc, char** argv) {
  std::string cmd = argc > 1 ? argv[1] : "status";
  if (cmd == "status") return Status(lib);
  if (cmd == "trace" && argc > 2) return Trace(argv[2]);
  if (cmd == "hold-guard" && argc > 2) {
    uint32_t r = kfp::AcquireRunInstance();
    printf("run guard    : %s\n", r == 1 ? "taken" : GuardText(r).c_str());
    fflush(stdout);
    std::this_thread::sleep_for(std::chrono::seconds(atoi(argv[2])));
    kfp::ReleaseRunInstance();
    return r == 1 ? 0 : 1;
  }
  if (cmd == "check") return Check(lib);
  if (cmd == "list") {
    int rc = List(lib, argc, argv);
    if (rc >= 0) return rc;
  }
  if (cmd == "history") return History(lib);
  if (cmd == "clear") return ClearHistory(lib);
  if (cmd == "keep") {
    auto fn = reinterpret_cast<void(KFPAPI*)()>(lib.Find("DoNothingWhenExiting"));
    if (fn == nullptr) return 2;
    fn();
    printf("DoNothingWhenExiting called: the download folder stays at unload\n");
    return 0;
  }
  fprintf(stderr, "usage: FleetPatch.exe status | trace on|off | hold-guard SECS | keep | check |\n"
                  "                      list [release|debug] [force]\n"
                  "                      history | clear\n"
                  "  list is a diagnostic: it runs index retrieval in this program's own\n"
                  "  statically linked core, since the library exports no catalogue query yet\n");
  return 2;
}

namespace {

// The real program stays open long after the library's background work
// (the start-screen notice, the scheduled-task check) is done; the
// stand-in ends at once. So that its runs do the same every time, it
// waits for the other threads of the process to end, for 10 s at most.
void WaitForBackgroundThreads() {
#ifndef _WIN32
  for (int waited = 0; waited < 10000; waited += 5) {
    std::error_code ec;
    auto it = std::filesystem::directory_iterator("/proc/self/task", ec);
    if (ec) return;
    int threads = 0;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) ++threads;
    if (threads <= 1) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
#endif
}

}  // namespace

int main(int argc, char** argv) {
  int rc = 2;
  {
    HostLibrary lib;
    if (!lib.loaded()) {
      fprintf(stderr, "cannot load %s: %s\n", lib.path().c_str(), lib.error().c_str());
      return 2;
    }
    rc = Run(lib, argc, argv);
    WaitForBackgroundThreads();
  }
  return rc;
}
