// The injection entry, linked only into the test build of the library.
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "state/identity_state.h"
#include "api/loader.h"
#include "state/module.h"
#include "api/query_state.h"
#include "api/support.h"
#include "diag/trace.h"
#include "index/daily.h"
#include "install/install_state.h"
#include "support/library_hooks.h"
#include "platform/wrappers.h"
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
      {"g_lCancelUpdate", &kfp::g_lCancelUpdate},
      {"g_bBIOSChecked", const_cast<int*>(&kfp::g_bBIOSChecked)},
      {"g_bFlashedBIOS", const_cast<int*>(&kfp::g_bFlashedBIOS)},
      {"g_bUpdatingKfpBios", const_cast<int*>(&kfp::g_bUpdatingKfpBios)},
      {"g_MachineIdentity", &kfp::g_MachineIdentity},
      {"g_wszModelName", kfp::g_wszModelName},
      {"g_hModule", const_cast<void**>(&kfp::g_hModule)},
      {"b_isUpdating", const_cast<int*>(&kfp::b_isUpdating)},
      {"g_pSharedTraceWord", const_cast<volatile uint32_t**>(&kfp::g_pSharedTraceWord)},
      {"g_bUpdateCalled", const_cast<int*>(&kfp::g_bUpdateCalled)},
      // Functions, called through a pointer of their type.
      {"Api_TileThreadsRunning", reinterpret_cast<void*>(&kfp::Api_TileThreadsRunning)},
      {"WaitForLoaderWork", reinterpret_cast<void*>(&kfp::WaitForLoaderWork)},
      {"AcquireRunInstance", reinterpret_cast<void*>(&kfp::AcquireRunInstance)},
      {"ReleaseRunInstance", reinterpret_cast<void*>(&kfp::ReleaseRunInstance)},
      {"ModuleFolder", reinterpret_cast<void*>(&kfp::ModuleFolder)},
      {"HostFolder", reinterpret_cast<void*>(&kfp::HostFolder)},
  };
  for (const Item& i : items) {
    if (std::strcmp(i.name, name) == 0) return i.address;
  }
  return nullptr;
}

// Programs other than the test program (the host programs, started by a
// test with --library naming this build) cannot call the hooks; for them
// the environment variable KFP_TEST_SMBIOS names a file of SMBIOS
// structures that this build answers with instead of the firmware's, at
// once from load on. Wine's firmware table has every string empty.
class FileFirmware : public kfp::FirmwareWrapper {
 public:
  FileFirmware(kfp::Firmware* target, std::vector<uint8_t> table)
      : FirmwareWrapper(target), table_(std::move(table)) {}
  kfp::SysError GetSmbiosTable(std::vector<uint8_t>* raw) override {
    const uint32_t n = static_cast<uint32_t>(table_.size());
    raw->assign({0, 2, 4, 0, static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8),
                 static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 24)});
    raw->insert(raw->end(), table_.begin(), table_.end());
    return kfp::SysError::Ok();
  }
  kfp::SysError GetSmbiosTableFromWmi(std::vector<uint8_t>* table) override {
    *table = table_;
    return kfp::SysError::Ok();
  }

 private:
  std::vector<uint8_t> table_;
};

struct IdentityFromEnvironment {
  IdentityFromEnvironment() {
    const char* file = std::getenv("KFP_TEST_SMBIOS");
    if (file == nullptr || *file == 0) return;
    std::ifstream in(file, std::ios::binary);
    std::vector<uint8_t> table((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
    if (table.empty()) return;
    static FileFirmware firmware(kfp::DefaultPlatform().firmware, std::move(table));
    kfp::Platform p = kfp::DefaultPlatform();
    p.firmware = &firmware;
    kfp::SetPlatform(&p);
  }
} g_identity_from_environment;

const kfptest::LibraryHooks kHooks = {
    sizeof(kfptest::LibraryHooks), &Current, &kfp::SetPlatform, &kfptest::ResetModuleState, &State,
};

}  // namespace

extern "C" KFPEXPORT const kfptest::LibraryHooks* KFPAPI kfptest_Hooks(void) { return &kHooks; }
