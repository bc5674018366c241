#include "state/module.h"

#include <cstdarg>
#include <memory>
#include <mutex>

#include "base/format.h"
#include "base/text.h"
#include "platform/platform.h"

namespace kfp {

volatile int32_t _blMode = 1;
volatile int g_bHostIsFleetPatch = 0;
volatile int g_bEnumerateFile = 0;
volatile int g_bUseHttps = 0;
volatile int g_bDoNothing = 0;
void* volatile g_hModule = nullptr;
std::atomic<uint32_t> g_nThreadEnds{0};
uint32_t g_uLogChangedMsg = 0;
uint32_t g_uShowWindowMsg = 0;
char16_t g_wszModelName[64] = {};
void (*volatile g_pfnExportEntry)() = nullptr;
void (*volatile g_pfnModuleTrace)(const char16_t* line) = nullptr;
volatile int g_bDebugFile = 0;
volatile uint32_t* volatile g_pSharedTraceWord = nullptr;

namespace {

// Plain pointers, not smart ones: process detach runs after the C++ static
// destructors of the library, and must still find these alive.
SharedMemory* g_sharedMemory = nullptr;
Handle* g_instanceMutex = nullptr;
Handle* g_userMutex = nullptr;
std::mutex g_guardLock;
std::atomic<bool> g_bGuardHeld{false};  // a call of this process holds the guard

void Replace(Handle*& slot, std::unique_ptr<Handle> h) {
  delete slot;
  slot = h.release();
}

u16string FolderOf(const u16string& path) {
  size_t slash = path.rfind(u'\\');
  return slash == u16string::npos ? u16string() : path.substr(0, slash + 1);
}

// The trace's switch test, then its printer (see g_pfnModuleTrace).
void Trace(const char16_t* fmt, ...) {
  volatile uint32_t* w = g_pSharedTraceWord;
  if (g_bDebugFile != 1 && (w == nullptr || *w != 1)) return;
  auto print = g_pfnModuleTrace;
  if (print == nullptr) return;
  char16_t line[4096];
  va_list ap;
  va_start(ap, fmt);
  VFormatW(line, 4096, fmt, ap);
  va_end(ap);
  print(line);
}

}  // namespace

u16string ModelFileName(const u16string& model) {
  u16string name = model;
  for (char16_t& c : name) {
    if (c == u'/') c = u'_';
  }
  return name;
}

bool IsInteractiveHostPath(const u16string& exe_path) {
  size_t slash = exe_path.rfind(u'\\');
  u16string name = slash == u16string::npos ? exe_path : exe_path.substr(slash + 1);
  return StartsWith(name, u"FleetPatch.exe");
}

// ---- paths ----------------------------------------------------------------

u16string DataPath() { return kDataFolder; }

u16string DataFile(const char16_t* name) { return u16string(kDataFolder) + name; }

void Fs_GetDataPathA(char* buffer, uint32_t count) {
  CopyCut(buffer, count, Sys().process->ToAnsi(kDataFolder).c_str());
}

u16string HostFolder() { return FolderOf(Sys().process->HostExecutablePath()); }

void Fs_GetModulePath2(char16_t* buffer, uint32_t count) {
  u16string folder = HostFolder();
  CopyCut(buffer, count, folder);
  Trace(u"[3.4.9] Fs_GetModulePath2 - path : %s\r\n", buffer);
}

u16string ModuleFolder() {
  // Only the interactive program saves the module handle; other hosts get
  // the host folder, as the path query falls back to the executable there.
  if (g_hModule == nullptr) return HostFolder();
  u16string folder = FolderOf(Sys().process->ModulePath());
  return folder.empty() ? HostFolder() : folder;
}

// ---- flag files -----------------------------------------------------------

bool FileExists(const u16string& path) {
  uint32_t attrs = 0;
  return Sys().files->GetAttributes(path, &attrs);
}

bool IsDebugFileExist() { return FileExists(DataFile(u"kfpdebug")); }
bool IsEnumerateFileExist() { return FileExists(DataFile(u"kfpenumerate")); }
bool IsHttpFileExist() { return FileExists(DataFile(u"kfphttp")); }
bool IsQtcFileExist() { return FileExists(DataFile(u"kfpqtc")); }
bool IsSpecialFileExist() { return FileExists(DataFile(u"kfpspecial")); }
bool IsFromCheckerFileExist() { return FileExists(DataFile(u"kfpfromchecker")); }
bool IsProcessFileExist() { return FileExists(DataFile(u"process.xml")); }

bool IsShutdownFileExist(const char16_t* folder) {
  char16_t path[1024];
  FormatW(path, 1024, u"%s\\kfpshutdown", folder != nullptr ? folder : u"");
  Trace(u"IsShutdownFileExist: %s\n", path);
  return FileExists(path);
}

bool IsLegacyBIOSFileExist(const char16_t* file) {
  u16string f = file != nullptr ? file : u"";
  size_t slash = f.rfind(u'\\');
  u16string folder = slash == u16string::npos ? u16string() : f.substr(0, slash);
  char16_t path[1024];
  FormatW(path, 1024, u"%s\\kfpbios_legacy", folder.c_str());
  Trace(u"[3.4.4] IsLegacyBIOSFileExist: %s\n", path);
  return FileExists(path);
}

// ---- shared memory ----------------------------------------------------------

void OpenSharedMemory() {
  if (g_sharedMemory) return;
  constexpr const char16_t* kName = u"Global\\KELO_FLEETPATCH_SHARED_MEMORY";
  std::unique_ptr<SharedMemory> view;
  bool created = false;
  if (!Sys().ipc->OpenSharedMemory(kName, 64, &view).ok() || !view) {
    bool existed = false;
    if (!Sys().ipc->CreateSharedMemory(kName, 64, &view, &existed).ok() || !view) return;
    created = !existed;
  }
  if (created) {
    for (size_t i = 0; i < 64; ++i) view->data()[i] = 0;
  }
  g_sharedMemory = view.release();
  g_pSharedTraceWord = reinterpret_cast<volatile uint32_t*>(g_sharedMemory->data());
}

void CloseSharedMemory() {
  g_pSharedTraceWord = nullptr;
  delete g_sharedMemory;
  g_sharedMemory = nullptr;
}

// ---- single-instance guard --------------------------------------------------

// Only the call that was granted the guard keeps handles; a refused call
// closes what it opened itself and never touches the holder's.
uint32_t AcquireRunInstance() {
  std::lock_guard<std::mutex> hold(g_guardLock);
  // Another call of this process holds the run: the same session's answer.
  if (g_bGuardHeld.load()) return 0x70001009;
  std::unique_ptr<Handle> instance, user;
  bool existed = false;
  if (!Sys().ipc->CreateMutex(u"KFPCORE MODULE UNIQUE INSTANCE", &instance, &existed).ok() ||
      !instance) {
    return 0x70001000;
  }
  if (existed) return 0x70001009;
  if (!Sys().ipc->CreateMutex(u"Global\\KFPCORE MODULE UNIQUE USER", &user, &existed).ok() ||
      !user) {
    return 0x70001000;
  }
  if (existed) return 0x70001010;
  Replace(g_instanceMutex, std::move(instance));
  Replace(g_userMutex, std::move(user));
  g_bGuardHeld.store(true);
  return 1;
}

uint32_t ReleaseRunInstance() {
  std::lock_guard<std::mutex> hold(g_guardLock);
  Replace(g_instanceMutex, nullptr);
  Replace(g_userMutex, nullptr);
  g_bGuardHeld.store(false);
  return 1;
}

bool IsRunGuardHeld() {
  // No lock: process detach may run after a thread that held it was ended.
  if (g_bGuardHeld.load()) return true;
  for (const char16_t* name :
       {u"KFPCORE MODULE UNIQUE INSTANCE", u"Global\\KFPCORE MODULE UNIQUE USER"}) {
    std::unique_ptr<Handle> probe;
    if (Sys().ipc->OpenMutex(name, &probe).ok() && probe) return true;
  }
  return false;
}

// ---- localized messages -------------------------------------------------------

void Str_GetLocalizedString(const char16_t* id, char16_t* buffer, uint32_t count) {
  if (id == nullptr || buffer == nullptr || count == 0) return;
  for (uint32_t i = 0; i < count; ++i) buffer[i] = 0;
  uint16_t lang = 1033;
  if (!Sys().process->UserDefaultUILanguage(&lang)) lang = 1033;
  u16string ini = HostFolder() + u"kfpcore.ini";
  Trace(u"[3.4.9] kfpcore.ini path = %s", ini.c_str());
  char16_t key[16];
  FormatW(key, 16, u"0x%X", static_cast<unsigned>(lang));
  Profile* p = Sys().profile;
  u16string section = p->GetString(u"Language", key, u"", ini, 10);
  if (section.empty()) section = p->GetString(u"Language", u"0x409", u"", ini, 10);
  if (section.empty()) return;
  CopyCut(buffer, count, p->GetString(section, id, u"", ini, count));
}

void ResetModuleGlobals() {
  g_bDebugFile = 0;
  g_pSharedTraceWord = nullptr;
  CloseSharedMemory();
  ReleaseRunInstance();
  _blMode = 1;
  g_bHostIsFleetPatch = 0;
  g_bEnumerateFile = 0;
  g_bUseHttps = 0;
  g_bDoNothing = 0;
  g_hModule = nullptr;
  g_nThreadEnds = 0;
  g_wszModelName[0] = 0;
}

}  // namespace kfp
