// Exports of the scheduled tasks.
#include "kfpcore.h"

#include "api/exports.h"
#include "tasks/tasks.h"

extern "C" {

KFPEXPORT uint32_t KFPAPI SetTrigger(int32_t blMode, int32_t bFlag1, int32_t bFlag2,
                                     const TRIGGER_INFO* info) {
  KFP_GUARDED(0, {
    kfp::_blMode = blMode;  // the run mode of the module, as the caller sets it
    return kfp::SetTrigger(blMode, bFlag1, bFlag2, info);
  })
}

}  // extern "C"
