// The stored progress pair of an interrupted run.
#include <cstdint>
#include <memory>

#include "api/module.h"
#include "diag/trace.h"
#include "install/run_status.h"
#include "platform/platform.h"

namespace kfp {

// The two values are written independently, so a failure on the total does not keep the current
// step from being stored. When the key cannot be opened, nothing is written and the caller gets no
// sign of it.
void SetUpdateSteps(uint32_t total, uint32_t current) {
  std::unique_ptr<RegKey> key;
  if (!Sys().registry->OpenKey(RegRoot::kLocalMachine, kRegistryKey, RegView::k32, true, &key).ok())
    return;
  Dbg_Print("Percentage: SetUpdateSteps\n");
  if (key->SetValue(u"TotalSteps", kRegDword, &total, sizeof total).ok()) {
    Dbg_Print("Percentage: totalSteps = %d\n", static_cast<int>(total));
  } else {
    Dbg_Print("Percentage: set totalSteps error\n");
  }
  Sys().process->Sleep(200);
  if (key->SetValue(u"CurrentStep", kRegDword, &current, sizeof current).ok()) {
    Dbg_Print("Percentage: currentstep = %d\n", static_cast<int>(current));
  } else {
    Dbg_Print("Percentage: set currentstep error\n");
  }
}

// Each value is deleted on its own, so a missing TotalSteps does not keep CurrentStep from going.
// Like the setter, it gives up silently when the key cannot be opened.
void DelUpdateSteps() {
  Dbg_Print("Percentage:DelUpdateSteps");
  std::unique_ptr<RegKey> key;
  if (!Sys().registry->OpenKey(RegRoot::kLocalMachine, kRegistryKey, RegView::k32, true, &key).ok())
    return;
  if (key->DeleteValue(u"TotalSteps").ok()) Dbg_Print("Percentage: delete totalSteps\n");
  if (key->DeleteValue(u"CurrentStep").ok()) Dbg_Print("Percentage: delete CurrentStep\n");
}

}  // namespace kfp
