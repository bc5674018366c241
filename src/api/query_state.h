// Module state of the catalogue queries and of an update run in this
// process. Written by the exports only.
#ifndef KFP_API_QUERY_STATE_H_
#define KFP_API_QUERY_STATE_H_

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "catalogue/item.h"
#include "kfpcore.h"

namespace kfp {

// The records held between the two calls of a query: one zeroed block.
// It comes from calloc, so that the pages of a large block (77,032 bytes a
// record, most of it empty) are written only where a record is filled in.
class HeldRecords {
 public:
  HeldRecords() = default;
  HeldRecords(const HeldRecords&) = delete;
  HeldRecords& operator=(const HeldRecords&) = delete;
  ~HeldRecords() { Release(); }
  // Replaces the block by `count` zeroed records; false (nothing held)
  // when out of memory.
  bool Allocate(size_t count) {
    Release();
    if (count == 0) return true;
    records_ = static_cast<SWITEM*>(calloc(count, sizeof(SWITEM)));
    if (records_ == nullptr) return false;
    count_ = count;
    return true;
  }
  void Release() {
    free(records_);
    records_ = nullptr;
    count_ = 0;
  }
  SWITEM* data() const { return records_; }
  size_t size() const { return count_; }

 private:
  SWITEM* records_ = nullptr;
  size_t count_ = 0;
};

// Empty when no query holds records.
extern HeldRecords g_pItems;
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

}  // namespace kfp

#endif  // KFP_API_QUERY_STATE_H_
