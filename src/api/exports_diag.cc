// Exports of the diagnostics: the privacy-notice log.
#include "kfpcore.h"

#include "api/exports.h"
#include "diag/analytics.h"

extern "C" {

KFPEXPORT int KFPAPI LogGDPR(void) { KFP_GUARDED(0, kfp::LogGDPR(); return 1;) }

}  // extern "C"
