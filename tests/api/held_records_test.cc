// The records a query holds between its two calls: what the second call
// copies out is, byte for byte, the filled block, however many bytes the
// host asks for.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "api/query_state.h"
#include "base/text.h"
#include "catalogue/item.h"

namespace {

using namespace kfp;

UPDATE_ITEM Item(int n, size_t ids, size_t description) {
  UPDATE_ITEM item;
  item.Type = static_cast<uint8_t>(1 + n % 4);
  item.Severity = 1;
  item.Index = static_cast<uint32_t>(n + 1);
  item.Size = 1000u + static_cast<uint32_t>(n);
  item.ReleaseDate = 1600000000u;
  item.Dependence[0] = 7;
  item.SpecialItem = 1;
  item.SpecialItem2 = 2;
  const std::u16string name = u"Item " + Widen(std::to_string(n).c_str());
  item.wszTitle = name;
  item.wszFriendlyTitle = name + u" friendly";
  item.wszVersion = u"1.2.3.4";
  item.wszDescription = std::u16string(description, u'd');
  item.wszDestPath = u"C:\\KELO\\dest";  // not a record field the fill writes
  for (size_t k = 0; k < ids; ++k) {
    SYSTEM_HWID h;
    std::memset(&h, 0, sizeof h);
    CopyCut(h.HardwareID, 256, u"PCI\\VEN_8086&DEV_" + Widen(std::to_string(k).c_str()));
    item.HwIds.push_back(h);
  }
  return item;
}

TEST(HeldRecords, CopyIsTheFilledBlock) {
  UpdateItemList list;
  list.push_back(Item(0, 0, 0));
  list.push_back(Item(1, 3, 5000));  // description cut at 4,095
  list.push_back(Item(2, 130, 10));  // IDs cut at 128
  list.push_back(Item(3, 1, 4095));
  HeldRecords held;
  ASSERT_TRUE(held.Allocate(list.size()));
  held.Fill(list);
  const size_t total = list.size() * sizeof(SWITEM);
  std::vector<uint8_t> whole(total);
  std::memcpy(whole.data(), held.data(), total);
  for (size_t bytes : {total, total + 100, sizeof(SWITEM), sizeof(SWITEM) + 9000,
                       2 * sizeof(SWITEM) + 11000, size_t{7}, size_t{0}}) {
    std::vector<uint8_t> out(total + 200, 0xAB);
    held.CopyTo(out.data(), bytes);
    const size_t n = bytes < total ? bytes : total;
    EXPECT_EQ(std::memcmp(out.data(), whole.data(), n), 0) << bytes;
    EXPECT_EQ(out[n], 0xAB) << bytes;  // nothing beyond
  }
  held.Release();
  EXPECT_EQ(held.size(), 0u);
  EXPECT_EQ(held.data(), nullptr);
}

}  // namespace
