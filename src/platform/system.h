// Facts about the running system that the core asks the platform for.
//
// One production instance per backend (DefaultSystemInfo), installed as
// Platform::system. A test swaps the pointer for an instance that answers
// as another machine would (SystemInfoWrapper in wrappers.h).
#ifndef KFP_PLATFORM_SYSTEM_H_
#define KFP_PLATFORM_SYSTEM_H_

#include "platform/platform.h"

namespace kfp {

class SystemInfo {
 public:
  virtual ~SystemInfo() = default;

  // True when this 32-bit process runs on a 64-bit system (IsWow64Process
  // of the current process, looked up at run time); false when the routine
  // is missing or fails. The answer does not change while the process runs.
  // Thread-safe.
  virtual bool IsWow64() = 0;
};

// The backend's production instance; lives for the whole process.
SystemInfo* DefaultSystemInfo();

}  // namespace kfp

#endif  // KFP_PLATFORM_SYSTEM_H_
