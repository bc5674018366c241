// Module state of the catalogue queries and of an update run in this
// process. Written by the exports only.
#ifndef KFP_API_QUERY_STATE_H_
#define KFP_API_QUERY_STATE_H_

#include <cstdint>
#include <mutex>
#include <vector>

#include "catalogue/item.h"
#include "kfpcore.h"

namespace kfp {

// The records held between the two calls of a query; empty when none.
extern std::vector<SWITEM> g_pItems;
extern volatile int g_bItemsHeld;
// The item list of the interactive program's last query (Update takes its
// items from it when kfpfromchecker exists).
extern UpdateItemList g_ModuleItems;

// An Update call is active in this process.
extern volatile int b_isUpdating;
// A KeepUpdate call is active in this process.
extern volatile int g_bUpdateCalled;

// IsUpdating: 1 when a run is active here or a verified session is pending.
int Api_IsUpdating();

// Serialises, within one process, the exports over the module's item
// lists, the session and the run's state. Recursive: exports call each
// other. Update and KeepUpdate let go of it while their stages run, so the
// exports that may run beside a run (kfpcore.h) find it free.
std::recursive_mutex& StateLock();

// A run is live: an Update or KeepUpdate of this process is active, or the
// single-instance guard is held, here or by a run of another process. What
// a live run uses is not another call's to change or remove.
bool RunIsLive();

}  // namespace kfp

#endif  // KFP_API_QUERY_STATE_H_
