/*
 * Looks at machine-wide state through the platform services and changes two parts of it, the trace
 * word and the run guard. The status reader and the switch open the same named block and use its
 * first word, so they must agree on name and size.
 */
#include "machine_diag.h"

#include <memory>

#include "api/module.h"
#include "base/text.h"
#include "platform/platform.h"

namespace fleetpatch {

namespace {
const char16_t* kSharedName = u"Global\\KELO_FLEETPATCH_SHARED_MEMORY";
}

MachineStatus ReadMachineStatus() {
  MachineStatus s;
  s.data_folder = kfp::ToUtf8(kfp::kDataFolder);
  s.data_folder_present = kfp::FileExists(kfp::kDataFolder);
  s.debug_file = kfp::FileExists(kfp::DataFile(u"kfpdebug"));
  std::unique_ptr<kfp::SharedMemory> view;
  s.shared_mapped = kfp::Sys().ipc->OpenSharedMemory(kSharedName, 64, &view).ok() && view;
  // Volatile because another process may change the word at any time.
  if (s.shared_mapped) s.shared_word = *reinterpret_cast<volatile uint32_t*>(view->data());
  s.guard = kfp::AcquireRunInstance();
  kfp::ReleaseRunInstance();
  return s;
}

bool SetTraceSwitch(bool on) {
  std::unique_ptr<kfp::SharedMemory> view;
  if (!kfp::Sys().ipc->OpenSharedMemory(kSharedName, 64, &view).ok() || !view) return false;
  *reinterpret_cast<volatile uint32_t*>(view->data()) = on ? 1 : 0;
  return true;
}

uint32_t TakeRunGuard() { return kfp::AcquireRunInstance(); }
void ReleaseRunGuard() { kfp::ReleaseRunInstance(); }

}  // namespace fleetpatch
