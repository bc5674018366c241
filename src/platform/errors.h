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

// Windows error codes the core and the backends use (ERROR_*), in order.
enum : uint32_t {
  kErrSuccess = 0,
  kErrFileNotFound = 2,
  kErrPathNotFound = 3,
  kErrTooManyOpenFiles = 4,
  kErrAccessDenied = 5,
  kErrInvalidHandle = 6,
  kErrNotEnoughMemory = 8,
  kErrNotSameDevice = 17,
  kErrNoMoreFiles = 18,
  kErrWriteFault = 29,
  kErrReadFault = 30,
  kErrGenFailure = 31,
  kErrSharingViolation = 32,
  kErrHandleEof = 38,
  kErrNotSupported = 50,
  kErrFileExists = 80,
  kErrInvalidParameter = 87,
  kErrDiskFull = 112,
  kErrInsufficientBuffer = 122,
  kErrInvalidName = 123,
  kErrModNotFound = 126,
  kErrProcNotFound = 127,
  kErrNegativeSeek = 131,
  kErrDirNotEmpty = 145,
  kErrAlreadyExists = 183,
  kErrBadExeFormat = 193,
  kErrFilenameExcedRange = 206,
  kErrMoreData = 234,
  kErrNoMoreItems = 259,
  kErrDirectory = 267,  // ERROR_DIRECTORY: not a folder
  kErrKeyDeleted = 1018,
  kErrCancelled = 1223,
  kErrNoneMapped = 1332,
  kErrCantResolveFilename = 1921,
};

// WinINet's error codes (ERROR_INTERNET_*, ERROR_HTTP_*).
enum : uint32_t {
  kErrInternetTimeout = 12002,
  kErrInternetInternal = 12004,
  kErrInternetInvalidUrl = 12005,
  kErrInternetUnrecognizedScheme = 12006,
  kErrInternetNameNotResolved = 12007,
  kErrInternetIncorrectPassword = 12014,
  kErrInternetOperationCancelled = 12017,
  kErrInternetCannotConnect = 12029,
  kErrInternetConnectionAborted = 12030,
  kErrInternetConnectionReset = 12031,
  kErrInternetForceRetry = 12032,
  kErrInternetHttpsToHttpOnRedir = 12040,
  kErrInternetInvalidCa = 12045,
  kErrHttpHeaderNotFound = 12150,
  kErrHttpHeaderAlreadyExists = 12155,
  kErrHttpRedirectFailed = 12156,
  kErrInternetSecureFailure = 12175,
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
