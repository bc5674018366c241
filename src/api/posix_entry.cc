// Loader glue of libkfpcore.so (linked only into the shared library): the
// ELF constructor and destructor stand for DllMain's process attach and
// detach. Thread attach and detach come from NoteThreadEntered (platform/posix/loader.cc).
#include <dlfcn.h>

#include "api/loader.h"
#include "platform/posix/entry_glue.h"

namespace {

void* ModuleHandle() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&ModuleHandle), &info) != 0 && info.dli_fbase != nullptr)
    return info.dli_fbase;
  return reinterpret_cast<void*>(&ModuleHandle);
}

__attribute__((constructor)) void KfpProcessAttach() {
  void* handle = ModuleHandle();
  kfp::posix::ActivateEntryGlue(handle, &kfp::OnThreadAttach, &kfp::OnThreadDetach);
  kfp::SetExportEntryHook(&kfp::posix::NoteThreadEntered);
  kfp::OnProcessAttach(handle);
}

__attribute__((destructor)) void KfpProcessDetach() {
  kfp::OnProcessDetach();
  kfp::SetExportEntryHook(nullptr);
  kfp::posix::DeactivateEntryGlue();
}

}  // namespace
