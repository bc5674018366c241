// Diagnostics of the machine rather than of the library: the data folder,
// the shared trace switch and the run guard, seen as another process of the
// client sees them. They go through the platform services (linked here for
// these three only); every library command goes through the exports.
#ifndef KFP_TOOLS_FLEETPATCH_MACHINE_DIAG_H_
#define KFP_TOOLS_FLEETPATCH_MACHINE_DIAG_H_

#include <cstdint>
#include <string>

namespace fleetpatch {

struct MachineStatus {
  std::string data_folder;
  bool data_folder_present = false;
  bool debug_file = false;
  bool shared_mapped = false;
  uint32_t shared_word = 0;
  uint32_t guard = 0;  // 1 free, else the guard's code
};

MachineStatus ReadMachineStatus();
// Sets the first word of the shared block; false when no process has it.
bool SetTraceSwitch(bool on);
// Takes the run guard; its code (1 when taken).
uint32_t TakeRunGuard();
void ReleaseRunGuard();

}  // namespace fleetpatch

#endif
