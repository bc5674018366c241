#include "install/download_stage.h"

#include <memory>
#include <string>

#include "state/identity_state.h"
#include "state/module.h"
#include "catalogue/lists.h"
#include "diag/analytics.h"
#include "base/format.h"
#include "diag/history.h"
#include "diag/settings.h"
#include "base/text.h"
#include "diag/trace.h"
#include "index/locations.h"
#include "index/retrieval.h"
#include "install/install_state.h"
#include "install/run_status.h"
#include "install/verify.h"
#include "net/failure_text.h"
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

// Logs, reports and takes out the item at `index`. Its partial file goes
// too: kept, it could take the space the other packages need, and a file
// that failed here is fetched anew next time anyway.
void FailItem(UpdateItemList* items, size_t index, uint32_t state,
              TransferCause cause = TransferCause::kNone,
              const std::u16string& local = std::u16string()) {
  UPDATE_ITEM& item = (*items)[index];
  FailureRow row = RowFor(state);
  char16_t description[261];
  FailureText(cause, row.text_key, description, 261);
  Dbg_LogTrack(row.journal);
  if (const char* name = CauseName(cause)) {
    char line[1024];
    FormatA1024(line, "Download stage: %S failed: %s\n", item.wszFriendlyTitle.c_str(), name);
    Dbg_LogTrack(line);
  }
  if (!local.empty() && Sys().files->DeleteFile(local).ok())
    Dbg_PrintW(u"Removed the partial file %s\n", local.c_str());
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

// The limits of one package's transfer: its size, and the time limits of
// the settings or their defaults.
HTTPDOWNLOAD_OPTIONS PackageOptions(const UPDATE_ITEM& item) {
  HTTPDOWNLOAD_OPTIONS options;
  // A body longer than the catalogue says is an error, never a longer file.
  options.llMaxBytes = item.Size;
  std::shared_ptr<const DeploymentSettings> settings = GetSettings();
  options.nNoProgressMs = settings && settings->package_no_progress_ms != 0
                              ? settings->package_no_progress_ms
                              : kPackageNoProgressMs;
  options.nStallBudgetMs = settings && settings->package_stall_ms != 0 ? settings->package_stall_ms
                                                                       : kPackageStallBudgetMs;
  return options;
}

bool HasPackSig(const UPDATE_ITEM& item) {
  for (uint8_t b : item.PackSig)
    if (b != 0) return true;
  return false;
}

struct Transfer {
  uint32_t state = 0;
  TransferCause cause = TransferCause::kNone;
  bool pieced = false;  // the file was put together from more than one answer
};

// One session for the item, polled until it has finished; the cancel flag
// aborts it, which ends any wait of the session at once.
Transfer Fetch(const UPDATE_ITEM& item, const char16_t* url, const std::u16string& local,
               int32_t offset, KFP_PROGRESS_CALLBACK progress) {
  Transfer t;
  HTTPDOWNLOAD_OPTIONS options = PackageOptions(item);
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
  t.state = session.m_nStatus.load();
  t.cause = static_cast<TransferCause>(session.m_nCause.load());
  t.pieced = offset > 0 || session.m_nAttempts.load() > 1;
  if (session.m_nError2.load() == 404) {
    Dbg_Print("[3.4.8] File not found, add to black list");
    AddToBlackList(item.wszTitle, item.wszZipPath);
    Send2GA(Category(), "Download Fail: HTTP 404 File not found", FailureTag(item), "2");
    Dbg_LogTrack("HTTP 404 File not found\n");
  }
  return t;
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
    if (Sys()
            .files
            ->OpenFile(local, FileAccess::kRead, FileDisposition::kOpenExisting,
                       kShareRead | kShareWrite, &existing)
            .ok()) {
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
      Dbg_PrintW(u"[3.4.8] \"%s\", path \"%s\" is in black list, skip download",
                 item.wszTitle.c_str(), item.wszZipPath.c_str());
      char line[128];
      FormatA(line, sizeof line, "\"%S\", path \"%S\" is in black list, skip download\n",
              item.wszTitle.c_str(), item.wszZipPath.c_str());
      Dbg_LogTrack(line);
      needed = false;
    }

    if (needed) {
      Transfer t = Fetch(item, url, local, offset, progress);
      uint32_t state = t.state;
      Dbg_Print("[3.4.8] Download returns 0x%X\n", state);
      if (state == HTTPDOWNLOAD_COMPLETED && HasPackSig(item)) {
        // The package is checked as it arrives: a resume whose file changed
        // on the server, or an answer that announced too little, makes a
        // file that can never pass the signature gate. A file put together
        // from several answers is fetched once more, whole.
        CopyCut(item.wszDestPath, 1024, local);
        bool good = CheckPackageSignature(item);
        if (!good && t.pieced && !IsUpdateCancelled()) {
          Dbg_Print("Package signature check failed, download again from 0\n");
          t = Fetch(item, url, local, 0, progress);
          state = t.state;
          Dbg_Print("[3.4.8] Download returns 0x%X\n", state);
          good = state != HTTPDOWNLOAD_COMPLETED || CheckPackageSignature(item);
        }
        item.wszDestPath.clear();
        if (!good) {
          Dbg_Print("Package signature check failed\n");
          Send2GA(Category(), "Package signature check failed!", FailureTag(item), "2");
          FailItem(items, i, HTTPDOWNLOAD_ERROR_INCOMPLETE, TransferCause::kSignature, local);
          continue;
        }
      }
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
      if (t.cause == TransferCause::kTooLarge) {
        // More than the catalogue's size: black-listed as the size check of
        // the run would, so that later runs do not fetch it again.
        Dbg_Print("Package larger than its size, add to black list\n");
        AddToBlackList(item.wszTitle, item.wszZipPath);
      }
      FailItem(items, i, state, t.cause, local);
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
