// Compiled into the test program and into the test build of the library, so
// that each resets its own copy of the module state.
#include "api/loader.h"
#include "support/seam.h"

namespace kfptest {

void ResetModuleState() { kfp::ResetModuleState(); }

}  // namespace kfptest
