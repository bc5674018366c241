#include "net/power.h"

#include <memory>
#include <vector>

#include "state/module.h"
#include "base/text.h"
#include "diag/trace.h"
#include "kfpcore.h"
#include "platform/platform.h"
#include "platform/system.h"

namespace kfp {
namespace {

// Both exports take their arguments on the stack and leave them to the
// caller to remove.
typedef uint8_t(KFPAPI* GetAcDcStatusFn)(uint8_t* ac, uint32_t* percent);
typedef int32_t(KFPAPI* KfpMessageBoxFn)(void* window);

constexpr uint32_t kLowPercent = 20;

// By full path only, from the host's folder, the module's and then the
// system folder (where a load by name finds it too): a copy planted in the
// working folder or on the search path never loads.
std::unique_ptr<Library> LoadPowerLibrary() {
  std::vector<u16string> folders = {HostFolder()};
  const u16string module = ModuleFolder();
  if (!EqualsNoCase(folders[0], module)) folders.push_back(module);
  const u16string system = Sys().system->SystemFolder();
  if (!system.empty() && !EqualsNoCase(folders[0], system) && !EqualsNoCase(module, system))
    folders.push_back(system);
  for (const u16string& folder : folders) {
    std::unique_ptr<Library> lib;
    if (Sys().process->LoadLibrary(folder + u"powerinfo.dll", &lib).ok() && lib) return lib;
  }
  return nullptr;
}

bool IsLow(uint8_t ac, uint32_t percent) { return ac == 0 && percent < kLowPercent; }

}  // namespace

uint32_t Sys_CheckPowerStatus() {
  std::unique_ptr<Library> lib = LoadPowerLibrary();
  if (!lib) return kPowerGoOn;
  auto get_status = reinterpret_cast<GetAcDcStatusFn>(lib->Symbol("GetAcDcStatus"));
  auto message_box = reinterpret_cast<KfpMessageBoxFn>(lib->Symbol("KfpMessageBox"));
  if (get_status == nullptr || message_box == nullptr) return kPowerGoOn;

  uint8_t ac = 0;
  uint32_t percent = 0;
  if (get_status(&ac, &percent) == 0) return kPowerGoOn;
  Dbg_Print("getAcDcStatus, mode = %s, percent = %d", ac != 0 ? "AC" : "DC",
            static_cast<int>(percent));
  if (!IsLow(ac, percent)) return kPowerGoOn;

  Dbg_Print("Display low battery message");
  do {
    WindowHandle window = Sys().ui->FindWindow(u"FleetPatchMainWindow");
    int32_t choice = message_box(reinterpret_cast<void*>(window));
    if (choice == 1) {
      // A failed refresh keeps the last status, so the box comes back.
      uint8_t fresh_ac = ac;
      uint32_t fresh_percent = percent;
      if (get_status(&fresh_ac, &fresh_percent) != 0) {
        ac = fresh_ac;
        percent = fresh_percent;
      }
    } else if (choice == 2 && window != 0) {
      lib.reset();
      Dbg_Print("Send show/hide KFP message\n");
      Sys().ui->PostMessage(window, g_uShowWindowMsg, 0, 0);
      return kPowerStop;
    }
  } while (IsLow(ac, percent));
  return kPowerGoOn;
}

}  // namespace kfp
