// Environment variables of the process (kernel32).
#include "platform/environment.h"

#include <vector>

#include "platform/win32/win32.h"

namespace kfp {
namespace win32 {
namespace {

// Each method works directly on the process environment block and keeps no state, so changes made
// by other code in the process are seen at once.
class Win32Environment : public Environment {
 public:
  bool Expand(const u16string& text, size_t capacity, u16string* out) override {
    out->clear();
    if (capacity == 0 || capacity > 0x7FFFFFFF) return false;
    std::vector<wchar_t> buf(capacity);
    DWORD need = ExpandEnvironmentStringsW(W(text), buf.data(), static_cast<DWORD>(capacity));
    // The returned count includes the terminator: with a capacity of 4, "abc" needs 4 and fits,
    // while "abcd" needs 5 and gives false with out left empty.
    if (need == 0 || need > capacity) return false;
    *out = U(buf.data());
    return true;
  }

  bool Set(const u16string& name, const char16_t* value) override {
    // A null value removes the variable, while an empty string is passed on as a value.
    return SetEnvironmentVariableW(W(name), value != nullptr ? W(value) : nullptr) != 0;
  }

  bool Get(const u16string& name, u16string* value) override {
    DWORD need = GetEnvironmentVariableW(W(name), nullptr, 0);
    // The size includes the terminator, so even an empty value gives 1 here.
    if (need == 0) return false;
    std::vector<wchar_t> buf(need);
    DWORD got = GetEnvironmentVariableW(W(name), buf.data(), need);
    if (got == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return false;
    *value = U(buf.data(), got < need ? got : need - 1);
    return true;
  }
};

}  // namespace
}  // namespace win32

Environment* DefaultEnvironment() {
  static win32::Win32Environment* environment = new win32::Win32Environment;
  return environment;
}

}  // namespace kfp
