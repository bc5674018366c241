// Starting a program and waiting for it to end.
#ifndef KFP_INSTALL_RUN_H_
#define KFP_INSTALL_RUN_H_

#include <cstdint>

namespace kfp {

// Starts `file` through the shell's "open" verb in `directory` with
// `parameters` (either may be null or empty), shown when `show` is 1 and
// hidden otherwise, and waits without a time limit for it to end. The
// calling thread's messages are not dispatched meanwhile. 1 when a process
// was started and has ended, 0 when none was started.
int RunAndWait(const char16_t* directory, const char16_t* file, const char16_t* parameters,
               int32_t show);

}  // namespace kfp

#endif  // KFP_INSTALL_RUN_H_
