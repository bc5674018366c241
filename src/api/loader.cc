#include "api/loader.h"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "diag/history.h"
#include "diag/trace.h"
#include "index/daily.h"
#include "index/retrieval.h"
#include "install/install_state.h"
#include "install/run_status.h"
#include "platform/platform.h"
#include "state/identity_state.h"
#include "state/module.h"
#include "sysinfo/osinfo.h"
#include "tasks/cleanup.h"
#include "tasks/tasks.h"

namespace kfp {

namespace {

// Work started and not yet done; never destroyed, since process detach runs
// after the library's static destructors.
std::mutex& WorkLock() {
  static std::mutex* m = new std::mutex;
  return *m;
}
std::condition_variable& WorkDone() {
  static std::condition_variable* c = new std::condition_variable;
  return *c;
}
int g_pendingWork = 0;  // guarded by WorkLock()
// Loader workers whose thread end the loader has not seen yet (guarded by
// WorkLock()). On Windows their ends come through DLL_THREAD_DETACH like any
// thread's, and must not count as thread ends of the host.
std::vector<uint32_t>& Workers() {
  static std::vector<uint32_t>* v = new std::vector<uint32_t>;
  return *v;
}

// True when the calling thread was a loader worker (and forgets it).
bool TakeWorker(uint32_t id) {
  std::lock_guard<std::mutex> hold(WorkLock());
  std::vector<uint32_t>& w = Workers();
  for (size_t i = 0; i < w.size(); ++i) {
    if (w[i] == id) {
      w.erase(w.begin() + static_cast<std::ptrdiff_t>(i));
      return true;
    }
  }
  return false;
}

void FinishWork() {
  std::lock_guard<std::mutex> hold(WorkLock());
  if (--g_pendingWork == 0) WorkDone().notify_all();
}

// Runs `work` on a new detached thread. The module stays loaded for it, so
// a host that unloads the library meanwhile does not pull the code away.
// Without a thread the work is skipped: running it here is what must not
// happen.
void RunOffLoaderThread(void (*work)()) {
  {
    std::lock_guard<std::mutex> hold(WorkLock());
    ++g_pendingWork;
  }
  try {
    Sys().process->PinModule();
    std::thread([work] {
      {
        // Thread attach (on Windows) has run before this; its detach will
        // find the id.
        std::lock_guard<std::mutex> hold(WorkLock());
        Workers().push_back(Sys().process->CurrentThreadId());
      }
      try {
        work();
      } catch (...) {}
      FinishWork();
    }).detach();
  } catch (...) {
    FinishWork();
  }
}

// The module state sits below the trace and prints through this hook.
[[maybe_unused]] const bool g_moduleTraceInstalled = (g_pfnModuleTrace = &Dbg_PrintLineW, true);
// The OS identification sits below the index, which owns the server's files
// and the daily markers, and fetches osname.idx through this hook.
[[maybe_unused]] const bool g_osNameFetchInstalled = (SetOsNameFetch(&Idx_FetchOsNameFile), true);

void DeleteRestartTask() { DisableLogonAtStartup(kRestartTaskName); }
void CheckNotifierTask() { CheckPatchNotifier(); }

}  // namespace

void SetExportEntryHook(void (*hook)()) { g_pfnExportEntry = hook; }

void WaitForLoaderWork() {
  std::unique_lock<std::mutex> hold(WorkLock());
  WorkDone().wait(hold, [] { return g_pendingWork == 0; });
}

void ResetModuleState() {
  WaitForLoaderWork();
  ResetModuleGlobals();
  Dbg_ResetTraceLibrary();
  ResetIdentityState();
  ClearCancelUpdate();
  DropParsedLog();
}

void OnProcessAttach(void* module_handle) {
  if (g_uLogChangedMsg == 0) {
    g_uLogChangedMsg = Sys().ui->RegisterWindowMessage(u"The Log of KELO NB Fleet Patch changed");
  }
  if (g_uShowWindowMsg == 0) {
    g_uShowWindowMsg = Sys().ui->RegisterWindowMessage(u"Show KELO FleetPatch Window Message");
  }
  g_bHostIsFleetPatch = IsInteractiveHostPath(Sys().process->HostExecutablePath()) ? 1 : 0;

  Sys().files->CreateDirectory(kDataFolderParent);
  Sys().process->Sleep(200);
  Sys().files->CreateDirectory(kDataFolder);

  if (IsDebugFileExist()) g_bDebugFile = 1;
  if (IsEnumerateFileExist()) g_bEnumerateFile = 1;

  if (g_bHostIsFleetPatch) {
    // A live run of another process may have scheduled it already.
    if (!IsProcessFileExist() && !GetUpdateFlag() && !IsRunGuardHeld())
      RunOffLoaderThread(&DeleteRestartTask);
    OpenSharedMemory();
  }

  if (IsHttpFileExist()) {
    Dbg_Print("Using Http");
  } else {
    Dbg_Print("Using Https");
    g_bUseHttps = 1;
  }

  Sys().files->DeleteFile(DataFile(u"selfupdate"));

  if (g_bHostIsFleetPatch) g_hModule = module_handle;
}

void OnThreadAttach(void* module_handle) {
  // A new thread: an id left by a worker whose end was never reported (Linux
  // reports none for threads that never call an export) is free again.
  TakeWorker(Sys().process->CurrentThreadId());
  g_bHostIsFleetPatch = IsInteractiveHostPath(Sys().process->HostExecutablePath()) ? 1 : 0;
  if (g_bHostIsFleetPatch) g_hModule = module_handle;
}

void OnThreadDetach() {
  if (TakeWorker(Sys().process->CurrentThreadId())) return;  // our own worker, not the host's
  g_bHostIsFleetPatch = IsInteractiveHostPath(Sys().process->HostExecutablePath()) ? 1 : 0;
  if (!g_bHostIsFleetPatch) return;
  const u16string section = ModelFileName(g_wszModelName);
  if (Sys().profile->GetInt(section, u"DelTask", 0, DataFile(u"list.ini")) != 0) return;
  // One atomic step: of thread ends racing here exactly one sees each count.
  const uint32_t ends = g_nThreadEnds.fetch_add(1, std::memory_order_relaxed);
  if (ends == 0 || ends % 4320 == 0) RunOffLoaderThread(&CheckNotifierTask);
}

void OnProcessDetach() {
  g_bHostIsFleetPatch = IsInteractiveHostPath(Sys().process->HostExecutablePath()) ? 1 : 0;
  if (g_bHostIsFleetPatch) {
    if (g_bDoNothing) {
      Dbg_Print("3.3.9 Do nothing\n");
    } else {
      // The guard, not the files, tells whether a run is live: another
      // process's run (or a query at work on the index files) keeps its
      // download folder and its busy mark.
      const bool live = IsRunGuardHeld();
      if (!IsProcessFileExist() && !live && !IndexFilesBusy()) RemoveTempFolder(-1);
      CloseSharedMemory();
      if (!live) DelUpdateFlag();
    }
  }
  g_bDoNothing = 0;
}

}  // namespace kfp
