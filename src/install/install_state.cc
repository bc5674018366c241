/*
 * Defines the engine's shared state and fills the hand-over for the UEFI step, which works on its
 * own copy of the run's list.
 */
#include "install/install_state.h"

#include "base/text.h"

namespace kfp {

std::atomic<int32_t> g_lCancelUpdate{0};
UEFI_HANDOVER g_UefiHandOver;
volatile int g_bBIOSChecked = 0;
volatile int g_bFlashedBIOS = 0;
volatile int g_bUpdatingKfpBios = 0;

bool SetUefiHandOver(const char16_t* working_folder, uint32_t current, uint32_t total,
                     const char16_t* bios_version, const UpdateItemList& items,
                     SaveSessionFn save_session) {
  size_t bios = items.size();
  for (size_t i = 0; i < items.size(); ++i) {
    if (items[i].Type == KFP_TYPE_BIOS) {
      bios = i;
      break;
    }
  }
  // The list's size stands for "not found"; leaving here keeps an earlier hand-over as it was.
  if (bios == items.size()) return false;
  UEFI_HANDOVER h;
  h.wszWorkingFolder = working_folder != nullptr ? working_folder : u"";
  // 1023 characters and a terminator make up the 1024 allowed.
  if (h.wszWorkingFolder.size() > 1023) h.wszWorkingFolder.resize(1023);
  h.nCurrent = current;
  h.nTotal = total;
  h.wszBIOSVersion = bios_version != nullptr ? bios_version : u"";
  h.g_lparrUpdateItem = items;
  h.nBIOSItem = bios;
  h.pfnSaveSession = save_session;
  h.bValid = true;
  // Replaced in one go, so no field of an earlier hand-over survives.
  g_UefiHandOver = std::move(h);
  return true;
}

void ClearUefiHandOver() { g_UefiHandOver = UEFI_HANDOVER(); }

}  // namespace kfp
