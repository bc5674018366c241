// Errors of the platform seam: the Windows error codes the core looks at,
// and the result of a system call. Each backend translates its own codes
// into these in one place (posix: errno; win32: HRESULT), keeping the raw
// code beside.
#ifndef KFP_PLATFORM_ERRORS_H_
#define KFP_PLATFORM_ERRORS_H_

#include <cstdint>
#include <string>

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

}  // namespace kfp

#endif  // KFP_PLATFORM_ERRORS_H_
