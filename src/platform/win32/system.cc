// Facts about the running Windows.
#include "platform/system.h"

#include "platform/win32/win32.h"

namespace kfp {
namespace win32 {
namespace {

using IsWow64ProcessFn = BOOL(WINAPI*)(HANDLE, PBOOL);
using GetProductInfoFn = BOOL(WINAPI*)(DWORD, DWORD, DWORD, DWORD, PDWORD);
using RtlGetNtVersionNumbersFn = void(WINAPI*)(DWORD*, DWORD*, DWORD*);

class Win32SystemInfo : public SystemInfo {
 public:
  bool IsWow64() override {
    // Missing before Windows XP SP2; looked up at run time, asked once.
    static const bool wow64 = [] {
      auto fn = LookUp<IsWow64ProcessFn>(L"kernel32", "IsWow64Process");
      BOOL wow = FALSE;
      return fn != nullptr && fn(GetCurrentProcess(), &wow) && wow;
    }();
    return wow64;
  }

  bool GetVersion(uint32_t* packed) override {
    *packed = ::GetVersion();
    return true;
  }

  u16string SystemFolder() override {
    wchar_t dir[MAX_PATH] = {};
    const UINT n = GetSystemDirectoryW(dir, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return {};
    u16string folder(reinterpret_cast<const char16_t*>(dir), n);
    if (folder.back() != u'\\') folder += u'\\';
    return folder;
  }

  bool GetProductInfo(uint32_t major, uint32_t minor, uint32_t sp_major, uint32_t sp_minor,
                      uint32_t* product_type) override {
    static const GetProductInfoFn fn = LookUp<GetProductInfoFn>(L"kernel32.dll", "GetProductInfo");
    if (fn == nullptr) return false;
    DWORD type = 0;
    if (!fn(major, minor, sp_major, sp_minor, &type)) type = 0;
    *product_type = type;
    return true;
  }

  bool GetNtVersionNumbers(uint32_t* major, uint32_t* minor, uint32_t* build) override {
    // Undocumented, so looked up at run time; ntdll is loaded in every process.
    static const RtlGetNtVersionNumbersFn fn =
        LookUp<RtlGetNtVersionNumbersFn>(L"ntdll.dll", "RtlGetNtVersionNumbers");
    if (fn == nullptr) return false;
    DWORD a = 0, b = 0, c = 0;
    fn(&a, &b, &c);
    *major = a;
    *minor = b;
    *build = c;
    return true;
  }
};

}  // namespace
}  // namespace win32

SystemInfo* DefaultSystemInfo() {
  static win32::Win32SystemInfo info;
  return &info;
}

}  // namespace kfp
