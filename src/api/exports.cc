// Exports of the module frame and housekeeping.
#include "kfpcore.h"

#include "api/exports.h"
#include "state/module.h"
#include "tasks/cleanup.h"

extern "C" {

KFPEXPORT void KFPAPI DoNothingWhenExiting(void) { KFP_GUARDED_VOID(kfp::g_bDoNothing = 1;) }

KFPEXPORT void KFPAPI Fs_RemoveFolder(const KFP_WCHAR* folder) {
  KFP_GUARDED_VOID(kfp::RemoveFolder(folder);)
}

}  // extern "C"
