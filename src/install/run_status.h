// Run status values in the registry (busy mark, progress pair) and the
// progress model of an update run.
#ifndef KFP_INSTALL_RUN_STATUS_H_
#define KFP_INSTALL_RUN_STATUS_H_

#include <cstdint>

#include "catalogue/item.h"
#include "kfpcore.h"

namespace kfp {

void SetUpdateFlag();
void DelUpdateFlag();
// 1 when KFPIsUpdating exists as a 4-byte value, whatever it holds.
int GetUpdateFlag();

// TotalSteps / CurrentStep of an interrupted run. Registry failures are
// traced and otherwise ignored.
void SetUpdateSteps(uint32_t total, uint32_t current);
void DelUpdateSteps();
// Total by CountUpdateSteps and current 1 for a new run (the stored pair
// is deleted); when process.xml exists the stored pair wins, value by value.
void GetUpdateSteps(const UpdateItemList& items, uint32_t* total, uint32_t* current);

// 3 per item (start, unpacking, end) + one per non-empty step command.
uint32_t CountUpdateSteps(const UpdateItemList& items);

// The progress of one run: current x 100 / total (unsigned, truncated; 0
// for a total of 0), passed with the item's display name to the caller's
// callback, after which current advances. Without a callback current never
// advances. Nothing bounds current by total. Used on the run's thread only.
class RunProgress {
 public:
  RunProgress(KFP_PROGRESS_CALLBACK callback, uint32_t total, uint32_t current)
      : callback_(callback), total_(total), current_(current) {}

  uint32_t total() const { return total_; }
  uint32_t current() const { return current_; }
  uint32_t Percent() const;
  // One report. `trace_format` (narrow, one %d for the percent) is traced
  // first; null reports to the callback only. Returns the percent.
  uint32_t Report(const char16_t* name, const char* trace_format = nullptr);
  // The last call when the run's list became empty: (name, 100), no step.
  void Finish(const char16_t* name);
  // The step of a BIOS item that was counted before the restart.
  void StepBack() {
    if (current_ > 0) --current_;
  }

 private:
  KFP_PROGRESS_CALLBACK callback_;
  uint32_t total_;
  uint32_t current_;
  uint32_t shown_ = 0;  // the highest percent the callback was given
};

}  // namespace kfp

#endif
