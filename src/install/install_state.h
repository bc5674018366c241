// Module-wide state of the installation engine: the cancel request, the
// values the update run hands to the UEFI BIOS step, and the flags the
// post-restart checks leave for the resumed run.
//
// Plain globals of one process. The cancel flag is the only value written
// and read atomically; everything else belongs to the thread that runs the
// update (the exports run on the caller's thread).
#ifndef KFP_INSTALL_INSTALL_STATE_H_
#define KFP_INSTALL_INSTALL_STATE_H_

#include <atomic>
#include <cstdint>
#include <string>

#include "catalogue/item.h"

namespace kfp {

// Set to 1 by CancelUpdate (RequestCancelUpdate), cleared at the start of
// Update (ClearCancelUpdate); read by the run's steps.
extern std::atomic<int32_t> g_lCancelUpdate;
inline bool IsUpdateCancelled() { return g_lCancelUpdate.fetch_add(0) != 0; }
inline void RequestCancelUpdate() { g_lCancelUpdate.exchange(1); }
inline void ClearCancelUpdate() { g_lCancelUpdate.exchange(0); }

// Saves the session file from a list (the session module's SaveUpdateStatus
// with the model name and run mode); 1 when written.
using SaveSessionFn = int (*)(const UpdateItemList& items, const char16_t* model, int32_t mode);

// What the run leaves for UpdateBIOS_UEFI when it stops with 0x100. The
// run mode travels in _blMode.
struct UEFI_HANDOVER {
  bool bValid = false;              // a 0x100 result happened in this process
  std::u16string wszWorkingFolder;  // up to 1024 characters
  uint32_t nCurrent = 0;
  uint32_t nTotal = 0;
  std::u16string wszBIOSVersion;     // the machine's BIOS version then
  UpdateItemList g_lparrUpdateItem;  // copy of the run's list
  size_t nBIOSItem = 0;              // index of its first BIOS item
  SaveSessionFn pfnSaveSession = nullptr;
};
extern UEFI_HANDOVER g_UefiHandOver;

// Stores the hand-over as the run does before it returns 0x100: a copy of
// `items` and the position of its first BIOS item. False (nothing stored)
// when the list holds no BIOS item.
bool SetUefiHandOver(const char16_t* working_folder, uint32_t current, uint32_t total,
                     const char16_t* bios_version, const UpdateItemList& items,
                     SaveSessionFn save_session);
void ClearUefiHandOver();

// The post-restart BIOS check runs once per process.
extern volatile int g_bBIOSChecked;
// Set by the post-restart BIOS check: the returning BIOS item skips the
// package checks once.
extern volatile int g_bFlashedBIOS;
// Resume-progress flag (traced as b_Updating_KFP_BIOS): the resumed run
// counts its start step again.
extern volatile int g_bUpdatingKfpBios;

}  // namespace kfp

#endif  // KFP_INSTALL_INSTALL_STATE_H_
