#include "api/identity_state.h"

namespace kfp {

MACHINE_IDENTITY g_MachineIdentity = {};
volatile int g_bSupported = 0;
volatile int g_bSupportedForPatchNotifier = 0;

}  // namespace kfp
