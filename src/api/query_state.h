// Module state of the catalogue queries and of an update run in this
// process. Written by the exports only.
#ifndef KFP_API_QUERY_STATE_H_
#define KFP_API_QUERY_STATE_H_

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "catalogue/item.h"
#include "kfpcore.h"

namespace kfp {

// The records held between the two calls of a query: one zeroed block and
// where each record was written. The block comes from calloc, so that the
// pages of a large block (77,032 bytes a record, most of them empty) are
// touched only where a record was written, and the copy to the host writes
// zeros elsewhere instead of reading them.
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
    try {
      spans_.resize(count * kFilledSpans);
    } catch (const std::bad_alloc&) {
      Release();
      return false;
    }
    count_ = count;
    return true;
  }
  // Writes the records of `list` (at most size() of them).
  void Fill(const UpdateItemList& list) {
    const size_t n = list.size() < count_ ? list.size() : count_;
    FillinUpgradableItems(n == list.size() ? list : UpdateItemList(list.begin(), list.begin() + n),
                          records_);
    for (size_t r = 0; r < n; ++r) FilledSpans(list[r], records_[r], &spans_[r * kFilledSpans]);
  }
  // The first `bytes` bytes of the block, as memcpy would give them.
  void CopyTo(void* buffer, size_t bytes) const {
    if (bytes > count_ * sizeof(SWITEM)) bytes = count_ * sizeof(SWITEM);
    if (bytes == 0) return;
    uint8_t* out = static_cast<uint8_t*>(buffer);
    const uint8_t* in = reinterpret_cast<const uint8_t*>(records_);
    memset(out, 0, bytes);
    for (size_t r = 0; r * sizeof(SWITEM) < bytes; ++r) {
      const size_t base = r * sizeof(SWITEM);
      for (size_t s = 0; s < kFilledSpans; ++s) {
        const RecordSpan& span = spans_[r * kFilledSpans + s];
        const size_t begin = base + span.begin;
        const size_t end = base + span.end < bytes ? base + span.end : bytes;
        if (begin < end) memcpy(out + begin, in + begin, end - begin);
      }
    }
  }
  void Release() {
    free(records_);
    records_ = nullptr;
    count_ = 0;
    std::vector<RecordSpan>().swap(spans_);
  }
  SWITEM* data() const { return records_; }
  size_t size() const { return count_; }

 private:
  SWITEM* records_ = nullptr;
  size_t count_ = 0;
  std::vector<RecordSpan> spans_;  // kFilledSpans per record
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
