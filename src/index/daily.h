// Daily switches in idx.ini and the operating-system names file.
//
// idx.ini (data folder), section IDX_FILE: each key holds the local date
// ("%d-%.2d-%.2d") of the day on which something is not to be tried again;
// a missing key reads as "0000-00-00".
#ifndef KFP_INDEX_DAILY_H_
#define KFP_INDEX_DAILY_H_

#include <cstdint>
#include <functional>
#include <string>

#include "sysinfo/osinfo.h"  // kOsNameFile

namespace kfp {

constexpr const char16_t* kIdxIniName = u"idx.ini";
constexpr const char16_t* kIdxSection = u"IDX_FILE";
constexpr const char16_t* kOsNameKey = u"OS_NAME";
constexpr const char16_t* kSkipIndexKey = u"XXX_IDN";

// 1 once the daily switch found today's OS_NAME marker: no osname.idx fetch
// is tried again today. Set only by Idx_ReadDailySwitch (release mode).
extern volatile int g_bOSNameFetchedToday;

// Today's local date as the markers store it.
std::u16string Idx_Today();

// The date stored under `key`, "0000-00-00" when missing.
std::u16string Idx_GetDailyMarker(const char16_t* key);

// The daily-marker writer: today's date under `key`.
void Idx_SetDailyMarker(const char16_t* key);

// The daily switch of the index retrieval, in release mode: sets
// g_bOSNameFetchedToday from OS_NAME and returns true when XXX_IDN is today
// (the index is not fetched today). Traces the switch values.
bool Idx_ReadDailySwitch();

// Fetches osname.idx from the settings folder of the tree in force
// (_blMode) into the data folder. The final download state (6 complete),
// or 0 when no session could be made.
uint32_t DownloadOSFileFromRemoteServer();

// The OS identification's fetch of osname.idx (installed with
// SetOsNameFetch): skipped when today's OS_NAME marker was found, else one
// download; when it fails, or `found_after` finds no name in the new file,
// release mode sets today's marker.
void Idx_FetchOsNameFile(const char* prefix, int32_t blMode,
                         const std::function<bool()>& found_after);

}  // namespace kfp

#endif  // KFP_INDEX_DAILY_H_
