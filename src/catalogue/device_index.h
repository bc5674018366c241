// The present devices as the driver filters look them up: each device's
// first hardware ID case-folded once, and an index of the three-unit pieces
// of those IDs. A catalogue ID is compared (by the rule of CompareHWID)
// only with the devices that hold the rarest piece of its tokens, so a
// query costs about items plus devices instead of their product, with the
// same answers in the same device order as comparing every pair.
#ifndef KFP_CATALOGUE_DEVICE_INDEX_H_
#define KFP_CATALOGUE_DEVICE_INDEX_H_

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "kfpcore.h"

namespace kfp {

class DeviceIndex {
 public:
  explicit DeviceIndex(const std::vector<SYSTEM_HWID>& devices);

  // The positions (in `devices`, ascending) of the devices whose first
  // hardware ID CompareHWID matches with `catalogue_id`. Fills `found`,
  // which the caller may reuse from call to call.
  void Matches(const char16_t* catalogue_id, std::vector<uint32_t>* found) const;
  // Whether any device matches.
  bool AnyMatch(const char16_t* catalogue_id) const;

  size_t size() const { return folded_.size(); }

 private:
  // A token of the folded catalogue ID: [begin, end) of scratch_.
  using Token = std::pair<size_t, size_t>;

  // Folds `catalogue_id` into scratch_ and splits it; false when it is
  // empty (nothing matches).
  bool Prepare(const char16_t* catalogue_id) const;
  // The candidates: [*first, *last) of devices_, or every device when no
  // token is long enough to have a piece (*all).
  void Candidates(uint32_t* first, uint32_t* last, bool* all) const;
  bool Holds(uint32_t device) const;

  // The devices holding `piece`: [*first, *last) of devices_.
  void Lookup(uint64_t piece, uint32_t* first, uint32_t* last) const;

  std::vector<std::u16string> folded_;  // per device
  // Per distinct piece, ascending, the devices that hold it.
  std::vector<uint32_t> devices_;
  // Open addressing by piece: the piece and its run of devices_; a run
  // with first == last marks an empty slot.
  struct Slot {
    uint64_t piece = 0;
    uint32_t first = 0, last = 0;
  };
  std::vector<Slot> slots_;
  uint64_t mask_ = 0;
  mutable std::u16string scratch_;
  mutable std::vector<Token> tokens_;
};

}  // namespace kfp

#endif  // KFP_CATALOGUE_DEVICE_INDEX_H_
