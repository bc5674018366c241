// Module-wide state and the loader callback.
#ifndef KFP_API_MODULE_H_
#define KFP_API_MODULE_H_

#include <cstdint>
#include <string>

namespace kfp {

// Loader callback, driven by the backend's entry glue (DllMain on Windows,
// constructor/destructor and a per-thread exit hook on Linux) or by tests.
void OnProcessAttach(void* module_handle);
void OnProcessDetach();
void OnThreadAttach(void* module_handle);
void OnThreadDetach();

// State of the module (one instance per process).
extern volatile int32_t _blMode;          // 1 release tree, 0 debug tree
extern volatile int g_bHostIsFleetPatch;  // interactive program hosts us
extern volatile int g_bEnumerateFile;
extern volatile int g_bUseHttps;
extern volatile int g_bDoNothing;
extern void* volatile g_hModule;
extern volatile uint32_t g_nThreadEnds;
extern uint32_t g_uLogChangedMsg;
extern uint32_t g_uShowWindowMsg;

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

// Single-instance guard of an update run.
uint32_t AcquireRunInstance();
uint32_t ReleaseRunInstance();

// Shared-memory trace switch.
void OpenSharedMemory();
void CloseSharedMemory();

void Str_GetLocalizedString(const char16_t* id, char16_t* buffer, uint32_t count);

}  // namespace kfp

#endif  // KFP_API_MODULE_H_

namespace kfp {
// The model name (Type1 model of the identity) used for file names and
// list.ini sections.
extern char16_t g_wszModelName[64];
// Set by the posix entry glue: called at the entry of every export so that
// the thread's end can be seen (Linux has no thread-detach notification).
extern void (*volatile g_pfnExportEntry)();
}  // namespace kfp

#ifndef KFP_API_MODULE_CANCEL_H_
#define KFP_API_MODULE_CANCEL_H_
#include <atomic>

namespace kfp {
// The cancel flag of an update run: CancelUpdate sets it with an atomic
// exchange, Update clears it; the download stage and the run poll it.
extern std::atomic<uint32_t> g_nCancelUpdate;
inline bool IsCancelRequested() { return g_nCancelUpdate.fetch_add(0) != 0; }
}  // namespace kfp
#endif  // KFP_API_MODULE_CANCEL_H_
