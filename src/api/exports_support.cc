// Exports of the support check and the environment probes.
#include "kfpcore.h"

#include "api/exports.h"
#include "api/support.h"

extern "C" {

// Forwards the host's questions about the machine, its software, the module version and the screen
// to the kfp::Api_ functions. An exception becomes a plain answer: 0, null or KFP_ERR_GENERAL. The
// void exports have no way to report one, so their output then stays as far as it was written.
KFPEXPORT int KFPAPI IsSupported(KFP_WCHAR* model, uint32_t capacity) {
  KFP_GUARDED(0, return kfp::Api_IsSupported(model, capacity);)
}

KFPEXPORT int KFPAPI IsSupportedForPatchNotifier(KFP_WCHAR* model, uint32_t capacity) {
  KFP_GUARDED(0, return kfp::Api_IsSupportedForPatchNotifier(model, capacity);)
}

KFPEXPORT void KFPAPI GetMachineInfo(SYSTEM_HWID* devices, uint32_t device_capacity,
                                     INSTALLED_AP* apps, uint32_t app_capacity,
                                     INSTALLED_HOTFIX* hotfixes, uint32_t hotfix_capacity) {
  KFP_GUARDED_VOID(kfp::Api_GetMachineInfo(devices, device_capacity, apps, app_capacity, hotfixes,
                                           hotfix_capacity);)
}

KFPEXPORT uint32_t KFPAPI GetAllInstalledApp(INSTALLED_AP* buffer, uint32_t* size) {
  KFP_GUARDED(KFP_ERR_GENERAL, return kfp::Api_GetAllInstalledApp(buffer, size);)
}

// Null tells the host that an exception was caught, so the pointer needs a check before use.
KFPEXPORT const KFP_WCHAR* KFPAPI GetVersionString(void) {
  KFP_GUARDED(nullptr, return kfp::Api_GetVersionString();)
}

KFPEXPORT void KFPAPI GetVersionString2(KFP_WCHAR* buffer, uint32_t capacity) {
  KFP_GUARDED_VOID(kfp::Api_GetVersionString2(buffer, capacity);)
}

KFPEXPORT int KFPAPI IsMetroMode(void) { KFP_GUARDED(0, return kfp::Api_IsMetroMode();) }

KFPEXPORT void KFPAPI ShowMainUI(void) { KFP_GUARDED_VOID(kfp::Api_ShowMainUI();) }

// The answer is 0 on every machine; only the guard's entry hook runs.
KFPEXPORT int KFPAPI CheckIfForegroundAppsExist(void) { KFP_GUARDED(0, return 0;) }

KFPEXPORT int KFPAPI CheckIfInFullScreenMode(void) {
  KFP_GUARDED(0, return kfp::Api_CheckIfInFullScreenMode();)
}

KFPEXPORT int KFPAPI CheckIfSecialItemsExist(int32_t* flag1, int32_t* flag2) {
  KFP_GUARDED(0, return kfp::Api_CheckIfSpecialItemsExist(flag1, flag2);)
}

}  // extern "C"
