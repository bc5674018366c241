/*
 * Starts a program and blocks the calling thread until it ends; the exit code is not read, so 1
 * does not mean the program succeeded.
 */
#include "install/run.h"

#include <memory>

#include "platform/platform.h"
#include "platform/processes.h"

namespace kfp {

int RunAndWait(const char16_t* directory, const char16_t* file, const char16_t* parameters,
               int32_t show) {
  if (file == nullptr || *file == 0) return 0;
  ShellExecuteRequest request;
  request.verb = u"open";
  request.file = file;
  if (parameters != nullptr) request.parameters = parameters;
  if (directory != nullptr) request.directory = directory;
  request.show = show == 1 ? kSwShow : kSwHide;
  std::unique_ptr<ChildProcess> child;
  // A start that gives no process returns 0 here, while Proc_RunAndWaitTimeout counts it as
  // started.
  if (!Sys().processes->ShellExecute(request, &child).ok() || !child) return 0;
  child->Wait(kWaitInfinite);
  return 1;
}

}  // namespace kfp
