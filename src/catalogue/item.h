// The update item: the in-memory form of one catalogue entry, the item
// list that owns such records, and the conversions to and from the
// exported SWITEM records.
#ifndef KFP_CATALOGUE_ITEM_H_
#define KFP_CATALOGUE_ITEM_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "kfpcore.h"

namespace kfp {

// Every field starts zeroed. A record owns its hardware IDs: copying it
// copies them, moving it moves them, destroying it frees them.
struct UPDATE_ITEM {
  uint8_t Type = 0;  // KFP_TYPE_*
  uint8_t Severity = 0;
  uint8_t SeverityReminder = 0;
  char16_t wszTitle[100] = {};  // catalogue key name
  char16_t wszFriendlyTitle[100] = {};
  char16_t wszVersion[100] = {};
  char16_t wszDescription[4096] = {};
  char16_t wszZipPath[512] = {};
  char16_t wszAssistant[256] = {};
  char16_t wszDestPath[1024] = {};
  char16_t wszInstall[256] = {};
  char16_t wszUninstall[256] = {};
  char16_t wszPrepatch[256] = {};
  char16_t wszPostpatch[256] = {};
  uint32_t SpecialItem = 0;
  uint32_t SpecialItem2 = 0;
  uint32_t ReleaseDate = 0;
  uint32_t Size = 0;
  uint32_t Index = 0;
  uint32_t Dependence[100] = {};
  int32_t RebootAfterInstall = 0;
  int32_t RebootAfterUninstall = 0;
  int32_t RebootAfterPrepatch = 0;
  int32_t RebootAfterPostpatch = 0;
  int32_t Downgradable = 0;
  char16_t wszZipHash[65] = {};
  uint8_t PackSig[256] = {};
  std::vector<SYSTEM_HWID> HwIds;
};

// The 14 characters that mark a malformed package signature in PackSig.
constexpr char kBadSigString[] = "BAD_SIG_STRING";
constexpr size_t kBadSigLength = 14;
bool HasBadPackSig(const UPDATE_ITEM& item);

// An item list, in catalogue order; it owns its records.
using UpdateItemList = std::vector<UPDATE_ITEM>;

void ClearUpdateItemList(UpdateItemList* list);
// The first record whose Type is 1 (BIOS), or null.
UPDATE_ITEM* GetFirstBIOSItem(UpdateItemList* list);
// Writes the whole list to the trace.
void DumpUpdateItemList(const UpdateItemList& list);

// Copies the list into `records` (room for list.size() records), one per
// item in list order, writing only the fields an item gives (other bytes,
// DestPath included, keep what the target held). Returns the count.
uint32_t FillinUpgradableItems(const UpdateItemList& list, SWITEM* records);

// Rebuilds `list` (emptied first) from `bytes` bytes of SWITEM records: one
// item per whole record. Fields the caller left unterminated are read only
// up to the end of their array.
void ReadUpgradableItems(const SWITEM* records, uint32_t bytes, UpdateItemList* list);

// Severity 1 for every item named in kfpcore.dmo of the module folder.
void ApplyDemoSeverity(UpdateItemList* list);

}  // namespace kfp

#endif  // KFP_CATALOGUE_ITEM_H_
