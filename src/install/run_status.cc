#include "install/run_status.h"

#include <cstdint>
#include <memory>
#include <vector>

#include "api/module.h"
#include "diag/trace.h"
#include "platform/platform.h"

namespace kfp {

void SetUpdateFlag() {
  std::unique_ptr<RegKey> key;
  if (!Sys().registry->OpenKey(RegRoot::kLocalMachine, kRegistryKey, RegView::k32, true, &key).ok()) {
    return;
  }
  uint32_t one = 1;
  SysError e = key->SetValue(u"KFPIsUpdating", kRegDword, &one, sizeof one);
  Dbg_Print("SetUpdateFlag\n");
  if (e.ok()) {
    Dbg_Print("KFPIsUpdating = %d\n", 1);
  } else {
    Dbg_Print("Set KFPIsUpdating error\n");
  }
}

void DelUpdateFlag() {
  Dbg_Print("DelUpdateFlag");
  std::unique_ptr<RegKey> key;
  if (!Sys().registry->OpenKey(RegRoot::kLocalMachine, kRegistryKey, RegView::k32, true, &key).ok()) {
    return;
  }
  if (key->DeleteValue(u"KFPIsUpdating").ok()) Dbg_Print("Delete KFPIsUpdating\n");
}

int GetUpdateFlag() {
  std::unique_ptr<RegKey> key;
  if (!Sys().registry->OpenKey(RegRoot::kLocalMachine, kRegistryKey, RegView::k32, false, &key).ok()) {
    return 0;
  }
  Dbg_Print("Get KFPIsUpdating from registry table");
  uint32_t type = 0;
  std::vector<uint8_t> data;
  if (!key->QueryValue(u"KFPIsUpdating", &type, &data).ok() || data.size() != 4) {
    Dbg_Print("Get KFPIsUpdating error");
    return 0;
  }
  return 1;
}

void DelUpdateSteps() {
  Dbg_Print("Percentage:DelUpdateSteps");
  std::unique_ptr<RegKey> key;
  if (!Sys().registry->OpenKey(RegRoot::kLocalMachine, kRegistryKey, RegView::k32, true, &key).ok()) {
    return;
  }
  if (key->DeleteValue(u"TotalSteps").ok()) Dbg_Print("Percentage: delete totalSteps\n");
  if (key->DeleteValue(u"CurrentStep").ok()) Dbg_Print("Percentage: delete CurrentStep\n");
}

}  // namespace kfp
