// Module state of the support checks: the machine identity and the two
// established support decisions, kept for the life of the process. Owned
// here; written only by the support checks (api/support.cc) and by the
// callers of ApplyBoardModel() in api/. The core reads them or is handed the
// identity as a parameter.
#ifndef KFP_STATE_IDENTITY_STATE_H_
#define KFP_STATE_IDENTITY_STATE_H_

#include "kfpcore.h"

namespace kfp {

// The module's own identity; not yet read while SystemManufacturer is
// empty. Its Type1Model is the model name (g_wszModelName). Written by the
// support checks and ApplyBoardModel().
extern MACHINE_IDENTITY g_MachineIdentity;
// Set once IsSupported / IsSupportedForPatchNotifier found the machine
// supported; a failure is not cached.
extern volatile int g_bSupported;
extern volatile int g_bSupportedForPatchNotifier;

// Copies the board's model over the system's in `identity` (any record; it
// touches no module state).
void UseBoardModel(MACHINE_IDENTITY* identity);

// Applies the parser's decision that the board's model is the machine's:
// copies it over the system's model in g_MachineIdentity and makes it the
// model name (g_wszModelName), for file names and list.ini sections alike.
void ApplyBoardModel();

// The identity not yet read (the support decisions stay as they are).
void ResetIdentityState();

}  // namespace kfp

#endif  // KFP_STATE_IDENTITY_STATE_H_
