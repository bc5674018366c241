// Export of the UEFI BIOS step that follows an update run's 0x100 result.
#include "kfpcore.h"

#include "api/exports.h"
#include "state/module.h"
#include "install/bios.h"

extern "C" {

KFPEXPORT int KFPAPI UpdateBIOS_UEFI(void) {
  KFP_GUARDED(0, return kfp::UpdateBIOSInUEFI(kfp::g_wszModelName, kfp::_blMode);)
}

}  // extern "C"
