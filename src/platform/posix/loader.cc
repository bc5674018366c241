// Thread attach and detach for the shared library.
//
// Linux tells a library nothing when a thread starts or ends. The exports
// call NoteThreadEntered() first: a thread's first call reports thread
// attach, and a thread_local object reports thread detach when the thread
// ends. Differences from DllMain:
//   - attach comes at a thread's first export call, not at its creation,
//     and threads that never call an export get neither attach nor detach;
//   - a thread that existed before the library was loaded gets an attach at
//     its first call (Windows gives it none, only the detach);
//   - the thread that loaded the library gets no attach, as on Windows, and
//     the main thread gets no detach (on Windows the process ends without
//     one); other threads still running at exit get none either;
//   - no loader lock is held during either callback.
#include <atomic>

#include <unistd.h>

#include "platform/posix/entry_glue.h"

namespace kfp {
namespace posix {
namespace {

std::atomic<bool> g_active{false};
void* volatile g_module = nullptr;
void (*volatile g_onAttach)(void*) = nullptr;
void (*volatile g_onDetach)() = nullptr;

struct ThreadNote {
  bool seen = false;
  bool armed = false;
  ~ThreadNote() {
    if (armed && g_active.load() && g_onDetach != nullptr) g_onDetach();
  }
};

thread_local ThreadNote t_note;

bool IsMainThread() { return gettid() == getpid(); }

}  // namespace

void ActivateEntryGlue(void* module_handle, void (*on_attach)(void*), void (*on_detach)()) {
  g_module = module_handle;
  g_onAttach = on_attach;
  g_onDetach = on_detach;
  g_active.store(true);
  // The loading thread: no attach of its own; a detach when it ends, unless
  // it is the main thread.
  t_note.seen = true;
  t_note.armed = !IsMainThread();
}

void DeactivateEntryGlue() { g_active.store(false); }

void NoteThreadEntered() {
  if (!g_active.load()) return;
  ThreadNote& note = t_note;
  if (note.seen) return;
  note.seen = true;
  note.armed = !IsMainThread();
  if (g_onAttach != nullptr) g_onAttach(g_module);
}

}  // namespace posix
}  // namespace kfp
