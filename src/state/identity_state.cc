#include "state/identity_state.h"

#include <cstring>

#include "state/module.h"
#include "base/text.h"

namespace kfp {

MACHINE_IDENTITY g_MachineIdentity = {};
volatile int g_bSupported = 0;
volatile int g_bSupportedForPatchNotifier = 0;

void UseBoardModel(MACHINE_IDENTITY* identity) {
  char16_t wide[64];
  char narrow[64];
  CopyCut(wide, 64, identity->Type2Model);
  CopyCut(narrow, 64, identity->Type2ModelA);
  memcpy(identity->Type1Model, wide, sizeof wide);
  memcpy(identity->Type1ModelA, narrow, sizeof narrow);
}

void ApplyBoardModel() {
  UseBoardModel(&g_MachineIdentity);
  CopyCut(g_wszModelName, 64, g_MachineIdentity.Type1Model);
}

void ResetIdentityState() { g_MachineIdentity = MACHINE_IDENTITY{}; }

}  // namespace kfp
