// Starting programs through the shell and waiting for them.
//
// One production instance per backend (DefaultProcesses), installed as
// Platform::processes. A test swaps the pointer for an instance that
// records what would be started (ProcessesWrapper below).
//
// win32: ShellExecuteExW with SEE_MASK_NOCLOSEPROCESS; the waits are
// WaitForSingleObject on the process handle, the pump PeekMessageW /
// TranslateMessage / DispatchMessageW on the calling thread's queue.
// posix: the file is mapped into the machine image (or Z:\ the real root)
// and started with posix_spawn in the mapped working folder; the parameter
// text is split as a Windows command line, and a file name in double quotes
// is the name inside them. Only executable files start,
// and batch files (.cmd, .bat), which go to the image's command
// interpreter C:\Windows\System32\cmd.exe as "/c FILE PARAMETERS" (the
// only file association); the show flag and the verb have no effect. There is no message queue, so PumpMessages does nothing.
#ifndef KFP_PLATFORM_PROCESSES_H_
#define KFP_PLATFORM_PROCESSES_H_

#include <cstdint>
#include <memory>
#include <utility>

#include "platform/platform.h"

namespace kfp {

constexpr uint32_t kWaitInfinite = 0xFFFFFFFFu;

// ShowWindow codes the core passes.
enum : int32_t { kSwHide = 0, kSwShow = 5 };

struct ShellExecuteRequest {
  u16string verb;        // empty: the file's default action
  u16string file;        // a full path, or a name the shell resolves
  u16string parameters;  // empty: none
  u16string directory;   // working folder; empty: the caller's
  int32_t show = kSwHide;
};

// A started process. Destroying the object closes the handle; it does not
// end the process. One owner; not thread-safe.
class ChildProcess {
 public:
  virtual ~ChildProcess() = default;
  // Waits up to `milliseconds` (kWaitInfinite: no limit) for the process to
  // end; 0 only tests. True when it has ended.
  virtual bool Wait(uint32_t milliseconds) = 0;
  // The exit code once ended; false before (or when it cannot be read).
  virtual bool ExitCode(uint32_t* code) = 0;
};

class Processes {
 public:
  virtual ~Processes() = default;
  // ShellExecuteEx. On success *child is the process, or null when the
  // shell handed the file to a program that was already running (no new
  // process). Fails with a Windows error code when nothing was started.
  virtual SysError ShellExecute(const ShellExecuteRequest& request,
                                std::unique_ptr<ChildProcess>* child) = 0;
  // Removes and dispatches every message waiting in the calling thread's
  // queue, then returns.
  virtual void PumpMessages() = 0;
};

// Forwards every call to its target; owns the process object it wraps.
class ChildProcessWrapper : public ChildProcess {
 public:
  explicit ChildProcessWrapper(std::unique_ptr<ChildProcess> target) : target_(std::move(target)) {}
  ChildProcess* target() const { return target_.get(); }
  bool Wait(uint32_t milliseconds) override { return target_->Wait(milliseconds); }
  bool ExitCode(uint32_t* code) override { return target_->ExitCode(code); }

 private:
  std::unique_ptr<ChildProcess> target_;
};

// Forwards every call to its target; a test overrides one method.
class ProcessesWrapper : public Processes {
 public:
  explicit ProcessesWrapper(Processes* target) : target_(target) {}
  Processes* target() const { return target_; }

  SysError ShellExecute(const ShellExecuteRequest& request,
                        std::unique_ptr<ChildProcess>* child) override {
    return target_->ShellExecute(request, child);
  }
  void PumpMessages() override { target_->PumpMessages(); }

 private:
  Processes* target_;
};

// The backend's production instance; lives for the whole process.
Processes* DefaultProcesses();

}  // namespace kfp

#endif  // KFP_PLATFORM_PROCESSES_H_
