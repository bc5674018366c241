// Facts about the running Windows.
#include "platform/system.h"

#include "platform/win32/win32.h"

namespace kfp {
namespace win32 {
namespace {

using IsWow64ProcessFn = BOOL(WINAPI*)(HANDLE, PBOOL);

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
};

}  // namespace
}  // namespace win32

SystemInfo* DefaultSystemInfo() {
  static win32::Win32SystemInfo info;
  return &info;
}

}  // namespace kfp
