// Exports that start and resume an update run.
#include <cstring>
#include <exception>

#include "kfpcore.h"

#include "api/exports.h"
#include "state/identity_state.h"
#include "state/module.h"
#include "api/query_state.h"
#include "api/support.h"
#include "base/text.h"
#include "catalogue/item.h"
#include "catalogue/selection.h"
#include "install/session.h"
#include "diag/trace.h"
#include "index/retrieval.h"
#include "install/bios.h"
#include "install/install_state.h"
#include "install/postcheck.h"
#include "install/run_status.h"
#include "install/update_run.h"
#include "install/download_stage.h"
#include "platform/platform.h"
#include "tasks/cleanup.h"
#include "tasks/tasks.h"

namespace kfp {

namespace {

constexpr uint32_t kRecord = sizeof(SWITEM);
constexpr uint32_t kLastUpdateType = 3;
constexpr uint32_t kNoteRestart = kRunRestart | kRunShutdown | kRunUefiStaged;

// Set when a result asked for a restart; only traced.
volatile int g_bRebootNotice = 0;

void NoteRestart(uint32_t result) {
  if (result & kNoteRestart) g_bRebootNotice = 1;
  Dbg_Print("<CheckMetro>Reboot = %s", g_bRebootNotice ? "TRUE" : "FALSE");
}

uint32_t MapFetchFailure(uint32_t code) {
  switch (code) {
    case HTTPDOWNLOAD_ERROR_BAD_URL: return KFP_NO_ITEMS;
    case HTTPDOWNLOAD_ERROR_STATUS: return KFP_ERR_INDEX_FETCH;
    case HTTPDOWNLOAD_ERROR_CREATE_FILE:
    case HTTPDOWNLOAD_ERROR_WRITE:
      Dbg_LogTrack("Downloading is aborted due to insufficient disk free space!\n");
      return KFP_ERR_DISK_FULL;
    default: Dbg_LogTrack("Failed to connect to KELO web server!\n"); return KFP_ERR_INDEX_FETCH;
  }
}

void TraceCopiedItem(const UPDATE_ITEM& item) {
  Dbg_Print("\t [3.4.7] Type: %d\n", static_cast<int>(item.Type));
  Dbg_Print("\t [3.4.7] Severity: %d\n", static_cast<int>(item.Severity));
  Dbg_Print("\t [3.4.7] Index: %d\n", static_cast<int>(item.Index));
  Dbg_PrintW(u"\t [3.4.7] Name: %s\n", static_cast<const char16_t*>(item.wszTitle));
  Dbg_PrintW(u"\t [3.4.7] Version: %s\n", static_cast<const char16_t*>(item.wszVersion));
  Dbg_PrintW(u"\t [3.4.7] Description: %s\n", static_cast<const char16_t*>(item.wszDescription));
  Dbg_Print("\t [3.4.7] Size: %u\n", item.Size);
  Dbg_Print("\t [3.4.7] Dependency[0]: %d\n", static_cast<int>(item.Dependence[0]));
  Dbg_PrintW(u"\t [3.4.7] Dest path: %s\n", static_cast<const char16_t*>(item.wszDestPath));
  Dbg_Print("\t [3.4.7] SpecialItem: %d\n", static_cast<int>(item.SpecialItem));
  Dbg_Print("\t [3.4.7] SpecialItem2: %d\n", static_cast<int>(item.SpecialItem2));
  Dbg_Print("\n");
}

// The caller's record that stands for `item`: same Index, Size, Severity,
// Name and five dependencies.
bool SameRecord(const SWITEM& record, const UPDATE_ITEM& item) {
  if (record.Index != item.Index || record.Size != item.Size || record.Severity != item.Severity)
    return false;
  for (int i = 0; i < 5; ++i)
    if (record.Dependency[i] != item.Dependence[i]) return false;
  const char16_t* name = item.wszFriendlyTitle;  // terminated
  const size_t n = sizeof record.Name / sizeof record.Name[0];
  for (size_t i = 0; i < n; ++i) {
    if (record.Name[i] != name[i]) return false;
    if (name[i] == 0) return true;
  }
  return false;
}

// An item writes its path into the first matching record only. The list is walked from its end, so
// if items 0 and 2 both match one record, item 0 writes last and its path stays.
void HandBackDestPaths(const UpdateItemList& list, SWITEM* records, uint32_t count) {
  for (size_t k = list.size(); k-- > 0;) {
    const UPDATE_ITEM& item = list[k];
    for (uint32_t r = 0; r < count; ++r) {
      if (!SameRecord(records[r], item)) continue;
      CopyCut(records[r].DestPath, 1024, item.wszDestPath);
      Dbg_PrintW(u"Stored dest path %s after Download\n",
                 static_cast<const char16_t*>(records[r].DestPath));
      break;
    }
  }
}

// The run's own code without the finished/failed bits, which the run adds
// to 0x20 and 0x100 too (a flash tool installed before a staged UEFI BIOS
// gives 0x140).
uint32_t RunCode(uint32_t result) {
  return result < KFP_ERR_GENERAL ? result & ~(kRunFinishedBit | kRunFailedBit) : result;
}

// Leaves the process file alone; callers that want it gone delete it themselves.
void DropRunStatus() {
  RemoveIndexFiles(g_wszModelName);
  DelUpdateFlag();
  DelUpdateSteps();
}

// Differs from DropRunStatus in that it deletes the process file and keeps the index files.
void CancelledCleanUp() {
  DeleteProcessFile();
  Dbg_Print("DeleteProcessFile\n");
  DelUpdateFlag();
  DelUpdateSteps();
}

using StateHold = std::unique_lock<std::recursive_mutex>;

// An exception leaving a run (the stages report by code; memory may still
// run out) must not leave this process's run live for good: the guard and
// the run's flag go with it.
class UnwindRun {
 public:
  explicit UnwindRun(volatile int* flag) : flag_(flag) {}
  ~UnwindRun() {
    if (std::uncaught_exceptions() == 0) return;
    if (held) ReleaseRunInstance();
    if (flagged) *flag_ = 0;
  }
  bool held = false;     // this call holds the guard
  bool flagged = false;  // this call set the flag

 private:
  volatile int* flag_;
};

// The guard for a call that found a run live: the refusal, or the guard
// itself when that run ended meanwhile.
uint32_t AcquireBesideLiveRun(bool live, bool* held) {
  *held = false;
  if (!live) return KFP_OK;
  const uint32_t code = AcquireRunInstance();
  *held = code == KFP_OK;
  return code;
}

uint32_t UpdateImpl(uint32_t type, int32_t mode, SWITEM* records, uint32_t bytes,
                    KFP_PROGRESS_CALLBACK download_progress,
                    KFP_PROGRESS_CALLBACK install_progress) {
  StateHold state(StateLock());
  UnwindRun unwind(&b_isUpdating);
  // A live run (another thread, another process) owns log2.xml, the cancel
  // flag, the busy mark and the progress values: a refused call leaves them.
  const bool live = RunIsLive();
  if (!g_bHostIsFleetPatch && !live) Sys().files->DeleteFile(DataFile(u"log2.xml"));
  Dbg_Print("Update - Type(%u), blMode(%d), cbBuffer(%u)\n", type, static_cast<int>(mode), bytes);
  if (!live) ClearCancelUpdate();
  // A size that is no whole number of records, or a Type outside the
  // table, would select part of a record or run no stage at all.
  if (records == nullptr || bytes == 0 || bytes % kRecord != 0 || type > kLastUpdateType) {
    if (!live) {
      DelUpdateFlag();
      DelUpdateSteps();
    }
    return KFP_ERR_BAD_ARGUMENT;
  }
  if (!Api_IsSupported(nullptr, 0)) return KFP_ERR_GENERAL;
  bool held = false;
  uint32_t result = AcquireBesideLiveRun(live, &held);
  if (live && !held) {
    Dbg_Print("Update - return code : 0x%X", result);
    return result;
  }
  if (live) ClearCancelUpdate();
  SetUpdateFlag();
  CheckBIOSUpdate(g_wszModelName, g_MachineIdentity.BiosVersion);
  {
    int32_t self_mode = _blMode;
    CheckSelfUpdating(g_wszModelName, &self_mode);
    _blMode = self_mode;
  }

  UpdateItemList list;
  if (!held) result = AcquireRunInstance();
  const bool guarded = result == KFP_OK;
  unwind.held = guarded;
  if (guarded) {
    if (Api_IsUpdating()) {
      Dbg_Print("Need to do keep update\n");
      result = KFP_ERR_RUN_PENDING;
    } else {
      if (mode != _blMode) {
        Dbg_Print("Update - It's unreasonable to change mode here!\n");
        _blMode = mode;
        Dbg_Print("_blMode in Update = %d", static_cast<int>(_blMode));
      }
      b_isUpdating = 1;
      unwind.flagged = true;
      bool have_list = true;
      if (IsFromCheckerFileExist()) {
        Dbg_Print("[3.4.7] kfpfromchecker exists");
        Sys().files->DeleteFile(DataFile(u"kfpfromchecker"));
        Dbg_Print("[3.4.7] file kfpfromchecker deleted");
        for (const UPDATE_ITEM& item : g_ModuleItems) {
          list.push_back(item);
          TraceCopiedItem(item);
        }
      } else {
        Dbg_Print("[3.4.7] kfpfromchecker does not exist");
        bool board = false;
        uint32_t got = MyGetUpgradableItems(mode, g_wszModelName, g_MachineIdentity.BiosVersion,
                                            &list, 0, g_MachineIdentity, &board);
        if (board) ApplyBoardModel();
        if (got != KFP_OK) {
          result = MapFetchFailure(got);
          have_list = false;
        }
      }
      if (have_list) {
        Dbg_Print(
            "To call CheckSelectedItems, cbBuffer size is %d, sizeof of SWITEM is %d, and "
            "item count is %d",
            static_cast<int>(bytes), static_cast<int>(kRecord), static_cast<int>(bytes / kRecord));
        result = CheckSelectedItems(type, &list, records, bytes / kRecord);
      }
    }
  }
  if (guarded) {
    // The stages run without the module lock: the exports that may run
    // beside a run find it free, and the others find the run live. What
    // the stages read of the module is copied here.
    char16_t model[64];
    char16_t bios[128];
    CopyCut(model, 64, g_wszModelName);
    CopyCut(bios, 128, g_MachineIdentity.BiosVersion);
    const int32_t run_mode = _blMode;
    state.unlock();
    if ((type == 0 || type == 1 || type == 3) && result == KFP_OK) {
      Dbg_LogTrack(
          "Index file downloaded and checked successfully, try to download setup package\n");
      result = Download(&list, download_progress);
      if (result == KFP_OK) {
        Dbg_Print("Download succeed!\n");
        HandBackDestPaths(list, records, bytes / kRecord);
      }
    }
    if ((type == 0 || type == 2 || type == 3) && result == KFP_OK) {
      result = UpdateItems(model, bios, run_mode, &list, install_progress);
    }
    state.lock();
    ReleaseRunInstance();
    unwind.held = false;
  }

  // A refused guard means another run is live: its session file and status
  // values are not ours to remove, nor is b_isUpdating ours to clear.
  if (guarded && (type == 0 || type == 2 || type == 3)) {
    if (list.empty()) {
      if (RunCode(result) == kRunSelfUpdate) {
        DeleteProcessFile();
      } else {
        DropRunStatus();
      }
    } else {
      Dbg_Print("After update item, still have %d items in list\n", static_cast<int>(list.size()));
      if (result < KFP_ERR_GENERAL && (result & kRunCancelled) == 0) {
        if (RunCode(result) == kRunUefiStaged) {
          Dbg_Print("Skip SaveUpdateStatus\n");
        } else {
          SaveUpdateStatus(g_wszModelName, _blMode, list);
        }
      } else if (result < KFP_ERR_GENERAL) {
        CancelledCleanUp();
        RemoveTempFolder(-1);
        Dbg_LogTrack("User cancelled update\n");
      } else {
        DeleteProcessFile();
        DropRunStatus();
      }
    }
    if (RunCode(result) == kRunSelfUpdate) g_bDoNothing = 1;
  }
  Dbg_Print("Update - return code : 0x%X", result);
  NoteRestart(result);
  if (guarded) b_isUpdating = 0;
  return result;
}

uint32_t KeepUpdateImpl(KFP_PROGRESS_CALLBACK progress) {
  StateHold state(StateLock());
  UnwindRun unwind(&g_bUpdateCalled);
  Dbg_Print("KeepUpdate has been called\n");
  // A live run keeps its restart task and its flag; this call is refused
  // by the guard and touches neither.
  bool held = false;
  uint32_t result = AcquireBesideLiveRun(RunIsLive(), &held);
  if (result != KFP_OK) {
    Dbg_Print("KeepUpdate - return code : 0x%X", result);
    return result;
  }
  unwind.held = held;
  DisableLogonAtStartup(kClientTitle);
  g_bUpdateCalled = 1;
  unwind.flagged = true;
  if (!Api_IsSupported(nullptr, 0)) {
    result = KFP_ERR_GENERAL;
  } else if (g_bDoNothing) {
    Dbg_Print("KeepUpdate - abused function call while running self-update process");
    result = kRunSelfUpdate;
  } else {
    CheckBIOSUpdate(g_wszModelName, g_MachineIdentity.BiosVersion);
    Dbg_Print("KeepUpdate: after CheckSelfUpdating\n");
    UpdateItemList list;
    if (!held) result = AcquireRunInstance();
    const bool guarded = result == KFP_OK;
    unwind.held = guarded;
    if (guarded) {
      int32_t mode = _blMode;
      const bool restored =
          RestoreUpdateStatus(g_wszModelName, &mode, &list, g_MachineIdentity) == 1 &&
          !list.empty();
      _blMode = mode;
      if (!restored) {
        Dbg_Print("After RestoreUpdateStatus, no more update items\n");
        result = KFP_NO_ITEMS;
      }
      Dbg_Print("_blMode in KeepUpdate = %d", static_cast<int>(_blMode));
      if (result == KFP_OK) {
        char16_t model[64];
        char16_t bios[128];
        CopyCut(model, 64, g_wszModelName);
        CopyCut(bios, 128, g_MachineIdentity.BiosVersion);
        const int32_t run_mode = _blMode;
        state.unlock();  // as in Update
        result = UpdateItems(model, bios, run_mode, &list, progress);
        state.lock();
      }
      ReleaseRunInstance();
      unwind.held = false;
    }
    if (!guarded) {
      // Another run is live: its session file stays.
    } else if (list.empty()) {
      DeleteProcessFile();
      if (RunCode(result) != kRunSelfUpdate) DropRunStatus();
    } else if (result < KFP_ERR_GENERAL && (result & kRunCancelled) == 0) {
      Dbg_Print("_blMode in KeepUpdate = %d", static_cast<int>(_blMode));
      if (RunCode(result) != kRunUefiStaged) SaveUpdateStatus(g_wszModelName, _blMode, list);
    } else if (result == KFP_ERR_BATTERY_LOW) {
      // The restarted run stopped before its next step: the session (with
      // what this run did) and the index it is checked against wait for the
      // next resume; the run already removed the busy mark and the progress.
      SaveUpdateStatus(g_wszModelName, _blMode, list);
    } else if (result < KFP_ERR_GENERAL) {
      CancelledCleanUp();
      DisableLogonAtStartup(kClientTitle);
      RemoveTempFolder(-1);
      Dbg_LogTrack("User cancelled update\n");
    } else {
      DeleteProcessFile();
      DropRunStatus();
    }
    if (guarded && RunCode(result) == kRunSelfUpdate) g_bDoNothing = 1;
    Dbg_Print("KeepUpdate - return code : 0x%X", result);
    NoteRestart(result);
    g_bUpdateCalled = 0;
    Dbg_Print("g_bUpdateCalled = FALSE\n");
    return result;
  }
  if (held) ReleaseRunInstance();
  g_bUpdateCalled = 0;
  Dbg_Print("g_bUpdateCalled = FALSE\n");
  DelUpdateFlag();
  DelUpdateSteps();
  return result;
}

}  // namespace

}  // namespace kfp

extern "C" {

KFPEXPORT uint32_t KFPAPI Update(uint32_t Type, int32_t blMode, SWITEM* items, uint32_t cbBuffer,
                                 KFP_PROGRESS_CALLBACK download_progress,
                                 KFP_PROGRESS_CALLBACK install_progress) {
  KFP_GUARDED(KFP_ERR_GENERAL, return kfp::UpdateImpl(Type, blMode, items, cbBuffer,
                                                      download_progress, install_progress);)
}

KFPEXPORT uint32_t KFPAPI KeepUpdate(KFP_PROGRESS_CALLBACK install_progress) {
  KFP_GUARDED(KFP_ERR_GENERAL, return kfp::KeepUpdateImpl(install_progress);)
}

}  // extern "C"
