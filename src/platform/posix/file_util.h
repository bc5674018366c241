// Small file helpers shared by the posix backend's services, on native
// paths.
#ifndef KFP_PLATFORM_POSIX_FILE_UTIL_H_
#define KFP_PLATFORM_POSIX_FILE_UTIL_H_

#include <string>

#include "platform/errors.h"

namespace kfp {
namespace posix {

bool MakeDirs(const std::string& native);  // mkdir -p
bool ReadWholeFile(const std::string& native, std::string* data);
// Writes all `size` bytes to `fd`, retrying interrupted and short writes.
bool WriteAll(int fd, const void* data, size_t size);
// A number file of the image (<image>/<relative>): decimal, or hexadecimal
// after "0x"; leading blanks and what follows the digits are ignored. False
// when the file is missing or holds no number.
bool ReadImageNumber(const std::string& relative, unsigned long* value);
// The same rule for a number in a text.
bool ParseImageNumber(const std::string& text, unsigned long* value);
// Writes a temporary file beside `native` and renames it into place, so
// that other processes see the old or the new content, never a mix.
SysError WriteFileAtomic(const std::string& native, const std::string& data, unsigned mode = 0666);
// Appends `line` with one write(2) to a file opened O_APPEND (created).
bool AppendToFile(const std::string& native, const std::string& line);
// Folder of `native` (text before the last '/'), "/" for top-level names.
std::string ParentOf(const std::string& native);

}  // namespace posix
}  // namespace kfp

#endif  // KFP_PLATFORM_POSIX_FILE_UTIL_H_
