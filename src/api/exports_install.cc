// Exports of command execution.
#include "kfpcore.h"

#include "api/exports.h"
#include "install/command.h"

extern "C" {

// Hands directory, command and time limit to the kfp runner, and answers 0 if that throws.
KFPEXPORT int KFPAPI Proc_RunAndWaitTimeout(const KFP_WCHAR* directory, const KFP_WCHAR* command,
                                            uint32_t milliseconds) {
  KFP_GUARDED(0, return kfp::Proc_RunAndWaitTimeout(directory, command, milliseconds);)
}

}  // extern "C"
