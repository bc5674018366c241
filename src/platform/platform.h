// The platform seam: every service the core needs from the operating system.
//
// The core never includes an OS header. It asks Sys() for a service. Each
// backend (win32/, posix/) provides one production instance of every
// service; a test may swap any single service pointer in a copy of the
// Platform record (usually for a wrapper that overrides one method and
// forwards the rest, see wrappers.h) and install it with SetPlatform().
//
// Text is UTF-16 (std::u16string) and paths are Windows paths
// ("C:\ProgramData\..."); the posix backend maps them into its machine image.
// Errors come back as Windows error codes (kErr*), translated once here,
// with the backend's raw code beside them.
#ifndef KFP_PLATFORM_PLATFORM_H_
#define KFP_PLATFORM_PLATFORM_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kfp {

using u16string = std::u16string;

// Windows error codes the core looks at.
enum : uint32_t {
  kErrSuccess = 0,
  kErrFileNotFound = 2,
  kErrPathNotFound = 3,
  kErrAccessDenied = 5,
  kErrInvalidHandle = 6,
  kErrNotEnoughMemory = 8,
  kErrNoMoreFiles = 18,
  kErrWriteFault = 29,
  kErrReadFault = 30,
  kErrSharingViolation = 32,
  kErrHandleEof = 38,
  kErrNotSupported = 50,
  kErrFileExists = 80,
  kErrInvalidParameter = 87,
  kErrDiskFull = 112,
  kErrInsufficientBuffer = 122,
  kErrModNotFound = 126,
  kErrProcNotFound = 127,
  kErrDirNotEmpty = 145,
  kErrAlreadyExists = 183,
  kErrMoreData = 234,
  kErrNoMoreItems = 259,
  kErrKeyDeleted = 1018,
  kErrGenFailure = 31,
};

// Result of a system call: the Windows error code and the backend's own
// code (errno on posix, GetLastError()/HRESULT on win32).
struct SysError {
  uint32_t code = kErrSuccess;
  int64_t native = 0;
  bool ok() const { return code == kErrSuccess; }
  static SysError Ok() { return {}; }
  static SysError Of(uint32_t c, int64_t n = 0) { return SysError{c, n}; }
};

// ---- Files and folders ---------------------------------------------------

// FILE_ATTRIBUTE_* bits, as Windows numbers them.
enum : uint32_t {
  kAttrReadOnly = 0x1,
  kAttrHidden = 0x2,
  kAttrSystem = 0x4,
  kAttrDirectory = 0x10,
  kAttrArchive = 0x20,
  kAttrNormal = 0x80,
  kAttrReparsePoint = 0x400,  // junction or symbolic link
  // Only for SetAttributes: the file may be run (Linux execute permission;
  // no meaning on Windows, where it is ignored).
  kAttrRunnable = 0x40000000,
};

struct DirEntry {
  u16string name;       // file name only
  uint32_t attributes;  // kAttr* bits; links carry kAttrReparsePoint
  uint64_t size;
};

// An open file. Not thread-safe; one owner. Closed by the destructor.
class File {
 public:
  virtual ~File() = default;
  // Reads up to `size` bytes; *done is what was read (0 at the end).
  virtual SysError Read(void* buf, size_t size, size_t* done) = 0;
  // Writes all bytes or fails. In append mode every write lands at the end
  // as one piece, even against other processes.
  virtual SysError Write(const void* buf, size_t size) = 0;
  virtual SysError Seek(int64_t offset) = 0;  // from the start
  virtual SysError GetSize(uint64_t* size) = 0;
  virtual SysError Truncate() = 0;  // end the file at the current position
  virtual SysError Flush() = 0;
};

// What tells one version of a file from another without reading it: the
// file's identity (its volume and its number there), size and last-write
// time (in the backend's own units).
struct FileStamp {
  uint64_t volume = 0;
  uint64_t index = 0;
  uint64_t size = 0;
  uint64_t write_time = 0;
  bool operator==(const FileStamp& o) const {
    return volume == o.volume && index == o.index && size == o.size && write_time == o.write_time;
  }
  bool operator!=(const FileStamp& o) const { return !(*this == o); }
};

enum class FileAccess { kRead, kWrite, kReadWrite, kAppend };
enum class FileDisposition {
  kCreateNew,     // fails with kErrFileExists
  kCreateAlways,  // empties an existing file
  kOpenExisting,  // fails with kErrFileNotFound
  kOpenAlways,
};
enum : uint32_t { kShareRead = 1, kShareWrite = 2, kShareDelete = 4 };

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // False when nothing exists at the path. A link reports its own
  // attributes (with kAttrReparsePoint), not those of its target.
  virtual bool GetAttributes(const u16string& path, uint32_t* attributes) = 0;
  virtual SysError SetAttributes(const u16string& path, uint32_t attributes) = 0;
  virtual SysError CreateDirectory(const u16string& path) = 0;  // one level
  // Removes an empty folder, or a folder link itself (never its target).
  virtual SysError RemoveDirectory(const u16string& path) = 0;
  // Deletes a file or a file link. Read-only files fail with kErrAccessDenied.
  virtual SysError DeleteFile(const u16string& path) = 0;
  virtual SysError MoveFile(const u16string& from, const u16string& to,
                            bool replace) = 0;
  virtual SysError CopyFile(const u16string& from, const u16string& to,
                            bool fail_if_exists) = 0;
  // Entries of a folder, without "." and "..". Fails with kErrPathNotFound
  // when the folder does not exist.
  virtual SysError ListDirectory(const u16string& dir,
                                 std::vector<DirEntry>* entries) = 0;
  virtual SysError OpenFile(const u16string& path, FileAccess access,
                            FileDisposition disposition, uint32_t share,
                            std::unique_ptr<File>* file) = 0;
  // Free bytes available to the caller on the volume holding `path`.
  virtual SysError GetFreeSpace(const u16string& path, uint64_t* bytes) = 0;
  // GetShortPathName: the 8.3 form of an existing path. A volume without
  // short names (every posix image) gives the path as it is. Fails when the
  // path does not exist.
  virtual SysError GetShortPathName(const u16string& path, u16string* short_path) = 0;
  // The stamp of the file at `path` (a link: of its target). Fails when
  // there is no such file.
  virtual SysError GetFileStamp(const u16string& path, FileStamp* stamp) = 0;
};

// ---- Security of files (owner and access list) ---------------------------

class Security {
 public:
  virtual ~Security() = default;
  // Enables the take-ownership privilege and makes the process's user the
  // owner of `path`. True on success.
  virtual bool TakeOwnership(const u16string& path) = 0;
  // Replaces the access list of `path` by one "allow" entry for the named
  // account (empty: the process's own account) with `mask`.
  virtual bool SetPermission(const u16string& path, const u16string& account,
                             uint32_t mask) = 0;
  // The name of the account the process runs under.
  virtual u16string CurrentUserName() = 0;
};

// ---- INI profile files (Windows semantics) -------------------------------

// Section and key names match without regard to case; surrounding blanks of
// keys and values are dropped, as are one pair of quotes around a value. A
// UTF-16 file (FF FE) stays UTF-16 when written, other files are ANSI.
class Profile {
 public:
  virtual ~Profile() = default;
  // The value cut to capacity - 1 characters (GetPrivateProfileString);
  // `def` when the key is missing.
  virtual u16string GetString(const u16string& section, const u16string& key,
                              const u16string& def, const u16string& file,
                              size_t capacity) = 0;
  // GetPrivateProfileInt: leading number of the value, `def` when missing.
  virtual uint32_t GetInt(const u16string& section, const u16string& key,
                          int32_t def, const u16string& file) = 0;
  // WritePrivateProfileString; a null value deletes the key.
  virtual bool WriteString(const u16string& section, const u16string& key,
                           const char16_t* value, const u16string& file) = 0;
};

// ---- Registry ------------------------------------------------------------

enum class RegRoot { kLocalMachine, kCurrentUser, kClassesRoot, kUsers };
// kDefault is what a 32-bit process gets: the 32-bit view on a 64-bit system.
enum class RegView { kDefault, k32, k64 };
enum : uint32_t {
  kRegNone = 0,
  kRegSz = 1,
  kRegExpandSz = 2,
  kRegBinary = 3,
  kRegDword = 4,
  kRegMultiSz = 7,
  kRegQword = 11,
};

// An open key; closed by the destructor. Value and key names match without
// regard to case. The empty value name is the key's default value.
class RegKey {
 public:
  virtual ~RegKey() = default;
  // The raw bytes of the value as stored (strings as UTF-16LE with their
  // NUL when the writer stored one).
  virtual SysError QueryValue(const u16string& name, uint32_t* type,
                              std::vector<uint8_t>* data) = 0;
  virtual SysError SetValue(const u16string& name, uint32_t type,
                            const void* data, size_t size) = 0;
  virtual SysError DeleteValue(const u16string& name) = 0;
  // kErrNoMoreItems past the last one. Order is stable between changes.
  virtual SysError EnumKey(uint32_t index, u16string* name) = 0;
  virtual SysError EnumValue(uint32_t index, u16string* name,
                             uint32_t* type) = 0;
  // Deletes a sub-key that has no sub-keys of its own (RegDeleteKeyEx), in
  // this key's view.
  virtual SysError DeleteSubKey(const u16string& name) = 0;
  // Opens a sub-key (a relative path) of this key in its view, as
  // RegOpenKeyEx on this handle does; kErrFileNotFound when it is missing.
  // Cheaper than opening the whole path from the root again.
  virtual SysError OpenSubKey(const u16string& name, bool write,
                              std::unique_ptr<RegKey>* key) = 0;
};

class Registry {
 public:
  virtual ~Registry() = default;
  // kErrFileNotFound when the key does not exist.
  virtual SysError OpenKey(RegRoot root, const u16string& path, RegView view,
                           bool write, std::unique_ptr<RegKey>* key) = 0;
  // Opens or creates the key and its missing parents, with write access.
  virtual SysError CreateKey(RegRoot root, const u16string& path, RegView view,
                             std::unique_ptr<RegKey>* key) = 0;
};

// ---- Kernel objects shared between processes ------------------------------

class Handle {
 public:
  virtual ~Handle() = default;  // closing the handle
};

// A mapped view of a named shared-memory block.
class SharedMemory : public Handle {
 public:
  virtual uint8_t* data() = 0;
  virtual size_t size() const = 0;
};

class Ipc {
 public:
  virtual ~Ipc() = default;
  // CreateMutex (not owned). *existed is true when another handle to the
  // name was open anywhere (ERROR_ALREADY_EXISTS); the handle is returned in
  // both cases. Names with "Global\" reach every session, others only the
  // caller's logon session.
  virtual SysError CreateMutex(const u16string& name, std::unique_ptr<Handle>* mutex,
                               bool* existed) = 0;
  // OpenMutex: a handle to a mutex that exists (some handle to it is open
  // somewhere); kErrFileNotFound when none does. Creates nothing, so a
  // test of existence never makes a creator see "already exists".
  virtual SysError OpenMutex(const u16string& name, std::unique_ptr<Handle>* mutex) = 0;
  // Opens an existing named mapping and maps `size` bytes (read-write).
  virtual SysError OpenSharedMemory(const u16string& name, size_t size,
                                    std::unique_ptr<SharedMemory>* view) = 0;
  // Creates (or opens, *existed) a paging-file mapping and maps it.
  virtual SysError CreateSharedMemory(const u16string& name, size_t size,
                                      std::unique_ptr<SharedMemory>* view,
                                      bool* existed) = 0;
};

// ---- Windows, messages and message boxes --------------------------------

using WindowHandle = uintptr_t;
constexpr WindowHandle kBroadcastWindow = 0xFFFF;  // HWND_BROADCAST

class Ui {
 public:
  virtual ~Ui() = default;
  // RegisterWindowMessage: the same name gives the same id in every
  // process; 0 on failure.
  virtual uint32_t RegisterWindowMessage(const u16string& name) = 0;
  virtual bool PostMessage(WindowHandle window, uint32_t message,
                           uintptr_t wparam, intptr_t lparam) = 0;
  // A top-level window with exactly this title; 0 when there is none.
  virtual WindowHandle FindWindow(const u16string& title) = 0;
  // MessageBox: the button id chosen (1 IDOK, 2 IDCANCEL, 6 IDYES, 7 IDNO).
  // `owner` is the window the box belongs to (0: none).
  virtual int MessageBox(const u16string& text, const u16string& caption,
                         uint32_t type, WindowHandle owner = 0) = 0;
};

// ---- Process, modules, time and text ------------------------------------

struct LocalTime {
  uint16_t year, month, day_of_week, day, hour, minute, second, milliseconds;
};

class Library {
 public:
  virtual ~Library() = default;  // unloads
  virtual void* Symbol(const char* name) = 0;
};

class Process {
 public:
  virtual ~Process() = default;
  // Full path of the process's main executable.
  virtual u16string HostExecutablePath() = 0;
  // Full path of the file this library was loaded from.
  virtual u16string ModulePath() = 0;
  // Keeps this library loaded until the process ends, so that a detached
  // thread still running its code survives the host's unload. Idempotent.
  virtual void PinModule() {}
  // Loads a library from a full path (never through a search path).
  // kErrModNotFound when it is missing or cannot be loaded.
  virtual SysError LoadLibrary(const u16string& full_path,
                               std::unique_ptr<Library>* library) = 0;
  virtual void DebugOutputA(const char* text) = 0;
  virtual void DebugOutputW(const char16_t* text) = 0;
  virtual LocalTime GetLocalTime() = 0;
  virtual void Sleep(uint32_t milliseconds) = 0;
  // A monotonic clock in microseconds from an arbitrary origin: for
  // deadlines and pacing, never for dates.
  virtual uint64_t MonotonicMicros() = 0;
  // Waits until MonotonicMicros() reaches `deadline_us`; returns at once
  // when it has passed. Uses the finest timer the system has, so that waits
  // of a millisecond or less keep their length (a plain Sleep(1) may last a
  // whole scheduler tick on Windows).
  virtual void SleepUntil(uint64_t deadline_us) = 0;
  virtual uint32_t CurrentThreadId() = 0;
  // GetUserDefaultUILanguage where the system has it; false otherwise.
  virtual bool UserDefaultUILanguage(uint16_t* language) = 0;
  // WideCharToMultiByte / MultiByteToWideChar with CP_ACP and no flags:
  // characters the code page lacks become its default character.
  virtual std::string ToAnsi(const u16string& text) = 0;
  virtual u16string FromAnsi(const std::string& text) = 0;
  // UuidCreate + UuidToStringA: a new random UUID in its 36-character
  // lower-case form with hyphens; false when none can be made.
  virtual bool CreateUuid(std::string* text) { return false; }
};

// ---- The set of services ---------------------------------------------------

class Firmware;  // platform/firmware.h
class Crypto;    // platform/crypto.h
class Http;      // platform/http.h
class SystemInfo;  // platform/system.h
class Devices;     // platform/devices.h
class TaskScheduler;  // platform/task_scheduler.h
class Accounts;       // platform/accounts.h
class Locale;         // platform/locale.h
class Xml;            // platform/xml.h
class Processes;      // platform/processes.h
// Package verification and command execution.
class Trust;          // platform/trust.h
class Environment;    // platform/environment.h

struct Platform {
  FileSystem* files = nullptr;
  Security* security = nullptr;
  Profile* profile = nullptr;
  Registry* registry = nullptr;
  Ipc* ipc = nullptr;
  Ui* ui = nullptr;
  Process* process = nullptr;
  Firmware* firmware = nullptr;
  Crypto* crypto = nullptr;
  Http* http = nullptr;
  SystemInfo* system = nullptr;
  Devices* devices = nullptr;
  TaskScheduler* tasks = nullptr;
  Accounts* accounts = nullptr;
  Locale* locale = nullptr;
  Xml* xml = nullptr;
  Processes* processes = nullptr;
  // Package verification and command execution.
  Trust* trust = nullptr;
  Environment* environment = nullptr;
};

// The backend's production services; lives for the whole process.
Platform& DefaultPlatform();

// The services in force. Never null.
Platform& Sys();

// Installs `platform` (copied) as the services in force; null restores the
// default. For tests; not thread-safe against concurrent core calls.
void SetPlatform(const Platform* platform);

}  // namespace kfp

#endif  // KFP_PLATFORM_PLATFORM_H_
