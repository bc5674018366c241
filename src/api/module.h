// Module-wide state: globals, paths, flag files, the run guard and the
// shared trace switch. Sits right above the platform and includes nothing
// of the core; only src/api/ (the exports and the loader callback in
// api/loader.h) writes these globals, lower layers read them or take what
// they need as parameters.
#ifndef KFP_API_MODULE_H_
#define KFP_API_MODULE_H_

#include <atomic>
#include <cstdint>
#include <string>

namespace kfp {

// State of the module (one instance per process).
extern volatile int32_t _blMode;          // 1 release tree, 0 debug tree
extern volatile int g_bHostIsFleetPatch;  // interactive program hosts us
extern volatile int g_bEnumerateFile;
extern volatile int g_bUseHttps;
extern volatile int g_bDoNothing;
extern void* volatile g_hModule;
extern std::atomic<uint32_t> g_nThreadEnds;  // thread ends seen by the interactive host
extern uint32_t g_uLogChangedMsg;
extern uint32_t g_uShowWindowMsg;
// Trace switch: kfpdebug was present at load, or the first word of the
// shared block (null while the block is not mapped) is 1.
extern volatile int g_bDebugFile;
extern volatile uint32_t* volatile g_pSharedTraceWord;

// The host-name test on a full executable path.
bool IsInteractiveHostPath(const std::u16string& exe_path);

// Paths.
constexpr const char16_t* kDataFolder = u"C:\\ProgramData\\KELO\\KELO Fleet Patch\\";
constexpr const char16_t* kDataFolderParent = u"C:\\ProgramData\\KELO\\";
constexpr const char16_t* kRegistryKey = u"SOFTWARE\\Kelo\\KELO Fleet Patch";
void Fs_GetDataPath(char16_t* buffer, uint32_t count);
void Fs_GetDataPathA(char* buffer, uint32_t count);
void Fs_GetModulePath2(char16_t* buffer, uint32_t count);
std::u16string DataPath();                 // with trailing backslash
std::u16string DataFile(const char16_t* name);
std::u16string HostFolder();               // with trailing backslash
std::u16string ModuleFolder();             // with trailing backslash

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
// list.ini sections.
extern char16_t g_wszModelName[64];
// The form a model takes in file names, addresses and list.ini sections:
// every "/" becomes "_".
std::u16string ModelFileName(const std::u16string& model);

// Called at the entry of every export so that the thread's end can be seen
// (Linux has no thread-detach notification); installed by the loader.
extern void (*volatile g_pfnExportEntry)();

// Where this unit's own trace lines go: the loader installs the trace's
// printer, so that the module state stays below the trace. Null until then
// (no lines).
extern void (*volatile g_pfnModuleTrace)(const char16_t* line);

}  // namespace kfp
#endif  // KFP_API_MODULE_H_
