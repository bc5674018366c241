// Run status values in the registry (busy mark of a query or run).
#ifndef KFP_INSTALL_RUN_STATUS_H_
#define KFP_INSTALL_RUN_STATUS_H_

namespace kfp {

void SetUpdateFlag();
void DelUpdateFlag();
// 1 when KFPIsUpdating exists as a 4-byte value, whatever it holds.
int GetUpdateFlag();
// Deletes TotalSteps and CurrentStep.
void DelUpdateSteps();

}  // namespace kfp

#endif
