// The injection entry of the test build of the library (kfpcore_testing):
// one export, kfptest_Hooks, under a name no host uses. The shipped library
// has no such export; only tests load the test build (support/library.h).
//
// The table crosses the library boundary as C++: test program and library
// are built by the same compiler from the same headers, and on both
// backends they share one C runtime heap, so services made by the test may
// be handed to the library and objects made by the library (files, keys)
// may be wrapped and released by the test.
#ifndef KFP_TESTS_SUPPORT_LIBRARY_HOOKS_H_
#define KFP_TESTS_SUPPORT_LIBRARY_HOOKS_H_

#include <cstdint>

#include "kfpcore.h"
#include "platform/platform.h"

namespace kfptest {

struct LibraryHooks {
  uint32_t size;  // sizeof(LibraryHooks) of the library's build
  // The library's services in force (*overridden: a test's record).
  kfp::Platform (*current)(bool* overridden);
  // Installs a copy of `platform` in the library; null: its defaults.
  void (*install)(const kfp::Platform* platform);
  // The library's module state back to its state before process attach.
  void (*reset_module_state)();
  // The address of a named item of the library's state ("g_bDebugFile",
  // "g_MachineIdentity", ...) or function ("Api_TileThreadsRunning"); see
  // library_hooks_entry.cc. Null when unknown.
  void* (*state)(const char* name);
};

}  // namespace kfptest

extern "C" KFPEXPORT const kfptest::LibraryHooks* KFPAPI kfptest_Hooks(void);

#endif  // KFP_TESTS_SUPPORT_LIBRARY_HOOKS_H_
