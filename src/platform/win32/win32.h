// Shared helpers of the win32 backend. Included only by src/platform/win32/.
//
// wchar_t exists only at this edge: MinGW's wchar_t is 16-bit, so the core's
// char16_t buffers are handed to the W functions as they are.
#ifndef KFP_PLATFORM_WIN32_WIN32_H_
#define KFP_PLATFORM_WIN32_WIN32_H_

#include "platform/win32/windows_h.h"

#include <string>

#include "platform/platform.h"

static_assert(sizeof(wchar_t) == sizeof(char16_t), "the win32 backend needs a 16-bit wchar_t");

namespace kfp {
namespace win32 {

inline const wchar_t* W(const u16string& s) { return reinterpret_cast<const wchar_t*>(s.c_str()); }
inline const wchar_t* W(const char16_t* s) { return reinterpret_cast<const wchar_t*>(s); }
inline u16string U(const wchar_t* s) {
  return s ? u16string(reinterpret_cast<const char16_t*>(s)) : u16string();
}
inline u16string U(const wchar_t* s, size_t n) {
  return u16string(reinterpret_cast<const char16_t*>(s), n);
}

// Windows codes are already the kErr* numbers; the raw value rides along.
inline SysError FromCode(DWORD code) { return SysError::Of(code, static_cast<int64_t>(code)); }
// An HRESULT as a Windows code: the code inside a FACILITY_WIN32 result,
// kErrGenFailure for any other failure; the HRESULT rides along.
inline SysError FromHresult(HRESULT hr) {
  if (SUCCEEDED(hr)) return SysError::Ok();
  uint32_t code = HRESULT_FACILITY(hr) == FACILITY_WIN32 ? HRESULT_CODE(hr)
                                                         : static_cast<uint32_t>(kErrGenFailure);
  return SysError::Of(code, static_cast<int64_t>(static_cast<uint32_t>(hr)));
}
// The calling thread's last error. A failed call that left no code still
// reports a failure.
inline SysError LastError() {
  DWORD code = GetLastError();
  return SysError::Of(code != 0 ? code : static_cast<uint32_t>(kErrGenFailure),
                      static_cast<int64_t>(code));
}

// A function of a system DLL that older systems lack, or null.
template <typename Fn>
Fn LookUp(const wchar_t* module, const char* name) {
  HMODULE m = GetModuleHandleW(module);
  if (m == nullptr) return nullptr;
  FARPROC p = GetProcAddress(m, name);
  Fn fn;
  static_assert(sizeof(fn) == sizeof(p), "function pointer sizes differ");
  __builtin_memcpy(&fn, &p, sizeof(fn));
  return fn;
}

}  // namespace win32
}  // namespace kfp

#endif  // KFP_PLATFORM_WIN32_WIN32_H_
