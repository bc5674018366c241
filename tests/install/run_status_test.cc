#include "install/run_status.h"

#include <gtest/gtest.h>

#include <memory>

#include "api/module.h"
#include "platform/platform.h"

namespace {

using namespace kfp;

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

  uint32_t zero = 0;
  key->SetValue(u"KFPIsUpdating", kRegDword, &zero, 4);
  EXPECT_EQ(GetUpdateFlag(), 1);
  // A value longer than four bytes does not read as the mark.
  key->SetValue(u"KFPIsUpdating", kRegSz, u"12", 6);
  EXPECT_EQ(GetUpdateFlag(), 0);

  DelUpdateFlag();
  EXPECT_FALSE(key->QueryValue(u"KFPIsUpdating", &type, &data).ok());
  EXPECT_EQ(GetUpdateFlag(), 0);
}

}  // namespace
