#include "install/run_status.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "state/module.h"
#include "base/text.h"
#include "diag/trace.h"
#include "platform/platform.h"
#include "support/seam.h"

namespace {

using namespace kfp;

// The status of CreateKey is dropped, so a failure shows only as a null pointer; callers assert on
// the result before using it.
std::unique_ptr<RegKey> Key(RegView view) {
  std::unique_ptr<RegKey> key;
  Sys().registry->CreateKey(RegRoot::kLocalMachine, kRegistryKey, view, &key);
  return key;
}

TEST(RunStatus, BusyMarkLivesInThe32BitViewAndCountsWhateverItHolds) {
  auto key = Key(RegView::k32);
  ASSERT_TRUE(key);
  key->DeleteValue(u"KFPIsUpdating");
  EXPECT_EQ(GetUpdateFlag(), 0);
  SetUpdateFlag();
  EXPECT_EQ(GetUpdateFlag(), 1);
  uint32_t type = 0;
  std::vector<uint8_t> data;
  ASSERT_TRUE(key->QueryValue(u"KFPIsUpdating", &type, &data).ok());
  EXPECT_EQ(type, kRegDword);
  ASSERT_EQ(data.size(), 4u);
  EXPECT_EQ(data[0], 1);

  // Presence counts, not the number: a stored 0 still reads as busy.
  uint32_t zero = 0;
  key->SetValue(u"KFPIsUpdating", kRegDword, &zero, 4);
  EXPECT_EQ(GetUpdateFlag(), 1);
  // A value longer than four bytes does not read as the mark.
  key->SetValue(u"KFPIsUpdating", kRegSz, u"12", 6);
  // u"12" with its terminator is three 2-byte units, hence the 6 bytes.
  EXPECT_EQ(GetUpdateFlag(), 0);

  // The flag already reads 0 here, so only the failed QueryValue proves that the value is gone.
  DelUpdateFlag();
  EXPECT_FALSE(key->QueryValue(u"KFPIsUpdating", &type, &data).ok());
  EXPECT_EQ(GetUpdateFlag(), 0);
}

// Commands go by position: prepatch, uninstall, install, postpatch. A null entry or a short list
// leaves the slot as constructed, and entries past the fourth are ignored.
UPDATE_ITEM Item(const char16_t* name, std::vector<const char16_t*> commands) {
  UPDATE_ITEM item;
  CopyCut(item.wszFriendlyTitle, 100, name);
  kfp::ItemText<256>* slots[] = {&item.wszPrepatch, &item.wszUninstall, &item.wszInstall,
                                 &item.wszPostpatch};
  for (size_t i = 0; i < commands.size() && i < 4; ++i) {
    if (commands[i] != nullptr) CopyCut(*slots[i], 256, commands[i]);
  }
  return item;
}

// An item costs three steps plus one for each command it has: 3 + 1 = 4, then 3 + 4 more makes 11,
// and an item without commands still adds 3, giving 14.
TEST(RunStatus, StepsPerItem) {
  UpdateItemList list;
  EXPECT_EQ(CountUpdateSteps(list), 0u);
  list.push_back(Item(u"install only", {nullptr, nullptr, u"setup.exe"}));
  EXPECT_EQ(CountUpdateSteps(list), 4u);
  list.push_back(Item(u"all four", {u"pre", u"un", u"in", u"post"}));
  EXPECT_EQ(CountUpdateSteps(list), 11u);
  list.push_back(Item(u"none", {}));
  EXPECT_EQ(CountUpdateSteps(list), 14u);
}

// The callback has no context argument, so its reports are collected in a global that the test
// clears first.
std::vector<std::pair<std::u16string, int>> g_reports;
void KFPAPI Record(const KFP_WCHAR* name, int percent) { g_reports.emplace_back(name, percent); }

TEST(RunStatus, ProgressOfARunAndWithoutCallback) {
  g_reports.clear();
  UpdateItemList list{Item(u"Audio", {nullptr, nullptr, u"setup.exe"})};
  RunProgress run(&Record, CountUpdateSteps(list), 1);
  for (int step = 0; step < 4; ++step) run.Report(u"Audio");
  run.Finish(u"Audio");
  EXPECT_EQ(g_reports,
            (std::vector<std::pair<std::u16string, int>>{
                {u"Audio", 25}, {u"Audio", 50}, {u"Audio", 75}, {u"Audio", 100}, {u"Audio", 100}}));
  EXPECT_EQ(run.current(), 5u);

  RunProgress silent(nullptr, 4, 1);
  EXPECT_EQ(silent.Report(u"x"), 25u);
  EXPECT_EQ(silent.Report(u"x"), 25u);  // never advances
  EXPECT_EQ(silent.current(), 1u);

  RunProgress empty(&Record, 0, 1);
  EXPECT_EQ(empty.Percent(), 0u);
  // A stale resumed pair goes past 100 as computed.
  RunProgress stale(nullptr, 4, 6);
  EXPECT_EQ(stale.Percent(), 150u);
  // Unsigned arithmetic: current x 100 wraps as it does in 32 bits.
  RunProgress huge(nullptr, 1, 0x80000000u);
  EXPECT_EQ(huge.Percent(), 0x80000000u * 100u);
}

class StepsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kfptest::MakeDirs(DataPath());
    key_ = Key(RegView::k32);
    ASSERT_TRUE(key_);
    Clear();
  }
  void TearDown() override {
    Clear();
    kfptest::RemoveTree(DataFile(u"process.xml"));
  }
  void Clear() {
    key_->DeleteValue(u"TotalSteps");
    key_->DeleteValue(u"CurrentStep");
  }
  bool Has(const char16_t* name) {
    uint32_t type = 0;
    std::vector<uint8_t> data;
    return key_->QueryValue(name, &type, &data).ok();
  }
  std::unique_ptr<RegKey> key_;
  // Counts as (3 + 1) + (3 + 2) = 9 steps, the computed total expected below.
  UpdateItemList list_{Item(u"a", {nullptr, nullptr, u"in"}), Item(u"b", {u"pre", nullptr, u"in"})};
};

TEST_F(StepsTest, NewRunStartsFromOneOfItsOwnTotal) {
  kfptest::RemoveTree(DataFile(u"process.xml"));
  // The pair differs from the computed 9 and 1, so a stale value that was taken over would show.
  SetUpdateSteps(20, 7);
  EXPECT_TRUE(Has(u"TotalSteps"));
  uint32_t total = 0, current = 0;
  GetUpdateSteps(list_, &total, &current);
  EXPECT_EQ(total, 9u);
  EXPECT_EQ(current, 1u);
  EXPECT_FALSE(Has(u"TotalSteps"));  // a new run forgets the old pair
  EXPECT_FALSE(Has(u"CurrentStep"));
}

TEST_F(StepsTest, ResumedRunTakesTheStoredPairValueByValue) {
  ASSERT_TRUE(kfptest::WriteBytes(DataFile(u"process.xml"), "<x/>"));
  struct Case {
    int stored_total;  // -1: missing
    int stored_current;
    uint32_t total, current;
  } cases[] = {
      {20, 7, 20, 7},
      {-1, 7, 9, 7},  // TotalSteps missing: computed total, CurrentStep still read
      {20, -1, 20, 1},
      {-1, -1, 9, 1},
  };
  for (const Case& c : cases) {
    Clear();
    uint32_t v = 0;
    if (c.stored_total >= 0) key_->SetValue(u"TotalSteps", kRegDword, &(v = c.stored_total), 4);
    if (c.stored_current >= 0)
      key_->SetValue(u"CurrentStep", kRegDword, &(v = c.stored_current), 4);
    uint32_t total = 0, current = 0;
    GetUpdateSteps(list_, &total, &current);
    EXPECT_EQ(total, c.total) << c.stored_total << "/" << c.stored_current;
    EXPECT_EQ(current, c.current) << c.stored_total << "/" << c.stored_current;
  }
  DelUpdateSteps();
  EXPECT_FALSE(Has(u"TotalSteps"));
  EXPECT_FALSE(Has(u"CurrentStep"));
}

TEST_F(StepsTest, SetUpdateStepsWritesDwordsAndTraces) {
  kfptest::ScopedRecording rec;
  g_bDebugFile = 1;
  SetUpdateSteps(12, 5);
  // Switched off before the first ASSERT, which would leave the test early and keep tracing on for
  // later tests.
  g_bDebugFile = 0;
  uint32_t type = 0;
  std::vector<uint8_t> data;
  ASSERT_TRUE(key_->QueryValue(u"TotalSteps", &type, &data).ok());
  EXPECT_EQ(type, kRegDword);
  // A DWORD is stored with its low byte first.
  EXPECT_EQ(data, (std::vector<uint8_t>{12, 0, 0, 0}));
  ASSERT_TRUE(key_->QueryValue(u"CurrentStep", &type, &data).ok());
  EXPECT_EQ(data, (std::vector<uint8_t>{5, 0, 0, 0}));
  const auto& l = rec.process.narrow_lines;
  EXPECT_NE(std::find(l.begin(), l.end(), "<kfpcore> Percentage: totalSteps = 12\n"), l.end());
  EXPECT_NE(std::find(l.begin(), l.end(), "<kfpcore> Percentage: currentstep = 5\n"), l.end());
}

}  // namespace
