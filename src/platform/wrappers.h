// Every service header, for a test that wraps several services. Each
// service's forwarding wrapper sits beside it in its own header: a test
// derives from one, overrides the method it wants to fail or fake, and
// installs it for a scope with kfptest::ScopedService (tests/support/faults.h):
//
//   struct FullDisk : kfp::FileSystemWrapper {
//     using FileSystemWrapper::FileSystemWrapper;
//     SysError GetFreeSpace(const u16string&, uint64_t* b) override {
//       *b = 0; return SysError::Ok();
//     }
//   };
//   FullDisk files(kfp::Sys().files);
//   kfptest::ScopedService<kfp::FileSystem> use(&kfp::Platform::files, &files);
//
// Service wrappers do not own their target; the target must outlive them.
// Wrappers of objects a service hands out (File, RegKey, TaskSession, the
// HTTP session, connection and request, ...) own the object they wrap, so a
// service wrapper can wrap what it returns. Every method of the seam is
// pure, so a wrapper that misses one does not compile.
#ifndef KFP_PLATFORM_WRAPPERS_H_
#define KFP_PLATFORM_WRAPPERS_H_

#include "platform/accounts.h"
#include "platform/crypto.h"
#include "platform/devices.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/firmware.h"
#include "platform/http.h"
#include "platform/ipc.h"
#include "platform/locale.h"
#include "platform/platform.h"
#include "platform/process.h"
#include "platform/processes.h"
#include "platform/profile.h"
#include "platform/registry.h"
#include "platform/security.h"
#include "platform/system.h"
#include "platform/task_scheduler.h"
#include "platform/trust.h"
#include "platform/ui.h"
#include "platform/xml.h"

#endif  // KFP_PLATFORM_WRAPPERS_H_
