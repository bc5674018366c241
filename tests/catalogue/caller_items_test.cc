// Reading back the SWITEM records a caller hands in: the block is the
// caller's, so nothing in it is trusted beyond its stated size.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "catalogue/caller_items.h"
#include "catalogue/catalogue_test_env.h"

namespace kfptest {
namespace {

using kfp::UpdateItemList;

class CallerItems : public CatalogueTest {};

TEST_F(CallerItems, MissingBufferOrSizeIsRefused) {
  std::vector<uint8_t> block(sizeof(SWITEM));
  UpdateItemList list(2);
  EXPECT_EQ(kfp::ReadCallerItems(nullptr, sizeof(SWITEM), &list), KFP_ERR_BAD_ARGUMENT);
  EXPECT_TRUE(list.empty());
  list.resize(1);
  EXPECT_EQ(kfp::ReadCallerItems(block.data(), 0, &list), KFP_ERR_BAD_ARGUMENT);
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(kfp::ReadCallerItems(block.data(), sizeof(SWITEM), nullptr), KFP_ERR_BAD_ARGUMENT);
  // Less than one record: nothing to read, and no error.
  EXPECT_EQ(kfp::ReadCallerItems(block.data(), sizeof(SWITEM) - 1, &list), KFP_OK);
  EXPECT_TRUE(list.empty());
}

// Records at an odd address, texts without terminators, a trailing part
// record: whole records are read, each text up to the end of its field.
TEST_F(CallerItems, UnalignedUnterminatedRecordsReadWithinTheirFields) {
  std::vector<uint8_t> block(1 + 2 * sizeof(SWITEM) + sizeof(SWITEM) / 2, 0);
  std::vector<SWITEM> records(2);
  for (SWITEM& r : records) {
    std::memset(&r, 0, sizeof r);
    for (char16_t& c : r.Name) c = u'n';
    for (char16_t& c : r.Title) c = u't';
    for (char16_t& c : r.DestPath) c = u'p';
    for (auto& id : r.HWID) {
      for (char16_t& c : id) c = u'h';
    }
    r.Type = KFP_TYPE_DRIVER;
    r.Index = 9;
    r.Dependency[0] = 3;
  }
  kfp::CopyCut(records[1].Version, 64, u"2.0");
  records[1].Type = KFP_TYPE_AP;
  std::memcpy(block.data() + 1, records.data(), 2 * sizeof(SWITEM));
  UpdateItemList list;
  const uint32_t bytes = static_cast<uint32_t>(block.size() - 1);
  ASSERT_EQ(kfp::ReadCallerItems(block.data() + 1, bytes, &list), KFP_OK);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(std::u16string(list[0].wszFriendlyTitle), std::u16string(99, u'n'));
  EXPECT_EQ(std::u16string(list[0].wszTitle), std::u16string(99, u't'));
  EXPECT_EQ(std::u16string(list[0].wszDestPath), std::u16string(1023, u'p'));
  ASSERT_EQ(list[0].HwIds.size(), 128u);
  EXPECT_EQ(std::u16string(list[0].HwIds[127].HardwareID), std::u16string(255, u'h'));
  EXPECT_EQ(list[0].Index, 9u);
  EXPECT_EQ(list[0].Dependence[0], 3u);
  EXPECT_EQ(std::u16string(list[1].wszVersion), u"2.0");
  EXPECT_EQ(list[1].Type, KFP_TYPE_AP);

  EXPECT_TRUE(HasW(u"--------------- FillinUpgradableVector Result ---------------\n"));
  EXPECT_TRUE(HasW(u"Title: " + std::u16string(99, u't') + u"\n"));
  EXPECT_TRUE(HasW(u"Version: 2.0\n"));
  EXPECT_TRUE(HasW(u"Type: 2\n"));
  EXPECT_TRUE(HasW(u"HW ID: " + std::u16string(255, u'h') + u"\n"));
}

// Hardware IDs are listed for drivers only.
TEST_F(CallerItems, TraceNamesHardwareIdsOfDriversOnly) {
  UpdateItemList list(2);
  list[0].Type = KFP_TYPE_AP;
  list[1].Type = KFP_TYPE_DRIVER;
  SYSTEM_HWID id = {};
  kfp::CopyCut(id.HardwareID, 256, u"PCI\\AP_ONLY");
  list[0].HwIds.push_back(id);
  kfp::CopyCut(id.HardwareID, 256, u"PCI\\DRIVER");
  list[1].HwIds.push_back(id);
  kfp::TraceCallerItems(kfp::kFilteredHeading, list);
  EXPECT_TRUE(HasW(u"--------------- RemoveDuplicateItems Result ---------------\n"));
  EXPECT_TRUE(HasW(u"HW ID: PCI\\DRIVER\n"));
  EXPECT_FALSE(HasW(u"HW ID: PCI\\AP_ONLY\n"));
}

}  // namespace
}  // namespace kfptest
