// Exports of the history log.
#include "kfpcore.h"

#include "api/exports.h"
#include "diag/history.h"

extern "C" {

// Passes each history call to its kfp function and turns an exception into KFP_ERR_GENERAL for
// reading an item and into 0 for the other calls.
KFPEXPORT uint32_t KFPAPI GetLogCount(void) { KFP_GUARDED(0, return kfp::GetLogCount();) }

KFPEXPORT uint32_t KFPAPI GetLogItem(uint32_t index, LOG_ITEM* item) {
  KFP_GUARDED(KFP_ERR_GENERAL, return kfp::GetLogItem(index, item);)
}

KFPEXPORT int32_t KFPAPI ClearLogs(void) { KFP_GUARDED(0, return kfp::ClearLogs();) }

KFPEXPORT int KFPAPI WriteLogForPatchNotifier(const char* text) {
  KFP_GUARDED(0, kfp::WriteLogForPatchNotifier(text); return 1;)
}

}  // extern "C"
