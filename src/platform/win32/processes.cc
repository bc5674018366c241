// Starting programs through the shell (ShellExecuteExW) and waiting for
// them.
#include "platform/processes.h"

#include "platform/win32/win32.h"

#include <shellapi.h>
#undef ShellExecute  // the seam's method name

namespace kfp {
namespace win32 {
namespace {

// Starts programs through the shell and lets the caller wait for them. ShellExecute passes the
// process handle, when the shell returns one, to a child object that closes it on destruction.
// Closing the handle does not end the program. PumpMessages serves the calling thread's window
// messages and returns once its queue is empty.
class Win32Child : public ChildProcess {
 public:
  explicit Win32Child(HANDLE process) : process_(process) {}
  ~Win32Child() override { CloseHandle(process_); }

  bool Wait(uint32_t milliseconds) override {
    DWORD ms = milliseconds == kWaitInfinite ? INFINITE : milliseconds;
    return WaitForSingleObject(process_, ms) == WAIT_OBJECT_0;
  }

  bool ExitCode(uint32_t* code) override {
    DWORD c = 0;
    if (!GetExitCodeProcess(process_, &c) || c == STILL_ACTIVE) return false;
    *code = c;
    return true;
  }

 private:
  HANDLE process_;
};

const wchar_t* OrNull(const u16string& s) { return s.empty() ? nullptr : W(s); }

class Win32Processes : public Processes {
 public:
  SysError ShellExecute(const ShellExecuteRequest& request,
                        std::unique_ptr<ChildProcess>* child) override {
    // Cleared first, so a failed start never leaves an earlier child in place.
    child->reset();
    SHELLEXECUTEINFOW info = {};
    info.cbSize = sizeof(info);
    // Without this flag the shell returns no process handle. Even with it hProcess can be null,
    // for instance when a running program takes the document, so success may come with an empty
    // child.
    info.fMask = SEE_MASK_NOCLOSEPROCESS;
    info.hwnd = nullptr;
    info.lpVerb = OrNull(request.verb);
    info.lpFile = W(request.file);
    info.lpParameters = OrNull(request.parameters);
    info.lpDirectory = OrNull(request.directory);
    info.nShow = request.show;
    if (!ShellExecuteExW(&info)) return LastError();
    if (info.hProcess != nullptr) child->reset(new Win32Child(info.hProcess));
    return SysError::Ok();
  }

  void PumpMessages() override {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
};

}  // namespace
}  // namespace win32

Processes* DefaultProcesses() {
  static win32::Win32Processes* processes = new win32::Win32Processes;
  return processes;
}

}  // namespace kfp
