// The injection entry, linked only into the test build of the library.
#include <cstring>

#include "api/identity_state.h"
#include "api/module.h"
#include "api/support.h"
#include "diag/trace.h"
#include "index/daily.h"
#include "support/library_hooks.h"
#include "support/seam.h"

namespace {

kfp::Platform Current(bool* overridden) {
  *overridden = &kfp::Sys() != &kfp::DefaultPlatform();
  return kfp::Sys();
}

void* State(const char* name) {
  struct Item {
    const char* name;
    void* address;
  };
  // Add an item here when a test through the library must set or read it.
  static const Item items[] = {
      {"g_bDebugFile", const_cast<int*>(&kfp::g_bDebugFile)},
      {"_blMode", const_cast<int32_t*>(&kfp::_blMode)},
      {"g_bHostIsFleetPatch", const_cast<int*>(&kfp::g_bHostIsFleetPatch)},
      {"g_bEnumerateFile", const_cast<int*>(&kfp::g_bEnumerateFile)},
      {"g_bUseHttps", const_cast<int*>(&kfp::g_bUseHttps)},
      {"g_bDoNothing", const_cast<int*>(&kfp::g_bDoNothing)},
      {"g_bSupported", const_cast<int*>(&kfp::g_bSupported)},
      {"g_bSupportedForPatchNotifier", const_cast<int*>(&kfp::g_bSupportedForPatchNotifier)},
      {"g_bOSNameFetchedToday", const_cast<int*>(&kfp::g_bOSNameFetchedToday)},
      {"g_MachineIdentity", &kfp::g_MachineIdentity},
      {"g_wszModelName", kfp::g_wszModelName},
      // Functions, called through a pointer of their type.
      {"Api_TileThreadsRunning", reinterpret_cast<void*>(&kfp::Api_TileThreadsRunning)},
  };
  for (const Item& i : items) {
    if (std::strcmp(i.name, name) == 0) return i.address;
  }
  return nullptr;
}

const kfptest::LibraryHooks kHooks = {
    sizeof(kfptest::LibraryHooks), &Current, &kfp::SetPlatform, &kfptest::ResetModuleState,
    &State,
};

}  // namespace

extern "C" KFPEXPORT const kfptest::LibraryHooks* KFPAPI kfptest_Hooks(void) { return &kHooks; }
