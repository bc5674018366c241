#include "install/run_status.h"

#include <algorithm>

#include <cstdint>
#include <memory>
#include <vector>

#include "state/module.h"
#include "diag/trace.h"
#include "platform/platform.h"

namespace kfp {

void SetUpdateFlag() {
  std::unique_ptr<RegKey> key;
  if (!Sys()
           .registry->OpenKey(RegRoot::kLocalMachine, kRegistryKey, RegView::k32, true, &key)
           .ok()) {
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
  if (!Sys()
           .registry->OpenKey(RegRoot::kLocalMachine, kRegistryKey, RegView::k32, true, &key)
           .ok()) {
    return;
  }
  if (key->DeleteValue(u"KFPIsUpdating").ok()) Dbg_Print("Delete KFPIsUpdating\n");
}

int GetUpdateFlag() {
  std::unique_ptr<RegKey> key;
  if (!Sys()
           .registry->OpenKey(RegRoot::kLocalMachine, kRegistryKey, RegView::k32, false, &key)
           .ok()) {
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

namespace {

// Leaves the target untouched on failure, which lets callers preset a default. The bytes are
// joined lowest first: 2C 01 00 00 gives 300.
bool ReadDword(RegKey* key, const char16_t* name, uint32_t* value) {
  uint32_t type = 0;
  std::vector<uint8_t> data;
  if (!key->QueryValue(name, &type, &data).ok() || data.size() != 4) return false;
  *value = static_cast<uint32_t>(data[0]) | (static_cast<uint32_t>(data[1]) << 8) |
           (static_cast<uint32_t>(data[2]) << 16) | (static_cast<uint32_t>(data[3]) << 24);
  return true;
}

}  // namespace

void SetUpdateSteps(uint32_t total, uint32_t current) {
  std::unique_ptr<RegKey> key;
  if (!Sys()
           .registry->OpenKey(RegRoot::kLocalMachine, kRegistryKey, RegView::k32, true, &key)
           .ok()) {
    return;
  }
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

void DelUpdateSteps() {
  Dbg_Print("Percentage:DelUpdateSteps");
  std::unique_ptr<RegKey> key;
  if (!Sys()
           .registry->OpenKey(RegRoot::kLocalMachine, kRegistryKey, RegView::k32, true, &key)
           .ok()) {
    return;
  }
  if (key->DeleteValue(u"TotalSteps").ok()) Dbg_Print("Percentage: delete totalSteps\n");
  if (key->DeleteValue(u"CurrentStep").ok()) Dbg_Print("Percentage: delete CurrentStep\n");
}

uint32_t CountUpdateSteps(const UpdateItemList& items) {
  uint32_t total = 0;
  for (const UPDATE_ITEM& item : items) {
    // An item with only an install and a postpatch command counts 3 + 2 = 5 steps.
    total += 3;
    for (const char16_t* command :
         {item.wszPrepatch, item.wszUninstall, item.wszInstall, item.wszPostpatch}) {
      if (command[0] != 0) ++total;
    }
  }
  return total;
}

void GetUpdateSteps(const UpdateItemList& items, uint32_t* total, uint32_t* current) {
  Dbg_Print("Percentage: GetUpdateSteps\n");
  Dbg_Print("Percentage: get totalsteps from index file");
  uint32_t t = CountUpdateSteps(items);
  uint32_t c = 1;
  if (IsProcessFileExist()) {
    std::unique_ptr<RegKey> key;
    if (Sys()
            .registry->OpenKey(RegRoot::kLocalMachine, kRegistryKey, RegView::k32, false, &key)
            .ok()) {
      Dbg_Print("Percentage: get totalsteps from registry table");
      ReadDword(key.get(), u"TotalSteps", &t);
      ReadDword(key.get(), u"CurrentStep", &c);
    }
  } else {
    DelUpdateSteps();
  }
  Dbg_Print("Percentage: totalsteps = %d, currentStep = %d\n", static_cast<int>(t),
            static_cast<int>(c));
  if (total != nullptr) *total = t;
  if (current != nullptr) *current = c;
}

uint32_t RunProgress::Percent() const {
  if (total_ == 0) return 0;
  // Multiplied before dividing, because current / total alone would be 0 until the last step. Step
  // 3 of 8 gives 300 / 8 = 37.
  return current_ * 100u / total_;
}

uint32_t RunProgress::Report(const char16_t* name, const char* trace_format) {
  const uint32_t percent = Percent();
  if (trace_format != nullptr) Dbg_Print(trace_format, static_cast<int>(percent));
  if (callback_ != nullptr) {
    // A stale pair after a resume can count past the total: the caller's
    // bar stops at 100 and never goes back.
    shown_ = std::max(shown_, std::min<uint32_t>(percent, 100));
    callback_(name, static_cast<int>(shown_));
    ++current_;
  }
  return percent;
}

void RunProgress::Finish(const char16_t* name) {
  // Passes a fixed 100, whatever the counts say at that point.
  if (callback_ != nullptr) callback_(name, 100);
}

}  // namespace kfp
