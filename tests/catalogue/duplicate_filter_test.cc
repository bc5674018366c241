// The duplicate filter against the plain procedure it replaces: take the
// first item with a partner, remove the older of the two, start again from
// the top. Both run on the same generated lists; the survivors and every
// trace line must be the same.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "catalogue/filter.h"
#include "catalogue/item.h"
#include "base/text.h"
#include "diag/trace.h"
#include "support/seam.h"
#include "sysinfo/version.h"

namespace {

using namespace kfp;
using std::u16string;

// Folds only the ASCII letters: u'A' (65) becomes 97, while an accented capital passes through
// unchanged.
char16_t Lower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

// Returns the difference of the first folded units that differ. A shorter text sorts first because
// its NUL meets a nonzero unit, and zero comes back only when both texts end together.
int CompareNoCase(const char16_t* a, const char16_t* b) {
  for (;; ++a, ++b) {
    const char16_t x = Lower(*a), y = Lower(*b);
    if (x != y || x == 0) return static_cast<int>(x) - static_cast<int>(y);
  }
}

// One common ID is enough, and the comparison is exact, case included. An item without IDs shares
// with nobody.
bool ShareId(const UPDATE_ITEM& a, const UPDATE_ITEM& b) {
  for (const kfp::ItemHwid& x : a.HwIds)
    for (const kfp::ItemHwid& y : b.HwIds)
      if (u16string(x.HardwareID) == y.HardwareID) return true;
  return false;
}

// The procedure as written, restarts and all.
void PlainDuplicateFilter(UpdateItemList* list) {
  if (list->empty()) return;
  Dbg_Print("Remove Redundant Update Item\n");
  for (bool found = true; found;) {
    found = false;
    for (size_t i = 0; i < list->size() && !found; ++i) {
      if (IsTestItem((*list)[i])) continue;
      for (size_t j = 0; j < list->size(); ++j) {
        if (j == i || IsTestItem((*list)[j])) continue;
        const UPDATE_ITEM& a = (*list)[i];
        const UPDATE_ITEM& b = (*list)[j];
        int loser = -1;  // 0: i, 1: j
        if (a.Type == 2 && b.Type == 2 && ShareId(a, b)) {
          loser = kfp::CompareItemByVersion(a.wszVersion, b.wszVersion) == 1 ? 0 : 1;
        } else {
          Dbg_PrintW(u"pItem1->wszTitle = %s, pItem2->wszTitle = %s", a.wszTitle.c_str(),
                     b.wszTitle.c_str());
          if (CompareNoCase(a.wszTitle, b.wszTitle) == 0 || (a.Type == 1 && b.Type == 1)) {
            if (a.Type == b.Type && a.Type >= 2 && a.Type <= 4)
              loser = kfp::CompareItemByVersion(a.wszVersion, b.wszVersion) == 1 ? 0 : 1;
            else loser = CompareVersionText(a.wszVersion, b.wszVersion) < 0 ? 0 : 1;
          }
        }
        if (loser < 0) continue;
        const size_t gone = loser == 0 ? i : j, kept = loser == 0 ? j : i;
        Dbg_PrintW(u"\t Remove - %s, Version %s, Reserve Version %s\n",
                   (*list)[gone].wszTitle.c_str(), (*list)[gone].wszVersion.c_str(),
                   (*list)[kept].wszVersion.c_str());
        list->erase(list->begin() + static_cast<std::ptrdiff_t>(gone));
        found = true;
        break;
      }
    }
  }
}

// Unsigned overflow wraps, so a seed gives the same sequence everywhere. The low eight bits are
// dropped because they repeat soonest in such a generator. n must not be zero.
struct Rng {
  uint32_t x;
  uint32_t operator()(uint32_t n) {
    x = x * 1103515245u + 12345u;
    return (x >> 8) % n;
  }
};

// Titles and hardware IDs from small pools so that pairs are common;
// versions that exercise the hexadecimal and the text comparison.
UpdateItemList Generate(size_t n, uint32_t seed) {
  static const char16_t* kVersions[] = {u"1.0.0.9", u"1.0.0.A", u"205",  u"210", u"1001",
                                        u"v2.1",    u"2.1.0.0", u"NONE", u"rc1", u"3.10",
                                        u"3.9",     u"B",       u"a",    u""};
  Rng rng{seed};
  UpdateItemList list(n);
  for (size_t k = 0; k < n; ++k) {
    UPDATE_ITEM& item = list[k];
    item.Type = static_cast<uint8_t>(1 + rng(4));
    if (rng(3) == 0) item.Type = 2;
    u16string title =
        u"Item " + Widen(std::to_string(rng(static_cast<uint32_t>(n / 3 + 1))).c_str());
    if (rng(2) == 0) title = ToUpper(title);
    CopyCut(item.wszTitle, 100, title);
    CopyCut(item.wszFriendlyTitle, 100, rng(15) == 0 ? u16string(u"A test Item") : title);
    CopyCut(item.wszVersion, 100, kVersions[rng(sizeof(kVersions) / sizeof(kVersions[0]))]);
    item.Index = static_cast<uint32_t>(k + 1);
    const uint32_t ids = rng(4);
    for (uint32_t h = 0; h < ids; ++h) {
      SYSTEM_HWID id;
      std::memset(&id, 0, sizeof id);
      u16string text =
          u"PCI\\VEN_" + Widen(std::to_string(rng(static_cast<uint32_t>(n / 4 + 1))).c_str());
      if (rng(5) == 0) text = u"pci\\ven_" + text.substr(8);  // equal only ignoring case: no match
      CopyCut(id.HardwareID, 256, text);
      item.HwIds.push_back(id);
    }
  }
  return list;
}

std::vector<u16string> Summary(const UpdateItemList& list) {
  std::vector<u16string> out;
  for (const UPDATE_ITEM& i : list)
    out.push_back(u16string(i.wszTitle) + u"|" + i.wszVersion.str() + u"|" +
                  Widen(std::to_string(i.Index).c_str()));
  return out;
}

class DuplicateFilterTest : public ::testing::Test {
 protected:
  void TearDown() override { kfptest::ResetModuleState(); }

  void Compare(size_t n, uint32_t seed, bool trace) {
    SCOPED_TRACE(testing::Message() << "n=" << n << " seed=" << seed << " trace=" << trace);
    g_bDebugFile = trace ? 1 : 0;
    UpdateItemList fast = Generate(n, seed), plain = fast;
    rec_.process.narrow_lines.clear();
    rec_.process.wide_lines.clear();
    RemoveRedundantUpdateItem(&fast);
    const auto narrow = rec_.process.narrow_lines;
    const auto wide = rec_.process.wide_lines;
    rec_.process.narrow_lines.clear();
    rec_.process.wide_lines.clear();
    PlainDuplicateFilter(&plain);
    g_bDebugFile = 0;
    EXPECT_EQ(Summary(fast), Summary(plain));
    if (n >= 30) {
      EXPECT_LT(fast.size(), n);  // the lists do hold pairs
    }
    if (!trace) return;
    ASSERT_EQ(narrow.size(), rec_.process.narrow_lines.size());
    ASSERT_EQ(wide.size(), rec_.process.wide_lines.size());
    for (size_t k = 0; k < narrow.size(); ++k)
      ASSERT_EQ(narrow[k], rec_.process.narrow_lines[k]) << k;
    for (size_t k = 0; k < wide.size(); ++k)
      ASSERT_EQ(ToUtf8(wide[k]), ToUtf8(rec_.process.wide_lines[k])) << k;
  }

  kfptest::ScopedRecording rec_;
};

TEST_F(DuplicateFilterTest, SameItemsAndTracesAsThePlainProcedure) {
  for (size_t n : {2, 5, 30, 70})
    for (uint32_t seed = 1; seed <= 3; ++seed) Compare(n, seed, true);
}

TEST_F(DuplicateFilterTest, SameItemsOnLargerLists) {
  // A full pass over 250 items can visit 250 * 249 = 62250 ordered pairs; with tracing off only
  // the survivors are compared.
  for (uint32_t seed = 11; seed <= 12; ++seed) Compare(250, seed, false);
}

TEST_F(DuplicateFilterTest, TestItemsTakeNoPart) {
  UpdateItemList list = Generate(1, 1);
  // The copy agrees in type, title, version and IDs, so only the friendly title set next keeps the
  // two from being a pair.
  list.push_back(list[0]);
  CopyCut(list[1].wszFriendlyTitle, 100, u16string(u"ITEM under TEST"));
  RemoveRedundantUpdateItem(&list);
  EXPECT_EQ(list.size(), 2u);
  list.clear();
  RemoveRedundantUpdateItem(&list);  // nothing to do, nothing traced
  EXPECT_TRUE(list.empty());
}

}  // namespace
