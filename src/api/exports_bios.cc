// Export of the UEFI BIOS step that follows an update run's 0x100 result.
#include <mutex>

#include "kfpcore.h"

#include "api/exports.h"
#include "api/query_state.h"
#include "state/module.h"
#include "install/bios.h"

extern "C" {

KFPEXPORT int KFPAPI UpdateBIOS_UEFI(void) {
  KFP_GUARDED(0, {
    std::lock_guard<std::recursive_mutex> state(kfp::StateLock());
    // The staged image belongs to the run that just ended; while another
    // run is live its hand-over values are not this call's to flash.
    if (kfp::RunIsLive()) return 0;
    return kfp::UpdateBIOSInUEFI(kfp::g_wszModelName, kfp::_blMode);
  })
}

}  // extern "C"
