// The process, its modules, time and the ANSI code page (Windows-1252 in
// the machine image).
#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/random.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include "base/text.h"
#include "platform/platform.h"
#include "platform/posix/errors.h"
#include "platform/posix/file_util.h"
#include "platform/posix/image.h"

namespace kfp {
namespace posix {
namespace {

// Answers questions about the running process and works on its modules, clocks, log and text
// encoding. ProcessService hands out one PosixProcess, which has no fields, so its methods need no
// order of calls. Native paths pass through NativeToWindows on the way out, and a Windows path
// passes through MapPath before dlopen. Debug text of either width ends as UTF-8 in one log file.
// A loaded library is the exception to the lack of state: its wrapper owns the dlopen handle.
std::string SelfExe() {
  char buf[PATH_MAX];
  // readlink writes no terminating zero, so the string is built from the returned length.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  if (n <= 0) return std::string();
  return std::string(buf, static_cast<size_t>(n));
}

class PosixLibrary : public Library {
 public:
  explicit PosixLibrary(void* handle) : handle_(handle) {}
  // Addresses obtained from Symbol may dangle after this, so the Library must outlive their use.
  ~PosixLibrary() override { dlclose(handle_); }
  void* Symbol(const char* name) override { return dlsym(handle_, name); }

 private:
  void* handle_;
};

class PosixProcess : public Process {
 public:
  u16string HostExecutablePath() override { return NativeToWindows(SelfExe()); }

  u16string ModulePath() override {
    Dl_info info{};
    std::string path;
    // ImageRoot serves only as an address inside this module: in a shared library dladdr then
    // names the library, not the host program.
    if (dladdr(reinterpret_cast<void*>(&ImageRoot), &info) != 0 && info.dli_fname != nullptr)
      path = info.dli_fname;
    // The loader may report the name as it was given, possibly relative; realpath makes it
    // absolute, and SelfExe is the last resort.
    if (path.empty() || path[0] != '/') {
      char buf[PATH_MAX];
      path = realpath(path.empty() ? "/proc/self/exe" : path.c_str(), buf) != nullptr
                 ? std::string(buf)
                 : SelfExe();
    }
    return NativeToWindows(path);
  }

  void PinModule() override {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&ImageRoot), &info) == 0 || info.dli_fname == nullptr)
      return;
    // In a static program the address resolves to the executable, which
    // never unloads; dlopen of it simply succeeds.
    void* h = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    (void)h;  // deliberately kept: the reference is the pin
  }

  SysError LoadLibrary(const u16string& full_path, std::unique_ptr<Library>* library) override {
    library->reset();
    std::string native;
    SysError e = MapPath(full_path, &native);
    if (!e.ok() || native.empty() || native[0] != '/')
      return SysError::Of(kErrModNotFound, e.native);
    // An absolute name: dlopen searches no path for it.
    void* handle = dlopen(native.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return WindowsError(kErrModNotFound, ENOENT);
    library->reset(new PosixLibrary(handle));
    return SysError::Ok();
  }

  void DebugOutputA(const char* text) override {
    if (text == nullptr) return;
    AppendToFile(ImagePath("debug/output.log"), ToUtf8(FromCp1252(text)));
  }

  void DebugOutputW(const char16_t* text) override {
    if (text == nullptr) return;
    AppendToFile(ImagePath("debug/output.log"), ToUtf8(u16string(text)));
  }

  LocalTime GetLocalTime() override {
    // Seconds and milliseconds come from one clock reading, so they cannot disagree at a second's
    // boundary.
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    struct tm tm;
    time_t secs = ts.tv_sec;
    localtime_r(&secs, &tm);
    LocalTime t;
    // tm_year counts from 1900 and tm_mon from 0: 124 and 0 give January 2024.
    t.year = static_cast<uint16_t>(tm.tm_year + 1900);
    t.month = static_cast<uint16_t>(tm.tm_mon + 1);
    t.day_of_week = static_cast<uint16_t>(tm.tm_wday);
    t.day = static_cast<uint16_t>(tm.tm_mday);
    t.hour = static_cast<uint16_t>(tm.tm_hour);
    t.minute = static_cast<uint16_t>(tm.tm_min);
    // A leap second can appear as 60; it is held at 59.
    t.second = static_cast<uint16_t>(tm.tm_sec > 59 ? 59 : tm.tm_sec);
    t.milliseconds = static_cast<uint16_t>(ts.tv_nsec / 1000000);
    return t;
  }

  void Sleep(uint32_t milliseconds) override {
    if (milliseconds == 0) {
      sched_yield();
      return;
    }
    struct timespec req;
    req.tv_sec = milliseconds / 1000;
    req.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
    while (nanosleep(&req, &req) != 0 && errno == EINTR) {}
  }

  uint64_t MonotonicMicros() override {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000u +
           static_cast<uint64_t>(now.tv_nsec) / 1000u;
  }

  // An absolute deadline: a wake-up that comes late, or a signal that cuts
  // the wait short, never adds to the next wait.
  void SleepUntil(uint64_t deadline_us) override {
    struct timespec at;
    at.tv_sec = static_cast<time_t>(deadline_us / 1000000u);
    at.tv_nsec = static_cast<long>(deadline_us % 1000000u) * 1000L;
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {}
  }

  uint32_t CurrentThreadId() override { return static_cast<uint32_t>(gettid()); }

  // The machine image may say <image>/system/uilanguage ("1041" or
  // "0x411", read like the other number files); else English (United
  // States).
  bool UserDefaultUILanguage(uint16_t* language) override {
    *language = 0x409;
    unsigned long v = 0;
    // A missing, zero or over-wide number leaves 0x409 in place.
    if (ReadImageNumber("system/uilanguage", &v) && v != 0 && v <= 0xFFFF)
      *language = static_cast<uint16_t>(v);
    return true;
  }

  std::string ToAnsi(const u16string& text) override { return ToCp1252(text); }
  u16string FromAnsi(const std::string& text) override { return FromCp1252(text); }

  // A version 4 (random) UUID, as UuidCreate makes them.
  bool CreateUuid(std::string* text) override {
    unsigned char b[16];
    size_t got = 0;
    while (got < sizeof b) {
      // getrandom may deliver fewer bytes than asked, so the loop continues from where it stopped.
      ssize_t n = getrandom(b + got, sizeof b - got, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      got += static_cast<size_t>(n);
    }
    // The high half of byte 6 becomes the version, 4: 0xAB turns into 0x4B.
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
    // The top two bits of byte 8 become binary 10, the variant: 0xFF turns into 0xBF.
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
    static const char kHex[] = "0123456789abcdef";
    text->clear();
    for (int i = 0; i < 16; ++i) {
      // Dashes before these bytes give groups of 8-4-4-4-12 digits, 36 characters in all.
      if (i == 4 || i == 6 || i == 8 || i == 10) *text += '-';
      *text += kHex[b[i] >> 4];
      *text += kHex[b[i] & 0x0F];
    }
    return true;
  }
};

}  // namespace

}  // namespace posix

Process* DefaultProcess() {
  static posix::PosixProcess* process = new posix::PosixProcess;
  return process;
}
}  // namespace kfp
