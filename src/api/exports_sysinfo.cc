// Exports of machine identity and version comparison.
#include "kfpcore.h"

#include "api/exports.h"
#include "sysinfo/identity.h"
#include "sysinfo/version.h"

extern "C" {

// Fills the caller's record afresh; the module's own copy is not used.
KFPEXPORT int KFPAPI GetSystemInformation(MACHINE_IDENTITY* identity){
    KFP_GUARDED(0,
                {
                  if (identity == nullptr) return 0;
                  return kfp::Sys_GetSystemInformation(identity);
                })}

KFPEXPORT int KFPAPI CompareItemByVersion(const KFP_WCHAR* current, const KFP_WCHAR* newer) {
  KFP_GUARDED(0, return kfp::CompareItemByVersion(current, newer);)
}

KFPEXPORT int KFPAPI CompareHWID(const KFP_WCHAR* device_id, const KFP_WCHAR* catalogue_id) {
  KFP_GUARDED(0, return kfp::CompareHWID(device_id, catalogue_id);)
}

}  // extern "C"
