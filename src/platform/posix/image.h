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

#include "platform/errors.h"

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

// Maps a Windows path ("C:\a\b", "c:/a/b", "\\?\C:\a") to a native one.
// Existing components are found without regard to case; missing ones are
// spelled as given. `..` that would climb above the drive root fails with
// kErrAccessDenied; a path without a drive letter with kErrPathNotFound.
// A component may also be given by its 8.3 alias (ShortName).
SysError MapPath(const u16string& windows_path, std::string* native);
// The 8.3 name of a folder entry: the name itself when it is one, else an
// alias of the form Windows gives (ST1A2B~1.EXT) that stays the same
// whatever else the folder holds.
u16string ShortName(const std::string& entry);
// The Windows spelling of a native absolute path: inside the image its
// drive path, elsewhere "Z:\...".
u16string NativeToWindows(const std::string& native);

}  // namespace posix
}  // namespace kfp

#endif  // KFP_PLATFORM_POSIX_IMAGE_H_
