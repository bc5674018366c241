// The exports the host programs call, by name and signature. Each is looked
// up when a command needs it; a library without it makes that command fail
// with kExitLibrary and a message naming the export.
#ifndef KFP_TOOLS_HOSTLIB_KFP_EXPORTS_H_
#define KFP_TOOLS_HOSTLIB_KFP_EXPORTS_H_

#include <cstdint>

#include "kfpcore.h"

namespace kfphost {

using IsSupportedFn = int(KFPAPI*)(KFP_WCHAR*, uint32_t);
using GetSystemInformationFn = int(KFPAPI*)(MACHINE_IDENTITY*);
using QueryFn = uint32_t(KFPAPI*)(int32_t, SWITEM*, uint32_t*);
using Query2Fn = uint32_t(KFPAPI*)(int32_t, SWITEM*, uint32_t*, int32_t);
using NotifierQueryFn = uint32_t(KFPAPI*)(int32_t, SWITEM*, uint32_t*, int32_t*, int32_t*, int32_t);
// Typed as the header declares them.
using UpdateFn = decltype(&::Update);
using KeepUpdateFn = decltype(&::KeepUpdate);
using IntFn = int(KFPAPI*)();
using VoidFn = void(KFPAPI*)();
using CodeFn = uint32_t(KFPAPI*)();
using LogItemFn = uint32_t(KFPAPI*)(uint32_t, LOG_ITEM*);
using ClearLogsFn = int32_t(KFPAPI*)();
using NoteFn = int(KFPAPI*)(const char*);
using PreIdxFn = uint32_t(KFPAPI*)(const KFP_WCHAR*, int32_t);
using SpecialFn = int(KFPAPI*)(int32_t*, int32_t*);

// Exit codes shared by both programs.
enum Exit {
  kExitOk = 0,         // done
  kExitFailed = 1,     // the library answered with a failure (code shown)
  kExitUsage = 2,      // bad command line
  kExitLibrary = 3,    // library not loadable, or without the export needed
  kExitNothing = 4,    // nothing to do: no items, no interrupted run
  kExitRestart = 5,    // a restart (or shutdown) is needed, then `resume`
  kExitCancelled = 6,  // cancelled with Ctrl-C
  kExitBusy = 7,       // another run is active, or an interrupted one pending
};

}  // namespace kfphost

#endif
