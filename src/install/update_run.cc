#include "install/update_run.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "state/module.h"
#include "base/format.h"
#include "catalogue/lists.h"
#include "catalogue/package_path.h"
#include "install/session.h"
#include "diag/analytics.h"
#include "diag/feedback.h"
#include "diag/history.h"
#include "diag/trace.h"
#include "index/retrieval.h"
#include "index/unzip.h"
#include "install/bios.h"
#include "install/command.h"
#include "install/install_state.h"
#include "install/postcheck.h"
#include "install/run_status.h"
#include "install/verify.h"
#include "net/failure_text.h"
#include "net/power.h"
#include "platform/environment.h"
#include "platform/platform.h"
#include "platform/wrappers.h"
#include "sysinfo/inventory.h"
#include "sysinfo/osinfo.h"
#include "sysinfo/version.h"
#include "tasks/cleanup.h"
#include "tasks/tasks.h"

namespace kfp {

namespace {

// Upper bound for the Dependence entries Walk reads of one item, so entries 0 to 19; a zero entry
// ends the list sooner.
constexpr size_t kMaxDependencies = 20;

std::string Ansi(const char16_t* text) {
  return Sys().process->ToAnsi(text != nullptr ? text : u"");
}

// The buffer starts zeroed, so a lookup that writes nothing yields an empty string.
std::u16string Localized(const char16_t* id) {
  char16_t text[260] = {};
  Str_GetLocalizedString(id, text, 260);
  return text;
}

const char16_t* Name(const UPDATE_ITEM& item) {
  return static_cast<const char16_t*>(item.wszFriendlyTitle);
}
const char16_t* Title(const UPDATE_ITEM& item) {
  return static_cast<const char16_t*>(item.wszTitle);
}

// Hotfixes are logged under KFP_TYPE_AP; other types pass through unchanged.
uint32_t LoggedType(const UPDATE_ITEM& item) {
  return item.Type == KFP_TYPE_HOTFIX ? KFP_TYPE_AP : item.Type;
}

// The failed history entry of an item that ends the run at its first gate
// (no package, or a package whose signature fails): without it the run
// would end with nothing recorded for the item.
void LogGateFailure(const UPDATE_ITEM& item, TransferCause cause) {
  char16_t text[261];
  FailureText(cause, u"IDS_UPDATEFAIL", text, 261);
  WriteLog(0, g_uLogChangedMsg, text, LoggedType(item), Name(item), item.wszVersion, item.Severity);
}

// Adapter handed to SetUefiHandOver as a callback: it reorders the arguments for SaveUpdateStatus
// and reports 1 whatever happened.
int SaveSession(const UpdateItemList& items, const char16_t* model, int32_t mode) {
  SaveUpdateStatus(model, mode, items);
  return 1;
}

// Why a step of an item stopped the item.
enum class Flow { kNext, kEnd };

class Run {
 public:
  Run(const char16_t* model, const char16_t* bios, int32_t mode, UpdateItemList* items,
      KFP_PROGRESS_CALLBACK progress)
      : model_(model != nullptr ? model : u""),
        bios_(bios != nullptr ? bios : u""),
        mode_(mode),
        items_(*items),
        narrow_model_(Ansi(model_.c_str())),
        callback_(progress),
        progress_(progress, 0, 1) {}

  uint32_t Go();

 private:
  bool Cancelled() const { return IsUpdateCancelled(); }
  void ScanDependencies();
  size_t Pick();
  size_t Walk(size_t picked);
  Flow Item(size_t index);
  Flow Steps(size_t index, const std::u16string& folder);
  Flow RunStep(UPDATE_ITEM& item, ItemText<256>& command, const std::u16string& folder,
               const char* trace, const char* percent_trace, bool add_to_uninstall_list);
  void InstallCheck(UPDATE_ITEM& item, const std::u16string& folder, const char16_t* command,
                    int retries, bool rerun);
  void FinalVerification(size_t index, const std::u16string& folder);
  void BiosItem(size_t index, const std::u16string& folder);
  void OwnUpdate(size_t index, const std::u16string& folder);
  void UnpackFailure(size_t index, const std::u16string& folder);
  void PackageCheckFailure(size_t index, const std::u16string& folder);
  Flow Restart();
  void ScheduleRestartStart();
  // Removes the item; outside dependency mode the position follows.
  void Remove(size_t index);
  // Keeps process.xml in step with the list, so that a run killed at any
  // point resumes at the first step that has not started: written before
  // each step program and each irreversible step (with that step already
  // cleared) and after each item that left the list; deleted when the
  // list is empty.
  void Journal();
  void ListEmptied();
  void Report(const UPDATE_ITEM& item, const char* trace = nullptr) {
    progress_.Report(Name(item), trace);
  }
  void Event(const char* action, const UPDATE_ITEM& item, const char* value) {
    Send2GA(narrow_model_, action, Ansi(Title(item)) + "-" + Ansi(item.wszVersion), value);
  }
  uint32_t End(bool cancel_inside);

  // Must stay declared ahead of narrow_model_, whose initialiser reads it; members are initialised
  // in declaration order.
  std::u16string model_;
  std::u16string bios_;
  int32_t mode_;
  UpdateItemList& items_;
  std::string narrow_model_;
  KFP_PROGRESS_CALLBACK callback_;
  // Built with placeholder steps by the constructor and replaced in Go once the real total is
  // known.
  RunProgress progress_;

  uint32_t result_ = kRunDone;
  size_t position_ = 0;
  bool dependency_mode_ = false;
  bool restart_pending_ = false;
  bool finished_ = false;
  bool failed_ = false;
  uint32_t shutdown_override_ = 1;
  std::u16string last_folder_;  // working folder of the item handled last
  bool resumed_ = false;        // process.xml existed when the run started
};

void Run::ScanDependencies() {
  for (const UPDATE_ITEM& item : items_) {
    if (item.Dependence[0] != 0) {
      bool present = std::any_of(items_.begin(), items_.end(), [&](const UPDATE_ITEM& other) {
        return other.Index == item.Dependence[0];
      });
      if (present) {
        dependency_mode_ = true;
        Dbg_PrintW(u"<UpdateItems>Item name %s has dependency\n", Title(item));
        return;
      }
      Dbg_PrintW(
          u"<UpdateItems>Item name %s has dependency, and may be installed(act as no "
          u"dependency)\n",
          Title(item));
    }
    Dbg_PrintW(u"<UpdateItems>Item %s has no dependency\n", Title(item));
  }
}

// Priority order: the client's own update, RomWrite, the first BIOS item, then ordinary ones. The
// list size as a return value means nothing is left to pick.
size_t Run::Pick() {
  auto titled = [&](const char16_t* title) -> size_t {
    for (size_t i = 0; i < items_.size(); ++i)
      if (std::u16string(Title(items_[i])) == title) return i;
    return items_.size();
  };
  size_t i = titled(kClientTitle);
  if (i < items_.size()) return i;
  i = titled(u"RomWrite");
  if (i < items_.size()) return i;
  // The priority picks do not advance position_. It is still 0 while such an item is listed,
  // because the increment below is reached only when none is left.
  for (i = 0; i < items_.size(); ++i)
    if (items_[i].Type == KFP_TYPE_BIOS) return i;
  if (dependency_mode_) return 0;
  if (position_ >= items_.size()) return items_.size();
  // Advances before the item has run; Remove takes the step back if the item leaves the list, and
  // an item that waits for a restart stays behind the position.
  return position_++;
}

// The deepest dependency still in the list. A walk that comes back to an
// item it has already visited (a cycle) stops there and installs that item.
size_t Run::Walk(size_t picked) {
  std::vector<size_t> visited = {picked};
  size_t current = picked;
  size_t entry = 0;
  while (entry < kMaxDependencies) {
    const uint32_t dep = items_[current].Dependence[entry];
    if (dep == 0) break;
    if (dep == items_[current].Index) {
      Sys().process->Sleep(2000);
      Dbg_Print("3.3.8 Dependency can't be itself\n");
      Dbg_LogTrack("Dependency can't be itself\n");
      Event("Dependency can't be itself", items_[current], "3");
      ++entry;
      continue;
    }
    size_t found = items_.size();
    for (size_t j = 0; j < items_.size(); ++j)
      if (items_[j].Index == dep) {
        found = j;
        break;
      }
    if (found == items_.size()) {
      ++entry;
      continue;
    }
    if (std::find(visited.begin(), visited.end(), found) != visited.end()) {
      Dbg_PrintW(u"<UpdateItems>Dependency cycle at item %s\n", Title(items_[found]));
      return found;
    }
    visited.push_back(found);
    current = found;
    entry = 0;
  }
  return current;
}

void Run::Remove(size_t index) {
  items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(index));
  if (!dependency_mode_ && position_ > 0) --position_;
  Journal();
}

void Run::Journal() {
  if (items_.empty()) {
    DeleteProcessFile();
  } else {
    SaveUpdateStatus(model_.c_str(), mode_, items_);
  }
}

// With no item left there is nothing to resume, so the stored progress pair and the update flag
// go. Callers check that the list is empty first.
void Run::ListEmptied() {
  DelUpdateSteps();
  DelUpdateFlag();
  RemoveTempFolder(-1);
  Sys().process->Sleep(1000);
}

void Run::ScheduleRestartStart() {
  // PT60S is an ISO 8601 duration of 60 seconds.
  TRIGGER_INFO info = {1, u"PT60S", 0, nullptr};
  kfp::SetTrigger(mode_, 0, 0, &info);
  // The step counters live in this process, so they are stored before the machine goes down.
  SetUpdateSteps(progress_.total(), progress_.current());
}

Flow Run::Restart() {
  if (Cancelled()) return Flow::kEnd;
  if (!dependency_mode_ && position_ < items_.size()) {
    if (IsShutdownFileExist(last_folder_.c_str())) shutdown_override_ = 4;
    return Flow::kNext;
  }
  if (!dependency_mode_) {
    Dbg_Print("<UpdateItems>Items need reboot = %d\n", static_cast<int>(position_));
    if (Cancelled()) return Flow::kEnd;
    std::unique_ptr<RegKey> key;
    if (Sys()
            .registry->OpenKey(RegRoot::kLocalMachine, kRegistryKey, RegView::k32, true, &key)
            .ok()) {
      Dbg_Print("<UpdateItems>opened SOFTWARE\\KELO\\KELO Fleet Patch\n");
      uint32_t select = static_cast<uint32_t>(position_), update = 0;
      if (key->SetValue(u"SelectCount", kRegDword, &select, sizeof select).ok()) {
        Dbg_Print("<UpdateItems>Set SelectCount registry key, SelectCount = %d\n",
                  static_cast<int>(select));
      } else {
        Dbg_Print("<UpdateItems>RegSetValueEx for SelectCount registry key failed.\n");
      }
      Sys().process->Sleep(200);
      if (key->SetValue(u"UpdateCount", kRegDword, &update, sizeof update).ok()) {
        Dbg_Print("<UpdateItems>Set UpdateCount registry key, szUpdateCount = %d\n", 0);
      } else {
        Dbg_Print("<UpdateItems>RegSetValueEx for UpdateCount registry key failed.\n");
      }
    }
  }
  if (Cancelled()) return Flow::kEnd;
  result_ = IsShutdownFileExist(last_folder_.c_str()) ? kRunShutdown : kRunRestart;
  ScheduleRestartStart();
  return Flow::kNext;
}

Flow Run::RunStep(UPDATE_ITEM& item, ItemText<256>& command, const std::u16string& folder,
                  const char* trace, const char* percent_trace, bool add_to_uninstall_list) {
  if (command[0] == 0) return Flow::kNext;
  if (Cancelled()) return Flow::kEnd;
  if (add_to_uninstall_list) {
    AddToUninstallList(Title(item));
    Dbg_PrintW(u"Add item %s to uninstall list", Title(item));
  }
  Dbg_PrintLine(trace);
  const std::u16string program = command.str();
  command.clear();
  Journal();
  RunStepCommand(folder.c_str(), program.c_str());
  if (Cancelled()) return Flow::kEnd;
  Report(item, percent_trace);
  return Flow::kNext;
}

// The install or post-patch step with its verification retries.
void Run::InstallCheck(UPDATE_ITEM& item, const std::u16string& folder, const char16_t* command,
                       int retries, bool rerun) {
  RunStepCommand(folder.c_str(), command);
  if (item.Type == KFP_TYPE_HOTFIX) UpdateHotfixInRegTable(item);
  int ok = CheckUpdate(item, model_.c_str());
  int tries = 0;
  while (ok == 0 && tries < retries) {
    if (Cancelled()) {
      Dbg_LogTrack("User cancelled update\n");
      return;
    }
    ++tries;
    Dbg_Print("Reinstall again");
    if (rerun) RunStepCommand(folder.c_str(), command);
    Sys().process->Sleep(15000);
    if (item.Type == KFP_TYPE_HOTFIX) UpdateHotfixInRegTable(item);
    ok = CheckUpdate(item, model_.c_str());
    if (ok == 0 && tries == retries) Dbg_Print("Reinstall failed");
  }
}

Flow Run::Steps(size_t index, const std::u16string& folder) {
  UPDATE_ITEM& item = items_[index];
  if (RunStep(item, item.wszPrepatch, folder, "pUI->wszPrepatch != 0\n",
              "Percentage: pre-patch step %d", true) == Flow::kEnd)
    return Flow::kEnd;
  if (item.RebootAfterPrepatch != 0) {
    Dbg_PrintW(u"<UpdateItems>Item %s need reboot after prepatch\n", Title(item));
    restart_pending_ = true;
    item.RebootAfterPrepatch = 0;
    return Flow::kNext;
  }
  if (RunStep(item, item.wszUninstall, folder,
              "blRebootNeeded == FALSE && *pUI->wszUninstall != 0\n",
              "Percentage: uninstall step %d", true) == Flow::kEnd)
    return Flow::kEnd;
  if (item.RebootAfterUninstall != 0) {
    Dbg_PrintW(u"<UpdateItems>Item %s need reboot after uninstall\n", Title(item));
    restart_pending_ = true;
    item.RebootAfterUninstall = 0;
    return Flow::kNext;
  }
  if (item.wszInstall[0] != 0) {
    if (Cancelled()) return Flow::kEnd;
    Dbg_Print("blRebootNeeded == FALSE && *pUI->wszInstall != 0\n");
    const std::u16string program = item.wszInstall.str();
    item.wszInstall.clear();
    Journal();
    InstallCheck(item, folder, program.c_str(), 1, true);
    Report(item, "Percentage: install step %d");
  }
  if (item.RebootAfterInstall != 0) {
    Dbg_PrintW(u"<UpdateItems>Item %s need reboot after install\n", Title(item));
    restart_pending_ = true;
    item.RebootAfterInstall = 0;
    return Flow::kNext;
  }
  if (item.wszPostpatch[0] != 0) {
    if (Cancelled()) return Flow::kEnd;
    Dbg_Print("blRebootNeeded == FALSE && *pUI->wszPostpatch != 0\n");
    const std::u16string program = item.wszPostpatch.str();
    item.wszPostpatch.clear();
    Journal();
    InstallCheck(item, folder, program.c_str(), 2, false);
    Report(item, "Percentage: post-patch step %d");
  }
  if (item.RebootAfterPostpatch != 0) {
    Dbg_PrintW(u"<UpdateItems>Item %s need reboot after postpatch\n", Title(item));
    restart_pending_ = true;
    item.RebootAfterPostpatch = 0;
    return Flow::kNext;
  }
  if (item.wszPrepatch[0] == 0 && item.wszUninstall[0] == 0 && item.wszInstall[0] == 0 &&
      item.wszPostpatch[0] == 0)
    FinalVerification(index, folder);
  return Flow::kNext;
}

void Run::FinalVerification(size_t index, const std::u16string& folder) {
  UPDATE_ITEM& item = items_[index];
  finished_ = true;
  std::u16string installed;
  bool ok = false;
  for (int left = 2; left >= 0; --left) {
    installed = GetInstalledVersion(item);
    if (item.Type == KFP_TYPE_DRIVER) {
      if (item.wszAssistant[0] != 0) Dbg_Print("Acquire driver version from reg\n");
      Dbg_PrintW(u"Driver version: %s\n", installed.c_str());
    }
    if (!installed.empty() && CompareItemByVersion(installed.c_str(), item.wszVersion) == 0) {
      ok = true;
      break;
    }
    if (left > 0) {
      Dbg_PrintW(
          u"Failed to detected the version of %s. Sleep 2 seconds and rescan. (%d times "
          u"left)",
          Title(item), left - 1);
      Sys().process->Sleep(2000);
    }
  }
  const bool other_host = g_bHostIsFleetPatch == 0;
  if (ok) {
    char16_t text[260] = {};
    Str_GetLocalizedString(u"IDS_UPDATED2", text, 260);
    Str_ReplaceString(text, u"%1", item.wszFriendlyTitle);
    Str_ReplaceString(text, u"%2", item.wszVersion);
    WriteLogOnce(1, g_uLogChangedMsg, text, LoggedType(item), Name(item), item.wszVersion,
                 item.Severity, other_host);
    RemoveFromUninstallList(Title(item));
    Dbg_PrintW(u"Delete item %s from uninstall list", Title(item));
    if (mode_ == 0) {
      std::u16string os, edition;
      Sys_GetOSName(&os, &edition);
      char16_t tag[1024];
      FormatW1024(tag, u"%s-%s-%s", Title(item), installed.c_str(), os.c_str());
      SaveFeedbackFile(item.wszZipPath, model_.c_str(), tag);
    }
    Dbg_PrintW(u"Fs_RemoveFolder, Update complete, %s\n", folder.c_str());
    Event("Update Success", item, "1");
  } else {
    Dbg_PrintW(u"wszVersion = %s, pUI->wszVersion = %s", installed.c_str(),
               item.wszVersion.c_str());
    std::u16string text = Localized(u"IDS_UPDATEFAIL");
    WriteLogOnce(0, g_uLogChangedMsg, text.c_str(), LoggedType(item), Name(item), item.wszVersion,
                 item.Severity, other_host);
    failed_ = true;
    Event("Update Fail", item, "3");
  }
  Report(item, "Percentage : %d");
  const std::u16string name = Name(item);
  Remove(index);
  LogEntryCommitted();
  // Only once the item is out of the journal: a resume finds its package.
  if (ok) RemoveFolder(folder.c_str());
  Dbg_Print("After update and erase a item, update item count: %d\n",
            static_cast<int>(items_.size()));
  if (items_.empty()) {
    ListEmptied();
    progress_.Finish(name.c_str());
  }
}

void Run::OwnUpdate(size_t index, const std::u16string& folder) {
  UPDATE_ITEM& item = items_[index];
  char16_t installed[64] = {};
  GetAPVersionStringFromUninstallKey(kClientTitle, installed, sizeof installed);
  Dbg_PrintW(u"%s version in uninstall key is %s\n", kClientTitle, installed);
  Dbg_Print("blMode in UpdateItems = %d\n", static_cast<int>(mode_));
  SetSelfUpdating(installed, item.wszZipPath, mode_);
  // Out of the journal before the installer starts: a resume never starts
  // it again.
  Remove(index);
  // By its full path: a bare name could be found elsewhere than the package.
  const std::u16string setup = folder + u"\\" + kSelfUpdateSetup;
  StartSelfUpdateInstaller(setup.c_str(), folder.c_str());
  result_ = kRunSelfUpdate;
}

void Run::BiosItem(size_t index, const std::u16string& folder) {
  UPDATE_ITEM& item = items_[index];
  Dbg_Print("blMode in UpdateItems = %d\n", static_cast<int>(mode_));
  if (item.wszInstall[0] == 0) {
    Report(item, "Percentage for BIOS: %d");
    // Taken from the session, but no flash left its records for the check
    // after the restart (the run stopped before the tool started): the
    // failure is recorded here, once.
    const bool unjudged = !IsBIOSJudged(item.wszVersion);
    if (unjudged) {
      std::u16string text = Localized(u"IDS_UPDATEFAIL");
      WriteLogOnce(0, g_uLogChangedMsg, text.c_str(), KFP_TYPE_BIOS, u"BIOS", item.wszVersion,
                   item.Severity);
    }
    Remove(index);
    if (unjudged) LogEntryCommitted();
    ClearBIOSJudged();
    if (items_.empty()) {
      Dbg_Print("BIOS update completed, delete flags in registry");
      ListEmptied();
    }
    return;
  }
  if (item.wszPrepatch[0] != 0) Report(item);
  if (item.wszUninstall[0] != 0) Report(item);
  if (IsLegacyBIOSFileExist(item.wszDestPath)) {
    Dbg_Print("[3.4.4] For lagacy bios");
    // The flash is recorded as under way before the tool starts: the BIOS
    // records, so that the check after the restart judges it, and the
    // journal with the image taken, so that no resume flashes it again.
    const UPDATE_ITEM staged = item;
    item.wszInstall.clear();
    Journal();
    SetBIOSVersionString(&staged, bios_.c_str(), mode_);
    int flashed = FlashBIOSImage(staged, folder.c_str());
    Dbg_Print("Percentage: %d", static_cast<int>(progress_.Percent()));
    if (staged.wszInstall[0] != 0) Report(item);
    if (staged.wszPostpatch[0] != 0) Report(item);
    if (flashed == 1) {
      Dbg_PrintW(u"RemoveFolder, Update BIOS OK, %s\n", folder.c_str());
      RemoveFolder(folder.c_str());
      result_ = kRunShutdown;
      ScheduleRestartStart();
      return;
    }
    SetBIOSVersionString(nullptr, nullptr, mode_);
    std::u16string text = Localized(u"IDS_UPDATEFAIL");
    WriteLogOnce(0, g_uLogChangedMsg, text.c_str(), item.Type, u"BIOS", item.wszVersion,
                 item.Severity);
    const UPDATE_ITEM copy = item;
    Remove(index);
    LogEntryCommitted();
    Dbg_PrintW(u"Update BIOS Failed, %s\n", folder.c_str());
    RemoveFolder(folder.c_str());
    Event("Update Fail", copy, "3");
    progress_.Report(Name(copy));
    return;
  }
  Dbg_Print("[3.4.4] For UEFI bios");
  SetUefiHandOver(folder.substr(0, 1024).c_str(), progress_.current(), progress_.total(),
                  bios_.c_str(), items_, &SaveSession);
  Dbg_Print("g_lparrUpdateItem size = %d",
            static_cast<int>(g_UefiHandOver.g_lparrUpdateItem.size()));
  result_ = kRunUefiStaged;
}

void Run::UnpackFailure(size_t index, const std::u16string& folder) {
  UPDATE_ITEM& item = items_[index];
  AddToBlackList(Title(item), item.wszZipPath);
  Event("Unzip Fail", item, "2");
  Report(item, "Percentage zip failed: %d");
  if (item.wszPrepatch[0] != 0) Report(item, "Percentage zip failed: pre-patch step %d");
  if (item.wszUninstall[0] != 0) Report(item, "Percentage zip failed: uninstall step %d");
  if (item.wszInstall[0] != 0) Report(item, "Percentage zip failed: install step %d");
  if (item.wszPostpatch[0] != 0) Report(item, "Percentage zip failed: post patch step %d");
  char16_t text[260] = {};
  Str_GetLocalizedString(u"IDS_UNPACKFAIL", text, 260);
  Dbg_PrintW(u"wszString=%s\n", text);
  Str_ReplaceString(text, u"%1", item.wszFriendlyTitle);
  Dbg_PrintW(u"after Str_ReplaceString - wszString=%s\n", text);
  WriteLogOnce(0, g_uLogChangedMsg, text, LoggedType(item), Name(item), item.wszVersion,
               item.Severity);
  const std::u16string name = Name(item);
  Remove(index);
  LogEntryCommitted();
  RemoveFolder(folder.c_str());
  if (items_.empty()) ListEmptied();
  progress_.Report(name.c_str(), "Percentage zip failed: %d");
}

void Run::PackageCheckFailure(size_t index, const std::u16string& folder) {
  UPDATE_ITEM& item = items_[index];
  std::u16string text = Localized(u"IDS_UPDATEFAIL");
  WriteLogOnce(0, g_uLogChangedMsg, text.c_str(), item.Type, Name(item), item.wszVersion,
               item.Severity);
  finished_ = true;
  failed_ = true;
  const std::u16string name = Name(item);
  Remove(index);
  LogEntryCommitted();
  RemoveFolder(folder.c_str());
  if (items_.empty()) ListEmptied();
  progress_.Report(name.c_str(), "Percentage: %d");
}

Flow Run::Item(size_t index) {
  UPDATE_ITEM& item = items_[index];
  const bool session = resumed_;
  Dbg_Print("Percentage: 1. Start from %d", static_cast<int>(progress_.Percent()));
  Dbg_Print("type = %d\n", static_cast<int>(item.Type));
  Dbg_Print("For first time, IsProcessFileExist %d, b_Updating_KFP_BIOS = %d\n", session ? 1 : 0,
            static_cast<int>(g_bUpdatingKfpBios));
  bool start_counted = false;
  if (!session) {
    Report(item, "Percentage: 2. Start from %d");
    start_counted = true;
  } else if (g_bUpdatingKfpBios) {
    if (item.Type == KFP_TYPE_BIOS && g_bFlashedBIOS) progress_.StepBack();
    Report(item, "Percentage: 2. Start from %d");
    start_counted = true;
    if (items_.size() == 1) g_bUpdatingKfpBios = 0;
  }
  if (item.wszDestPath[0] == 0) {
    // Never downloaded: recorded, so that the run does not end unseen.
    LogGateFailure(item, TransferCause::kNone);
    result_ = KFP_ERR_EMPTY_DESTPATH;
    return Flow::kNext;
  }
  std::u16string path;
  if (!PackageFilePath(item.Index, item.wszDestPath.str(), &path)) {
    // Unpacked, run and removed only in the item's own package folder: a
    // path elsewhere counts as no package at all.
    Dbg_PrintW(u"UpdateItems: %s is not in the package folder %s\n", item.wszDestPath.c_str(),
               PackageFolder(item.Index).c_str());
    LogGateFailure(item, TransferCause::kNone);
    result_ = KFP_ERR_EMPTY_DESTPATH;
    return Flow::kNext;
  }
  CopyCut(item.wszDestPath, 1024, path);
  const std::u16string folder = path.substr(0, path.rfind(u'\\'));
  last_folder_ = folder;
  Dbg_PrintW(u"UpdateItems: destination dir - %s\n", folder.c_str());
  Dbg_PrintW(u"UpdateItems: destination path - %s\n", path.c_str());

  if (!CheckPackageSignature(item)) {
    Sys().files->DeleteFile(path);
    RemoveFolder(folder.c_str());
    result_ = KFP_ERR_PACKAGE_SIGNATURE;
    Event("Package signature check failed!", item, "2");
    LogGateFailure(item, TransferCause::kSignature);
    return Flow::kNext;
  }
  if (UnZipFolder(path.c_str(), folder.c_str()) == 0) {
    UnpackFailure(index, folder);
    return Flow::kNext;
  }
  // An item whose start was counted before the restart had its unpacking
  // counted then too.
  if (!g_bFlashedBIOS) {
    if (start_counted) {
      Report(item, "Percentage: unzip step %d");
    } else {
      Dbg_Print("Percentage: unzip step %d", static_cast<int>(progress_.Percent()));
    }
  }
  PackageCheckContext context;
  context.model = narrow_model_;
  context.bios_flashed = g_bFlashedBIOS != 0;
  context.report_remaining_steps = [this, index]() {
    const UPDATE_ITEM& it = items_[index];
    if (it.wszPrepatch[0] != 0) Report(it, "Percentage: pre-patch step %d");
    if (it.wszUninstall[0] != 0) Report(it, "Percentage: uninstall step %d");
    if (it.wszInstall[0] != 0) Report(it, "Percentage: install step %d");
    if (it.wszPostpatch[0] != 0) Report(it, "Percentage: post patch step %d");
  };
  const bool package_ok = CheckUnpackedPackage(item, folder.c_str(), context);
  g_bFlashedBIOS = 0;
  if (!package_ok) {
    PackageCheckFailure(index, folder);
    return Flow::kNext;
  }
  Sys().environment->Set(u"CURDIR", folder.c_str());

  if (std::u16string(Title(item)) == kClientTitle) {
    OwnUpdate(index, folder);
    return Flow::kNext;
  }
  if (item.Type == KFP_TYPE_BIOS) {
    BiosItem(index, folder);
    return Flow::kNext;
  }
  if (Steps(index, folder) == Flow::kEnd) return Flow::kEnd;
  if (restart_pending_) return Restart();
  return Flow::kNext;
}

// Index files are removed when the run is done or cancelled, but kept for a restart, shutdown or
// error. The bits are then added: done with a failure gives 1 | 0x80 = 0x81, done without one
// 0x41, and a failure suppresses the finished bit.
uint32_t Run::End(bool cancel_inside) {
  if (result_ == kRunDone || cancel_inside) {
    if (Cancelled()) {
      Dbg_Print("Set b_isUpdating to FALSE");
      Dbg_LogTrack("User cancelled update\n");
      result_ = kRunCancelled;
    }
    RemoveIndexFiles(model_.c_str());
  }
  if (failed_) {
    result_ |= kRunFailedBit;
  } else if (finished_) {
    result_ |= kRunFinishedBit;
  }
  // Replaces the result and drops its bits: if the first item waits with a shutdown request and
  // the second finishes, this returns 4 where result_ holds 0x42.
  if (shutdown_override_ != 1) {
    Dbg_Print("KFP: UpdateItems return 0x%x\n", shutdown_override_);
    return shutdown_override_;
  }
  Dbg_Print("UpdateItems return 0x%x\n", result_);
  return result_;
}

uint32_t Run::Go() {
  Dbg_Print("In UpdateItems, item count: %d, blMode = %d\n", static_cast<int>(items_.size()),
            static_cast<int>(mode_));
  ScanDependencies();
  resumed_ = IsProcessFileExist();
  uint32_t total = 0, current = 1;
  GetUpdateSteps(items_, &total, &current);
  progress_ = RunProgress(callback_, total, current);
  bool cancel_inside = false;
  while (!items_.empty()) {
    if (Cancelled()) break;
    if (result_ != kRunDone) break;
    if (Sys_CheckPowerStatus() != kPowerGoOn) {
      DelUpdateFlag();
      DelUpdateSteps();
      Dbg_LogTrack("Update: battery is low\n");
      return KFP_ERR_BATTERY_LOW;
    }
    Flow flow = Flow::kNext;
    if (restart_pending_ && position_ >= items_.size()) {
      Dbg_Print("Some package check failed and the passed package need reboot\n");
      flow = Restart();
    } else {
      size_t picked = Pick();
      if (picked >= items_.size()) break;
      flow = Item(Walk(picked));
    }
    if (flow == Flow::kEnd) {
      Dbg_LogTrack("User cancelled update\n");
      cancel_inside = true;
      break;
    }
  }
  return End(cancel_inside);
}

}  // namespace

// Works synchronously on the caller's list, which must outlive the call; the list is the one
// argument that may not be null.
uint32_t UpdateItems(const char16_t* model, const char16_t* bios_version, int32_t mode,
                     UpdateItemList* items, KFP_PROGRESS_CALLBACK progress) {
  if (items == nullptr) return KFP_ERR_BAD_ARGUMENT;
  Run run(model, bios_version, mode, items, progress);
  return run.Go();
}

}  // namespace kfp
