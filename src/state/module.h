// Module-wide state: globals, paths, flag files, the run guard and the
// shared trace switch. Sits right above the platform and includes nothing
// of the core. Owned here; written only by src/api/ (the exports and the
// loader callback), as noted at each value. The core reads them or takes
// what it needs as parameters.
#ifndef KFP_STATE_MODULE_H_
#define KFP_STATE_MODULE_H_

#include <atomic>
#include <cstdint>
#include <string>

namespace kfp {

// State of the module (one instance per process).
// Written by the SetTrigger export: 1 release tree, 0 debug tree.
extern volatile int32_t _blMode;
// Written by the loader callback at attach: the interactive program hosts
// us; the kfpenumerate and kfphttp flag files were present; the module
// handle (interactive host only) and the two window messages.
extern volatile int g_bHostIsFleetPatch;
extern volatile int g_bEnumerateFile;
extern volatile int g_bUseHttps;
extern void* volatile g_hModule;
extern uint32_t g_uLogChangedMsg;
extern uint32_t g_uShowWindowMsg;
// Written by DoNothingWhenExiting, cleared by process detach.
extern volatile int g_bDoNothing;
// Thread ends seen by the interactive host: the loader callback, one atomic
// increment per thread end.
extern std::atomic<uint32_t> g_nThreadEnds;
// Trace switch: kfpdebug was present at load (written by the loader
// callback), or the first word of the shared block is 1 (the block is
// mapped and unmapped by OpenSharedMemory / CloseSharedMemory below, which
// the loader callback calls; null while not mapped).
extern volatile int g_bDebugFile;
extern volatile uint32_t* volatile g_pSharedTraceWord;

// The host-name test on a full executable path.
bool IsInteractiveHostPath(const std::u16string& exe_path);

// Paths.
constexpr const char16_t* kDataFolder = u"C:\\ProgramData\\KELO\\KELO Fleet Patch\\";
constexpr const char16_t* kDataFolderParent = u"C:\\ProgramData\\KELO\\";
constexpr const char16_t* kRegistryKey = u"SOFTWARE\\Kelo\\KELO Fleet Patch";
void Fs_GetDataPathA(char* buffer, uint32_t count);
void Fs_GetModulePath2(char16_t* buffer, uint32_t count);
std::u16string DataPath();  // with trailing backslash
std::u16string DataFile(const char16_t* name);
std::u16string HostFolder();    // with trailing backslash
std::u16string ModuleFolder();  // with trailing backslash

// Flag files of the data folder.
bool FileExists(const std::u16string& path);
bool IsDebugFileExist();
bool IsEnumerateFileExist();
bool IsHttpFileExist();
bool IsQtcFileExist();
bool IsSpecialFileExist();
bool IsFromCheckerFileExist();
bool IsProcessFileExist();
bool IsShutdownFileExist(const char16_t* folder);
bool IsLegacyBIOSFileExist(const char16_t* file);

// Single-instance guard of an update run. Release only after a granted
// Acquire: it closes the holder's handles.
uint32_t AcquireRunInstance();
uint32_t ReleaseRunInstance();
// Someone holds the guard: a call of this process or a run of another
// process or session. Opens no handle that outlives the test.
bool IsRunGuardHeld();

// Shared-memory trace switch.
void OpenSharedMemory();
void CloseSharedMemory();

void Str_GetLocalizedString(const char16_t* id, char16_t* buffer, uint32_t count);

// The model name (Type1 model of the identity) used for file names and
// list.ini sections. Written by the support checks (api/support.cc) and by
// ApplyBoardModel() (identity_state.h).
extern char16_t g_wszModelName[64];
// The form a model takes in file names, addresses and list.ini sections:
// every "/" becomes "_".
std::u16string ModelFileName(const std::u16string& model);

// Called at the entry of every export so that the thread's end can be seen
// (Linux has no thread-detach notification); installed by the loader
// (SetExportEntryHook, from the posix entry glue).
extern void (*volatile g_pfnExportEntry)();

// Where this unit's own trace lines go: the loader installs the trace's
// printer, so that the module state stays below the trace. Null until then
// (no lines).
extern void (*volatile g_pfnModuleTrace)(const char16_t* line);

// The values above (hooks aside) as at load: the trace switch off and the
// shared block unmapped, the run guard released, release tree, no host, no
// model name.
void ResetModuleGlobals();

}  // namespace kfp
#endif  // KFP_STATE_MODULE_H_
