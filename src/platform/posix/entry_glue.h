// The loader glue of the posix shared library: process and thread attach
// and detach as Windows reports them.
#ifndef KFP_PLATFORM_POSIX_ENTRY_GLUE_H_
#define KFP_PLATFORM_POSIX_ENTRY_GLUE_H_

namespace kfp {
namespace posix {

// Loader glue (see posix_entry.cc). The shared library's constructor arms
// it; exported functions call NoteThreadEntered() at entry, so that a
// thread's first call reports thread attach and its end thread detach.
// Inactive (a no-op) in programs that link the core statically. The glue
// hands the two thread notifications to `on_attach` and `on_detach`.
void ActivateEntryGlue(void* module_handle, void (*on_attach)(void*), void (*on_detach)());
void DeactivateEntryGlue();
void NoteThreadEntered();

}  // namespace posix
}  // namespace kfp

#endif  // KFP_PLATFORM_POSIX_ENTRY_GLUE_H_
