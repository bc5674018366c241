// The catalogue query exports: the interactive program's two-call query and
// its check-now variant, the notifier's query, the single-call query and
// the re-check of records the host holds; and IsUpdating / CancelUpdate.
#include <cstring>
#include <new>

#include "kfpcore.h"

#include "api/exports.h"
#include "state/identity_state.h"
#include "state/module.h"
#include "api/preindex_state.h"
#include "api/query_state.h"
#include "api/support.h"
#include "base/format.h"
#include "base/text.h"
#include "catalogue/caller_items.h"
#include "catalogue/filter.h"
#include "catalogue/item.h"
#include "install/session.h"
#include "diag/history.h"
#include "diag/trace.h"
#include "index/retrieval.h"
#include "install/bios.h"
#include "install/install_state.h"
#include "install/postcheck.h"
#include "install/run_status.h"
#include "net/failure_text.h"

extern "C" {
// Finds the updates that apply to this machine and hands them out as fixed-size SWITEM records. A
// two-call query retrieves the list first, keeps the records in g_pItems and reports the byte
// size; the next call with a buffer copies and frees them without a new retrieval. The single-call
// query and the re-check use local lists and write straight to the caller's buffer. g_ModuleItems
// outlives its query, because an update run can start from it. The queries use these pre-index
// exports to decide whether a retrieval must be forced.
KFPEXPORT uint32_t KFPAPI DownloadPreIdxFile(const KFP_WCHAR* ignored, int32_t blMode);
KFPEXPORT uint32_t KFPAPI ParsePreIdxFile(const KFP_WCHAR* ignored, int32_t blMode);
KFPEXPORT uint32_t KFPAPI CompareRT(const KFP_WCHAR* ignored, int32_t blMode);
}

namespace kfp {

HeldRecords g_pItems;
// Set by AllocateItems and cleared by ReleaseItems, so it must not be changed apart from the
// vector.
volatile int g_bItemsHeld = 0;
// The full items of the last interactive retrieval. Update copies them, instead of retrieving
// again, when it finds the kfpfromchecker file.
UpdateItemList g_ModuleItems;
// 1 while Update works on its items. Update sets it after its own pending check, which would
// otherwise report the new run as pending.
volatile int b_isUpdating = 0;
// 1 while KeepUpdate runs; Api_IsUpdating then answers yes without reading the saved status.
volatile int g_bUpdateCalled = 0;

std::recursive_mutex& StateLock() {
  // Never destroyed: a host thread may still call in during unload.
  static std::recursive_mutex* lock = new std::recursive_mutex;
  return *lock;
}

bool RunIsLive() { return b_isUpdating || g_bUpdateCalled || IsRunGuardHeld(); }

namespace {

using StateHold = std::lock_guard<std::recursive_mutex>;

constexpr uint32_t kRecord = sizeof(SWITEM);

void ReleaseItems() {
  g_pItems.Release();
  g_bItemsHeld = 0;
}

// Second call: the held records, as many bytes as the caller's size says.
void CopyHeldItems(void* buffer, uint32_t size) { g_pItems.CopyTo(buffer, size); }

// The history entry of a failed query: type 255, no title, no version. The
// text of the failure's cause when there is one, so that the host can say
// which it was.
void LogQueryFailure(const char16_t* text_key, TransferCause cause = TransferCause::kNone) {
  char16_t description[261];
  FailureText(cause, text_key, description, 261);
  WriteLog(0, g_uLogChangedMsg, description, 255, nullptr, nullptr, 0);
}

// Retrieval failures as the interactive queries report them.
uint32_t MapRetrievalFailure(uint32_t result, bool journal, TransferCause cause) {
  switch (result) {
    case HTTPDOWNLOAD_ERROR_STATUS: return KFP_NO_ITEMS;
    case HTTPDOWNLOAD_ERROR_BAD_URL:
    case HTTPDOWNLOAD_ERROR_REQUEST: return KFP_ERR_INDEX_FETCH;
    case HTTPDOWNLOAD_ERROR_CREATE_FILE:
    case HTTPDOWNLOAD_ERROR_WRITE:
      LogQueryFailure(u"IDS_DISKFULL");
      if (journal) Dbg_LogTrack("Downloading is aborted due to insufficient disk free space!\n");
      return KFP_ERR_DISK_FULL;
    default:
      LogQueryFailure(u"IDS_CONNECTFAIL", cause);
      if (journal) Dbg_LogTrack("Failed to connect to KELO web server!\n");
      if (const char* name = CauseName(cause)) {
        if (journal) Dbg_LogTrack(StrA("Index retrieval failed: %s\n", name).c_str());
      }
      return KFP_ERR_INDEX_FETCH;
  }
}

// The BIOS comparison and the self-update check a query starts with.
void SettleEarlierRun(bool self_update) {
  CheckBIOSUpdate(g_wszModelName, g_MachineIdentity.BiosVersion);
  if (self_update) {
    // The check gets the mode by pointer, so it works on a copy and whatever it leaves there
    // becomes the module's mode. Both callers that ask for this check then store their own mode
    // over it.
    int32_t mode = _blMode;
    CheckSelfUpdating(g_wszModelName, &mode);
    _blMode = mode;
  }
}

// `cause` (may be null) says why a failure ended.
uint32_t Retrieve(int32_t blMode, UpdateItemList* list, int32_t force,
                  TransferCause* cause = nullptr) {
  bool board = false;
  uint32_t result = MyGetUpgradableItems(blMode, g_wszModelName, g_MachineIdentity.BiosVersion,
                                         list, force, g_MachineIdentity, &board, cause);
  if (board) ApplyBoardModel();
  return result;
}

// Replaces g_pItems with `count` zeroed records; false when out of memory.
bool AllocateItems(size_t count) {
  if (g_bItemsHeld) Dbg_Print("[3.4.7] g_pItems != NULL, free it");
  ReleaseItems();
  if (!g_pItems.Allocate(count)) {
    Dbg_Print("[3.4.7] Can't allocate memory for g_pItems");
    return false;
  }
  g_bItemsHeld = 1;
  Dbg_Print("[3.4.7] Allocate memory succeeded for g_pItems");
  return true;
}

// Traces no more items than the caller's size has room for, so a first call with size 0 traces
// none.
void TraceQueryItems(const UpdateItemList& list, uint32_t size) {
  size_t n = size / kRecord;
  if (n > list.size()) n = list.size();
  for (size_t i = 0; i < n; ++i) {
    const UPDATE_ITEM& it = list[i];
    Dbg_Print("\tAfter MyGetUpgradableItems");
    Dbg_Print("\t [3.4.7] Type: %d\n", static_cast<int>(it.Type));
    Dbg_Print("\t [3.4.7] Severity: %d\n", static_cast<int>(it.Severity));
    Dbg_Print("\t [3.4.7] Index: %d\n", static_cast<int>(it.Index));
    Dbg_Print("\t [3.4.7] Name: %S\n", static_cast<const char16_t*>(it.wszTitle));
    Dbg_Print("\t [3.4.7] Version: %S\t\n", static_cast<const char16_t*>(it.wszVersion));
    Dbg_Print("\t [3.4.7] Description: %S\n", static_cast<const char16_t*>(it.wszDescription));
    Dbg_Print("\t [3.4.7] Size: %u\n", it.Size);
    Dbg_Print("\t [3.4.7] Dependency[0]: %d\n", static_cast<int>(it.Dependence[0]));
    Dbg_Print("\t [3.4.7] Dest path: %S\n", static_cast<const char16_t*>(it.wszDestPath));
    Dbg_Print("\t [3.4.7] SpecialItem: %d\n", static_cast<int>(it.SpecialItem));
    Dbg_Print("\t [3.4.7] SpecialItem2: %d\n", static_cast<int>(it.SpecialItem2));
  }
}

uint32_t GetUpgradableItems2Impl(int32_t blMode, void* buffer, uint32_t* size, int32_t force) {
  Dbg_Print("GetUpgradableItems has been called, blMode = %d, cbBuffer = %d\n",
            static_cast<int>(blMode), size != nullptr ? static_cast<int>(*size) : 0);
  if (size == nullptr) return KFP_ERR_BAD_ARGUMENT;
  StateHold state(StateLock());
  if (RunIsLive()) {
    // A running update answers as a pending one, and its busy mark, index
    // files and BIOS values stay as the run keeps them.
    if (!Api_IsSupported(nullptr, 0)) return KFP_ERR_GENERAL;
    Dbg_Print("Need to do keep update\n");
    *size = 0;
    Dbg_Print("Return from GetUpgradableItems, return code 0x%X\n", KFP_ERR_RUN_PENDING);
    return KFP_ERR_RUN_PENDING;
  }
  if (!g_bPreIdxDownloaded) {
    Dbg_Print("[3.5.4] Call DownloadPreIdxFile if never called before (from PatchNotifier)");
    DownloadPreIdxFile(nullptr, blMode);
  }
  SetUpdateFlag();
  if (!Api_IsSupported(nullptr, 0)) {
    DelUpdateFlag();
    return KFP_ERR_GENERAL;
  }
  SettleEarlierRun(true);
  _blMode = blMode;
  Dbg_Print("_blMode in GetUpgradableItems = %d", static_cast<int>(_blMode));

  uint32_t result = KFP_OK;
  if (Api_IsUpdating()) {
    Dbg_Print("Need to do keep update\n");
    *size = 0;
    result = KFP_ERR_RUN_PENDING;
  } else if (buffer != nullptr && g_bItemsHeld) {
    Dbg_Print("[3.4.7] Ignore download from server\n");
    Dbg_Print("[3.4.7] Copy g_pItems to UI, *cbBuffer = %d", static_cast<int>(*size));
    CopyHeldItems(buffer, *size);
    Dbg_Print("[3.4.7] Free g_pItems");
    ReleaseItems();
    DelUpdateFlag();
    return KFP_OK;
  } else {
    ClearUpdateItemList(&g_ModuleItems);
    TransferCause cause = TransferCause::kNone;
    const uint32_t got = Retrieve(blMode, &g_ModuleItems, force, &cause);
    TraceQueryItems(g_ModuleItems, *size);
    Dbg_Print("Returned to kfpcore.dll\n");
    if (got != KFP_OK) {
      *size = 0;
      Dbg_Print("MyGetUpgradableItems, mode: %d, failed: %d\n", static_cast<int>(blMode),
                static_cast<int>(got));
      result = MapRetrievalFailure(got, true, cause);
    } else {
      const size_t count = g_ModuleItems.size();
      const uint32_t assigned = *size;
      *size = static_cast<uint32_t>(count * kRecord);
      Dbg_Print("GetUpgradableItems, mode: %d, number of items: %d\n", static_cast<int>(blMode),
                static_cast<int>(count));
      Dbg_Print("Assigned buffer: %u\n", assigned);
      if (!AllocateItems(count)) return KFP_ERR_BUFFER_TOO_SMALL;
      if (*size > assigned) {
        Dbg_Print("[3.4.7] Return for the first time (cbAssignedBuffer = 0), g_pItems allocated");
        result = KFP_ERR_BUFFER_TOO_SMALL;
      }
      if (count > 0) {
        g_pItems.Fill(g_ModuleItems);
      } else {
        RemoveIndexFiles(g_wszModelName);
        Dbg_Print("[3.4.7] No more items, free g_pItems");
        ReleaseItems();
        result = KFP_NO_ITEMS;
      }
    }
  }
  if (result != KFP_ERR_RUN_PENDING) RemoveIndexFiles(g_wszModelName);
  Dbg_Print("Return from GetUpgradableItems, return code 0x%X\n", result);
  DelUpdateFlag();
  return result;
}

uint32_t GetAllUpgradableItemsImpl(int32_t blMode, SWITEM* buffer, uint32_t* size) {
  Dbg_Print("GetAllUpgradableItems has been called\n");
  if (size == nullptr) return KFP_ERR_BAD_ARGUMENT;
  StateHold state(StateLock());
  if (!Api_IsSupported(nullptr, 0)) return KFP_ERR_GENERAL;
  if (RunIsLive()) {
    *size = 0;
    Dbg_Print("Return from GetAllUpgradableItems, return code 0x%X\n", KFP_ERR_RUN_PENDING);
    return KFP_ERR_RUN_PENDING;
  }
  SettleEarlierRun(true);
  _blMode = blMode;
  Dbg_Print("_blMode in GetAllUpgradableItems = %d", static_cast<int>(_blMode));
  UpdateItemList list;
  TransferCause cause = TransferCause::kNone;
  const uint32_t got = Retrieve(blMode, &list, 0, &cause);
  Dbg_Print("Returned to kfpcore.dll\n");
  uint32_t result = KFP_OK;
  if (got == KFP_OK) {
    const size_t count = list.size();
    const uint32_t assigned = *size;
    *size = static_cast<uint32_t>(count * kRecord);
    Dbg_Print("GetAllUpgradableItems, mode: %d, number of items: %d\n", static_cast<int>(blMode),
              static_cast<int>(count));
    Dbg_Print("Assigned buffer: %u\n", assigned);
    if (count == 0) {
      RemoveIndexFiles(g_wszModelName);
      result = KFP_NO_ITEMS;
    } else if (assigned < *size || buffer == nullptr) {
      result = KFP_ERR_BUFFER_TOO_SMALL;
    } else {
      FillinUpgradableItems(list, buffer);
      for (const UPDATE_ITEM& it : list) {
        Dbg_Print("-----------------------------------------\n");
        Dbg_PrintW(u"\t Type: %d\n", static_cast<int>(it.Type));
        Dbg_PrintW(u"\t Severity: %d\n", static_cast<int>(it.Severity));
        Dbg_PrintW(u"\t Index: %d\n", static_cast<int>(it.Index));
        Dbg_PrintW(u"\t Name: %s\n", static_cast<const char16_t*>(it.wszTitle));
        Dbg_PrintW(u"\t Version: %s\n", static_cast<const char16_t*>(it.wszVersion));
        Dbg_PrintW(u"\t Description: %s\n", static_cast<const char16_t*>(it.wszDescription));
        Dbg_PrintW(u"\t Size: %u\n", it.Size);
        Dbg_PrintW(u"\t Dependency[0]: %d\n", static_cast<int>(it.Dependence[0]));
        Dbg_PrintW(u"\t Dest path: %s\n", static_cast<const char16_t*>(it.wszDestPath));
      }
      Dbg_Print("-----------------------------------------\n");
    }
  } else {
    *size = 0;
    Dbg_Print("MyGetUpgradableItems, mode: %d, failed: %d\n", static_cast<int>(blMode),
              static_cast<int>(got));
    result = MapRetrievalFailure(got, false, cause);
  }
  ClearUpdateItemList(&list);
  if (result != KFP_ERR_RUN_PENDING) RemoveIndexFiles(g_wszModelName);
  Dbg_Print("Return from GetAllUpgradableItems, return code 0x%X\n", result);
  return result;
}

uint32_t GetForPatchNotifierImpl(int32_t blMode, void* buffer, uint32_t* size, int32_t* special,
                                 int32_t* special2, int32_t force) {
  Dbg_Print("GetUpgradableItemsForPatchNotifier has been called\n");
  if (size == nullptr) return KFP_ERR_BAD_ARGUMENT;
  StateHold state(StateLock());
  if (buffer != nullptr && g_bItemsHeld) {
    Dbg_Print("[3.4.7] Ignore download from server\n");
    Dbg_Print("[3.4.7] Copy g_pItems to UI");
    CopyHeldItems(buffer, *size);
    Dbg_Print("[3.4.7] Free g_pItems");
    ReleaseItems();
    return KFP_OK;
  }
  _blMode = blMode;
  Dbg_Print("_blMode in GetUpgradableItemsForPatchNotifier = %d", static_cast<int>(_blMode));
  Dbg_Print("blMode in GetUpgradableItemsForPatchNotifier = %d", static_cast<int>(blMode));
  UpdateItemList list;
  const uint32_t got = Retrieve(blMode, &list, force);
  uint32_t result = KFP_OK;
  if (got != KFP_OK) {
    *size = 0;
    result = got;
  } else {
    const size_t count = list.size();
    const uint32_t assigned = *size;
    *size = static_cast<uint32_t>(count * kRecord);
    if (!AllocateItems(count)) return KFP_ERR_BUFFER_TOO_SMALL;
    if (*size > assigned) {
      Dbg_Print("[3.4.7] Return for the first time (cbAssignedBuffer = 0)");
      result = KFP_ERR_BUFFER_TOO_SMALL;
    }
    if (count > 0) {
      if (special != nullptr) *special = 0;
      if (special2 != nullptr) *special2 = 0;
      for (const UPDATE_ITEM& it : list) {
        if (it.SpecialItem2 == 1 && it.Severity == 1) {
          Dbg_PrintW(u"[3.4.4] Found special2 item for %s\n",
                     static_cast<const char16_t*>(it.wszTitle));
          if (special2 != nullptr) *special2 = 1;
        }
      }
      g_pItems.Fill(list);
    } else {
      RemoveIndexFiles(g_wszModelName);
      ReleaseItems();
      result = KFP_NO_ITEMS;
    }
  }
  ClearUpdateItemList(&list);
  if (result != KFP_ERR_RUN_PENDING) RemoveIndexFiles(g_wszModelName);
  return result;
}

uint32_t ValidateImpl(SWITEM* buffer, uint32_t* size) {
  Dbg_Print("ValidateUpgradableItems - cbBuffer(%u)", size != nullptr ? *size : 0u);
  if (buffer == nullptr || size == nullptr || *size == 0) return KFP_ERR_BAD_ARGUMENT;
  StateHold state(StateLock());
  if (!Api_IsSupported(nullptr, 0)) return KFP_ERR_GENERAL;
  // The BIOS values of a live run are the run's to judge after its restart.
  if (!RunIsLive()) SettleEarlierRun(false);
  UpdateItemList list;
  if (ReadCallerItems(buffer, *size, &list) != KFP_OK) return KFP_ERR_BAD_ARGUMENT;
  RemoveDuplicateItems(&list, g_MachineIdentity.BiosVersion, g_MachineIdentity);
  TraceCallerItems(kFilteredHeading, list);
  memset(buffer, 0, *size);
  *size = static_cast<uint32_t>(list.size() * kRecord);
  FillinUpgradableItems(list, buffer);
  return KFP_OK;
}

}  // namespace

int Api_IsUpdating() {
  if (!Api_IsSupported(nullptr, 0)) {
    Dbg_Print("IsSupported returned FALSE\n");
    return 0;
  }
  if (g_bUpdateCalled) {
    Dbg_Print("g_bUpdateCalled = TRUE\n");
    return 1;
  }
  // An Update of this process is active: that is the answer, and its
  // session and BIOS values are left alone.
  if (b_isUpdating) {
    Dbg_Print("Return from IsUpdating, return = %s\n", "TRUE");
    return 1;
  }
  StateHold state(StateLock());
  if (!IsRunGuardHeld()) CheckBIOSUpdate(g_wszModelName, g_MachineIdentity.BiosVersion);
  UpdateItemList scratch;
  int32_t mode = _blMode;
  const bool restored =
      RestoreUpdateStatusEx(g_wszModelName, &mode, &scratch, nullptr, g_MachineIdentity) == 1;
  _blMode = mode;
  ClearUpdateItemList(&scratch);
  const bool answer = restored || b_isUpdating;
  Dbg_Print("Return from IsUpdating, return = %s\n", answer ? "TRUE" : "FALSE");
  return answer ? 1 : 0;
}

}  // namespace kfp

extern "C" {

KFPEXPORT uint32_t KFPAPI GetUpgradableItems2(int32_t blMode, SWITEM* buffer, uint32_t* size,
                                              int32_t force) {
  KFP_GUARDED(KFP_ERR_GENERAL, return kfp::GetUpgradableItems2Impl(blMode, buffer, size, force);)
}

KFPEXPORT uint32_t KFPAPI GetUpgradableItems(int32_t blMode, SWITEM* buffer, uint32_t* size) {
  KFP_GUARDED(KFP_ERR_GENERAL, return kfp::GetUpgradableItems2Impl(blMode, buffer, size, 0);)
}

KFPEXPORT uint32_t KFPAPI GetUpgradableItemsForCheckButton(int32_t blMode, SWITEM* buffer,
                                                           uint32_t* size){
    KFP_GUARDED(KFP_ERR_GENERAL,
                {
                  if (size == nullptr) return KFP_ERR_BAD_ARGUMENT;
                  std::lock_guard<std::recursive_mutex> state(kfp::StateLock());
                  // A live run: the query's own answer for it, and no pre-index work.
                  if (*size != 0 || kfp::RunIsLive())
                    return kfp::GetUpgradableItems2Impl(blMode, buffer, size, 1);
                  if (DownloadPreIdxFile(nullptr, blMode) != 6) return KFP_OK;
                  if (ParsePreIdxFile(nullptr, blMode) == 0) return KFP_OK;
                  const int32_t force = CompareRT(nullptr, blMode) == 0 ? 1 : 0;
                  return kfp::GetUpgradableItems2Impl(blMode, buffer, size, force);
                })}

KFPEXPORT uint32_t KFPAPI GetAllUpgradableItems(int32_t blMode, SWITEM* buffer, uint32_t* size) {
  KFP_GUARDED(KFP_ERR_GENERAL, return kfp::GetAllUpgradableItemsImpl(blMode, buffer, size);)
}

KFPEXPORT uint32_t KFPAPI GetUpgradableItemsForPatchNotifier(int32_t blMode, SWITEM* buffer,
                                                             uint32_t* size, int32_t* special,
                                                             int32_t* special2, int32_t force) {
  KFP_GUARDED(KFP_ERR_GENERAL,
              return kfp::GetForPatchNotifierImpl(blMode, buffer, size, special, special2, force);)
}

KFPEXPORT uint32_t KFPAPI ValidateUpgradableItems(SWITEM* buffer, uint32_t* size) {
  KFP_GUARDED(KFP_ERR_GENERAL, return kfp::ValidateImpl(buffer, size);)
}

KFPEXPORT int KFPAPI IsUpdating(void) { KFP_GUARDED(0, return kfp::Api_IsUpdating();) }

KFPEXPORT void KFPAPI CancelUpdate(void) {
  KFP_GUARDED_VOID({
    kfp::RequestCancelUpdate();
    Dbg_Print("Cancel update\n");
  })
}

}  // extern "C"
