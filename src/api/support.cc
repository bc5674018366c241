#include "api/support.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "state/identity_state.h"
#include "state/module.h"
#include "base/text.h"
#include "diag/trace.h"
#include "install/bios.h"
#include "install/postcheck.h"
#include "install/run.h"
#include "platform/platform.h"
#include "sysinfo/devices.h"
#include "sysinfo/identity.h"
#include "sysinfo/inventory.h"
#include "sysinfo/osinfo.h"

namespace kfp {

namespace {

constexpr const char16_t* kClientDisplayName = u"KELO Fleet Patch";
constexpr const char16_t* kMainWindowTitle = u"FleetPatchMainWindow";

// Serialises the identity fill and the support decisions.
std::mutex g_supportLock;
// Guards the two version buffers below.
std::mutex g_versionLock;
char16_t g_wszVersion[64] = {};
char16_t g_wszVersion2[64] = {};
std::atomic<int> g_tileThreads{0};

using SetMetroDTNoticationFn = void (*)();

// Loads tileprobe.dll by full path, lets it post the start-screen notice
// and unloads it. Runs alone: it touches no module state.
void TileThread(Process* process, u16string path) {
  std::unique_ptr<Library> lib;
  if (!process->LoadLibrary(path, &lib).ok() || !lib) {
    Dbg_Print("Can't Load tileprobe.dll\n");
  } else {
    auto fn = reinterpret_cast<SetMetroDTNoticationFn>(lib->Symbol("SetMetroDTNotication"));
    if (fn != nullptr) {
      Dbg_Print("<CheckMetro>SetMetroDTNotication\n");
      fn();
    }
    // Unloaded only after fn has returned, since fn points into the library.
    lib.reset();
    Dbg_Print("<CheckMetro>Free tileprobe.dll\n");
  }
  // The last step, so that a count of 0 means the library has been released as well.
  g_tileThreads.fetch_sub(1);
}

void StartTileThread() {
  Process* process = Sys().process;
  // The thread runs this library's code after IsSupported has returned; a
  // host that unloads the library at once would pull the code from under it.
  process->PinModule();
  u16string path = ModuleFolder() + u"tileprobe.dll";
  // Counted before the thread exists. Otherwise a quick thread could subtract first and bring the
  // count to -1. If the thread cannot be started, the handler takes the count back and the notice
  // is skipped.
  g_tileThreads.fetch_add(1);
  try {
    // std::thread stores its own copy of the path, so the local string may go out of scope while
    // the thread runs.
    std::thread(TileThread, process, path).detach();
  } catch (...) {
    g_tileThreads.fetch_sub(1);
  }
}

// Leaves the caller's buffer untouched when it is null, has no room or the model is empty.
void CopyModel(char16_t* model, uint32_t capacity) {
  if (model != nullptr && capacity != 0 && g_MachineIdentity.Type1Model[0] != 0)
    CopyCut(model, capacity, g_MachineIdentity.Type1Model);
}

// Fills the module's identity on first need; false when neither
// manufacturer is known.
bool EnsureIdentity() {
  // An empty system manufacturer marks the identity as unread, so a machine that reports none is
  // read again on each call; the board manufacturer alone is still enough for true. Callers hold
  // g_supportLock, as the fill writes shared state.
  if (g_MachineIdentity.SystemManufacturer[0] == 0) {
    Sys_GetSystemInformation(&g_MachineIdentity);
    CopyCut(g_wszModelName, 64, g_MachineIdentity.Type1Model);
  }
  return g_MachineIdentity.SystemManufacturer[0] != 0 ||
         g_MachineIdentity.BoardManufacturer[0] != 0;
}

// Copies as many records as fit: 10 found with a capacity of 4 copies the first 4. Entries past
// the copied ones keep their old content, and T must be plain data because the bytes are copied.
template <typename T>
void CopyRecords(const std::vector<T>& list, T* out, uint32_t capacity) {
  if (out == nullptr) return;
  size_t n = list.size() < capacity ? list.size() : capacity;
  if (n != 0) std::memcpy(out, list.data(), n * sizeof(T));
}

// Taking the array by reference keeps its size in the type: sizeof gives 128 bytes here, where a
// pointer parameter would give the size of a pointer.
void LookUpClientVersion(char16_t (&buffer)[64]) {
  GetAPVersionStringFromUninstallKey(kClientDisplayName, buffer, sizeof(buffer));
}

}  // namespace

int Api_IsSupported(char16_t* model, uint32_t capacity) {
  std::lock_guard<std::mutex> hold(g_supportLock);
  // Once the answer is known it is returned even without a buffer for the model; before that, a
  // null buffer or zero capacity gives 0.
  if (g_bSupported) {
    CopyModel(model, capacity);
    return 1;
  }
  if (model == nullptr || capacity == 0) {
    Dbg_Print("Not supported\n");
    return 0;
  }
  if (!EnsureIdentity()) {
    Dbg_Print("Not supported\n");
    return 0;
  }
  const MACHINE_IDENTITY& id = g_MachineIdentity;
  Dbg_PrintW(u"BIOS Version : %s\n", id.BiosVersion);
  Dbg_PrintW(u"Type1\n");
  Dbg_PrintW(u"System Manufacturer : %S\n", id.SystemManufacturer);
  Dbg_PrintW(u"Serial Number : %S\n", id.SystemSerialNumber);
  Dbg_PrintW(u"Model : %s\n", id.Type1Model);
  Dbg_PrintW(u"Type2\n");
  Dbg_PrintW(u"System Manufacturer : %S\n", id.BoardManufacturer);
  Dbg_PrintW(u"Serial Number : %S\n", id.BoardSerialNumber);
  Dbg_PrintW(u"Model : %s\n", id.Type2Model);
  if (!Sys_IsMakerMachine(&g_MachineIdentity)) return 0;

  // The BIOS comparison and the self-update check of an earlier run are
  // settled here, before the flag is set.
  CheckBIOSUpdate(g_wszModelName, id.BiosVersion);
  // The check takes a plain int32_t pointer and _blMode is volatile, so the mode goes through a
  // local and is written back afterwards.
  int32_t mode = _blMode;
  CheckSelfUpdating(g_wszModelName, &mode);
  _blMode = mode;
  Dbg_Print("Set support flag to TRUE\n");
  // Set while the lock is held, so callers racing here run the checks above and the thread start
  // below only once.
  g_bSupported = 1;
  CopyModel(model, capacity);

  OsVersion reported = Sys_GetReportedVersion();
  if (reported.major >= 6 && reported.minor >= 2) StartTileThread();
  Dbg_Print("Return from IsSupported\n");
  return 1;
}

// Goes through the same identity and manufacturer test as Api_IsSupported but runs neither the
// BIOS nor the self-update check. It sets only its own flag, so a later Api_IsSupported still
// performs them.
int Api_IsSupportedForPatchNotifier(char16_t* model, uint32_t capacity) {
  std::lock_guard<std::mutex> hold(g_supportLock);
  if (g_bSupportedForPatchNotifier) {
    CopyModel(model, capacity);
    return 1;
  }
  if (model == nullptr || capacity == 0) return 0;
  if (!EnsureIdentity()) return 0;
  if (!Sys_IsMakerMachine(&g_MachineIdentity)) return 0;
  g_bSupportedForPatchNotifier = 1;
  CopyModel(model, capacity);
  return 1;
}

void Api_GetMachineInfo(SYSTEM_HWID* devices, uint32_t device_capacity, INSTALLED_AP* apps,
                        uint32_t app_capacity, INSTALLED_HOTFIX* hotfixes,
                        uint32_t hotfix_capacity) {
  std::vector<SYSTEM_HWID> device_list;
  std::vector<INSTALLED_AP> app_list;
  std::vector<INSTALLED_HOTFIX> hotfix_list;
  EnumerateSystemHWID(&device_list);
  EnumerateInstalledAP(&app_list);
  EnumerateInstalledHotfix(&hotfix_list);
  // Each array is cut to its own capacity, and the number of records found is not reported back.
  CopyRecords(device_list, devices, device_capacity);
  CopyRecords(app_list, apps, app_capacity);
  CopyRecords(hotfix_list, hotfixes, hotfix_capacity);
}

uint32_t Api_GetAllInstalledApp(INSTALLED_AP* buffer, uint32_t* size) {
  std::vector<INSTALLED_AP> list;
  if (size == nullptr || EnumerateInstalledAP(&list) != 1) return KFP_ERR_GENERAL;
  // Computed in 64 bits so that the product cannot wrap before it is compared with the caller's
  // size in bytes.
  uint64_t needed = static_cast<uint64_t>(list.size()) * sizeof(INSTALLED_AP);
  Dbg_Print("Input buffer: %d\n", static_cast<int>(*size));
  Dbg_Print("Installed app: %d, sizeof(INSTALLED_AP)=%d\n", static_cast<int>(list.size()),
            static_cast<int>(sizeof(INSTALLED_AP)));
  if (*size < needed) return KFP_ERR_BUFFER_TOO_SMALL;
  // A null buffer is accepted when nothing is installed, as the loop below then never touches it.
  if (buffer == nullptr && !list.empty()) return KFP_ERR_GENERAL;
  *size = static_cast<uint32_t>(needed);
  for (size_t i = 0; i < list.size(); ++i) {
    INSTALLED_AP& out = buffer[i];
    // Cleared first, so fields that are not copied and the space behind short strings hold zeros
    // and not the caller's old bytes.
    std::memset(&out, 0, sizeof(out));
    CopyCut(out.DisplayName, 100, list[i].DisplayName);
    CopyCut(out.DisplayVersion, 100, list[i].DisplayVersion);
    CopyCut(out.RegistryKey, 256, list[i].RegistryKey);
    CopyCut(out.UninstallString, 256, list[i].UninstallString);
  }
  return KFP_OK;
}

// Returns the module's own buffer, so the caller must not free it. A version once found is kept;
// an empty result is looked up again on the next call.
const char16_t* Api_GetVersionString() {
  std::lock_guard<std::mutex> hold(g_versionLock);
  if (g_wszVersion[0] == 0) LookUpClientVersion(g_wszVersion);
  return g_wszVersion;
}

void Api_GetVersionString2(char16_t* buffer, uint32_t capacity) {
  std::lock_guard<std::mutex> hold(g_versionLock);
  // Looked up afresh on each call, into a second buffer, so the text behind a pointer from
  // Api_GetVersionString does not change.
  LookUpClientVersion(g_wszVersion2);
  if (buffer != nullptr) CopyCut(buffer, capacity, g_wszVersion2);
  Dbg_Print("GetVersionString2 : %S\n", g_wszVersion2);
}

int Api_IsMetroMode() {
  Dbg_Print("<CheckMetro>Ignore metro check.\n");
  return 0;
}

void Api_ShowMainUI() {
  if (Sys().ui->FindWindow(kMainWindowTitle) == 0) return;
  Dbg_Print("<CheckMetro>No Show UI\n");
}

int Api_CheckIfInFullScreenMode() {
  char16_t folder[1024];
  Fs_GetModulePath2(folder, 1024);
  Dbg_Print("CheckIfInFullScreenMode: %S", folder);
  int full_screen = 0;
  // By full path: the probe is never looked for along a search path.
  u16string probe = u16string(folder) + u"fsprobe.exe";
  RunAndWait(folder, probe.c_str(), u"", 0);
  Dbg_Print(full_screen ? "CheckIfInFullScreenMode: TRUE" : "CheckIfInFullScreenMode: No");
  return full_screen;
}

// Reports the flag file once: seeing it deletes it, so the next call gives 0 unless the deletion
// failed or the file was made again. The first flag receives 0, and either pointer may be null.
int Api_CheckIfSpecialItemsExist(int32_t* flag1, int32_t* flag2) {
  Dbg_Print("[3.4.7] CheckIfSpecialItemsExist");
  int32_t reserved = 0, special = 0;
  if (IsSpecialFileExist()) {
    special = 1;
    if (Sys().files->DeleteFile(DataFile(u"kfpspecial")).ok())
      Dbg_Print("[3.4.7] file kfpspecial deleted");
  }
  if (flag1 != nullptr) *flag1 = reserved;
  if (flag2 != nullptr) *flag2 = special;
  return reserved == 1 || special == 1 ? 1 : 0;
}

int Api_TileThreadsRunning() { return g_tileThreads.load(); }

}  // namespace kfp
