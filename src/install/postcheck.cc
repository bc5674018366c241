#include "install/postcheck.h"

#include <cstring>
#include <memory>
#include <vector>

#include "state/module.h"
#include "base/format.h"
#include "base/text.h"
#include "catalogue/lists.h"
#include "diag/analytics.h"
#include "diag/feedback.h"
#include "diag/history.h"
#include "diag/trace.h"
#include "install/install_state.h"
#include "platform/platform.h"
#include "platform/processes.h"
#include "sysinfo/devices.h"
#include "sysinfo/inventory.h"
#include "sysinfo/osinfo.h"
#include "sysinfo/version.h"
#include "tasks/cleanup.h"

namespace kfp {

namespace {

constexpr uint32_t kRescanMs = 2000;

std::string Ansi(const char16_t* text) {
  return Sys().process->ToAnsi(text != nullptr ? text : u"");
}

// "%S-%S" of two texts, as the usage events label an item.
std::string Label(const char16_t* a, const char16_t* b) { return Ansi(a) + "-" + Ansi(b); }

std::u16string Localized(const char16_t* id) {
  char16_t text[260] = {};
  Str_GetLocalizedString(id, text, 260);
  return text;
}

std::u16string OsName() {
  std::u16string name, edition;
  Sys_GetOSName(&name, &edition);
  return name;
}

void TraceRescan(const char16_t* title, int left) {
  Dbg_PrintW(u"Failed to detected the version of %s. Sleep 2 seconds and rescan. (%d times left)",
             title, left);
}

// A REG_SZ written as the Part's writers do: without its terminator.
bool SetText(RegKey* key, const char16_t* name, const std::u16string& text) {
  return key->SetValue(name, kRegSz, text.data(), text.size() * sizeof(char16_t)).ok();
}

bool SetDword(RegKey* key, const char16_t* name, uint32_t value) {
  return key->SetValue(name, kRegDword, &value, sizeof value).ok();
}

std::unique_ptr<RegKey> OpenLibraryKey(bool write) {
  std::unique_ptr<RegKey> key;
  if (!Sys()
           .registry->OpenKey(RegRoot::kLocalMachine, kRegistryKey, RegView::k32, write, &key)
           .ok())
    key.reset();
  return key;
}

// A text value (REG_SZ or REG_EXPAND_SZ) of at most units - 1 characters;
// empty otherwise.
std::u16string ReadText(RegKey* key, const char16_t* name, size_t units) {
  std::u16string text;
  uint32_t type = kRegNone;
  if (!Reg_QueryText(key, name, units, &text, &type)) return {};
  if (type != kRegSz && type != kRegExpandSz) return {};
  return text;
}

// The log has hotfixes under the application type; other types go in unchanged.
uint32_t LoggedType(const UPDATE_ITEM& item) {
  return item.Type == KFP_TYPE_HOTFIX ? KFP_TYPE_AP : item.Type;
}

// Logs the success, takes the item off the uninstall list, saves the feedback file in run mode 0
// only, and sends the usage event. The log and the event carry the item's version, while the
// feedback tag carries the version found on the machine.
void WriteSuccessRecords(const UPDATE_ITEM& item, const std::u16string& installed,
                         const char16_t* model) {
  char16_t text[260] = {};
  Str_GetLocalizedString(u"IDS_UPDATED2", text, 260);
  Str_ReplaceString(text, u"%1", item.wszFriendlyTitle);
  Str_ReplaceString(text, u"%2", item.wszVersion);
  WriteLog(1, g_uLogChangedMsg, text, LoggedType(item), item.wszFriendlyTitle, item.wszVersion,
           item.Severity);
  RemoveFromUninstallList(item.wszTitle);
  Dbg_PrintW(u"Delete item %s from uninstall list", item.wszTitle.c_str());
  Dbg_Print("_blMode in CheckUpdate = %d", static_cast<int>(_blMode));
  if (_blMode == 0) {
    char16_t tag[1024];
    FormatW1024(tag, u"%s-%s-%s", item.wszTitle.c_str(), installed.c_str(), OsName().c_str());
    SaveFeedbackFile(item.wszZipPath, model, tag);
  }
  Send2GA(Ansi(model), "Update Success", Label(item.wszTitle, item.wszVersion), "1");
}

// The failure counterpart: a log entry and a usage event. The uninstall list stays untouched, so
// the item remains on it, and no feedback file is saved.
void WriteFailureRecords(const UPDATE_ITEM& item, const std::u16string& installed,
                         const char16_t* model) {
  Dbg_PrintW(u"wszVersion = %s, pUI->wszVersion = %s", installed.c_str(), item.wszVersion.c_str());
  std::u16string text = Localized(u"IDS_UPDATEFAIL");
  WriteLog(0, g_uLogChangedMsg, text.c_str(), LoggedType(item), item.wszFriendlyTitle,
           item.wszVersion, item.Severity);
  Send2GA(Ansi(model), "Update Fail", Label(item.wszTitle, item.wszVersion), "3");
}

// The hotfix's version as the machine shows it right after its command.
std::u16string ReadHotfixVersion(const UPDATE_ITEM& item) {
  // Each further source is asked only while the buffer is still empty: uninstall entry, then
  // assistant text, then hardware IDs. The hotfix table is left out because UpdateHotfixInRegTable
  // uses this result to fill it.
  char16_t version[64] = {};
  GetAPVersionStringFromUninstallKey(item.wszTitle, version, sizeof version);
  if (version[0] == 0 && item.wszAssistant[0] != 0)
    GetAPVersionStringByAssistant(item.wszAssistant, version, sizeof version);
  if (version[0] == 0 && !item.HwIds.empty())
    GetDriverVersion(HwIdRecords(item.HwIds).data(), item.HwIds.size(), version, sizeof version);
  return version;
}

}  // namespace

std::u16string GetInstalledVersion(const UPDATE_ITEM& item) {
  char16_t version[64] = {};
  switch (item.Type) {
    case KFP_TYPE_DRIVER:
      if (item.wszAssistant[0] != 0) {
        Dbg_Print("Acquire driver version from reg\n");
        GetAPVersionStringByAssistant(item.wszAssistant, version, sizeof version);
      } else {
        GetDriverVersion(HwIdRecords(item.HwIds).data(), item.HwIds.size(), version,
                         sizeof version);
      }
      Dbg_PrintW(u"Driver version: %s\n", version);
      break;
    case KFP_TYPE_AP:
      GetAPVersionStringFromUninstallKey(item.wszTitle, version, sizeof version);
      if (version[0] == 0 && item.wszAssistant[0] != 0)
        GetAPVersionStringByAssistant(item.wszAssistant, version, sizeof version);
      break;
    case KFP_TYPE_HOTFIX: GetHotfixVersionString(item.wszTitle, version, sizeof version); break;
    default: break;
  }
  return version;
}

int CheckUpdate(const UPDATE_ITEM& item, const char16_t* model) {
  Dbg_Print("CheckUpdate\n");
  // Only a cancelled run that waits for a restart ends without the final
  // verification, so only then are the records written here.
  auto records_wanted = [&item] {
    return IsUpdateCancelled() && (item.RebootAfterInstall != 0 || item.RebootAfterPostpatch != 0);
  };
  int left = 2;
  for (;;) {
    std::u16string installed = GetInstalledVersion(item);
    if (!installed.empty() && CompareItemByVersion(installed.c_str(), item.wszVersion) == 0) {
      Dbg_Print("CheckUpdate success\n");
      if (records_wanted()) WriteSuccessRecords(item, installed, model);
      return 1;
    }
    if (left == 0) {
      Dbg_Print("CheckUpdate failed\n");
      if (records_wanted()) WriteFailureRecords(item, installed, model);
      return 0;
    }
    --left;
    TraceRescan(item.wszTitle, left);
    Sys().process->Sleep(kRescanMs);
  }
}

int UpdateHotfixInRegTable(const UPDATE_ITEM& item) {
  Dbg_Print("UpdateHotfixInRegTable\n");
  std::u16string title = item.wszTitle.str();
  std::u16string key_path, name;
  size_t slash = title.rfind(u'\\');
  if (slash == std::u16string::npos) {
    char16_t path[1024];
    FormatW1024(path, u"%s\\%s", kHotfixRoot, item.wszTitle.c_str());
    key_path = path;
    name = title;
  } else {
    key_path = title.substr(0, 99);
    name = title.substr(slash + 1);
  }

  std::u16string version;
  for (int read = 0; read < 6; ++read) {
    version = ReadHotfixVersion(item);
    if (!version.empty()) break;
    if (read == 5) return 0;
    TraceRescan(item.wszTitle, 4 - read);
    Sys().process->Sleep(kRescanMs);
  }

  std::unique_ptr<RegKey> key;
  if (!Sys()
           .registry->OpenKey(RegRoot::kLocalMachine, key_path, RegView::kDefault, true, &key)
           .ok() &&
      !Sys().registry->CreateKey(RegRoot::kLocalMachine, key_path, RegView::kDefault, &key).ok())
    return 0;
  // Both values with their terminators, as the hotfix inventory expects.
  if (!key->SetValue(u"DisplayVersion", kRegSz, version.c_str(),
                     (version.size() + 1) * sizeof(char16_t))
           .ok())
    return 0;
  return key->SetValue(u"DisplayName", kRegSz, name.c_str(), (name.size() + 1) * sizeof(char16_t))
                 .ok()
             ? 1
             : 0;
}

void SetSelfUpdating(const char16_t* installed_version, const char16_t* source, int32_t mode) {
  Dbg_Print("blMode in SetSelfUpdating = %d", static_cast<int>(mode));
  std::unique_ptr<RegKey> key = OpenLibraryKey(true);
  if (!key) {
    Dbg_PrintW(u"SetSelfUpdating: Failed to RegOpenKeyEx for %s\n", kRegistryKey);
    return;
  }
  Dbg_PrintW(u"SetSelfUpdating: Opened %s registry key\n", kRegistryKey);
  std::u16string version = installed_version != nullptr ? installed_version : u"";
  std::u16string src = source != nullptr ? source : u"";
  Dbg_Print(SetText(key.get(), u"SelfUpdating", version)
                ? "SetSelfUpdating: Set SelfUpdating key OK!\n"
                : "SetSelfUpdating: Failed to set SelfUpdating key!\n");
  Dbg_Print(SetText(key.get(), u"Source", src) ? "SetSelfUpdating: Set Source key OK!\n"
                                               : "SetSelfUpdating: Failed to set Source key!\n");
  uint32_t stored_mode = 0;
  if (!src.empty() && mode == 0) {
    stored_mode = 1;
    Dbg_Print("Reg dwMode = %d\n", 1);
  }
  Dbg_Print(SetDword(key.get(), u"Mode", stored_mode)
                ? "SetSelfUpdating: Set Mode key OK!\n"
                : "SetSelfUpdating: Failed to set Mode key!\n");
  key->DeleteValue(u"SelfUpdtPath");
}

void CheckSelfUpdating(const char16_t* model, int32_t* mode) {
  int32_t run_mode = *mode != 0 ? 1 : 0;
  std::u16string last, source, path;
  if (std::unique_ptr<RegKey> key = OpenLibraryKey(true)) {
    last = ReadText(key.get(), u"SelfUpdating", 100);
    source = ReadText(key.get(), u"Source", 100);
    path = ReadText(key.get(), u"SelfUpdtPath", 1024);
    uint32_t stored = 0;
    if (Reg_QueryDword(key.get(), u"Mode", &stored)) run_mode = stored == 0 ? 1 : 0;
  }
  *mode = run_mode;
  if (last.empty()) return;

  Dbg_PrintW(u"CheckSelfUpdating, Last Version : %s, Source : %s, Path : %s", last.c_str(),
             source.c_str(), path.c_str());
  char16_t installed[64] = {};
  GetAPVersionStringFromUninstallKey(kClientTitle, installed, sizeof installed);
  for (int left = 4; installed[0] == 0 && left >= 0; --left) {
    TraceRescan(kClientTitle, left);
    Sys().process->Sleep(kRescanMs);
    GetAPVersionStringFromUninstallKey(kClientTitle, installed, sizeof installed);
  }

  const std::string label = Label(kClientTitle, installed);
  if (installed[0] != 0 && CompareItemByVersion(last.c_str(), installed) == 1) {
    char16_t new_version[64];
    FormatW(new_version, 64, u"V%s", installed);
    char16_t text[260] = {};
    Str_GetLocalizedString(u"IDS_UPDATED1", text, 260);
    Str_ReplaceString(text, u"%1", kClientTitle);
    Str_ReplaceString(text, u"%2", last.c_str());
    Str_ReplaceString(text, u"%3", new_version);
    WriteLogOnce(1, g_uLogChangedMsg, text, KFP_TYPE_AP, kClientTitle, new_version, 1);
    if (run_mode == 0) {
      char16_t tag[1024];
      FormatW1024(tag, u"%s-%s-%s", kClientTitle, new_version, OsName().c_str());
      SaveFeedbackFile(source.c_str(), model, tag);
    }
    Dbg_PrintW(u"[3.4.8] Trying to remove folder %s", path.c_str());
    // An empty value names no folder; nothing is removed for it.
    if (!path.empty()) RemoveFolder(path.c_str());
    Send2GA(Ansi(model), "Update Success", label, "1");
  } else {
    std::u16string text = Localized(u"IDS_UPDATEFAIL");
    WriteLogOnce(0, g_uLogChangedMsg, text.c_str(), KFP_TYPE_AP, kClientTitle, installed, 1);
    Send2GA(Ansi(model), "Update Fail", label, "3");
  }
  SetSelfUpdating(u"", u"", 1);
  LogEntryCommitted();
  g_bUpdatingKfpBios = 1;
}

int StartSelfUpdateInstaller(const char16_t* setup_path, const char16_t* folder) {
  if (setup_path == nullptr || *setup_path == 0) return 0;
  ShellExecuteRequest request;
  request.verb = u"open";
  request.file = setup_path;
  request.parameters = u"-s";
  if (folder != nullptr) request.directory = folder;
  request.show = kSwShow;
  std::unique_ptr<ChildProcess> child;
  // Only the start is checked here. The installer runs on by itself, and its outcome is judged by
  // CheckSelfUpdating from the recorded version.
  if (!Sys().processes->ShellExecute(request, &child).ok()) return 0;
  return 1;
}

}  // namespace kfp
