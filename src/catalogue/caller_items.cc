#include "catalogue/caller_items.h"

#include <cstring>
#include <memory>

#include "diag/trace.h"

namespace kfp {

uint32_t ReadCallerItems(const void* buffer, uint32_t bytes, UpdateItemList* list) {
  if (list == nullptr) return KFP_ERR_BAD_ARGUMENT;
  // Cleared before the buffer is checked, so a refused call leaves no old items behind.
  list->clear();
  if (buffer == nullptr || bytes == 0) return KFP_ERR_BAD_ARGUMENT;
  // The division drops an incomplete record at the end of the block.
  const uint32_t count = bytes / static_cast<uint32_t>(sizeof(SWITEM));
  // The caller's block may sit at any address: each record is copied into
  // an aligned one before its fields are read.
  std::unique_ptr<SWITEM> record(new SWITEM);
  UpdateItemList one;
  list->reserve(count);
  const uint8_t* at = static_cast<const uint8_t*>(buffer);
  for (uint32_t i = 0; i < count; ++i, at += sizeof(SWITEM)) {
    std::memcpy(record.get(), at, sizeof(SWITEM));
    ReadUpgradableItems(record.get(), static_cast<uint32_t>(sizeof(SWITEM)), &one);
    list->push_back(std::move(one.front()));
  }
  TraceCallerItems(kReadBackHeading, *list);
  return KFP_OK;
}

void TraceCallerItems(const char16_t* heading, const UpdateItemList& list) {
  if (!TraceOn()) return;
  Dbg_PrintLineW(heading);
  for (const UPDATE_ITEM& item : list) {
    Dbg_PrintW(u"Name: %s\n", item.wszFriendlyTitle.c_str());
    Dbg_PrintW(u"Title: %s\n", item.wszTitle.c_str());
    Dbg_PrintW(u"Version: %s\n", item.wszVersion.c_str());
    Dbg_PrintW(u"Type: %u\n", static_cast<unsigned>(item.Type));
    if (item.Type != KFP_TYPE_DRIVER) continue;
    for (const ItemHwid& id : item.HwIds) Dbg_PrintW(u"HW ID: %s\n", id.HardwareID.c_str());
  }
  Dbg_PrintW(u"------------------------------------------------------------\n");
}

}  // namespace kfp
