// INI profile files through the system's own profile routines.
#include <vector>

#include "platform/win32/win32.h"

namespace kfp {
namespace win32 {
namespace {

class Win32Profile : public Profile {
 public:
  u16string GetString(const u16string& section, const u16string& key, const u16string& def,
                      const u16string& file, size_t capacity) override {
    if (capacity == 0) return u16string();
    if (capacity > 0x7FFFFFFF) capacity = 0x7FFFFFFF;
    std::vector<wchar_t> buf(capacity, 0);
    DWORD n = GetPrivateProfileStringW(W(section), W(key), W(def), buf.data(),
                                       static_cast<DWORD>(capacity), W(file));
    if (n >= capacity) n = static_cast<DWORD>(capacity - 1);
    return U(buf.data(), n);
  }

  uint32_t GetInt(const u16string& section, const u16string& key, int32_t def,
                  const u16string& file) override {
    return GetPrivateProfileIntW(W(section), W(key), def, W(file));
  }

  bool WriteString(const u16string& section, const u16string& key, const char16_t* value,
                   const u16string& file) override {
    return WritePrivateProfileStringW(W(section), W(key), value ? W(value) : nullptr, W(file)) !=
           FALSE;
  }
};

}  // namespace

}  // namespace win32

Profile* DefaultProfile() {
  static win32::Win32Profile instance;
  return &instance;
}
}  // namespace kfp
