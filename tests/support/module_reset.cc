// Compiled into the test program and into the test build of the library, so
// that each resets its own copy of the module state.
#include "api/loader.h"
#include "api/module.h"
#include "diag/history.h"
#include "diag/trace.h"
#include "support/seam.h"

namespace kfptest {

using namespace kfp;

void ResetModuleState() {
  WaitForLoaderWork();
  g_bDebugFile = 0;
  g_pSharedTraceWord = nullptr;
  CloseSharedMemory();
  ReleaseRunInstance();
  Dbg_ResetTraceLibrary();
  _blMode = 1;
  g_bHostIsFleetPatch = 0;
  g_bEnumerateFile = 0;
  g_bUseHttps = 0;
  g_bDoNothing = 0;
  g_hModule = nullptr;
  g_nThreadEnds = 0;
  g_wszModelName[0] = 0;
  DropParsedLog();
}

}  // namespace kfptest
