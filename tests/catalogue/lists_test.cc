// The must-install list (prefer.as in the data folder) and the uninstall
// list (registry, 32-bit view) on every backend.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "state/module.h"
#include "catalogue/lists.h"
#include "base/text.h"
#include "diag/trace.h"
#include "platform/platform.h"
#include "support/platform_scratch.h"
#include "support/seam.h"

namespace {

using namespace kfp;
using std::u16string;

class ListsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kfptest::MakeDirs(DataPath());
    kfptest::RemoveTree(DataFile(u"list.ini"));
    kfptest::DeleteKeyTree(RegRoot::kLocalMachine, kUninstallListKey, RegView::k32);
    g_bDebugFile = 1;
  }
  void TearDown() override {
    kfptest::RemoveTree(DataFile(u"prefer.as"));
    kfptest::RemoveTree(DataFile(u"list.ini"));
    kfptest::DeleteKeyTree(RegRoot::kLocalMachine, kUninstallListKey, RegView::k32);
    kfptest::ResetModuleState();
  }
  bool Traced(const std::string& line) {
    const auto& l = rec_.process.narrow_lines;
    return std::find(l.begin(), l.end(), "<kfpcore> " + line) != l.end();
  }
  bool TracedW(const u16string& line) {
    const auto& l = rec_.process.wide_lines;
    return std::find(l.begin(), l.end(), u"<kfpcore> " + line) != l.end();
  }

  kfptest::ScopedRecording rec_;
};

TEST_F(ListsTest, MustInstallListStopsAtTheFirstGap) {
  EXPECT_TRUE(GetMustInstallList().empty());  // no file
  struct Case {
    const char* file;
    std::vector<u16string> names;
  } cases[] = {
      {"[Prefer]\r\nNAME0=Alpha\r\nNAME1=Beta\r\nNAME3=Delta\r\n", {u"Alpha", u"Beta"}},
      {"[Prefer]\r\nNAME0=Alpha\r\nNAME1=\r\nNAME2=Gamma\r\n", {u"Alpha"}},
      {"[prefer]\r\nname0=Lower case keys\r\n", {u"Lower case keys"}},
      {"[Other]\r\nNAME0=Alpha\r\n", {}},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(kfptest::WriteBytes(DataFile(u"prefer.as"), c.file));
    EXPECT_EQ(GetMustInstallList(), c.names) << c.file;
  }
  ASSERT_TRUE(kfptest::WriteBytes(DataFile(u"prefer.as"),
                                  "[Prefer]\r\nNAME0=" + std::string(300, 'x') + "\r\n"));
  EXPECT_EQ(GetMustInstallList(), std::vector<u16string>{u16string(255, u'x')});
}

TEST_F(ListsTest, UninstallListAddReadRemove) {
  std::vector<u16string> names{u"stale"};
  EXPECT_FALSE(GetUninstallList(&names));  // no key
  EXPECT_TRUE(names.empty());
  EXPECT_FALSE(RemoveFromUninstallList(u"Audio"));

  ASSERT_TRUE(AddToUninstallList(u"Audio Driver"));  // creates the key
  ASSERT_TRUE(AddToUninstallList(u"Touch Pad"));
  ASSERT_TRUE(AddToUninstallList(u"Audio Driver"));  // once only
  ASSERT_TRUE(GetUninstallList(&names));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<u16string>{u"Audio Driver", u"Touch Pad"}));
  EXPECT_TRUE(Traced("\nNumber of values: 2\n"));

  std::unique_ptr<RegKey> key;
  ASSERT_TRUE(Sys().registry->OpenKey(RegRoot::kLocalMachine, kUninstallListKey, RegView::k32, false, &key).ok());
  uint32_t type = 0;
  std::vector<uint8_t> data;
  ASSERT_TRUE(key->QueryValue(u"Touch Pad", &type, &data).ok());
  EXPECT_EQ(type, kRegSz);
  EXPECT_TRUE(std::all_of(data.begin(), data.end(), [](uint8_t b) { return b == 0; }));

  std::unique_ptr<RegKey> sub;
  ASSERT_TRUE(Sys().registry->CreateKey(RegRoot::kLocalMachine, u16string(kUninstallListKey) + u"\\Child",
                                        RegView::k32, &sub).ok());
  ASSERT_TRUE(GetUninstallList(&names));
  EXPECT_EQ(names.size(), 2u);  // sub-keys are only traced
  EXPECT_TRUE(Traced("\nNumber of subkeys: 1\n"));
  EXPECT_TRUE(TracedW(u"(1) Child\n"));

  EXPECT_TRUE(RemoveFromUninstallList(u"AUDIO DRIVER"));  // names match without case
  EXPECT_FALSE(RemoveFromUninstallList(u"Audio Driver"));
  ASSERT_TRUE(GetUninstallList(&names));
  EXPECT_EQ(names, std::vector<u16string>{u"Touch Pad"});
}

TEST_F(ListsTest, BlackListFromTheSecondMissingAnswerForTheSamePath) {
  const u16string zip = u"/pkg/audio.zip";
  EXPECT_EQ(CheckBlackList(u"Audio", zip.c_str()), 0);  // no file
  EXPECT_TRUE(TracedW(u"[3.4.8] CheckBlackList: Count = 0, Path in list= 0000, Path in index = "
                      u"/pkg/audio.zip,"));
  AddToBlackList(u"Audio", zip.c_str());
  EXPECT_EQ(Sys().profile->GetInt(u"Audio", u"Count", 0, DataFile(u"list.ini")), 1u);
  EXPECT_EQ(Sys().profile->GetString(u"Audio", u"Path", u"none", DataFile(u"list.ini"), 100),
            u"none");
  EXPECT_EQ(CheckBlackList(u"Audio", zip.c_str()), 0);

  AddToBlackList(u"Audio", zip.c_str());
  EXPECT_TRUE(TracedW(u"[3.4.8] Count in black list for Audio = 2"));
  EXPECT_TRUE(TracedW(u"[3.4.8] Add \"Audio\", path \"/pkg/audio.zip\" to black list."));
  EXPECT_EQ(CheckBlackList(u"Audio", zip.c_str()), 1);
  EXPECT_EQ(CheckBlackList(u"Audio", u"/PKG/AUDIO.ZIP"), 0);  // paths compare exactly
  EXPECT_EQ(CheckBlackList(u"Audio", u"/pkg/moved.zip"), 0);  // moved package: not listed
  EXPECT_EQ(CheckBlackList(u"Video", zip.c_str()), 0);

  AddToBlackList(u"Audio", u"/pkg/moved.zip");  // a third answer only counts
  EXPECT_EQ(Sys().profile->GetInt(u"Audio", u"Count", 0, DataFile(u"list.ini")), 3u);
  EXPECT_EQ(CheckBlackList(u"Audio", zip.c_str()), 1);
  EXPECT_NE(kfptest::ReadBytes(DataFile(u"logtrack.txt"))
                .find("Add \"Audio\", path \"/pkg/audio.zip\" to black list.\r\n"),
            std::string::npos);
}

TEST_F(ListsTest, ModelSettingsLiveInTheModelsSection) {
  EXPECT_EQ(GetModelSetting(u"KP/15 Pro", u"DelTask"), 0);
  SetModelSetting(u"KP/15 Pro", u"DelTask", 1);
  SetModelSetting(u"KP/15 Pro", u"OldFeq", -30);
  EXPECT_EQ(GetModelSetting(u"KP/15 Pro", u"DelTask"), 1);
  EXPECT_EQ(GetModelSetting(u"KP/15 Pro", u"OldFeq"), -30);
  EXPECT_EQ(Sys().profile->GetInt(u"KP_15 Pro", u"DelTask", 0, DataFile(u"list.ini")), 1u);
  EXPECT_EQ(GetModelSetting(u"KP_15 Pro", u"DelTask"), 1);  // the same section
  EXPECT_EQ(GetModelSetting(u"Other", u"DelTask"), 0);
}

}  // namespace
