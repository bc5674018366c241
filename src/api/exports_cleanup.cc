// Exports of the clean-up: run state, settings files, uninstallation.
#include <mutex>

#include "kfpcore.h"

#include "api/exports.h"
#include "state/module.h"
#include "api/query_state.h"
#include "base/format.h"
#include "diag/trace.h"
#include "index/retrieval.h"
#include "install/run_status.h"
#include "platform/platform.h"
#include "tasks/cleanup.h"
#include "tasks/tasks.h"

namespace {

// Clears away what the module leaves on a machine, in three independent exports: one closes the
// run state, one deletes the settings files, one removes folders and logon entries. The work is
// done by kfp helpers inside the export guard, so an exception skips the remaining steps of that
// export. The uninstall steps are spaced out with this pause.
void Wait(uint32_t ms) { kfp::Sys().process->Sleep(ms); }

const char16_t* const kSettingsFiles[] = {u"debug.par", u"autocheck.par", u"autoupdate.par"};

}  // namespace

extern "C" {

KFPEXPORT uint32_t KFPAPI KfpClean(void){
    KFP_GUARDED(KFP_ERR_GENERAL,
                {
                  std::lock_guard<std::recursive_mutex> state(kfp::StateLock());
                  // A live run, of another thread or process, keeps all it uses: its
                  // packages, its busy mark, its flag, the trace switch and the guard.
                  if (kfp::RunIsLive()) {
                    Dbg_Print("KfpClean: an update run is active, nothing cleaned\n");
                    return 1u;
                  }
                  // A pending run keeps its packages for the resume after the restart.
                  if (!kfp::IsProcessFileExist() && !kfp::IndexFilesBusy())
                    kfp::RemoveTempFolder(-1);
                  kfp::CloseSharedMemory();
                  kfp::DelUpdateFlag();
                  kfp::b_isUpdating = 0;
                  return kfp::ReleaseRunInstance();
                })}

KFPEXPORT void KFPAPI KfpDelete(void){KFP_GUARDED_VOID({
  for (const char16_t* name : kSettingsFiles) {
    char16_t path[1024];
    kfp::FormatW(path, 1024, u"%s%s", kfp::kDataFolder, name);
    kfp::Sys().files->DeleteFile(path);
    Dbg_Print("Delete %S", path);  // narrow line, wide path
  }
})}

// The host gets 0 both when the steps finish and when an exception cuts them short.
KFPEXPORT int KFPAPI UninstallHelper(void* /*ignored*/) {
  KFP_GUARDED(0, {
    kfp::RemoveFolder(u"C:\\Program Files (x86)\\KELO\\HotfixWatcher");
    kfp::DisableLogonAtStartup(u"Patch Notifier");
    Wait(100);
    kfp::DisableLogonAtStartup(u"KELO HotfixWatcher");
    kfp::RemoveFolder(u"C:\\ProgramData\\KELO\\KELO Fleet Patch");
    Wait(100);
    kfp::RemoveFolder(u"C:\\Program Files (x86)\\KELO\\HotfixWatcher");
    Wait(100);
    kfp::RemoveFolder(u"C:\\Program Files\\KELO\\HotfixWatcher");
    Wait(100);
    kfp::RemoveFolder(u"C:\\ProgramData\\KELO\\HotfixWatcher");
    Wait(1000);
    return 0;
  })
}

}  // extern "C"
