// The update item: the in-memory form of one catalogue entry, the item
// list that owns such records, and the conversions to and from the
// exported SWITEM records.
#ifndef KFP_CATALOGUE_ITEM_H_
#define KFP_CATALOGUE_ITEM_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/text.h"
#include "kfpcore.h"

namespace kfp {

// The units of `s` before its first NUL, at most `n`; all `n` units must
// be readable. Texts are long and rarely hold a NUL: four units are tested
// at a time.
inline size_t UnitsBeforeNul(const char16_t* s, size_t n) {
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    uint64_t v;
    std::memcpy(&v, s + i, sizeof v);
    if (((v - 0x0001000100010001ull) & ~v & 0x8000800080008000ull) != 0) break;
  }
  while (i < n && s[i] != 0) ++i;
  return i;
}

// A text of an item, held at its length. N is the unit count of the
// record field it stands for: a text keeps at most N - 1 units and ends at
// its first NUL, cut where it is set, so that it always fits that field.
// Reads as a NUL-terminated UTF-16 string.
template <size_t N>
class ItemText {
 public:
  static_assert(N > 1, "room for one unit and the terminator");
  static constexpr size_t kMaxUnits = N - 1;

  ItemText() = default;
  ItemText& operator=(const u16string& s) { return AssignUnits(s.data(), s.size()); }
  ItemText& operator=(const char16_t* s) { return Assign(s, s != nullptr ? kMaxUnits : 0); }
  // At most `n` units of `s`, up to its first NUL.
  ItemText& Assign(const char16_t* s, size_t n) {
    if (n > kMaxUnits) n = kMaxUnits;
    size_t len = 0;
    while (len < n && s[len] != 0) ++len;
    text_.assign(s, len);
    return *this;
  }
  // The same, when all `n` units of `s` can be read.
  ItemText& AssignUnits(const char16_t* s, size_t n) {
    if (n > kMaxUnits) n = kMaxUnits;
    text_.assign(s, UnitsBeforeNul(s, n));
    return *this;
  }
  void clear() { text_.clear(); }

  operator const char16_t*() const { return text_.c_str(); }
  const char16_t* c_str() const { return text_.c_str(); }
  const u16string& str() const { return text_; }
  size_t size() const { return text_.size(); }
  bool empty() const { return text_.empty(); }

 private:
  u16string text_;
};

// Compared as the texts they hold.
template <size_t N>
bool operator==(const u16string& a, const ItemText<N>& b) {
  return a == b.str();
}
template <size_t N>
bool operator==(const ItemText<N>& a, const u16string& b) {
  return a.str() == b;
}
template <size_t N>
bool operator!=(const u16string& a, const ItemText<N>& b) {
  return a != b.str();
}
template <size_t N>
bool operator!=(const ItemText<N>& a, const u16string& b) {
  return a.str() != b;
}

// CopyCut into an item text: at most cap - 1 units (and what the field
// holds). Returns the number of units kept.
template <size_t N>
size_t CopyCut(ItemText<N>& dst, size_t cap, const u16string& src) {
  if (cap == 0) return 0;
  dst.AssignUnits(src.data(), src.size() < cap - 1 ? src.size() : cap - 1);
  return dst.size();
}
template <size_t N>
size_t CopyCut(ItemText<N>& dst, size_t cap, const char16_t* src) {
  if (cap == 0 || src == nullptr) {
    if (cap != 0) dst.clear();
    return 0;
  }
  dst.Assign(src, cap - 1);
  return dst.size();
}

// A hardware ID of an item (the SYSTEM_HWID fields the index gives), its
// texts held at their length.
struct ItemHwid {
  ItemHwid() = default;
  ItemHwid(const SYSTEM_HWID& id);  // NOLINT: a record converts as it is
  ItemText<256> HardwareID;
  ItemText<100> DriverVersion;  // "version" of the index's hwid element
  ItemText<30> DriverDate;      // its "date"
};

// The hardware IDs as SYSTEM_HWID records, for the services that take them.
std::vector<SYSTEM_HWID> HwIdRecords(const std::vector<ItemHwid>& ids);

// Every field starts zeroed (texts empty). A record owns its hardware IDs:
// copying it copies them, moving it moves them, destroying it frees them.
// The texts are held at their length, so that a large catalogue costs what
// its texts take rather than the fields' full sizes.
struct UPDATE_ITEM {
  uint8_t Type = 0;  // KFP_TYPE_*
  uint8_t Severity = 0;
  uint8_t SeverityReminder = 0;
  ItemText<100> wszTitle;  // catalogue key name
  ItemText<100> wszFriendlyTitle;
  ItemText<100> wszVersion;
  ItemText<4096> wszDescription;
  ItemText<512> wszZipPath;
  ItemText<256> wszAssistant;
  ItemText<1024> wszDestPath;
  ItemText<256> wszInstall;
  ItemText<256> wszUninstall;
  ItemText<256> wszPrepatch;
  ItemText<256> wszPostpatch;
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
  ItemText<65> wszZipHash;
  uint8_t PackSig[256] = {};
  std::vector<ItemHwid> HwIds;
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

// The byte ranges [begin, end) of a record that FillinUpgradableItems
// writes for `item` (`filled`: the record it wrote); it leaves every other
// byte as it was. Kept beside the fill, which it must follow.
struct RecordSpan {
  uint32_t begin, end;
};
constexpr size_t kFilledSpans = 4;
void FilledSpans(const UPDATE_ITEM& item, const SWITEM& filled, RecordSpan spans[kFilledSpans]);

// Rebuilds `list` (emptied first) from `bytes` bytes of SWITEM records: one
// item per whole record. Fields the caller left unterminated are read only
// up to the end of their array.
void ReadUpgradableItems(const SWITEM* records, uint32_t bytes, UpdateItemList* list);

// Severity 1 for every item named in kfpcore.dmo of the module folder.
void ApplyDemoSeverity(UpdateItemList* list);

}  // namespace kfp

#endif  // KFP_CATALOGUE_ITEM_H_
