#include "install/bios.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "state/module.h"
#include "base/format.h"
#include "base/text.h"
#include "diag/analytics.h"
#include "diag/feedback.h"
#include "diag/history.h"
#include "diag/trace.h"
#include "install/install_state.h"
#include "install/run_status.h"
#include "platform/platform.h"
#include "platform/processes.h"
#include "sysinfo/inventory.h"
#include "sysinfo/version.h"
#include "tasks/cleanup.h"
#include "tasks/tasks.h"

namespace kfp {

namespace {

constexpr const char16_t* kBiosTitle = u"BIOS";
// REG_SZ under the library's key: the version whose flash the check after
// the restart judged.
constexpr const char16_t* kBiosJudgedValue = u"BIOSJudged";

std::string Ansi(const std::u16string& text) { return Sys().process->ToAnsi(text); }

std::unique_ptr<RegKey> OpenKey(const char16_t* path, RegView view, bool write) {
  std::unique_ptr<RegKey> key;
  if (!Sys().registry->OpenKey(RegRoot::kLocalMachine, path, view, write, &key).ok()) key.reset();
  return key;
}

// Empty for a value that is missing or not a plain string, so callers cannot tell these from an
// empty text.
std::u16string ReadSz(RegKey* key, const char16_t* name, size_t units) {
  std::u16string text;
  uint32_t type = kRegNone;
  if (!Reg_QueryText(key, name, units, &text, &type) || type != kRegSz) return {};
  return text;
}

std::u16string AfterFirstDot(const char16_t* version) {
  char16_t part[32] = {};
  Str_AfterFirstDot(version != nullptr ? version : u"", part, 32);
  return part;
}

std::u16string Localized(const char16_t* id) {
  char16_t text[260] = {};
  Str_GetLocalizedString(id, text, 260);
  return text;
}

// The tool's own folder joined with a name, without doubling a backslash.
std::u16string InFolder(const std::u16string& folder, const char16_t* name) {
  if (!folder.empty() && folder.back() == u'\\') return folder + name;
  return folder + u"\\" + name;
}

}  // namespace

int FlashBIOSImage(const UPDATE_ITEM& item, const char16_t* working_folder) {
  std::u16string tool_folder;
  if (std::unique_ptr<RegKey> key = OpenKey(kRomWriteAppPathsKey, RegView::kDefault, false))
    tool_folder = ReadSz(key.get(), u"Path", 1024);
  if (tool_folder.empty()) return 0;

  const char16_t* folder = working_folder != nullptr ? working_folder : u"";
  char16_t image[1024], quoted[1024];
  FormatW1024(image, u"%s\\%s", folder, item.wszInstall.c_str());
  FormatW1024(quoted, u"\"%s\\%s\"", folder, item.wszInstall.c_str());
  std::u16string short_form;
  // A missing image has no short form; the tool is still run and reports
  // the failure itself.
  if (!Sys().files->GetShortPathName(image, &short_form).ok() || short_form.size() >= 1024)
    short_form = image;
  std::u16string quoted_form = quoted;
  const char16_t* switches = u" /nowmsg /norb";
  short_form += switches;
  quoted_form += switches;
  if (item.Downgradable != 0) {
    short_form += u" /nodate";
    quoted_form += u" /nodate";
  }

  char16_t version[64] = {};
  GetAPVersionStringFromUninstallKey(u"RomWrite", version, sizeof version);
  if (version[0] == 0)
    GetAPVersionStringByAssistant(kRomWriteVersionAssistant, version, sizeof version);
  Dbg_PrintW(u"[3.3.7] Current RomWrite Version: %s\n", version);
  // Tools before 3.0.1 cannot take a quoted path.
  const std::u16string& parameters =
      version[0] == 0 || CompareItemByVersion(version, u"3.0.1") == 1 ? short_form : quoted_form;
  Dbg_PrintW(u"[3.3.7] BIOS Path: %s\n", parameters.c_str());

  ShellExecuteRequest request;
  request.verb = u"open";
  // By full path in its own folder, never through the search path.
  request.file = InFolder(tool_folder, kRomWriteProgram);
  request.parameters = parameters;
  request.directory = tool_folder;
  request.show = kSwShow;
  std::unique_ptr<ChildProcess> child;
  if (!Sys().processes->ShellExecute(request, &child).ok()) return 0;
  if (child) {
    while (!child->Wait(0)) Sys().processes->PumpMessages();
    child.reset();
    Sys().process->Sleep(1000);
    Dbg_Print("Finished BIOS update\n");
  }

  std::unique_ptr<RegKey> result = OpenKey(kBiosFlashKey, RegView::kDefault, false);
  if (!result) return 0;
  uint32_t code = 0;
  if (!Reg_QueryDword(result.get(), u"Error Code", &code)) return 0;
  Dbg_Print("RomWrite error code 0x%X\n", code);
  return code == kBiosFlashSucceeded ? 1 : 0;
}

// With an item, writes the pending-flash record for CheckBIOSUpdate; with null, deletes it.
// BIOSMode is left behind then, which does no harm to the check, as that stops when the BIOS value
// is gone.
void SetBIOSVersionString(const UPDATE_ITEM* item, const char16_t* current_bios, int32_t mode) {
  Dbg_Print("blMode in SetBIOSVersionString = %d", static_cast<int>(mode));
  std::unique_ptr<RegKey> key = OpenKey(kRegistryKey, RegView::k32, true);
  if (!key) return;
  if (item == nullptr) {
    key->DeleteValue(u"BIOS");
    key->DeleteValue(u"BIOSSrc");
    key->DeleteValue(u"Severity");
    return;
  }
  char16_t record[260];
  // The doubled percent sign prints one, as separator: 1.10 and 1.12 give "1.10%1.12". The reader
  // splits at the first one, so the old version must not contain it.
  FormatW260(record, u"%s%%%s", AfterFirstDot(current_bios).c_str(), item->wszVersion.c_str());
  std::u16string bios = record, source = item->wszZipPath.c_str();
  key->SetValue(u"BIOS", kRegSz, bios.data(), bios.size() * sizeof(char16_t));
  key->SetValue(u"BIOSSrc", kRegSz, source.data(), source.size() * sizeof(char16_t));
  uint32_t stored_mode = static_cast<uint32_t>(mode), severity = item->Severity;
  key->SetValue(u"BIOSMode", kRegDword, &stored_mode, sizeof stored_mode);
  key->SetValue(u"Severity", kRegDword, &severity, sizeof severity);
}

int UpdateBIOSInUEFI(const char16_t* model, int32_t mode) {
  Dbg_Print("[3.4.4] UpdateBIOSInUEFI");
  UEFI_HANDOVER& h = g_UefiHandOver;
  if (!h.bValid || h.nBIOSItem >= h.g_lparrUpdateItem.size()) return 0;
  // The item is copied: the hand-over list changes below.
  const UPDATE_ITEM item = h.g_lparrUpdateItem[h.nBIOSItem];
  const std::u16string folder = h.wszWorkingFolder;
  // Recorded as under way before the tool starts: the BIOS records for the
  // check after the restart, and the session with the image taken, so that
  // a resume after a kill or a failed later save never flashes it again.
  // The session first: records without it would be judged after a restart
  // while the old session still offers the image.
  h.g_lparrUpdateItem[h.nBIOSItem].wszInstall.clear();
  if (h.pfnSaveSession != nullptr) h.pfnSaveSession(h.g_lparrUpdateItem, model, mode);
  SetBIOSVersionString(&item, h.wszBIOSVersion.c_str(), mode);
  int flashed = FlashBIOSImage(item, folder.c_str());

  uint32_t percent = h.nTotal != 0 ? h.nCurrent * 100u / h.nTotal : 0;
  Dbg_Print("Percentage: %d", static_cast<int>(percent));
  if (item.wszInstall[0] != 0) ++h.nCurrent;
  if (item.wszPostpatch[0] != 0) ++h.nCurrent;

  if (flashed == 1) {
    // After the restart the run finds the item again, with nothing left to
    // install, and completes it.
    if (!h.g_lparrUpdateItem.empty()) {
      SetUpdateSteps(h.nTotal, h.nCurrent);
      if (h.pfnSaveSession != nullptr) {
        h.pfnSaveSession(h.g_lparrUpdateItem, model, mode);
      } else {
        Dbg_Print("UpdateBIOSInUEFI: no session writer handed over\n");
      }
      h.g_lparrUpdateItem.clear();
    }
    TRIGGER_INFO info = {1, u"PT60S", 0, nullptr};
    kfp::SetTrigger(mode, 0, 0, &info);
    Sys().process->Sleep(1000);
    ClearUefiHandOver();
    return 1;
  }

  SetBIOSVersionString(nullptr, nullptr, mode);
  std::u16string text = Localized(u"IDS_UPDATEFAIL");
  WriteLog(0, g_uLogChangedMsg, text.c_str(), item.Type, kBiosTitle, item.wszVersion,
           item.Severity);
  if (!h.g_lparrUpdateItem.empty())
    h.g_lparrUpdateItem.erase(h.g_lparrUpdateItem.begin() + static_cast<long>(h.nBIOSItem));
  Dbg_PrintW(u"RemoveFolder, Update BIOS Failed, %s\n", folder.c_str());
  RemoveTempFolder(-1);
  Sys().files->DeleteFile(DataFile(u"process.xml"));
  DelUpdateFlag();
  DelUpdateSteps();
  Send2GA(Ansi(model != nullptr ? model : u""), "Update Fail",
          Ansi(item.wszTitle.str()) + "-" + Ansi(item.wszVersion.str()), "3");
  ClearUefiHandOver();
  return 0;
}

bool IsBIOSJudged(const char16_t* version) {
  std::unique_ptr<RegKey> key = OpenKey(kRegistryKey, RegView::k32, false);
  if (!key) return false;
  const std::u16string judged = ReadSz(key.get(), kBiosJudgedValue, 64);
  return !judged.empty() && judged == (version != nullptr ? version : u"");
}

void ClearBIOSJudged() {
  if (std::unique_ptr<RegKey> key = OpenKey(kRegistryKey, RegView::k32, true))
    key->DeleteValue(kBiosJudgedValue);
}

void CheckBIOSUpdate(const char16_t* model, const char16_t* current_bios) {
  if (g_bBIOSChecked) return;
  g_bBIOSChecked = 1;
  std::u16string old_version, expected, source;
  uint32_t bios_mode = 1, severity = 0;
  {
    std::unique_ptr<RegKey> key = OpenKey(kRegistryKey, RegView::k32, false);
    if (!key) return;
    std::u16string record = ReadSz(key.get(), u"BIOS", 100);
    size_t percent = record.find(u'%');
    if (percent != std::u16string::npos) {
      old_version = record.substr(0, percent).substr(0, 49);
      expected = record.substr(percent + 1).substr(0, 49);
    }
    source = ReadSz(key.get(), u"BIOSSrc", 256);
    Reg_QueryDword(key.get(), u"BIOSMode", &bios_mode);
    Reg_QueryDword(key.get(), u"Severity", &severity);
    if (percent == std::u16string::npos) return;
  }

  Dbg_PrintW(u"BIOS update, %s to %s\n", old_version.c_str(), expected.c_str());
  std::u16string current = AfterFirstDot(current_bios);
  Dbg_PrintW(u"BIOS compare, %s to %s\n", current.c_str(), expected.c_str());
  const uint32_t logged_severity = severity == 1 ? 1 : 0;
  const std::string model_a = Ansi(model != nullptr ? model : u"");
  const std::string label = "BIOS-" + Ansi(expected);
  if (EqualsNoCase(current, expected)) {
    char16_t text[260] = {};
    Str_GetLocalizedString(u"IDS_UPDATED1", text, 260);
    Str_ReplaceString(text, u"%1", kBiosTitle);
    Str_ReplaceString(text, u"%2", old_version.c_str());
    Str_ReplaceString(text, u"%3", expected.c_str());
    WriteLogOnce(1, g_uLogChangedMsg, text, KFP_TYPE_BIOS, kBiosTitle, expected.c_str(),
                 logged_severity);
    if (bios_mode == 0) {
      char16_t tag[260];
      FormatW260(tag, u"BIOS-%s", expected.c_str());
      SaveFeedbackFile(source.c_str(), model, tag);
    }
    Send2GA(model_a, "Update Success", label, "1");
  } else {
    std::u16string text = Localized(u"IDS_UPDATEFAIL");
    WriteLogOnce(0, g_uLogChangedMsg, text.c_str(), KFP_TYPE_BIOS, kBiosTitle, expected.c_str(),
                 logged_severity);
    Send2GA(model_a, "Update Fail", label, "3");
  }
  // Which image was judged, for the BIOS item that comes back in the
  // resumed run, whatever process that is.
  if (std::unique_ptr<RegKey> key = OpenKey(kRegistryKey, RegView::k32, true))
    key->SetValue(kBiosJudgedValue, kRegSz, expected.c_str(),
                  (expected.size() + 1) * sizeof(char16_t));
  SetBIOSVersionString(nullptr, nullptr, static_cast<int32_t>(bios_mode));
  LogEntryCommitted();
  g_bFlashedBIOS = 1;
  g_bUpdatingKfpBios = 1;
}

}  // namespace kfp
