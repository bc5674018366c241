// The process, its modules, time and the ANSI code page.
#include <vector>

#include "platform/win32/win32.h"

#include <rpc.h>

namespace kfp {
namespace win32 {
namespace {

// CREATE_WAITABLE_TIMER_HIGH_RESOLUTION; older SDK headers lack it.
constexpr DWORD kHighResolutionTimer = 0x00000002;

u16string ModuleFileName(HMODULE module) {
  std::vector<wchar_t> buf(MAX_PATH);
  for (;;) {
    DWORD n = GetModuleFileNameW(module, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return u16string();
    if (n < buf.size()) return U(buf.data(), n);
    if (buf.size() >= 32768) return u16string();
    buf.resize(buf.size() * 2);
  }
}

// "X:\..." or "\\server\share\...": nothing that a search path or the
// current folder could complete.
bool IsFullPath(const u16string& p) {
  if (p.size() >= 3 && p[1] == u':' && p[2] == u'\\' &&
      ((p[0] >= u'A' && p[0] <= u'Z') || (p[0] >= u'a' && p[0] <= u'z'))) {
    return true;
  }
  return p.size() >= 3 && p[0] == u'\\' && p[1] == u'\\' && p[2] != u'\\';
}

class Win32Library : public Library {
 public:
  explicit Win32Library(HMODULE m) : m_(m) {}
  ~Win32Library() override { FreeLibrary(m_); }
  void* Symbol(const char* name) override {
    FARPROC p = GetProcAddress(m_, name);
    void* out;
    static_assert(sizeof(out) == sizeof(p), "function pointer sizes differ");
    __builtin_memcpy(&out, &p, sizeof(out));
    return out;
  }

 private:
  HMODULE m_;
};

class Win32Process : public Process {
 public:
  u16string HostExecutablePath() override { return ModuleFileName(nullptr); }

  u16string ModulePath() override {
    HMODULE self = nullptr;
    if (!GetModuleHandleExW(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            reinterpret_cast<LPCWSTR>(&ModuleFileName), &self)) {
      return u16string();
    }
    return ModuleFileName(self);
  }

  void PinModule() override {
    HMODULE self = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                       reinterpret_cast<LPCWSTR>(&ModuleFileName), &self);
  }

  SysError LoadLibrary(const u16string& full_path, std::unique_ptr<Library>* library) override {
    u16string p = full_path;
    for (char16_t& c : p) {
      if (c == u'/') c = u'\\';
    }
    // A bare or relative name would be looked for in the working folder and
    // along PATH, where a planted DLL could answer.
    if (!IsFullPath(p)) return SysError::Of(kErrModNotFound, 0);
    HMODULE m = LoadLibraryExW(W(p), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (m == nullptr) {
      DWORD e = GetLastError();
      return SysError::Of(kErrModNotFound, e);
    }
    library->reset(new Win32Library(m));
    return SysError::Ok();
  }

  void DebugOutputA(const char* text) override { OutputDebugStringA(text); }
  void DebugOutputW(const char16_t* text) override { OutputDebugStringW(W(text)); }

  LocalTime GetLocalTime() override {
    SYSTEMTIME st;
    ::GetLocalTime(&st);
    return LocalTime{st.wYear, st.wMonth,  st.wDayOfWeek, st.wDay,
                     st.wHour, st.wMinute, st.wSecond,    st.wMilliseconds};
  }

  void Sleep(uint32_t milliseconds) override { ::Sleep(milliseconds); }

  uint64_t MonotonicMicros() override {
    static const LONGLONG frequency = [] {
      LARGE_INTEGER f;
      QueryPerformanceFrequency(&f);
      return f.QuadPart;
    }();
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    const ULONGLONG ticks = static_cast<ULONGLONG>(now.QuadPart);
    const ULONGLONG f = static_cast<ULONGLONG>(frequency);
    return ticks / f * 1000000u + ticks % f * 1000000u / f;
  }

  // A waitable timer of this thread, high-resolution where the system has
  // them (Windows 10 1803 and later); Sleep(1) would last a whole timer
  // tick, up to 15.6 ms. The due time is relative (waitable timers take
  // absolute times only on the wall clock), computed from the deadline.
  void SleepUntil(uint64_t deadline_us) override {
    // Under Wine a waitable timer is served by the wine server and wakes
    // about 0.2 ms late (measured), while NtDelayExecution waits in the
    // process and wakes about 0.1 ms late; on Windows the latter lasts a
    // whole timer tick, hence the timer there.
    using DelayFn = LONG(WINAPI*)(BOOLEAN, const LARGE_INTEGER*);
    static const DelayFn wine_delay = []() -> DelayFn {
      HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
      if (ntdll == nullptr || GetProcAddress(ntdll, "wine_get_version") == nullptr) return nullptr;
      return reinterpret_cast<DelayFn>(
          reinterpret_cast<void*>(GetProcAddress(ntdll, "NtDelayExecution")));
    }();
    if (wine_delay != nullptr) {
      for (;;) {
        const uint64_t now = MonotonicMicros();
        if (now >= deadline_us) return;
        LARGE_INTEGER interval;
        interval.QuadPart = -static_cast<LONGLONG>((deadline_us - now) * 10);
        wine_delay(FALSE, &interval);
      }
    }
    thread_local struct Timer {
      HANDLE h = nullptr;
      ~Timer() {
        if (h != nullptr) CloseHandle(h);
      }
    } timer;
    if (timer.h == nullptr) {
      timer.h = CreateWaitableTimerExW(nullptr, nullptr, kHighResolutionTimer, TIMER_ALL_ACCESS);
      if (timer.h == nullptr)
        timer.h = CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
    }
    for (;;) {
      const uint64_t now = MonotonicMicros();
      if (now >= deadline_us) return;
      const uint64_t wait_us = deadline_us - now;
      if (timer.h == nullptr) {
        ::Sleep(static_cast<DWORD>((wait_us + 999) / 1000));
        continue;
      }
      LARGE_INTEGER due;
      due.QuadPart = -static_cast<LONGLONG>(wait_us * 10);  // 100 ns units, relative
      if (!SetWaitableTimer(timer.h, &due, 0, nullptr, nullptr, FALSE)) {
        ::Sleep(static_cast<DWORD>((wait_us + 999) / 1000));
        continue;
      }
      WaitForSingleObject(timer.h, INFINITE);
    }
  }

  uint32_t CurrentThreadId() override { return GetCurrentThreadId(); }

  bool UserDefaultUILanguage(uint16_t* language) override {
    using Fn = LANGID(WINAPI*)();
    static const Fn fn = LookUp<Fn>(L"kernel32.dll", "GetUserDefaultUILanguage");
    if (fn == nullptr) return false;
    *language = fn();
    return true;
  }

  std::string ToAnsi(const u16string& text) override {
    if (text.empty()) return std::string();
    int len = static_cast<int>(text.size());
    int n = WideCharToMultiByte(CP_ACP, 0, W(text), len, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return std::string();
    std::string out(static_cast<size_t>(n), '\0');
    n = WideCharToMultiByte(CP_ACP, 0, W(text), len, &out[0], n, nullptr, nullptr);
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
  }

  u16string FromAnsi(const std::string& text) override {
    if (text.empty()) return u16string();
    int len = static_cast<int>(text.size());
    int n = MultiByteToWideChar(CP_ACP, 0, text.data(), len, nullptr, 0);
    if (n <= 0) return u16string();
    std::vector<wchar_t> buf(static_cast<size_t>(n));
    n = MultiByteToWideChar(CP_ACP, 0, text.data(), len, buf.data(), n);
    return n > 0 ? U(buf.data(), static_cast<size_t>(n)) : u16string();
  }

  bool CreateUuid(std::string* text) override {
    UUID id;
    RPC_STATUS st = UuidCreate(&id);
    if (st != RPC_S_OK && st != RPC_S_UUID_LOCAL_ONLY) return false;
    RPC_CSTR s = nullptr;
    if (UuidToStringA(&id, &s) != RPC_S_OK || s == nullptr) return false;
    *text = reinterpret_cast<const char*>(s);
    RpcStringFreeA(&s);
    return true;
  }
};

}  // namespace

}  // namespace win32

Process* DefaultProcess() {
  static win32::Win32Process instance;
  return &instance;
}
}  // namespace kfp
