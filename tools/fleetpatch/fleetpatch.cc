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
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "api/module.h"
#include "diag/text.h"
#include "host_library.h"
#include "kfpcore.h"
#include "platform/platform.h"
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

}  // namespace

int main(int argc, char** argv) {
  std::string cmd = argc > 1 ? argv[1] : "status";
  HostLibrary lib;
  if (!lib.loaded()) {
    fprintf(stderr, "cannot load %s: %s\n", lib.path().c_str(), lib.error().c_str());
    return 2;
  }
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
  if (cmd == "keep") {
    auto fn = reinterpret_cast<void(KFPAPI*)()>(lib.Find("DoNothingWhenExiting"));
    if (fn == nullptr) return 2;
    fn();
    printf("DoNothingWhenExiting called: the download folder stays at unload\n");
    return 0;
  }
  fprintf(stderr, "usage: FleetPatch.exe status | trace on|off | hold-guard SECS | keep | check\n");
  return 2;
}
