#include "catalogue/item.h"

#include <cstddef>
#include <cstring>

#include "base/text.h"
#include "diag/trace.h"

namespace kfp {
namespace {

// Copies at most `max` units of an item text and always terminates the
// N-unit destination.
template <size_t N>
void CopyField(char16_t (&dst)[N], const char16_t* src, size_t max) {
  // An N of 0 would make N - 1 below wrap round to a huge limit.
  static_assert(N > 0, "empty field");
  // Keeps one unit for the terminator whatever the caller asks for: a max of 255 into a field of
  // 64 copies 63. The loop tests the limit before it reads, so src needs no terminator within the
  // first max units.
  if (max > N - 1) max = N - 1;
  size_t n = 0;
  while (n < max && src[n] != 0) {
    dst[n] = src[n];
    ++n;
  }
  dst[n] = 0;
}

// At most `max` units of a record field that may lack its terminator
// inside its M units.
template <size_t N, size_t M>
void CopyField(ItemText<N>& dst, const char16_t (&src)[M], size_t max) {
  // The smaller of max and the field's own size is the limit, so a field filled to its last unit
  // is not read past its end.
  dst.Assign(src, max < M ? max : M);
}

}  // namespace

ItemHwid::ItemHwid(const SYSTEM_HWID& id) {
  // The division turns bytes into units. The whole field is the limit here as well, in case the
  // record's text has no terminator.
  HardwareID.Assign(id.HardwareID, sizeof id.HardwareID / sizeof id.HardwareID[0]);
  DriverVersion.Assign(id.DriverVersion, sizeof id.DriverVersion / sizeof id.DriverVersion[0]);
  DriverDate.Assign(id.DriverDate, sizeof id.DriverDate / sizeof id.DriverDate[0]);
}

std::vector<SYSTEM_HWID> HwIdRecords(const std::vector<ItemHwid>& ids) {
  std::vector<SYSTEM_HWID> out(ids.size());
  for (size_t i = 0; i < ids.size(); ++i) {
    SYSTEM_HWID& r = out[i];
    // Leaves zeros behind the copied texts and in ProviderName, which none of the copies below
    // fills.
    std::memset(&r, 0, sizeof r);
    CopyField(r.HardwareID, ids[i].HardwareID, 255);
    CopyField(r.DriverVersion, ids[i].DriverVersion, 99);
    CopyField(r.DriverDate, ids[i].DriverDate, 29);
  }
  return out;
}

bool HasBadPackSig(const UPDATE_ITEM& item) {
  // Compares bytes, not text, and just the first kBadSigLength of them; what follows in PackSig
  // has no influence.
  return memcmp(item.PackSig, kBadSigString, kBadSigLength) == 0;
}

void ClearUpdateItemList(UpdateItemList* list) {
  if (list != nullptr) list->clear();
}

// The pointer leads into the list itself, so writing through it changes the item, and it is good
// just until the list is resized or compacted.
UPDATE_ITEM* GetFirstBIOSItem(UpdateItemList* list) {
  if (list == nullptr) return nullptr;
  for (UPDATE_ITEM& item : *list) {
    if (item.Type == KFP_TYPE_BIOS) return &item;
  }
  return nullptr;
}

void DumpUpdateItemList(const UpdateItemList& list) {
  // Leaves before anything is formatted, so a dump costs next to nothing while tracing is off.
  if (!TraceOn()) return;
  Dbg_PrintW(u"Dump Update Item Information (%d)\n", static_cast<int>(list.size()));
  for (size_t i = 0; i < list.size(); ++i) {
    const UPDATE_ITEM& it = list[i];
    Dbg_PrintW(u"Update Item (%d)\n", static_cast<int>(i));
    Dbg_PrintW(u"\t Type : %d\n", it.Type);
    Dbg_PrintW(u"\t Severity : %d\n", it.Severity);
    Dbg_PrintW(u"\t Title : %s\n", it.wszTitle.c_str());
    Dbg_PrintW(u"\t Friendly Title : %s\n", it.wszFriendlyTitle.c_str());
    Dbg_PrintW(u"\t Version : %s\n", it.wszVersion.c_str());
    Dbg_PrintW(u"\t Description : %s\n", it.wszDescription.c_str());
    Dbg_PrintW(u"\t Path : %s\n", it.wszZipPath.c_str());
    Dbg_PrintW(u"\t Dest Path : %s\n", it.wszDestPath.c_str());
    Dbg_PrintW(u"\t Install CMD : %s\n", it.wszInstall.c_str());
    Dbg_PrintW(u"\t Uninstall CMD : %s\n", it.wszUninstall.c_str());
    Dbg_PrintW(u"\t Prepatch CMD : %s\n", it.wszPrepatch.c_str());
    Dbg_PrintW(u"\t Postpatch CMD : %s\n", it.wszPostpatch.c_str());
    Dbg_PrintW(u"\t Size : %d\n", it.Size);
    Dbg_PrintW(u"\t Index : %d\n", it.Index);
    const uint32_t* d = it.Dependence;
    Dbg_PrintW(u"\t Dependence : %d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d\n",
               d[0], d[1], d[2], d[3], d[4], d[5], d[6], d[7], d[8], d[9], d[10], d[11], d[12],
               d[13], d[14], d[15], d[16], d[17], d[18], d[19]);
    Dbg_PrintW(u"\t Need Reboot After Install : %d\n", it.RebootAfterInstall);
    Dbg_PrintW(u"\t Need Reboot After Uninstall : %d\n", it.RebootAfterUninstall);
    Dbg_PrintW(u"\t Need Reboot After Pretpatch : %d\n", it.RebootAfterPrepatch);
    Dbg_PrintW(u"\t Need Reboot After Postpatch : %d\n", it.RebootAfterPostpatch);
    Dbg_PrintW(u"\t Downgradable : %d\n", it.Downgradable);
    if (!it.HwIds.empty()) {
      Dbg_PrintW(u"\t Total count of HW ID : %d\n", static_cast<int>(it.HwIds.size()));
      for (size_t k = 0; k < it.HwIds.size(); ++k) {
        Dbg_PrintW(u"\t HW (%d)\n", static_cast<int>(k));
        Dbg_PrintW(u"\t\t HW ID : %s\n", it.HwIds[k].HardwareID.c_str());
        Dbg_PrintW(u"\t\t Version : %s\n", it.HwIds[k].DriverVersion.c_str());
        Dbg_PrintW(u"\t\t Built date : %s\n", it.HwIds[k].DriverDate.c_str());
      }
    }
  }
}

// No capacity is passed, so `records` must have room for list.size() entries. Returns the number
// filled, 0 for a null pointer.
uint32_t FillinUpgradableItems(const UpdateItemList& list, SWITEM* records) {
  Dbg_PrintW(u"FillinUpgradableItems:\n");
  if (records == nullptr) return 0;
  uint32_t n = 0;
  for (const UPDATE_ITEM& it : list) {
    SWITEM& r = records[n];
    r.Type = it.Type;
    r.Severity = it.Severity;
    r.Index = it.Index;
    CopyField(r.Name, it.wszFriendlyTitle, 255);
    CopyField(r.Version, it.wszVersion, 63);
    CopyField(r.Description, it.wszDescription, 4095);
    r.Size = it.Size;
    for (int k = 0; k < 5; ++k) r.Dependency[k] = it.Dependence[k];
    r.ReleaseDate = it.ReleaseDate;
    size_t ids = it.HwIds.size() < 128 ? it.HwIds.size() : 128;
    // Slots after the last ID are not written, and ReadUpgradableItems stops at the first empty
    // one. The caller must therefore hand in zeroed records, or old IDs would be read back as
    // well.
    for (size_t k = 0; k < ids; ++k) CopyField(r.HWID[k], it.HwIds[k].HardwareID, 255);
    CopyField(r.Title, it.wszTitle, 255);
    r.SpecialItem = it.SpecialItem;
    r.SpecialItem2 = it.SpecialItem2;
    Dbg_PrintW(u"\tFilled an upgrade item(%s) into index %d\n", r.Name, static_cast<int>(n));
    ++n;
  }
  return n;
}

void FilledSpans(const UPDATE_ITEM& item, const SWITEM& filled, RecordSpan spans[kFilledSpans]) {
  auto at = [](size_t offset) { return static_cast<uint32_t>(offset); };
  size_t description = 0;
  while (description < 4095 && filled.Description[description] != 0) ++description;
  const size_t ids = item.HwIds.size() < 128 ? item.HwIds.size() : 128;
  // Type to Description's terminator; Size and Dependency; ReleaseDate and
  // the IDs written; Title to the end.
  spans[0] = {0, at(offsetof(SWITEM, Description) + (description + 1) * 2)};
  spans[1] = {at(offsetof(SWITEM, Size)), at(offsetof(SWITEM, Reserved2))};
  spans[2] = {at(offsetof(SWITEM, ReleaseDate)),
              at(offsetof(SWITEM, HWID) + ids * sizeof filled.HWID[0])};
  spans[3] = {at(offsetof(SWITEM, Title)), at(sizeof(SWITEM))};
}

void ReadUpgradableItems(const SWITEM* records, uint32_t bytes, UpdateItemList* list) {
  if (list == nullptr) return;
  list->clear();
  if (records == nullptr) return;
  // The division rounds down, so a partial record at the end is ignored. Records are read in
  // place, which requires a pointer aligned for SWITEM.
  uint32_t count = bytes / static_cast<uint32_t>(sizeof(SWITEM));
  list->reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    const SWITEM& r = records[i];
    // What a record does not carry, such as Downgradable or the dependencies after the fifth,
    // keeps the state of a new UPDATE_ITEM.
    list->emplace_back();
    UPDATE_ITEM& it = list->back();
    // Both titles go out with up to 255 units but come back with at most 99, so a longer one
    // returns shortened.
    CopyField(it.wszFriendlyTitle, r.Name, 99);
    CopyField(it.wszTitle, r.Title, 99);
    CopyField(it.wszVersion, r.Version, 99);
    CopyField(it.wszDescription, r.Description, 4095);
    CopyField(it.wszDestPath, r.DestPath, 1023);
    for (int k = 0; k < 5; ++k) it.Dependence[k] = r.Dependency[k];
    // The first empty ID ends the list. The count is tested first, so a record with 128 IDs is not
    // read beyond its last slot.
    for (int k = 0; k < 128 && r.HWID[k][0] != 0; ++k) {
      it.HwIds.emplace_back();
      CopyField(it.HwIds.back().HardwareID, r.HWID[k], 255);
    }
    it.Type = r.Type;
    it.Severity = r.Severity;
    it.Index = r.Index;
    it.Size = r.Size;
    it.ReleaseDate = r.ReleaseDate;
    it.SpecialItem = r.SpecialItem;
    it.SpecialItem2 = r.SpecialItem2;
  }
}

}  // namespace kfp
