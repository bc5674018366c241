// Update items: ownership of the hardware IDs, the list operations, the
// dump and the two SWITEM conversions with their field limits.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "state/module.h"
#include "catalogue/catalogue_test_env.h"
#include "support/host_copy.h"

namespace kfptest {
namespace {

using kfp::UPDATE_ITEM;
using kfp::UpdateItemList;

// A hardware ID entry with its version and date empty; a test that needs these sets them
// afterwards.
SYSTEM_HWID Hwid(const std::u16string& id) {
  SYSTEM_HWID h = {};
  kfp::CopyCut(h.HardwareID, 256, id);
  return h;
}

// An item with type and title; all else keeps the zeroed state that the next test checks.
UPDATE_ITEM MakeItem(const char16_t* title, uint8_t type = KFP_TYPE_DRIVER) {
  UPDATE_ITEM it;
  it.Type = type;
  kfp::CopyCut(it.wszTitle, 100, title);
  return it;
}

TEST(UpdateItem, StartsZeroed) {
  auto it = std::make_unique<UPDATE_ITEM>();
  EXPECT_TRUE(it->wszTitle.empty());
  EXPECT_EQ(it->wszTitle[0], 0);
  // Looks at the last elements of the arrays as well, because a constructor that cleared just the
  // beginning would pass a check of the first ones.
  EXPECT_EQ(it->Dependence[99], 0u);
  EXPECT_EQ(it->PackSig[255], 0);
  EXPECT_TRUE(it->HwIds.empty());
}

// A text ends at its first NUL and at its field's limit, wherever the NUL
// falls among the units tested together.
TEST(UpdateItem, TextEndsAtFirstNulOrLimit) {
  // The limit of 100 includes the terminator, so 150 units without a NUL keep 99. With a NUL at 98
  // the text ends there, before the limit is reached.
  struct Case {
    size_t length;  // of the source text
    size_t nul;     // position of a NUL, or npos
    size_t kept;
  };
  const size_t none = std::u16string::npos;
  const Case cases[] = {
      {0, none, 0}, {3, none, 3}, {4, 0, 0},      {9, 1, 1},      {9, 3, 3},       {9, 4, 4},
      {9, 7, 7},    {9, 8, 8},    {12, none, 12}, {99, none, 99}, {150, none, 99}, {150, 98, 98},
  };
  for (const Case& c : cases) {
    std::u16string source(c.length, u'a');
    // The NUL lies inside the string and does not shorten it: the source still reports its full
    // length, and the units behind the NUL must be left out by the copy.
    if (c.nul != none) source[c.nul] = 0;
    kfp::ItemText<100> text;
    text = source;
    EXPECT_EQ(text.size(), c.kept) << c.length << " " << c.nul;
    // The same text goes in by assignment and by CopyCut, and both have to agree on where it ends.
    kfp::CopyCut(text, 100, source);
    EXPECT_EQ(text.size(), c.kept) << c.length << " " << c.nul;
    EXPECT_EQ(text.str(), source.substr(0, c.kept));
  }
}

TEST(UpdateItem, CopyIsDeepAndMoveMoves) {
  auto source = std::make_unique<UPDATE_ITEM>(MakeItem(u"A"));
  source->HwIds.push_back(Hwid(u"PCI\\VEN_1"));
  UPDATE_ITEM copy = *source;
  // The source is gone before the copy is read, so a copy that merely shared the hardware IDs
  // would be caught here.
  source.reset();
  ASSERT_EQ(copy.HwIds.size(), 1u);
  EXPECT_EQ(std::u16string(copy.HwIds[0].HardwareID), u"PCI\\VEN_1");
  UPDATE_ITEM moved = std::move(copy);
  EXPECT_EQ(moved.HwIds.size(), 1u);
  EXPECT_EQ(std::u16string(moved.wszTitle), u"A");
}

TEST(UpdateItemList, FirstBiosAndClear) {
  UpdateItemList list;
  // An empty list and a list without a BIOS item both give null, so callers have to check before
  // they use the result.
  EXPECT_EQ(kfp::GetFirstBIOSItem(&list), nullptr);
  list.push_back(MakeItem(u"D"));
  list.push_back(MakeItem(u"AP", KFP_TYPE_AP));
  EXPECT_EQ(kfp::GetFirstBIOSItem(&list), nullptr);
  list.push_back(MakeItem(u"B1", KFP_TYPE_BIOS));
  list.push_back(MakeItem(u"B2", KFP_TYPE_BIOS));
  ASSERT_NE(kfp::GetFirstBIOSItem(&list), nullptr);
  // With two BIOS items the earlier one in the list counts.
  EXPECT_EQ(std::u16string(kfp::GetFirstBIOSItem(&list)->wszTitle), u"B1");
  kfp::ClearUpdateItemList(&list);
  EXPECT_TRUE(list.empty());
}

class ItemRecords : public CatalogueTest {};

TEST_F(ItemRecords, FillWritesOnlyTheItemFieldsWithTheirLimits) {
  // The second item stays in its default state; it shows in the trace below as a fill with an
  // empty name.
  UpdateItemList list(2);
  UPDATE_ITEM& it = list[0];
  it.Type = KFP_TYPE_AP;
  it.Severity = 1;
  it.Index = 77;
  it.Size = 123456;
  it.ReleaseDate = 4000000000u;
  it.SpecialItem = 1;
  it.SpecialItem2 = 1;
  kfp::CopyCut(it.wszTitle, 100, std::u16string(99, u'T'));
  kfp::CopyCut(it.wszFriendlyTitle, 100, std::u16string(99, u'N'));
  kfp::CopyCut(it.wszVersion, 100, std::u16string(99, u'9'));
  kfp::CopyCut(it.wszDescription, 4096, std::u16string(4095, u'd'));
  kfp::CopyCut(it.wszDestPath, 1024, u"C:\\ignored");
  // Seven dependencies are set, but a record has room for five, so the last two do not get
  // through.
  for (uint32_t k = 0; k < 7; ++k) it.Dependence[k] = k + 1;
  std::vector<SWITEM> records(2);
  // A pattern that no written field has makes untouched bytes visible afterwards: 0xAB in a byte
  // field, 0xABAB in a text unit.
  memset(records.data(), 0xAB, records.size() * sizeof(SWITEM));
  EXPECT_EQ(kfp::FillinUpgradableItems(list, records.data()), 2u);
  const SWITEM& r = records[0];
  EXPECT_EQ(r.Type, KFP_TYPE_AP);
  EXPECT_EQ(r.Severity, 1);
  EXPECT_EQ(r.Index, 77u);
  EXPECT_EQ(r.Size, 123456u);
  EXPECT_EQ(r.ReleaseDate, 4000000000u);
  EXPECT_EQ(r.SpecialItem, 1u);
  EXPECT_EQ(r.SpecialItem2, 1u);
  EXPECT_EQ(std::u16string(r.Name), std::u16string(99, u'N'));
  EXPECT_EQ(std::u16string(r.Title), std::u16string(99, u'T'));
  // The record's version field is shorter than the item's: of 99 characters 63 remain, plus the
  // terminator. Name and Title take their 99 in full.
  EXPECT_EQ(std::u16string(r.Version), std::u16string(63, u'9'));
  EXPECT_EQ(std::u16string(r.Description), std::u16string(4095, u'd'));
  for (uint32_t k = 0; k < 5; ++k) EXPECT_EQ(r.Dependency[k], k + 1);
  // Not written: reserved bytes, DestPath, HWID slots without an entry.
  EXPECT_EQ(r.Reserved1[0], 0xAB);
  // The last reserved byte is checked along with the first of the other block, so a clearing of
  // the whole record would be noticed.
  EXPECT_EQ(r.Reserved2[59], 0xAB);
  EXPECT_EQ(r.DestPath[0], 0xABAB);
  EXPECT_EQ(r.HWID[0][0], 0xABAB);
  EXPECT_TRUE(HasW(u"FillinUpgradableItems:\n"));
  EXPECT_TRUE(HasW(u"\tFilled an upgrade item(" + std::u16string(99, u'N') + u") into index 0\n"));
  EXPECT_TRUE(HasW(u"\tFilled an upgrade item() into index 1\n"));
}

TEST_F(ItemRecords, HundredThirtyHardwareIdsFill128Slots) {
  UpdateItemList list(1);
  // IDs 128 and 129 find no slot and are left out without an error; ID127 is the last one written.
  for (int i = 0; i < 130; ++i) list[0].HwIds.push_back(Hwid(U("ID" + std::to_string(i))));
  // A multi-string entry gives its first string only.
  list[0].HwIds[1].HardwareID.Assign(u"A\0B\0", 4);
  // The fill is given no buffer size, so the caller must provide one record for each item in the
  // list.
  std::vector<SWITEM> records(1);
  kfp::FillinUpgradableItems(list, records.data());
  EXPECT_EQ(std::u16string(records[0].HWID[0]), u"ID0");
  EXPECT_EQ(std::u16string(records[0].HWID[1]), u"A");
  EXPECT_EQ(std::u16string(records[0].HWID[127]), u"ID127");
  UpdateItemList back;
  kfp::ReadUpgradableItems(records.data(), sizeof(SWITEM), &back);
  ASSERT_EQ(back.size(), 1u);
  // All 128 slots are in use, so there is no empty slot to end the reading: it has to stop at the
  // end of the array.
  EXPECT_EQ(back[0].HwIds.size(), 128u);
}

TEST_F(ItemRecords, ReadBackTakesTheRecordFieldsWithTheirLimits) {
  std::vector<SWITEM> records(2);
  SWITEM& r = records[0];
  r.Type = KFP_TYPE_BIOS;
  r.Severity = 3;
  r.Index = 5;
  r.Size = 6;
  r.ReleaseDate = 7;
  r.SpecialItem = 1;
  r.SpecialItem2 = 1;
  // The record's fields hold more than the item's: 255 characters of Name and Title are cut to 99
  // on the way back.
  kfp::CopyCut(r.Name, 256, std::u16string(255, u'n'));
  kfp::CopyCut(r.Title, 256, std::u16string(255, u't'));
  // Caller's fields without a terminator are read up to their array end.
  for (auto& c : r.Version) c = u'v';
  for (auto& c : r.DestPath) c = u'p';
  for (auto& c : r.Description) c = u'd';
  for (uint32_t k = 0; k < 5; ++k) r.Dependency[k] = 10 + k;
  kfp::CopyCut(r.HWID[0], 256, u"PCI\\1");
  kfp::CopyCut(r.HWID[1], 256, u"PCI\\2");
  // Slot 2 stays empty, and the first empty slot ends the list. The entry behind the gap is
  // therefore not read, and two IDs come back.
  kfp::CopyCut(r.HWID[3], 256, u"after the gap");
  // Starts with three items while the buffer has two records, so leftovers would show in the size.
  UpdateItemList list(3);  // emptied first
  kfp::ReadUpgradableItems(records.data(), 2 * sizeof(SWITEM), &list);
  ASSERT_EQ(list.size(), 2u);
  const UPDATE_ITEM& it = list[0];
  EXPECT_EQ(it.Type, KFP_TYPE_BIOS);
  EXPECT_EQ(it.Severity, 3);
  EXPECT_EQ(it.Index, 5u);
  EXPECT_EQ(it.Size, 6u);
  EXPECT_EQ(it.ReleaseDate, 7u);
  EXPECT_EQ(it.SpecialItem, 1u);
  EXPECT_EQ(it.SpecialItem2, 1u);
  EXPECT_EQ(std::u16string(it.wszFriendlyTitle), std::u16string(99, u'n'));
  EXPECT_EQ(std::u16string(it.wszTitle), std::u16string(99, u't'));
  // All 64 units come back because the item's field has room for them. The path and the
  // description fill their fields and lose a unit to the terminator, which leaves 1023 and 4095.
  EXPECT_EQ(std::u16string(it.wszVersion), std::u16string(64, u'v'));
  EXPECT_EQ(std::u16string(it.wszDestPath), std::u16string(1023, u'p'));
  EXPECT_EQ(std::u16string(it.wszDescription), std::u16string(4095, u'd'));
  for (uint32_t k = 0; k < 5; ++k) EXPECT_EQ(it.Dependence[k], 10 + k);
  EXPECT_EQ(it.Dependence[5], 0u);
  ASSERT_EQ(it.HwIds.size(), 2u);
  EXPECT_EQ(std::u16string(it.HwIds[1].HardwareID), u"PCI\\2");
  // Everything the record does not carry stays empty.
  EXPECT_EQ(it.wszInstall[0], 0);
  EXPECT_EQ(it.wszZipPath[0], 0);
  EXPECT_EQ(it.wszZipHash[0], 0);
  EXPECT_EQ(it.PackSig[0], 0);
}

// Writing a list into records and reading it back is not lossless: 100 to 104 survive, 105 and 106
// come back as 0.
TEST_F(ItemRecords, SevenDependenciesRoundTripAsFive) {
  UpdateItemList list(1);
  for (uint32_t k = 0; k < 7; ++k) list[0].Dependence[k] = 100 + k;
  std::vector<SWITEM> records(1);
  kfp::FillinUpgradableItems(list, records.data());
  UpdateItemList back;
  kfp::ReadUpgradableItems(records.data(), sizeof(SWITEM), &back);
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].Dependence[4], 104u);
  EXPECT_EQ(back[0].Dependence[5], 0u);
  EXPECT_EQ(back[0].Dependence[6], 0u);
}

TEST_F(ItemRecords, OneAndAHalfRecordsReadAsOne) {
  // The memory covers two full records, so the test passes a short size without a read past the
  // buffer, and the second title would be found if the partial record were read.
  std::vector<uint8_t> buffer(sizeof(SWITEM) * 2);
  auto* records = reinterpret_cast<SWITEM*>(buffer.data());
  kfp::CopyCut(records[0].Title, 256, u"first");
  kfp::CopyCut(records[1].Title, 256, u"half");
  UpdateItemList list;
  // The size is in bytes and is rounded down to whole records: one and a half give one, and a byte
  // less than one gives none. In the latter case the list is still emptied, so the earlier "first"
  // does not remain.
  kfp::ReadUpgradableItems(records, sizeof(SWITEM) + sizeof(SWITEM) / 2, &list);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(std::u16string(list[0].wszTitle), u"first");
  kfp::ReadUpgradableItems(records, sizeof(SWITEM) - 1, &list);
  EXPECT_TRUE(list.empty());
}

TEST_F(ItemRecords, DumpTracesEveryField) {
  UpdateItemList list;
  list.push_back(MakeItem(u"Audio"));
  list.push_back(MakeItem(u"BIOS", KFP_TYPE_BIOS));
  kfp::CopyCut(list[0].wszInstall, 256, u"setup.exe");
  list[0].Dependence[0] = 3;
  // Index 19 is the last of the 20 slots shown and appears as the closing 9 of the line; the 8 at
  // index 20 does not appear.
  list[0].Dependence[19] = 9;
  list[0].Dependence[20] = 8;  // only the first 20 shown
  list[0].RebootAfterPrepatch = 1;
  // Version and date are filled in here because the dump prints them for each hardware ID.
  SYSTEM_HWID h = Hwid(u"PCI\\VEN_1");
  kfp::CopyCut(h.DriverVersion, 100, u"1.0");
  kfp::CopyCut(h.DriverDate, 30, u"01/02/2020");
  list[0].HwIds.push_back(h);
  kfp::DumpUpdateItemList(list);
  EXPECT_TRUE(HasW(u"Dump Update Item Information (2)\n"));
  EXPECT_TRUE(HasW(u"Update Item (1)\n"));
  EXPECT_TRUE(HasW(u"\t Type : 1\n"));
  EXPECT_TRUE(HasW(u"\t Title : Audio\n"));
  EXPECT_TRUE(HasW(u"\t Install CMD : setup.exe\n"));
  EXPECT_TRUE(HasW(u"\t Dependence : 3,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,9\n"));
  EXPECT_TRUE(HasW(u"\t Need Reboot After Pretpatch : 1\n"));
  EXPECT_TRUE(HasW(u"\t Total count of HW ID : 1\n"));
  EXPECT_TRUE(HasW(u"\t HW (0)\n"));
  EXPECT_TRUE(HasW(u"\t\t HW ID : PCI\\VEN_1\n"));
  EXPECT_TRUE(HasW(u"\t\t Version : 1.0\n"));
  EXPECT_TRUE(HasW(u"\t\t Built date : 01/02/2020\n"));
  size_t hw_lines = 0;
  // Adds 1 for each line with an ID heading, over the whole dump, so an extra heading for the
  // second item would raise the count to 2.
  for (const auto& l : rec_.process.wide_lines) hw_lines += l.find(u"HW (") != std::u16string::npos;
  EXPECT_EQ(hw_lines, 1u);  // the BIOS item has none
}

// The demo file has a fixed name beside the program, which makes it shared between tests; each
// test therefore calls InOwnHost() first and returns when that gives false.
class DemoSeverity : public CatalogueTest {
 protected:
  void TearDown() override {
    // The path is empty unless InOwnHost() got as far as setting it, so nothing is deleted in the
    // test program itself.
    if (!dmo_.empty()) kfp::Sys().files->DeleteFile(dmo_);
    CatalogueTest::TearDown();
  }
  // The demo file lies beside the host program. Each test runs in a copy of
  // the test program in a host folder of its own (the tests run side by
  // side); false in the test program itself.
  bool InOwnHost() {
    if (!kfptest::InHostCopy(host_.path(), u"FleetPatch.exe")) return false;
    dmo_ = kfp::ModuleFolder() + u"kfpcore.dmo";
    EXPECT_EQ(dmo_, kfp::HostFolder() + u"kfpcore.dmo");
    // Removes what an earlier run may have left, as one test starts from the file being absent.
    kfp::Sys().files->DeleteFile(dmo_);
    return true;
  }
  kfptest::ScratchFolder host_;
  std::u16string dmo_;
};

TEST_F(DemoSeverity, MarksOnlyListedItemsThatArePresent) {
  if (!InOwnHost()) return;
  ASSERT_TRUE(WriteBytes(dmo_, "[Demo]\r\nCounter=3\r\n1=Audio\r\n2=Missing\r\n3=bios\r\n"));
  UpdateItemList list;
  list.push_back(MakeItem(u"Audio"));
  list.push_back(MakeItem(u"Audio"));
  list.push_back(MakeItem(u"BIOS"));
  // A starting value other than 1 and 0 tells a marked item from one that was left alone.
  for (auto& it : list) it.Severity = 2;
  kfp::ApplyDemoSeverity(&list);
  // Key 1 names "Audio" and marks the first of the two items so titled. Key 2 names no item and is
  // passed over without stopping the rest, and key 3 says "bios" while the item is "BIOS".
  EXPECT_EQ(list[0].Severity, 1);  // the first with that name
  EXPECT_EQ(list[1].Severity, 2);
  EXPECT_EQ(list[2].Severity, 2);  // names match case-sensitively
}

TEST_F(DemoSeverity, MissingFileOrNoCounterChangesNothing) {
  if (!InOwnHost()) return;
  UpdateItemList list;
  list.push_back(MakeItem(u"Audio"));
  // The empty title is bait for the last step, where empty key texts must not match it.
  list.push_back(MakeItem(u""));
  kfp::ApplyDemoSeverity(&list);
  EXPECT_EQ(list[0].Severity, 0);
  ASSERT_TRUE(WriteBytes(dmo_, "[Demo]\r\n1=Audio\r\n"));
  // Key 1 names an item that is present, but without a Counter no key is looked up.
  kfp::ApplyDemoSeverity(&list);
  EXPECT_EQ(list[0].Severity, 0);
  // A counter past the listed keys names nothing with its empty keys.
  ASSERT_TRUE(WriteBytes(dmo_, "[Demo]\r\nCounter=2\r\n"));
  // The counter promises keys 1 and 2, and neither exists, so both read as empty.
  kfp::ApplyDemoSeverity(&list);
  EXPECT_EQ(list[1].Severity, 0);
}

}  // namespace
}  // namespace kfptest
