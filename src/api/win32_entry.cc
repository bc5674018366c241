// Loader glue of kfpcore.dll: hands the loader's notifications to the module.
#include "api/loader.h"
#include "platform/win32/win32.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  switch (reason) {
    case DLL_PROCESS_ATTACH: kfp::OnProcessAttach(instance); break;
    case DLL_PROCESS_DETACH: kfp::OnProcessDetach(); break;
    case DLL_THREAD_ATTACH: kfp::OnThreadAttach(instance); break;
    case DLL_THREAD_DETACH: kfp::OnThreadDetach(); break;
    default: break;
  }
  return TRUE;
}
