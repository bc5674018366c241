/*
 * Limits server fetches to one failed try per day by storing dates in idx.ini. Idx_ReadDailySwitch
 * compares the stored dates with today and keeps the OS_NAME result in g_bOSNameFetchedToday,
 * which Idx_FetchOsNameFile consults, so the switch has to be read first for a marker to take
 * effect.
 */
#include "index/daily.h"

#include "state/module.h"
#include "base/format.h"
#include "diag/trace.h"
#include "index/locations.h"
#include "kfpcore.h"
#include "platform/platform.h"

namespace kfp {

volatile int g_bOSNameFetchedToday = 0;

namespace {
constexpr const char16_t* kNoDate = u"0000-00-00";

}  // namespace

std::u16string Idx_Today() {
  LocalTime t = Sys().process->GetLocalTime();
  // Markers are compared as text, so writer and reader must share this format; month 3, day 5 ends
  // in "-03-05".
  return StrW(u"%d-%.2d-%.2d", t.year, t.month, t.day);
}

std::u16string Idx_GetDailyMarker(const char16_t* key) {
  return Sys().profile->GetString(kIdxSection, key, kNoDate, DataFile(kIdxIniName), 32);
}

void Idx_SetDailyMarker(const char16_t* key) {
  std::u16string today = Idx_Today();
  Sys().profile->WriteString(kIdxSection, key, today.c_str(), DataFile(kIdxIniName));
  Dbg_Print("[3.3.3] Set %S to %S", key, today.c_str());
}

bool Idx_ReadDailySwitch() {
  std::u16string today = Idx_Today();
  bool skip_index = Idx_GetDailyMarker(kSkipIndexKey) == today;
  g_bOSNameFetchedToday = Idx_GetDailyMarker(kOsNameKey) == today ? 1 : 0;
  Dbg_Print("[3.3.3] b_NbIde = %d, b_NbIdx = %d, b_EBookIde = %d, b_EBookIdx = %d",
            skip_index ? 1 : 0, 1, 1, 1);
  return skip_index;
}

uint32_t DownloadOSFileFromRemoteServer() {
  std::u16string folder;
  GetSettingsFolder(_blMode, &folder);
  // An unusable base address must leave the URL empty, which FetchServerFile answers with 0;
  // appending anyway would pass a bare file name.
  std::u16string url = folder.empty() ? std::u16string() : folder + kOsNameFile;
  std::u16string local = DataFile(kOsNameFile);
  Dbg_PrintW(u"[3.3.3] Download file from %s", url.c_str());
  Dbg_PrintW(u"[3.3.3] Save file to %s", local.c_str());
  return FetchServerFile(url, local);
}

void Idx_FetchOsNameFile(const char* prefix, int32_t blMode,
                         const std::function<bool()>& found_after) {
  if (g_bOSNameFetchedToday) {
    Dbg_Print("%s Skip %S file download, try another day", prefix, kOsNameFile);
    return;
  }
  uint32_t rc = DownloadOSFileFromRemoteServer();
  bool give_up_today = true;
  if (rc == HTTPDOWNLOAD_COMPLETED) {
    Dbg_Print("%s File %S downloaded", prefix, kOsNameFile);
    if (found_after()) give_up_today = false;
  } else {
    Dbg_Print("%s Failed to download %S file, error code: %08X", prefix, kOsNameFile, rc);
  }
  // Writes the marker but not g_bOSNameFetchedToday, so a later call downloads again until
  // Idx_ReadDailySwitch runs.
  if (give_up_today && blMode == 1) Idx_SetDailyMarker(kOsNameKey);
}

}  // namespace kfp
