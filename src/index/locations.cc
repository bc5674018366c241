#include "index/locations.h"

#include "state/module.h"
#include "base/format.h"
#include "diag/settings.h"
#include "diag/trace.h"
#include "net/http_download.h"
#include "platform/platform.h"

namespace kfp {
namespace {

// The first index is 0 for release and 1 for debug, the second is the product line.
const char16_t* const kIndexPaths[2][3] = {
    {u"pub/KELO/FleetPatch/Release/Notebook/", u"pub/KELO/FleetPatch/Release/All-in-one PCs/",
     u"pub/KELO/FleetPatch/Release/Desktop PC/"},
    {u"pub/KELO/FleetPatch/Debug/Notebook/", u"pub/KELO/FleetPatch/Debug/All-in-one PCs/",
     u"pub/KELO/FleetPatch/Debug/Desktop PC/"},
};
const char16_t* const kSettingsPaths[2] = {
    u"pub/KELO/FleetPatch/Services/Notebook/Setting/Release/",
    u"pub/KELO/FleetPatch/Services/Notebook/Setting/Debug/",
};

}  // namespace

bool GetBaseAddress(std::u16string* base) {
  auto s = GetSettings();
  *base = g_bUseHttps ? s->https_base : s->http_base;
  return !base->empty();
}

bool GetIndexFolder(int32_t blMode, uint32_t product_line, std::u16string* folder) {
  folder->clear();
  std::u16string base;
  // The range test keeps the table lookup below in bounds.
  if (product_line > kLineDesktop || !GetBaseAddress(&base)) return false;
  // Table order: HTTP release, HTTPS release, HTTP debug, HTTPS debug,
  // three product lines each: entry = block * 3 + product line.
  const uint32_t block = (blMode == 1 ? 0u : 2u) + (g_bUseHttps ? 1u : 0u);
  const uint32_t entry = block * 3 + product_line;
  *folder = base + kIndexPaths[entry / 6][entry % 3];
  return true;
}

bool GetSettingsFolder(int32_t blMode, std::u16string* folder) {
  folder->clear();
  std::u16string base;
  if (!GetBaseAddress(&base)) return false;
  *folder = base + kSettingsPaths[blMode == 1 ? 0 : 1];
  return true;
}

std::u16string RemoteModelName(const std::u16string& model) { return ModelFileName(model); }

// No separator is added: the folder must end in a slash and the suffix must bring its own dot,
// which ComposeModelUrlExt supplies itself.
std::u16string ComposeModelUrl(const std::u16string& folder, const std::u16string& model,
                               const char16_t* suffix) {
  return StrW(u"%s%s%s", folder.c_str(), model.c_str(), suffix);
}

std::u16string ComposeModelUrlExt(const std::u16string& folder, const std::u16string& model,
                                  const char16_t* extension) {
  return StrW(u"%s%s.%s", folder.c_str(), model.c_str(), extension);
}

namespace {

// A reader of another process may hold the target for a moment (Windows
// refuses to replace an open file); the replace is tried again meanwhile.
constexpr uint32_t kReplaceAttempts = 100;
constexpr uint32_t kReplacePauseMs = 50;

SysError ReplaceInOneStep(const std::u16string& from, const std::u16string& to) {
  SysError e;
  for (uint32_t attempt = 0; attempt < kReplaceAttempts; ++attempt) {
    e = Sys().files->MoveFile(from, to, true);
    if (e.ok() || (e.code != kErrSharingViolation && e.code != kErrAccessDenied)) return e;
    Sys().process->Sleep(kReplacePauseMs);
  }
  return e;
}

}  // namespace

uint32_t FetchServerFile(const std::u16string& url, const std::u16string& local,
                         TransferCause* cause) {
  return FetchServerFileTo(url, local, local, cause);
}

uint32_t FetchServerFileTo(const std::u16string& url, const std::u16string& local,
                           const std::u16string& target, TransferCause* cause) {
  if (cause != nullptr) *cause = TransferCause::kNone;
  if (url.empty()) return 0;
  // The session protocol (create without callback, poll every 100 ms until
  // the state is final, release) is the download module's own wrapper.
  HTTPDOWNLOAD_OPTIONS options;
  options.llMaxBytes = kServerFileMaxBytes;
  options.nDeadlineMs = kServerFileDeadlineMs;
  const std::u16string beside = FetchTemporaryPath(local);
  uint32_t state = HttpDownloadFile(url.c_str(), beside.c_str(), &options, cause);
  if (state == HTTPDOWNLOAD_COMPLETED) {
    const SysError e = ReplaceInOneStep(beside, target);
    if (!e.ok()) {
      Dbg_PrintW(u"Can't replace %s with the downloaded file, err: %u\n", target.c_str(), e.code);
      // The file is whole and the disk had room for it: a target that
      // stays held or refused is no full disk.
      state = e.code == kErrDiskFull ? HTTPDOWNLOAD_ERROR_WRITE : HTTPDOWNLOAD_ERROR_INCOMPLETE;
    }
  }
  if (state != HTTPDOWNLOAD_COMPLETED) Sys().files->DeleteFile(beside);
  return state;
}

std::u16string FetchTemporaryPath(const std::u16string& local) {
  // A thread id names one live thread of the whole machine, so two fetches
  // of the same file, in two processes or two threads, write two files.
  return StrW(u"%s.%u.download", local.c_str(), Sys().process->CurrentThreadId());
}

}  // namespace kfp
