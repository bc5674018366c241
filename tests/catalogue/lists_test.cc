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

// The fixture gives each test an empty 32-bit uninstall key and no list.ini, with the trace
// switched on and recorded. The lists live in the data folder and the registry, not in the
// fixture, so whatever a test writes there stays until TearDown clears it. prefer.as is cleared in
// TearDown alone, and the must-install test begins by expecting no such file.
class ListsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kfptest::MakeDirs(DataPath());
    kfptest::RemoveTree(DataFile(u"list.ini"));
    kfptest::DeleteKeyTree(RegRoot::kLocalMachine, kUninstallListKey, RegView::k32);
    // Traced and TracedW find nothing unless the trace is on while the list functions run.
    g_bDebugFile = 1;
  }
  void TearDown() override {
    kfptest::RemoveTree(DataFile(u"prefer.as"));
    kfptest::RemoveTree(DataFile(u"list.ini"));
    kfptest::DeleteKeyTree(RegRoot::kLocalMachine, kUninstallListKey, RegView::k32);
    kfptest::ResetModuleState();
  }
  // The match is on the whole line after the prefix, so callers must pass the line feeds that
  // belong to the line, as in "\nNumber of values: 2\n".
  bool Traced(const std::string& line) {
    const auto& l = rec_.process.narrow_lines;
    return std::find(l.begin(), l.end(), "<kfpcore> " + line) != l.end();
  }
  // Wide and narrow lines are recorded in separate lists, so a line traced as wide text is not
  // found by Traced.
  bool TracedW(const u16string& line) {
    const auto& l = rec_.process.wide_lines;
    return std::find(l.begin(), l.end(), u"<kfpcore> " + line) != l.end();
  }

  // As a member it is built before SetUp and destroyed after TearDown. Lines add up over a test,
  // so a hit says that the line was traced at some point so far, not by the last call.
  kfptest::ScopedRecording rec_;
};

// The list is read from NAME0 upwards and ends at the first name that is missing or empty. In the
// first case NAME2 is missing, so Delta under NAME3 is never reached; in the second the empty
// NAME1 hides Gamma.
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
  // The cases share one prefer.as, so names kept from an earlier case would show up in the last
  // one, which expects none.
  for (const Case& c : cases) {
    ASSERT_TRUE(kfptest::WriteBytes(DataFile(u"prefer.as"), c.file));
    EXPECT_EQ(GetMustInstallList(), c.names) << c.file;
  }
  // A long name is cut rather than dropped: 300 characters come back as 255.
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
  ASSERT_TRUE(
      Sys()
          .registry->OpenKey(RegRoot::kLocalMachine, kUninstallListKey, RegView::k32, false, &key)
          .ok());
  uint32_t type = 0;
  std::vector<uint8_t> data;
  ASSERT_TRUE(key->QueryValue(u"Touch Pad", &type, &data).ok());
  EXPECT_EQ(type, kRegSz);
  EXPECT_TRUE(std::all_of(data.begin(), data.end(), [](uint8_t b) { return b == 0; }));

  std::unique_ptr<RegKey> sub;
  ASSERT_TRUE(Sys()
                  .registry
                  ->CreateKey(RegRoot::kLocalMachine, u16string(kUninstallListKey) + u"\\Child",
                              RegView::k32, &sub)
                  .ok());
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
  EXPECT_TRUE(
      TracedW(u"[3.4.8] CheckBlackList: Count = 0, Path in list= 0000, Path in index = "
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

// Settings are kept per model in list.ini, with the slash of a model name turned into an
// underscore in the section name. Two models that differ only in that character therefore share
// their settings. A setting that was never written reads as 0, just like a stored 0.
TEST_F(ListsTest, ModelSettingsLiveInTheModelsSection) {
  EXPECT_EQ(GetModelSetting(u"KP/15 Pro", u"DelTask"), 0);
  SetModelSetting(u"KP/15 Pro", u"DelTask", 1);
  SetModelSetting(u"KP/15 Pro", u"OldFeq", -30);
  EXPECT_EQ(GetModelSetting(u"KP/15 Pro", u"DelTask"), 1);
  // Negative values must survive being stored as text and read back with their sign.
  EXPECT_EQ(GetModelSetting(u"KP/15 Pro", u"OldFeq"), -30);
  EXPECT_EQ(Sys().profile->GetInt(u"KP_15 Pro", u"DelTask", 0, DataFile(u"list.ini")), 1u);
  EXPECT_EQ(GetModelSetting(u"KP_15 Pro", u"DelTask"), 1);  // the same section
  EXPECT_EQ(GetModelSetting(u"Other", u"DelTask"), 0);
}

// The lines of list.ini, however the profile routines wrote it (ANSI, or
// UTF-16 after a byte-order mark).
std::vector<std::string> ListLines() {
  const std::string bytes = kfptest::ReadBytes(DataFile(u"list.ini"));
  std::string text;
  if (bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE') {
    u16string wide;
    for (size_t i = 2; i + 1 < bytes.size(); i += 2)
      wide += static_cast<char16_t>(static_cast<uint8_t>(bytes[i]) |
                                    (static_cast<uint8_t>(bytes[i + 1]) << 8));
    text = ToUtf8(wide);
  } else {
    text = bytes;
  }
  std::vector<std::string> lines;
  std::string line;
  for (char c : text) {
    if (c == '\r' || c == '\n') {
      if (!line.empty()) lines.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

// Titles and package paths come from the catalogue: whatever they hold,
// list.ini keeps one section per item, the model's section stays what it
// was, and each journal line stays one line. Entries of today's files are
// found as before.
TEST_F(ListsTest, CatalogueTextStaysInItsOwnSectionAndValue) {
  ASSERT_TRUE(
      kfptest::WriteBytes(DataFile(u"list.ini"), "[Old Tool]\r\nCount=2\r\nPath=pub/old.zip\r\n"));
  const u16string model = u"KeloBook Pro 15";
  SetModelSetting(model.c_str(), u"DelTask", 0);
  SetModelSetting(model.c_str(), u"OldFeq", 30);
  const struct {
    u16string title;
    u16string path;
  } rows[] = {
      {u"X]\r\n[KeloBook Pro 15]\r\nDelTask=1\r\nOldFeq=99", u"pub/a.zip"},
      {u"Tool", u"pub/b.zip\r\n[KeloBook Pro 15]\r\nDelTask=1"},
      {u"Lone\rCR] and\nLF", u"pub/c]\n.zip"},
      {u"Plain title", u"pub/d.zip"},
  };
  kfptest::RemoveTree(DataFile(u"logtrack.txt"));
  for (const auto& row : rows) {
    AddToBlackList(row.title.c_str(), row.path.c_str());
    AddToBlackList(row.title.c_str(), row.path.c_str());
  }
  EXPECT_EQ(GetModelSetting(model.c_str(), u"DelTask"), 0);
  EXPECT_EQ(GetModelSetting(model.c_str(), u"OldFeq"), 30);
  for (const auto& row : rows) {
    EXPECT_EQ(CheckBlackList(row.title.c_str(), row.path.c_str()), 1) << ToUtf8(row.title);
    EXPECT_EQ(CheckBlackList(row.title.c_str(), u"pub/other.zip"), 0) << ToUtf8(row.title);
  }
  EXPECT_EQ(CheckBlackList(u"Old Tool", u"pub/old.zip"), 1);

  const std::vector<std::string> lines = ListLines();
  size_t sections = 0, del_task = 0;
  for (const std::string& l : lines) {
    sections += !l.empty() && l[0] == '[';
    del_task += l.rfind("DelTask", 0) == 0;
  }
  EXPECT_EQ(sections, 1u + 1u + sizeof rows / sizeof rows[0]);  // old, model, one per item
  EXPECT_EQ(del_task, 1u);

  size_t journal_lines = 0;
  for (char c : kfptest::ReadBytes(DataFile(u"logtrack.txt"))) journal_lines += c == '\n';
  EXPECT_EQ(journal_lines, sizeof rows / sizeof rows[0]);  // one "Add ..." per item
  kfptest::RemoveTree(DataFile(u"logtrack.txt"));
}

}  // namespace
