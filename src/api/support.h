// The support decision and the environment probes behind the exports of
// exports_support.cc. The query and update exports ask IsSupportedCached
// (a call without a buffer) before they work.
#ifndef KFP_API_SUPPORT_H_
#define KFP_API_SUPPORT_H_

#include <cstdint>

#include "kfpcore.h"

namespace kfp {

// IsSupported: reads the identity on first need, runs the maker test and,
// on the first success, the checks that settle the state of an earlier run;
// then starts the start-screen notice on Windows 8 and 8.1. 1 or 0; a
// failure is not cached.
int Api_IsSupported(char16_t* model, uint32_t capacity);
// The notifier's lighter twin, with a flag of its own.
int Api_IsSupportedForPatchNotifier(char16_t* model, uint32_t capacity);

void Api_GetMachineInfo(SYSTEM_HWID* devices, uint32_t device_capacity, INSTALLED_AP* apps,
                        uint32_t app_capacity, INSTALLED_HOTFIX* hotfixes,
                        uint32_t hotfix_capacity);
uint32_t Api_GetAllInstalledApp(INSTALLED_AP* buffer, uint32_t* size);
// The client's own installed version, looked up once (again while empty).
const char16_t* Api_GetVersionString();
void Api_GetVersionString2(char16_t* buffer, uint32_t capacity);
int Api_IsMetroMode();
void Api_ShowMainUI();
int Api_CheckIfInFullScreenMode();
int Api_CheckIfSpecialItemsExist(int32_t* flag1, int32_t* flag2);

// Start-screen notice threads that have not yet ended (they are detached;
// tests wait for this to reach 0 before they change the platform).
int Api_TileThreadsRunning();

}  // namespace kfp

#endif  // KFP_API_SUPPORT_H_
