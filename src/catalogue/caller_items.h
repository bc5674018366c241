// SWITEM records handed in by a caller (what ValidateUpgradableItems and
// Update receive), read back into an item list. The caller owns the block;
// nothing in it is trusted: only whole records inside `bytes` are read, in
// any alignment, and every text only up to the end of its field.
#ifndef KFP_CATALOGUE_CALLER_ITEMS_H_
#define KFP_CATALOGUE_CALLER_ITEMS_H_

#include <cstdint>

#include "catalogue/item.h"

namespace kfp {

// Rebuilds `list` (emptied first) from the records in `buffer`, one item
// per whole record of `bytes`; a trailing part record is ignored. KFP_OK,
// or KFP_ERR_BAD_ARGUMENT (list left empty) for a missing buffer or list or
// a size of 0. Traces the items under the heading of the read-back.
uint32_t ReadCallerItems(const void* buffer, uint32_t bytes, UpdateItemList* list);

// Name, title, version and type of each item (and the hardware IDs of
// drivers) under `heading`, closed by a dashed line.
void TraceCallerItems(const char16_t* heading, const UpdateItemList& list);

constexpr const char16_t* kReadBackHeading =
    u"--------------- FillinUpgradableVector Result ---------------\n";
constexpr const char16_t* kFilteredHeading =
    u"--------------- RemoveDuplicateItems Result ---------------\n";

}  // namespace kfp

#endif  // KFP_CATALOGUE_CALLER_ITEMS_H_
