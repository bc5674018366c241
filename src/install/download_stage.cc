#include "install/download_stage.h"

#include <memory>
#include <string>

#include "state/identity_state.h"
#include "state/module.h"
#include "catalogue/lists.h"
#include "diag/analytics.h"
#include "base/format.h"
#include "diag/history.h"
#include "base/text.h"
#include "diag/trace.h"
#include "index/locations.h"
#include "index/retrieval.h"
#include "install/install_state.h"
#include "install/run_status.h"
#include "net/http_download.h"
#include "net/power.h"
#include "platform/platform.h"

namespace kfp {
namespace {

constexpr uint32_t kPollMs = 100;
constexpr uint32_t kNoDownloadStepMs = 500;

std::string Category() {
  const char* model = g_MachineIdentity.Type1ModelA;
  size_t n = 0;
  while (n < sizeof g_MachineIdentity.Type1ModelA && model[n] != '\0') ++n;
  return std::string(model, n);
}

// "%S-%S" of title and version, narrow, at most 1,023 characters.
std::string FailureTag(const UPDATE_ITEM& item) {
  char tag[1024];
  FormatA1024(tag, "%S-%S", item.wszTitle.c_str(), item.wszVersion.c_str());
  return tag;
}

void Report(KFP_PROGRESS_CALLBACK progress, const UPDATE_ITEM& item, int percent) {
  if (progress != nullptr) progress(item.wszFriendlyTitle, percent);
}

void CancelledCleanup() {
  RemoveIndexFiles(g_wszModelName);
  DelUpdateFlag();
  DelUpdateSteps();
}

struct FailureRow {
  const char16_t* text_key;
  const char* journal;
  const char* action;
};

FailureRow RowFor(uint32_t state) {
  switch (state) {
    case HTTPDOWNLOAD_ERROR_BAD_URL:
    case HTTPDOWNLOAD_ERROR_REQUEST:
    case HTTPDOWNLOAD_ERROR_STATUS:
      return {u"IDS_NOMOREFILE",
              "Download stage: Unable to download the setup file on the remote server\n",
              "Download Fail: Unable to download the setup file on the remote server"};
    case HTTPDOWNLOAD_ERROR_CREATE_FILE:
    case HTTPDOWNLOAD_ERROR_WRITE:
      return {u"IDS_DISKFULL",
              "Download stage: Downloading is aborted due to insufficient disk free space!\n",
              "Download Fail: Downloading is aborted due to insufficient disk free space!"};
    default:
      return {u"IDS_CONNECTFAIL", "Download stage: Failed to connect to KELO web server!\n",
              "Download Fail: Failed to connect to KELO web server!"};
  }
}

// Logs, reports and takes out the item at `index`.
void FailItem(UpdateItemList* items, size_t index, uint32_t state) {
  UPDATE_ITEM& item = (*items)[index];
  FailureRow row = RowFor(state);
  char16_t description[261];
  Str_GetLocalizedString(row.text_key, description, 261);
  Dbg_LogTrack(row.journal);
  Send2GA(Category(), row.action, FailureTag(item), "2");
  // Hotfixes are logged as applications.
  uint32_t type = item.Type == KFP_TYPE_HOTFIX ? KFP_TYPE_AP : item.Type;
  WriteLog(0, g_uLogChangedMsg, description, type, item.wszFriendlyTitle, item.wszVersion,
           item.Severity);
  item.HwIds.clear();
  items->erase(items->begin() + static_cast<std::ptrdiff_t>(index));
  DelUpdateFlag();
  DelUpdateSteps();
}

}  // namespace

bool PackageFileName(const char16_t* zip_path, std::u16string* name) {
  name->clear();
  if (zip_path == nullptr) return false;
  std::u16string path(zip_path);
  size_t slash = path.rfind(u'/');
  if (slash == std::u16string::npos) return false;
  std::u16string file = path.substr(slash + 1);
  if (file.empty() || file == u"." || file == u"..") return false;
  for (char16_t c : file)
    if (c < 0x20 || c == u'\\' || c == u':') return false;
  *name = file;
  return true;
}

uint32_t Download(UpdateItemList* items, KFP_PROGRESS_CALLBACK progress) {
  Dbg_Print(" Download - input size of update item: %d\n", static_cast<int>(items->size()));
  for (size_t i = items->size(); i-- > 0;) {
    if (IsUpdateCancelled()) break;
    if (Sys_CheckPowerStatus() != kPowerGoOn) {
      DelUpdateFlag();
      DelUpdateSteps();
      Dbg_LogTrack("Download: battery is low\n");
      return KFP_ERR_BATTERY_LOW;
    }
    UPDATE_ITEM& item = (*items)[i];

    std::u16string base;
    GetBaseAddress(&base);
    char16_t url[1024];
    FormatW1024(url, u"%s%s", base.c_str(), item.wszZipPath.c_str());
    std::u16string temp = DataPath() + u"Temp";
    char16_t folder[1024];
    FormatW1024(folder, u"%s\\%u", temp.c_str(), static_cast<unsigned>(item.Index));
    Sys().files->CreateDirectory(temp);
    Sys().files->CreateDirectory(folder);
    std::u16string file_name;
    bool name_ok = PackageFileName(item.wszZipPath, &file_name);
    std::u16string local = std::u16string(folder) + u"\\" + file_name;
    Dbg_PrintW(u"File will be downloaded to: %s\n", folder);
    Dbg_Print("Before http download\n");
    Dbg_PrintW(u"URL to download = %s\n", url);
    Dbg_PrintW(u"File was downloaded into = %s\n", local.c_str());

    if (!name_ok) {
      // A catalogue path must not name a file outside the package folder:
      // refused before any request, as a file that cannot be created.
      Dbg_PrintW(u"Refused package file name in %s\n", item.wszZipPath.c_str());
      FailItem(items, i, HTTPDOWNLOAD_ERROR_CREATE_FILE);
      continue;
    }

    bool needed = true;
    int32_t offset = 0;
    std::unique_ptr<File> existing;
    if (Sys().files->OpenFile(local, FileAccess::kRead, FileDisposition::kOpenExisting,
                              kShareRead | kShareWrite, &existing).ok()) {
      uint64_t size = 0;
      existing->GetSize(&size);
      existing.reset();
      Dbg_PrintW(u"%s existed, actual size: %u, size in xml: %u\n", local.c_str(),
                 static_cast<unsigned>(size), static_cast<unsigned>(item.Size));
      if (size == item.Size) {
        needed = false;
      } else if (size < item.Size) {
        offset = static_cast<int32_t>(size);
      } else {
        Dbg_Print("Actual size > defined size. Reset download to start from 0\n");
      }
    }

    if (CheckBlackList(item.wszTitle, item.wszZipPath) == 1) {
      Dbg_PrintW(u"[3.4.8] \"%s\", path \"%s\" is in black list, skip download", item.wszTitle.c_str(),
                 item.wszZipPath.c_str());
      char line[128];
      FormatA(line, sizeof line, "\"%S\", path \"%S\" is in black list, skip download\n",
              item.wszTitle.c_str(), item.wszZipPath.c_str());
      Dbg_LogTrack(line);
      needed = false;
    }

    if (needed) {
      uint32_t state = 0;
      {
        // A body longer than the catalogue says is an error, never a longer
        // file.
        HTTPDOWNLOAD_OPTIONS options;
        options.llMaxBytes = item.Size;
        CHTTPDownload session(url, local.c_str(), offset, nullptr, nullptr, &options);
        Dbg_Print("Created http download object\n");
        uint32_t last_percent = 0xFFFFFFFFu;
        while (session.m_nStatus.load() < HTTPDOWNLOAD_COMPLETED) {
          Sys().process->Sleep(kPollMs);
          uint32_t percent = session.m_nPercent.load();
          if (progress != nullptr && percent != last_percent) {
            last_percent = percent;
            Report(progress, item, static_cast<int>(percent));
          }
          if (IsUpdateCancelled()) {
            Dbg_Print("Cancel update, call pDownload->Abort()\n");
            session.Abort();
            DelUpdateFlag();
            DelUpdateSteps();
            Dbg_LogTrack("User cancelled download\n");
          }
        }
        state = session.m_nStatus.load();
        if (session.m_nError2.load() == 404) {
          Dbg_Print("[3.4.8] File not found, add to black list");
          AddToBlackList(item.wszTitle, item.wszZipPath);
          Send2GA(Category(), "Download Fail: HTTP 404 File not found", FailureTag(item), "2");
          Dbg_LogTrack("HTTP 404 File not found\n");
        }
      }
      Dbg_Print("[3.4.8] Download returns 0x%X\n", state);
      if (state == HTTPDOWNLOAD_COMPLETED) {
        Report(progress, item, 100);
        CopyCut(item.wszDestPath, 1024, local);
        char line[1024];
        FormatA1024(line, "Package downloaded for %S\n", item.wszFriendlyTitle.c_str());
        Dbg_LogTrack(line);
        continue;
      }
      if (state == HTTPDOWNLOAD_ERROR_ABORTED) {
        Dbg_PrintW(u"RemoveFolder, Download cancelled, %s\n", local.c_str());
        std::string tag = FailureTag(item);
        ClearUpdateItemList(items);
        CancelledCleanup();
        Dbg_LogTrack("User cancelled download\n");
        Send2GA(Category(), "User cancelled download", tag, "2");
        return KFP_CANCELLED;
      }
      FailItem(items, i, state);
      continue;
    }

    Dbg_PrintW(u"[3.4.8] %s no need to download\n", item.wszTitle.c_str());
    CopyCut(item.wszDestPath, 1024, local);
    if (progress != nullptr) {
      Report(progress, item, 30);
      Sys().process->Sleep(kNoDownloadStepMs);
      Report(progress, item, 80);
      Sys().process->Sleep(kNoDownloadStepMs);
      Report(progress, item, 100);
    }
  }

  if (IsUpdateCancelled()) {
    Dbg_Print("RemoveFolder, Download cancelled\n");
    ClearUpdateItemList(items);
    RemoveIndexFiles(g_wszModelName);
    Dbg_LogTrack("User cancelled download\n");
    return KFP_CANCELLED;
  }
  return KFP_OK;
}

}  // namespace kfp
