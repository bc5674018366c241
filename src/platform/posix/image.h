// The posix backend's machine image: a folder that stands for one Windows
// machine. Included only by src/platform/posix/ and by posix-only tests.
//
//   <image>/C/...          drive C: (every drive but Z: is a folder here)
//   Z:\...                 the real file system root, as Wine maps it
//   <image>/registry/      HKLM/ HKCU/ HKCR/ HKU/, one folder per key
//   <image>/objects/       named mutexes and shared memory (lock files)
//   <image>/ui/            registered messages, posted messages, windows,
//                          message boxes and their answers
//   <image>/debug/         debugger output
//   <image>/system/        machine facts that Linux lacks (32bit, uilanguage)
#ifndef KFP_PLATFORM_POSIX_IMAGE_H_
#define KFP_PLATFORM_POSIX_IMAGE_H_

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/errors.h"

namespace kfp {
namespace posix {

// The image folder, created when missing. Chosen by SetImageRoot, else by
// the environment variable KFP_MACHINE_IMAGE at first use, else the folder
// `machine` beside the library (or executable) holding this code.
std::string ImageRoot();
// For tests: switches every service to another image (created if missing).
// Not safe against concurrent platform calls.
void SetImageRoot(std::string root);
// `<image>/<relative>`.
std::string ImagePath(const std::string& relative);
// Changes whenever SetImageRoot switches the image: a service that caches
// a fixed fact of the image keeps it for one generation.
uint32_t ImageGeneration();

// Logon session of this process for session-local object names: 1 unless
// set here or by the environment variable KFP_SESSION_ID.
void SetSessionId(uint32_t session);
uint32_t SessionId();

// Maps a Windows path ("C:\a\b", "c:/a/b", "\\?\C:\a") to a native one.
// Existing components are found without regard to case; missing ones are
// spelled as given. `..` that would climb above the drive root fails with
// kErrAccessDenied; a path without a drive letter with kErrPathNotFound.
SysError MapPath(const u16string& windows_path, std::string* native);
// The Windows spelling of a native absolute path: inside the image its
// drive path, elsewhere "Z:\...".
u16string NativeToWindows(const std::string& native);

// Small file helpers shared by the backend's services.
bool MakeDirs(const std::string& native);  // mkdir -p
bool ReadWholeFile(const std::string& native, std::string* data);
// A number file of the image (<image>/<relative>): decimal, or hexadecimal
// after "0x"; leading blanks and what follows the digits are ignored. False
// when the file is missing or holds no number.
bool ReadImageNumber(const std::string& relative, unsigned long* value);
// The same rule for a number in a text.
bool ParseImageNumber(const std::string& text, unsigned long* value);
// Writes a temporary file beside `native` and renames it into place, so
// that other processes see the old or the new content, never a mix.
SysError WriteFileAtomic(const std::string& native, const std::string& data,
                         unsigned mode = 0666);
// Appends `line` with one write(2) to a file opened O_APPEND (created).
bool AppendToFile(const std::string& native, const std::string& line);
// Folder of `native` (text before the last '/'), "/" for top-level names.
std::string ParentOf(const std::string& native);

// Holds an flock on a file for the life of the object.
class FileLock {
 public:
  FileLock(const std::string& native, bool exclusive);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

// Loader glue (see posix_entry.cc). The shared library's constructor arms
// it; exported functions call NoteThreadEntered() at entry, so that a
// thread's first call reports thread attach and its end thread detach.
// Inactive (a no-op) in programs that link the core statically. The glue
// hands the two thread notifications to `on_attach` and `on_detach`.
void ActivateEntryGlue(void* module_handle, void (*on_attach)(void*), void (*on_detach)());
void DeactivateEntryGlue();
void NoteThreadEntered();

// Owner and access list of a path. Windows keeps them on every file; the
// image keeps them in <image>/security/, one record per path beside the
// tree (`<drive path>.acl`), text lines:
//   owner=ACCOUNT
//   dacl                      the list below replaces "everyone may"
//   allow=ACCOUNT:0xMASK      any number of entries
// A path without a record belongs to the process's account and grants
// everything. Deleting a file or folder, or changing its attributes, needs
// DELETE or FILE_WRITE_ATTRIBUTES from the list; the owner may always
// replace the list; taking ownership needs the take-ownership privilege,
// which the process has unless <image>/system/unelevated exists, or
// WRITE_OWNER from the list.
struct SecurityRecord {
  std::string owner;  // empty: the process's account
  bool has_dacl = false;
  std::vector<std::pair<std::string, uint32_t>> allow;
};
bool ReadSecurityRecord(const std::string& native, SecurityRecord* record);
bool WriteSecurityRecord(const std::string& native, const SecurityRecord& record);
// Forgets the record of a path that went away (and the records below it).
void DropSecurityRecord(const std::string& native);
// Moves the record with the path it belongs to.
void MoveSecurityRecord(const std::string& from, const std::string& to);
// Whether the process's account is granted `access` on the path.
bool SecurityGrants(const std::string& native, uint32_t access);
constexpr uint32_t kAccessDelete = 0x00010000;
constexpr uint32_t kAccessWriteAttributes = 0x00000100;
constexpr uint32_t kAccessWriteDac = 0x00040000;
constexpr uint32_t kAccessWriteOwner = 0x00080000;
constexpr uint32_t kAccessGenericAll = 0x10000000;
constexpr uint32_t kAccessGenericWrite = 0x40000000;

// Test helper: the native folder of a registry key as the registry service
// would place it (after the 32-bit view's redirection), without creating it.
std::string RegistryKeyFolderForTest(RegRoot root, const u16string& path,
                                     RegView view);

}  // namespace posix
}  // namespace kfp

#endif  // KFP_PLATFORM_POSIX_IMAGE_H_
