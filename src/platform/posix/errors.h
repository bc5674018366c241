// The posix backend's one translation of errno into Windows codes. Every
// service of the backend reports a failed call through it, errno kept as
// the native code beside.
#ifndef KFP_PLATFORM_POSIX_ERRORS_H_
#define KFP_PLATFORM_POSIX_ERRORS_H_

#include <string>

#include "platform/errors.h"

namespace kfp {
namespace posix {

// errno as a Windows code. ENOENT becomes kErrPathNotFound when the parent
// folder of `path` is missing too.
SysError FromErrno(int err, const std::string& path = std::string());

// What Windows answers where the call itself fails differently from the
// table: the caller names the Windows code, errno rides along.
inline SysError WindowsError(uint32_t code, int err) { return SysError::Of(code, err); }

}  // namespace posix
}  // namespace kfp

#endif  // KFP_PLATFORM_POSIX_ERRORS_H_
