// Run status values in the registry (busy mark of a query or run).
#ifndef KFP_INSTALL_RUN_STATUS_H_
#define KFP_INSTALL_RUN_STATUS_H_

#include <cstdint>

namespace kfp {

void SetUpdateFlag();
void DelUpdateFlag();
// 1 when KFPIsUpdating exists as a 4-byte value, whatever it holds.
int GetUpdateFlag();

// The progress pair TotalSteps / CurrentStep of a run that stops for a
// restart or stages a UEFI BIOS update.
void SetUpdateSteps(uint32_t total, uint32_t current);
void DelUpdateSteps();

}  // namespace kfp

#endif
