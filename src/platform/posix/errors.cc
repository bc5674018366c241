#include "platform/posix/errors.h"

#include <sys/stat.h>

#include <cerrno>

#include "platform/posix/file_util.h"

namespace kfp {
namespace posix {

SysError FromErrno(int err, const std::string& path) {
  uint32_t code;
  switch (err) {
    case 0: return SysError::Ok();
    case ENOENT: {
      code = kErrFileNotFound;
      if (!path.empty()) {
        struct stat st;
        std::string parent = ParentOf(path);
        if (stat(parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) code = kErrPathNotFound;
      }
      break;
    }
    case ENOTDIR: code = kErrPathNotFound; break;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR: code = kErrAccessDenied; break;
    case EEXIST: code = kErrFileExists; break;
    case ENOTEMPTY: code = kErrDirNotEmpty; break;
    case ENOSPC:
    case EDQUOT: code = kErrDiskFull; break;
    case EBUSY:
    case ETXTBSY: code = kErrSharingViolation; break;
    case ENAMETOOLONG: code = kErrFilenameExcedRange; break;
    case EMFILE:
    case ENFILE: code = kErrTooManyOpenFiles; break;
    case ENOMEM: code = kErrNotEnoughMemory; break;
    case EINVAL: code = kErrInvalidParameter; break;
    case EXDEV: code = kErrNotSameDevice; break;
    case ELOOP: code = kErrCantResolveFilename; break;
    case EBADF: code = kErrInvalidHandle; break;
    case ENOTSUP: code = kErrNotSupported; break;
    default: code = kErrGenFailure; break;
  }
  return SysError::Of(code, err);
}

}  // namespace posix
}  // namespace kfp
