#include "api/identity_state.h"

#include "api/module.h"
#include "base/text.h"
#include "catalogue/parser.h"

namespace kfp {

MACHINE_IDENTITY g_MachineIdentity = {};
volatile int g_bSupported = 0;
volatile int g_bSupportedForPatchNotifier = 0;

void ApplyBoardModel() {
  UseBoardModel(&g_MachineIdentity);
  // Must follow UseBoardModel, because it reads the Type1Model that call has just replaced.
  CopyCut(g_wszModelName, 64, g_MachineIdentity.Type1Model);
}

}  // namespace kfp
