// The loader callback: process and thread attach and detach, driven by the
// backend's entry glue (DllMain on Windows; constructor, destructor and a
// per-thread exit hook on Linux) or by tests. It writes the module state of
// state/module.h and reaches into tasks/ and install/, so only the entry glue
// and tests include it.
#ifndef KFP_API_LOADER_H_
#define KFP_API_LOADER_H_

namespace kfp {

void OnProcessAttach(void* module_handle);
void OnProcessDetach();
void OnThreadAttach(void* module_handle);
void OnThreadDetach();

// Installs (or with null removes) the hook every export calls at entry.
void SetExportEntryHook(void (*hook)());

// Scheduled-task work of the callback (COM on Windows) never runs under the
// loader lock: it goes to a thread of its own that the callback starts and
// does not wait for. Blocks until every such thread has finished its work;
// for tests, which look at the effect.
void WaitForLoaderWork();

// The module state as at load, part by part: waits for the loader's work,
// then the module globals and the run guard, the trace's library, the
// machine identity and the cancel request. For tests.
void ResetModuleState();

}  // namespace kfp

#endif  // KFP_API_LOADER_H_
