// The update run: installs a list of items whose packages are on disk,
// item by item, and leaves the list in a state the session file can keep
// when a step needs a restart.
#ifndef KFP_INSTALL_UPDATE_RUN_H_
#define KFP_INSTALL_UPDATE_RUN_H_

#include <cstdint>

#include "catalogue/item.h"
#include "kfpcore.h"

namespace kfp {

// Results of a run (bits 0x40 / 0x80 added at the end, see UpdateItems).
enum : uint32_t {
  kRunDone = 1,
  kRunRestart = 2,
  kRunShutdown = 4,
  kRunCancelled = 8,
  kRunSelfUpdate = 0x20,
  kRunFinishedBit = 0x40,
  kRunFailedBit = 0x80,
  kRunUefiStaged = 0x100,
};

// Installs `items` (changed in place: finished items are removed, commands
// that ran and restart flags that were acted upon are cleared). `model` is
// the machine's model name, `bios_version` its BIOS version, `mode` the run
// mode; `progress` may be null. Returns 1, 2, 4, 8, 0x20, 0x100,
// 0x70001012, 0x70001013 or 0x70001015, with 0x80 when an item failed,
// else 0x40 when one was finished (not on 0x70001013; exactly 4 when an
// item that waits for a restart asked for a shutdown).
uint32_t UpdateItems(const char16_t* model, const char16_t* bios_version, int32_t mode,
                     UpdateItemList* items, KFP_PROGRESS_CALLBACK progress);

}  // namespace kfp

#endif  // KFP_INSTALL_UPDATE_RUN_H_
