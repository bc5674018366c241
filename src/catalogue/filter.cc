#include "catalogue/filter.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "catalogue/catalogue_state.h"
#include "catalogue/device_index.h"
#include "catalogue/lists.h"
#include "base/text.h"
#include "diag/trace.h"
#include "sysinfo/devices.h"
#include "sysinfo/identity.h"
#include "sysinfo/inventory.h"
#include "sysinfo/version.h"

namespace kfp {
namespace {

constexpr uint8_t kBios = KFP_TYPE_BIOS;
constexpr uint8_t kDriver = KFP_TYPE_DRIVER;
constexpr uint8_t kAp = KFP_TYPE_AP;
constexpr uint8_t kHotfix = KFP_TYPE_HOTFIX;

constexpr const char16_t* kFlashToolTitle = u"RomWrite";
constexpr const char16_t* kClientTitle = u"KELO Fleet Patch";
// Dependence slots that are walked; DumpUpdateItemList prints the same twenty, while a SWITEM
// record carries the first five.
constexpr size_t kDependenceWalk = 20;
constexpr size_t kDependenceShown = 5;
constexpr size_t kHotfixKeyUnits = 100;  // 99 characters
constexpr size_t kVersionUnits = 64;     // the version getters' buffers: 63 characters

bool Contains(const char16_t* text, const char16_t* part) {
  return u16string(text).find(part) != u16string::npos;
}

// Lower case as the system's case-blind string order uses it.
char16_t Lower(char16_t c) {
  if (c >= u'A' && c <= u'Z') return static_cast<char16_t>(c + 32);
  // Latin-1 capitals lie 32 below their small letters. 0xD7, inside that range, is the
  // multiplication sign and has no small form.
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<char16_t>(c + 32);
  return c;
}

u16string LowerCopy(const char16_t* s) {
  u16string out(s);
  for (char16_t& c : out) c = Lower(c);
  return out;
}

// <0, 0, >0 like the system's case-blind comparison of two texts.
int CompareNoCase(const char16_t* a, const char16_t* b) {
  // Ends at the first difference or at a shared terminator. A text that is the beginning of the
  // other sorts first, since its terminating 0 is below any other unit: "1.0" comes before "1.0a".
  for (;; ++a, ++b) {
    const char16_t x = Lower(*a), y = Lower(*b);
    if (x != y || x == 0) return static_cast<int>(x) - static_cast<int>(y);
  }
}

// The key under which titles are grouped and looked up, so that spellings differing in case meet
// in one entry.
u16string FoldKey(const char16_t* s) { return ToUpper(u16string(s)); }

bool InList(const std::vector<u16string>& names, const char16_t* title) {
  for (const u16string& n : names) {
    if (EqualsNoCase(n, title)) return true;
  }
  return false;
}

std::vector<u16string> ReadUninstallItems() {
  std::vector<u16string> names;
  GetUninstallList(&names);
  if (names.empty()) {
    Dbg_Print("No uninstall items\n");
  } else {
    Dbg_Print("Uninstall items:\n");
    for (const u16string& n : names) Dbg_PrintW(u"\t %s\n", n.c_str());
  }
  return names;
}

// The installed version an assistant path tells. The getter takes the
// buffer's size in bytes.
u16string ReadAssistant(const char16_t* path) {
  // Zeroed first, so that a getter that writes nothing leaves an empty text, which the callers
  // take as "no installed version known".
  char16_t version[kVersionUnits] = {};
  GetAPVersionStringByAssistant(path, version, sizeof(version));
  return version;
}

// The same, empty without a path.
u16string AssistantVersion(const UPDATE_ITEM& item) {
  if (item.wszAssistant[0] == 0) return u16string();
  return ReadAssistant(item.wszAssistant);
}

bool AllDigits(const char16_t* s) {
  // An empty text is not a number; CompareVersionText then compares the pair as text.
  if (*s == 0) return false;
  for (; *s != 0; ++s) {
    if (*s < u'0' || *s > u'9') return false;
  }
  return true;
}

bool MatchesAnyDevice(const UPDATE_ITEM& item, const DeviceIndex& index) {
  for (const ItemHwid& id : item.HwIds) {
    if (index.AnyMatch(id.HardwareID)) return true;
  }
  return false;
}

// Moves the kept records to the front, in order, and drops the rest.
void Compact(UpdateItemList* list, const std::vector<char>& removed) {
  // w is the next place to fill, r the record being looked at. With removed = {0, 1, 0}, record 0
  // stays, record 2 moves to place 1 and the list shrinks to 2. The array must have one entry per
  // record.
  size_t w = 0;
  for (size_t r = 0; r < list->size(); ++r) {
    if (removed[r]) continue;
    // A record already in its place is left alone: moving an object onto itself may leave its
    // strings and vectors without their contents.
    if (w != r) (*list)[w] = std::move((*list)[r]);
    ++w;
  }
  list->resize(w);
}

bool HasCatalogueHotfix(const char16_t* title) {
  // Held for the whole scan and released on return. The caller must not hold the catalogue lock
  // already, because std::mutex cannot be taken twice by one thread.
  std::lock_guard<std::mutex> hold(CatalogueLock());
  for (const INSTALLED_HOTFIX& h : CatalogueHotfixList()) {
    if (EqualsNoCase(h.RegistryKey, title)) return true;
  }
  return false;
}

// Driver part of the updateless filter (also hotfixes with hardware IDs).
// True when the item stays.
// The pairs are taken in the order of the plain double loop (the item's
// IDs, then the devices in order); the index only skips the pairs that
// cannot match.
bool DriverIsNewer(const UPDATE_ITEM& item, const std::vector<SYSTEM_HWID>& devices,
                   const DeviceIndex& index, std::vector<uint32_t>* matched) {
  int keep = 0;
  for (size_t h = 0; h < item.HwIds.size() && keep == 0; ++h) {
    index.Matches(item.HwIds[h].HardwareID, matched);
    for (size_t m = 0; m < matched->size() && keep == 0; ++m) {
      const SYSTEM_HWID& device = devices[(*matched)[m]];
      if (HasCatalogueHotfix(item.wszTitle) && !Contains(item.wszTitle, device.ProviderName)) {
        Dbg_PrintW(u"Driver, %s, we must keep it\n", item.wszTitle.c_str());
        keep = 1;
        continue;
      }
      Dbg_PrintW(u"Compare driver, old - %s (%s), new - %s (%s)\n", device.HardwareID,
                 device.DriverVersion, item.wszFriendlyTitle.c_str(), item.wszVersion.c_str());
      u16string installed = AssistantVersion(item);
      if (!installed.empty()) {
        Dbg_PrintW(u"Driver version acquired from reg: %s\n", installed.c_str());
      } else {
        installed = device.DriverVersion;
      }
      keep = CompareItemByVersion(installed.c_str(), item.wszVersion);
    }
  }
  if (keep == 1 && Contains(ToUpper(item.wszTitle.str()).c_str(), u"WIMAX")) keep = 0;
  if (keep == 1) return true;
  if (item.wszAssistant[0] != 0) {
    const u16string installed = AssistantVersion(item);
    Dbg_PrintW(u"Driver version acquired from reg: %s, from idx: %s\n", installed.c_str(),
               item.wszVersion.c_str());
    if (!installed.empty() && CompareItemByVersion(installed.c_str(), item.wszVersion) == 1)
      return true;
  }
  Dbg_PrintW(u"\t Remove Driver - %s, Version %s\n", item.wszTitle.c_str(),
             item.wszVersion.c_str());
  return false;
}

// The touch-pad hotfix is only for the two models that carry that pad,
// and there only when the pad is present.
bool IsMissingTouchpadHotfix(const UPDATE_ITEM& item, const char16_t* product) {
  if (!Contains(item.wszTitle, u"KELO Touch Glide")) return false;
  if (product[0] == 0) return false;
  if (!EqualsNoCase(product, u"QM10A") && !EqualsNoCase(product, u"QM20A")) return false;
  // The device probe comes last, so it runs just for this title on these two models; -1 is taken
  // as "pad absent". A false from any of these tests sends the hotfix on to the ordinary checks.
  return getmydevice() == -1;
}

u16string HotfixKey(const char16_t* title) {
  const u16string root = kHotfixRoot;
  const u16string t = title;
  // A title that already starts with the root, in any case, is used as it stands; another gets the
  // root and a backslash in front. Both forms can then be compared with RegistryKey.
  u16string key = t.size() >= root.size() && EqualsNoCase(t.substr(0, root.size()), root)
                      ? t
                      : root + u"\\" + t;
  // The key is cut to 99 units, so a longer one can match just a RegistryKey equal to the cut
  // form.
  if (key.size() > kHotfixKeyUnits - 1) key.resize(kHotfixKeyUnits - 1);
  return key;
}

// ---- the duplicate search ------------------------------------------------
//
// The search takes the first item i (list order, no test item) that has a
// partner j and removes the older of the two, then starts again from the
// top. Items before i had no partner, and removing an item never gives
// one a partner, so this resumes at i instead; each item's first partner
// comes from ordered sets of the items sharing its title, one of its
// hardware IDs (drivers) or the BIOS type.
class DuplicateSearch {
 public:
  // Files the items under their titles, hardware IDs and BIOS type by list position, not by their
  // Index field. The positions hold until Run compacts the list, so nothing else may reorder or
  // resize it in between.
  explicit DuplicateSearch(UpdateItemList* list)
      : list_(*list), removed_(list->size(), 0), trace_(TraceOn()) {
    for (uint32_t i = 0; i < list_.size(); ++i) {
      const UPDATE_ITEM& item = list_[i];
      // Left out of order_ and of the sets, a test item is neither searched for a partner nor
      // offered as one.
      if (IsTestItem(item)) continue;
      order_.push_back(i);
      titles_[FoldKey(item.wszTitle)].insert(i);
      if (item.Type == kBios) bios_.insert(i);
      if (item.Type == kDriver) {
        for (const ItemHwid& id : item.HwIds) hwids_[id.HardwareID.str()].insert(i);
      }
    }
  }

  void Run() {
    size_t cursor = 0;
    // Each pass moves the cursor or removes an item, so the loop ends. If j goes, i stays under
    // the cursor and is searched again; if i goes, the cursor moves on. Three applications of one
    // title with versions 1, 3 and 2: item 0 meets item 1 and goes, item 1 meets item 2, which
    // goes, and item 1 is left.
    while (cursor < order_.size()) {
      const uint32_t i = order_[cursor];
      // order_ is not shortened on removal, so an item that lost earlier as somebody's partner is
      // still met here and skipped.
      if (removed_[i]) {
        ++cursor;
        continue;
      }
      bool by_hwid = false;
      const uint32_t j = FirstPartner(i, &by_hwid);
      if (j == kNone) {
        ++cursor;
        continue;
      }
      if (trace_) TraceSearch(cursor, i, j, by_hwid);
      Decide(i, j, by_hwid);
      if (removed_[i]) ++cursor;
    }
    // The last search, which finds nothing.
    if (trace_) TraceSearch(order_.size(), kNone, kNone, false);
    // Must wait until the search is over: order_ and the sets refer to positions in the
    // uncompacted list.
    Compact(&list_, removed_);
  }

 private:
  // As the largest value it loses each std::min in FirstPartner, so a missing partner needs no
  // case of its own.
  static constexpr uint32_t kNone = std::numeric_limits<uint32_t>::max();
  using Members = std::set<uint32_t>;

  // The set is sorted, so the answer is its first member, or the second when i itself is first. In
  // {2, 5, 9}, asking for 2 gives 5 and asking for 9 gives 2.
  static uint32_t FirstOther(const Members& members, uint32_t i) {
    auto it = members.begin();
    if (it != members.end() && *it == i) ++it;
    return it == members.end() ? kNone : *it;
  }

  uint32_t FirstPartner(uint32_t i, bool* by_hwid) {
    const UPDATE_ITEM& item = list_[i];
    uint32_t hw = kNone;
    if (item.Type == kDriver) {
      for (const ItemHwid& id : item.HwIds)
        hw = std::min(hw, FirstOther(hwids_[id.HardwareID.str()], i));
    }
    uint32_t other = FirstOther(titles_[FoldKey(item.wszTitle)], i);
    if (item.Type == kBios) other = std::min(other, FirstOther(bios_, i));
    *by_hwid = hw != kNone && hw <= other;
    return std::min(hw, other);
  }

  void TracePair(uint32_t a, uint32_t b) {
    Dbg_PrintW(u"pItem1->wszTitle = %s, pItem2->wszTitle = %s", list_[a].wszTitle.c_str(),
               list_[b].wszTitle.c_str());
  }

  // The lines of one search from the top: every live item before
  // order_[end] against every other, then order_[end] (= i) against the
  // items before its partner j, and j itself unless the pair matched by
  // hardware ID (that test comes before the line).
  void TraceSearch(size_t end, uint32_t i, uint32_t j, bool by_hwid) {
    for (size_t c = 0; c < end; ++c) {
      const uint32_t a = order_[c];
      if (removed_[a]) continue;
      for (uint32_t b : order_) {
        if (b != a && !removed_[b]) TracePair(a, b);
      }
    }
    if (i == kNone) return;
    for (uint32_t b : order_) {
      // order_ ascends, so the first position at or beyond j ends the comparisons to report.
      if (b >= j) break;
      if (b != i && !removed_[b]) TracePair(i, b);
    }
    if (!by_hwid) TracePair(i, j);
  }

  void Decide(uint32_t i, uint32_t j, bool by_hwid) {
    const UPDATE_ITEM& a = list_[i];
    const UPDATE_ITEM& b = list_[j];
    bool drop_i;
    if (by_hwid ||
        (a.Type == b.Type && (a.Type == kDriver || a.Type == kAp || a.Type == kHotfix))) {
      // A result of 1 means b is newer, and then i goes. With any other result, equality included,
      // i stays and j goes.
      drop_i = CompareItemByVersion(a.wszVersion, b.wszVersion) == 1;
    } else {
      // Reached by two BIOS images, and by equal titles whose types differ or are none of the
      // three above. "999" against "1001" is below zero, so i goes; equal texts keep i.
      drop_i = CompareVersionText(a.wszVersion, b.wszVersion) < 0;
    }
    const uint32_t gone = drop_i ? i : j, kept = drop_i ? j : i;
    Dbg_PrintW(u"\t Remove - %s, Version %s, Reserve Version %s\n", list_[gone].wszTitle.c_str(),
               list_[gone].wszVersion.c_str(), list_[kept].wszVersion.c_str());
    Remove(gone);
  }

  // Takes r out of the sets it was filed in, so that FirstOther cannot offer it again. The record
  // itself must still be intact here, since the keys are rebuilt from its title and hardware IDs.
  void Remove(uint32_t r) {
    const UPDATE_ITEM& item = list_[r];
    removed_[r] = 1;
    titles_[FoldKey(item.wszTitle)].erase(r);
    // Needs no type test: erasing a position that is not in the set does nothing.
    bios_.erase(r);
    if (item.Type == kDriver) {
      for (const ItemHwid& id : item.HwIds) hwids_[id.HardwareID.str()].erase(r);
    }
  }

  UpdateItemList& list_;
  std::vector<char> removed_;
  const bool trace_;
  std::vector<uint32_t> order_;                    // the items that take part, in list order
  std::unordered_map<u16string, Members> titles_;  // by title, case folded
  std::unordered_map<u16string, Members> hwids_;   // drivers by exact hardware ID
  Members bios_;
};

}  // namespace

int CompareVersionText(const char16_t* a, const char16_t* b) {
  if (AllDigits(a) && AllDigits(b)) {
    // As numbers, of any length: without leading zeros the longer is the
    // larger, and equal lengths compare digit by digit.
    while (*a == u'0' && a[1] != 0) ++a;
    while (*b == u'0' && b[1] != 0) ++b;
    // "007" against "12": the zeros go, length 1 is below length 2, and the result is -1. "000"
    // keeps its last zero and so equals "0". Equal lengths fall through to the text comparison,
    // where digits sort by value.
    const size_t la = u16string(a).size(), lb = u16string(b).size();
    if (la != lb) return la < lb ? -1 : 1;
  }
  return CompareNoCase(a, b);
}

bool IsTestItem(const UPDATE_ITEM& item) {
  // Looks at the friendly title, not at wszTitle. The words are found as substrings, in either
  // order and at any place, but both must come from the same pair.
  const u16string title = LowerCopy(item.wszFriendlyTitle);
  auto has = [&](const char16_t* word) { return title.find(word) != u16string::npos; };
  if (has(u"test") && has(u"item")) return true;
  // Traditional and simplified script.
  if (has(u"\u6e2c\u8a66") && has(u"\u9805\u76ee")) return true;
  return has(u"\u6d4b\u8bd5") && has(u"\u9879\u76ee");
}

namespace {

void RemoveRedundantDriversBy(UpdateItemList* list, const DeviceIndex& index) {
  const std::vector<u16string> uninstall = ReadUninstallItems();
  Dbg_Print("Remove Redundant Drivers\n");
  std::vector<char> removed(list->size(), 0);
  for (size_t n = list->size(); n-- > 0;) {
    const UPDATE_ITEM& item = (*list)[n];
    if (item.Type != kDriver && item.Type != kHotfix) continue;
    if (InList(uninstall, item.wszTitle)) {
      Dbg_PrintW(u"Uninstall item(Driver), %s, is a must\n", item.wszTitle.c_str());
      continue;
    }
    if (item.Type == kHotfix && item.HwIds.empty()) continue;
    if (MatchesAnyDevice(item, index)) {
      Dbg_PrintW(u"\t Reserve - %s\n", item.wszTitle.c_str());
      continue;
    }
    if (item.wszAssistant[0] != 0) {
      const u16string installed = AssistantVersion(item);
      Dbg_PrintW(u"Driver version acquired from reg: %s, from idx: %s\n", installed.c_str(),
                 item.wszVersion.c_str());
      if (!installed.empty() && CompareItemByVersion(installed.c_str(), item.wszVersion) == 1) {
        Dbg_PrintW(u"\t Reserve - %s\n", item.wszTitle.c_str());
        continue;
      }
    }
    Dbg_PrintW(u"\t Remove - %s\n", item.wszTitle.c_str());
    removed[n] = 1;
  }
  Compact(list, removed);
}

}  // namespace

void RemoveRedundantDrivers(UpdateItemList* list, const std::vector<SYSTEM_HWID>& devices) {
  if (list == nullptr || devices.empty()) return;
  RemoveRedundantDriversBy(list, DeviceIndex(devices));
}

void RemoveRedundantAP(UpdateItemList* list, const std::vector<INSTALLED_AP>& apps) {
  if (list == nullptr) return;
  const std::vector<u16string> must = GetMustInstallList();
  if (must.empty()) {
    Dbg_Print("No must installed AP\n");
  } else {
    Dbg_Print("Must installed AP:\n");
    for (const u16string& n : must) Dbg_PrintW(u"\t %s\n", n.c_str());
  }
  const std::vector<u16string> uninstall = ReadUninstallItems();
  Dbg_Print("Remove Redundant AP\n");

  std::unordered_set<u16string> installed_names;
  for (const INSTALLED_AP& ap : apps) installed_names.insert(FoldKey(ap.DisplayName));

  std::vector<char> removed(list->size(), 0);
  for (size_t n = list->size(); n-- > 0;) {
    const UPDATE_ITEM& item = (*list)[n];
    if (item.Type != kAp && item.Type != kHotfix) continue;
    if (InList(must, item.wszTitle)) {
      Dbg_PrintW(u"AP, %s, is a must\n", item.wszTitle.c_str());
      continue;
    }
    if (InList(uninstall, item.wszTitle)) {
      Dbg_PrintW(u"Uninstall item(AP), %s, is a must\n", item.wszTitle.c_str());
      continue;
    }
    if (IsTestItem(item)) continue;
    if (item.Type == kHotfix && !item.HwIds.empty()) continue;
    if (installed_names.count(FoldKey(item.wszTitle)) != 0) {
      Dbg_PrintW(u"\t Reserve - %s\n", item.wszTitle.c_str());
      continue;
    }
    Dbg_PrintW(u"%s is not installed on the system\n", item.wszTitle.c_str());
    if (EqualsNoCase(item.wszTitle.str(), kFlashToolTitle)) {
      Dbg_PrintW(u"\t Reserve - %s\n", item.wszTitle.c_str());
      continue;
    }
    // Read even for an empty path, so that the getter's trace line is there.
    const u16string installed = ReadAssistant(item.wszAssistant);
    if (installed.empty()) {
      if (item.Type == kHotfix) continue;
    } else if (CompareItemByVersion(installed.c_str(), item.wszVersion) == 1) {
      Dbg_PrintW(u"\t Reserve - %s(%s, %d, %d)\n", item.wszTitle.c_str(), item.wszAssistant.c_str(),
                 0, 1);
      continue;
    }
    Dbg_PrintW(u"\t Remove - %s\n", item.wszTitle.c_str());
    removed[n] = 1;
  }
  Compact(list, removed);
}

void RemoveRedundantUpdateItem(UpdateItemList* list) {
  if (list == nullptr || list->empty()) return;
  Dbg_Print("Remove Redundant Update Item\n");
  DuplicateSearch(list).Run();
}

namespace {

void RemoveUpdatelessItemBy(UpdateItemList* list, const char16_t* bios_version,
                            const std::vector<SYSTEM_HWID>& devices, const DeviceIndex& index,
                            const std::vector<INSTALLED_AP>& apps,
                            const std::vector<INSTALLED_HOTFIX>& hotfixes,
                            const MACHINE_IDENTITY& identity) {
  std::vector<uint32_t> matched;
  // The installed applications by case-folded name, each name's in order.
  std::unordered_map<u16string, std::vector<size_t>> apps_by_name;
  for (size_t a = 0; a < apps.size(); ++a) apps_by_name[FoldKey(apps[a].DisplayName)].push_back(a);
  const std::vector<size_t> kNoApps;
  const char16_t* bios = bios_version != nullptr ? bios_version : u"";
  const char16_t* product = identity.Type1Model;
  Dbg_Print("Remove Updateless Item\n");
  std::vector<char> removed(list->size(), 0);
  for (size_t n = list->size(); n-- > 0;) {
    const UPDATE_ITEM& item = (*list)[n];
    if (item.Downgradable) continue;
    if (IsTestItem(item)) {
      Dbg_PrintW(u"AP, %s (%s) is for test and we must keep it\n", item.wszTitle.c_str(),
                 item.wszFriendlyTitle.c_str());
      continue;
    }
    Dbg_PrintW(u"Item %d info: type=%d, name=%s, version=%s\n", static_cast<int>(n),
               static_cast<int>(item.Type), item.wszTitle.c_str(), item.wszVersion.c_str());
    bool keep = true;
    switch (item.Type) {
      case kBios: {
        Dbg_PrintW(u"Item BIOS, in local %s, in update item %s\n", bios, item.wszVersion.c_str());
        char16_t local[32];
        Str_AfterFirstDot(bios, local, 32);
        Dbg_PrintW(u"BIOS version for compare: %s\n", local);
        if (CompareVersionText(local, item.wszVersion) >= 0) {
          Dbg_PrintW(u"\t Remove BIOS - %s, Version %s\n", item.wszTitle.c_str(),
                     item.wszVersion.c_str());
          keep = false;
        }
        break;
      }
      case kHotfix:
      case kAp: {
        if (item.Type == kHotfix) {
          Dbg_PrintW(u"Title = %s, Product = %s\n", item.wszTitle.c_str(), product);
          if (IsMissingTouchpadHotfix(item, product)) {
            Dbg_PrintW(u"\t Remove Hotfix - %s\n", item.wszTitle.c_str());
            keep = false;
            break;
          }
          const u16string key = HotfixKey(item.wszTitle);
          for (const INSTALLED_HOTFIX& h : hotfixes) {
            Dbg_PrintW(u"\t Hotfix GUID = %s, AP/Driver name = %s\n", h.RegistryKey, key.c_str());
            if (EqualsNoCase(h.RegistryKey, key) &&
                CompareItemByVersion(h.DisplayVersion, item.wszVersion) == 0) {
              Dbg_PrintW(u"\t Remove Hotfix - %s, Version %s, Original Version %s\n",
                         item.wszTitle.c_str(), item.wszVersion.c_str(), h.DisplayVersion);
              keep = false;
              break;
            }
          }
          if (!keep) break;
        }
        if (item.HwIds.empty()) {
          if (item.Type == kHotfix) Dbg_PrintW(u"Hotfix %s is AP\n", item.wszTitle.c_str());
          const auto named = apps_by_name.find(FoldKey(item.wszTitle));
          for (size_t a : named != apps_by_name.end() ? named->second : kNoApps) {
            const INSTALLED_AP& ap = apps[a];
            if (CompareItemByVersion(ap.DisplayVersion, item.wszVersion) == 0) {
              Dbg_PrintW(u"\t Remove AP - %s, Version %s, Original Version %s\n",
                         item.wszTitle.c_str(), item.wszVersion.c_str(), ap.DisplayVersion);
              keep = false;
              break;
            }
          }
          break;
        }
        if (item.Type == kAp) break;
        Dbg_PrintW(u"Hotfix %s is Driver\n", item.wszTitle.c_str());
        keep = DriverIsNewer(item, devices, index, &matched);
        break;
      }
      case kDriver: keep = DriverIsNewer(item, devices, index, &matched); break;
      default: break;
    }
    if (!keep) removed[n] = 1;
  }
  Compact(list, removed);
}

}  // namespace

void RemoveUpdatelessItem(UpdateItemList* list, const char16_t* bios_version,
                          const std::vector<SYSTEM_HWID>& devices,
                          const std::vector<INSTALLED_AP>& apps,
                          const std::vector<INSTALLED_HOTFIX>& hotfixes,
                          const MACHINE_IDENTITY& identity) {
  if (list == nullptr) return;
  RemoveUpdatelessItemBy(list, bios_version, devices, DeviceIndex(devices), apps, hotfixes,
                         identity);
}

void RepairDependence(UpdateItemList* list) {
  if (list == nullptr) return;
  UPDATE_ITEM* bios = GetFirstBIOSItem(list);
  if (bios != nullptr) {
    for (const UPDATE_ITEM& item : *list) {
      if (u16string(item.wszTitle) != kFlashToolTitle) continue;
      // A 0 ends the dependency list, so the tool's Index goes into the first zero slot. With the
      // twenty slots in use, the link is not added.
      for (size_t s = 0; s < kDependenceWalk; ++s) {
        if (bios->Dependence[s] == 0) {
          bios->Dependence[s] = item.Index;
          break;
        }
      }
      break;
    }
  }
  // Holds the Index fields of the surviving items, because those, and not list positions, are what
  // Dependence stores.
  std::unordered_set<uint32_t> present;
  for (const UPDATE_ITEM& item : *list) present.insert(item.Index);
  for (UPDATE_ITEM& item : *list) {
    uint32_t kept[kDependenceWalk] = {};
    size_t walked = 0, count = 0;
    for (; walked < kDependenceWalk && item.Dependence[walked] != 0; ++walked) {
      if (present.count(item.Dependence[walked]) != 0) kept[count++] = item.Dependence[walked];
    }
    // Every slot walked is rewritten (at least the five that callers see),
    // so no dependency on a removed item is left behind further on.
    const size_t rewrite = std::max(walked, kDependenceShown);
    // Dependence 3, 7, 9, 0 with item 7 gone: three slots are walked, 3 and 9 are kept, and the
    // first five slots become 3, 9, 0, 0, 0.
    for (size_t s = 0; s < rewrite; ++s) item.Dependence[s] = s < count ? kept[s] : 0;
  }
}

void MakeKFPCritical(UpdateItemList* list) {
  if (list == nullptr) return;
  Dbg_Print("MakeKFPCritical\n");
  for (UPDATE_ITEM& item : *list) {
    if (u16string(item.wszTitle) == kClientTitle && !IsTestItem(item)) {
      Dbg_Print("Found KFP, make it critical\n");
      item.Severity = 1;
    }
  }
}

void RemoveDuplicateItems(UpdateItemList* list, const char16_t* bios_version,
                          const MACHINE_IDENTITY& identity) {
  if (list == nullptr) return;
  std::vector<SYSTEM_HWID> devices;
  std::vector<INSTALLED_AP> apps;
  std::vector<INSTALLED_HOTFIX> hotfixes;
  // Without what no filter reads: the driver dates and uninstall strings.
  EnumerateDevicesToMatch(&devices);
  EnumerateInstalledAPNames(&apps);
  EnumerateInstalledHotfix(&hotfixes);

  // The devices' IDs are folded and indexed once for both driver filters.
  const DeviceIndex index(devices);
  if (!devices.empty()) RemoveRedundantDriversBy(list, index);
  RemoveRedundantAP(list, apps);
  RemoveRedundantUpdateItem(list);
  RemoveUpdatelessItemBy(list, bios_version, devices, index, apps, hotfixes, identity);
  RepairDependence(list);
  MakeKFPCritical(list);
  ApplyDemoSeverity(list);
  DumpUpdateItemList(*list);

  ClearHardwareList(&devices);
  ClearInstalledAPList(&apps);
  ClearInstalledHotfixList(&hotfixes);
}

}  // namespace kfp
