// The selection check before an update run, against the installed
// applications of the machine (the flash tool).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "catalogue/item.h"
#include "catalogue/package_path.h"
#include "catalogue/selection.h"
#include "base/text.h"
#include "diag/trace.h"
#include "platform/platform.h"
#include "support/platform_scratch.h"
#include "support/seam.h"
#include "sysinfo/inventory.h"

namespace {

using namespace kfp;
using std::u16string;

// Builds small update lists and caller records, then runs the selection check on them and looks at
// both its return code and the list it leaves behind. The check edits the list in place: it drops
// unselected items and copies each accepted destination into the item that stays. Records are
// derived from list items, so an unchanged record matches its item and a test alters just the
// field it is about. Because a check can shrink the list, tests that run several cases call the
// fixture's set-up again before each one.
UPDATE_ITEM Item(uint32_t index, uint8_t type, const char16_t* title,
                 std::vector<uint32_t> deps = {}) {
  UPDATE_ITEM item;
  item.Index = index;
  item.Type = type;
  item.Severity = 1;
  item.Size = 1000 + index;
  CopyCut(item.wszTitle, 100, title);
  CopyCut(item.wszFriendlyTitle, 100, u16string(title) + u" (shown)");
  for (size_t i = 0; i < deps.size(); ++i) item.Dependence[i] = deps[i];
  return item;
}

// Where the download stage puts the package of `item`.
u16string PackageOf(const UPDATE_ITEM& item) {
  return PackageFolder(item.Index) + u"\\" + u16string(item.wszTitle) + u".zip";
}

// The record a caller got for `item`, with DestPath filled in.
SWITEM Record(const UPDATE_ITEM& item) {
  SWITEM r;
  // Zeroed first, so that a field the fill leaves alone holds zero and not stack contents.
  std::memset(&r, 0, sizeof r);
  FillinUpgradableItems(UpdateItemList{item}, &r);
  CopyCut(r.DestPath, 1024, PackageOf(item));
  return r;
}

class SelectionTest : public ::testing::Test {
 protected:
  // Also called from inside tests to start a new case. It replaces the whole list but leaves
  // app_key_ alone, so an installed flash tool stays registered until TearDown.
  void SetUp() override {
    g_bDebugFile = 1;
    list_ = {Item(10, KFP_TYPE_DRIVER, u"Audio"), Item(11, KFP_TYPE_AP, u"Tools", {10}),
             Item(12, KFP_TYPE_HOTFIX, u"Fix")};
  }
  // An empty app_key_ means that no uninstall key was made, and then nothing may be deleted from
  // the registry.
  void TearDown() override {
    if (!app_key_.empty())
      kfptest::DeleteKeyTree(RegRoot::kLocalMachine, app_key_, RegView::kDefault);
    kfptest::ResetModuleState();
  }
  void InstallFlashTool() {
    // Stored before the key is created, so TearDown removes the key even when a later step fails.
    // The unique name keeps it apart from applications really installed on the machine.
    app_key_ = u16string(kUninstallRoot) + u"\\" + kfptest::UniqueName("kfpsel");
    std::unique_ptr<RegKey> key;
    ASSERT_TRUE(
        Sys().registry->CreateKey(RegRoot::kLocalMachine, app_key_, RegView::kDefault, &key).ok());
    const u16string name = u"RomWrite";
    const u16string version = u"1.0";
    // Registry sizes are in bytes and include the terminator: RomWrite has 8 characters, so (8 +
    // 1) * 2 = 18 bytes.
    key->SetValue(u"DisplayName", kRegSz, name.c_str(), (name.size() + 1) * 2);
    key->SetValue(u"DisplayVersion", kRegSz, version.c_str(), (version.size() + 1) * 2);
  }
  // Takes the records by value and passes list_ by address, so afterwards the result is read from
  // list_ while the caller's records are unchanged.
  uint32_t Check(uint32_t mode, std::vector<SWITEM> records) {
    return CheckSelectedItems(mode, &list_, records.data(), static_cast<uint32_t>(records.size()));
  }
  std::vector<u16string> Titles() const {
    std::vector<u16string> t;
    for (const UPDATE_ITEM& i : list_) t.push_back(i.wszTitle.str());
    return t;
  }
  // Compares whole lines, so the text passed in must include the closing line feed; only the
  // prefix is added here.
  bool TracedW(const u16string& line) {
    const auto& l = rec_.process.wide_lines;
    return std::find(l.begin(), l.end(), u"<kfpcore> " + line) != l.end();
  }

  kfptest::ScopedRecording rec_;
  UpdateItemList list_;
  u16string app_key_;
};

TEST_F(SelectionTest, KeepsTheSelectedItemsWithTheirDestination) {
  SWITEM audio = Record(list_[0]), fix = Record(list_[2]);
  // The records are handed over in the reverse of list order. The result must still follow the
  // list, Audio before Fix.
  EXPECT_EQ(Check(1, {fix, audio}), KFP_OK);
  EXPECT_EQ(Titles(), (std::vector<u16string>{u"Audio", u"Fix"}));
  EXPECT_EQ(u16string(list_[0].wszDestPath), PackageOf(list_[0]));
  // Index 1 is Fix by now, since Tools was removed from between the two.
  EXPECT_EQ(u16string(list_[1].wszDestPath), PackageOf(list_[1]));
  EXPECT_TRUE(TracedW(u"CheckSelectedItems, \"Audio (shown)\" is selected\n"));
  EXPECT_TRUE(TracedW(
      u"CheckSelectedItems, \"Tools (shown)\" is not selected, remove it from item list\n"));
}

// Each case starts from a single valid record for Audio and spoils one thing, so the returned code
// can be traced to that change.
TEST_F(SelectionTest, FailureCodes) {
  struct Case {
    const char* what;
    uint32_t mode;
    void (*change)(UpdateItemList* list, std::vector<SWITEM>* records);
    uint32_t code;
  } cases[] = {
      {"more records than items", 1,
       [](UpdateItemList* l, std::vector<SWITEM>* r) {
         // Three copies on top of the first record make 4 records against a list of 3 items.
         r->push_back(r->front());
         r->push_back(r->front());
         r->push_back(r->front());
         (void)l;
       },
       KFP_ERR_BAD_ARGUMENT},
      {"record differing only in severity", 1,
       [](UpdateItemList*, std::vector<SWITEM>* r) { (*r)[0].Severity = 0; },
       KFP_ERR_ITEM_NOT_IN_LIST},
      {"record differing only in a dependency", 1,
       [](UpdateItemList*, std::vector<SWITEM>* r) { (*r)[0].Dependency[4] = 99; },
       KFP_ERR_ITEM_NOT_IN_LIST},
      {"record with another name", 1,
       [](UpdateItemList*, std::vector<SWITEM>* r) {
         // Differs from the shown title of Audio only in the case of its first letter, so names
         // have to match exactly.
         CopyCut((*r)[0].Name, 256, u"audio (shown)");
       },
       KFP_ERR_ITEM_NOT_IN_LIST},
      {"client's own item left out", 1,
       [](UpdateItemList* l, std::vector<SWITEM>*) {
         // The new item goes into the list but gets no record. In mode 1 that is an error, whereas
         // mode 3 accepts it, as a later test shows.
         l->push_back(Item(20, KFP_TYPE_AP, u"KELO Fleet Patch"));
       },
       KFP_ERR_SELFUPDATE_NOT_SELECTED},
      {"dependency not selected", 1,
       [](UpdateItemList* l, std::vector<SWITEM>* r) { r->assign({Record((*l)[1])}); },
       KFP_ERR_DEPENDENCY_MISSING},
      {"dependency beyond the five record slots", 1,
       [](UpdateItemList* l, std::vector<SWITEM>* r) {
         (*l)[0].Dependence[19] = 77;
         // The record is built after the list item was changed, so the two agree. Slot 19 does not
         // fit into the record's five, and the check must still find from the list item that 77 is
         // not selected.
         r->assign({Record((*l)[0])});
       },
       KFP_ERR_DEPENDENCY_MISSING},
      {"BIOS without the flash tool", 1,
       [](UpdateItemList* l, std::vector<SWITEM>* r) {
         l->push_back(Item(30, KFP_TYPE_BIOS, u"BIOS"));
         // BIOS is the only record, and neither an uninstall key nor a selected item provides
         // RomWrite.
         r->assign({Record(l->back())});
       },
       KFP_ERR_FLASH_TOOL_MISSING},
  };
  for (const Case& c : cases) {
    // Undoes what the previous case did to the list, both its own change and any removal by the
    // check.
    SetUp();
    std::vector<SWITEM> records{Record(list_[0])};
    c.change(&list_, &records);
    EXPECT_EQ(Check(c.mode, records), c.code) << c.what;
  }
  SetUp();
  // Null pointers are refused as bad arguments: first missing records with a count of 1, then a
  // missing list with a count of 0.
  EXPECT_EQ(CheckSelectedItems(1, &list_, nullptr, 1), KFP_ERR_BAD_ARGUMENT);
  EXPECT_EQ(CheckSelectedItems(1, nullptr, nullptr, 0), KFP_ERR_BAD_ARGUMENT);
}

// A DestPath is where the run unpacks, starts programs and removes the
// folder: only a file directly in the item's package folder is taken, in
// the data folder's spelling. Without a download stage (mode 2) any other
// is refused; with one it is left out, for the stage to fill in.
TEST_F(SelectionTest, DestPathOnlyInTheItemsPackageFolder) {
  // What counts is the path after it is resolved: sub\..\a.zip ends up directly in folder 10 and
  // is taken, while ..\11\Tools.zip ends up in the folder of another item and is not.
  const u16string folder = PackageFolder(10);  // Audio's
  const struct {
    u16string dest;
    u16string taken;  // empty: refused
  } cases[] = {
      {folder + u"\\Audio.zip", folder + u"\\Audio.zip"},
      {u"c:\\programdata\\kelo\\kelo fleet patch\\temp\\10\\a.zip", folder + u"\\a.zip"},
      {u"\\\\?\\" + folder + u"\\a.zip", folder + u"\\a.zip"},
      {folder + u"\\sub\\..\\a.zip", folder + u"\\a.zip"},
      {folder + u"/a.zip", folder + u"\\a.zip"},
      {u"C:\\Users\\Public\\Documents\\notapackage.zip", u""},
      {folder + u"\\..\\11\\Tools.zip", u""},
      {folder + u"\\..\\..\\..\\x.zip", u""},
      {folder + u"\\sub\\a.zip", u""},
      {folder + u"\\", u""},
      {folder, u""},
      {folder + u"\\CON", u""},
      {folder + u"\\nul.zip", u""},
      {folder + u"\\a.zip:stream", u""},
      {u"\\\\.\\CON", u""},
      {u"Z:\\tmp\\a.zip", u""},
      {u"\\\\server\\share\\a.zip", u""},
      {u"Temp\\10\\a.zip", u""},
  };
  for (const auto& c : cases) {
    for (uint32_t mode : {1u, 2u}) {
      // A fresh list for each path and mode, so a destination stored by the previous round cannot
      // satisfy this one.
      SetUp();
      SWITEM audio = Record(list_[0]);
      CopyCut(audio.DestPath, 1024, c.dest);
      const uint32_t code = Check(mode, {audio});
      if (!c.taken.empty()) {
        EXPECT_EQ(code, KFP_OK) << ToUtf8(c.dest) << " mode " << mode;
        EXPECT_EQ(u16string(list_[0].wszDestPath), c.taken) << ToUtf8(c.dest);
      } else if (mode == 2) {
        EXPECT_EQ(code, KFP_ERR_BAD_ARGUMENT) << ToUtf8(c.dest);
      } else {
        EXPECT_EQ(code, KFP_OK) << ToUtf8(c.dest);
        // Mode 1 succeeds here, so the return code alone would not show that the path was dropped;
        // the item's destination has to be empty.
        EXPECT_EQ(list_[0].wszDestPath[0], 0) << ToUtf8(c.dest);
      }
    }
  }
}

TEST_F(SelectionTest, ClientItemMayBeLeftOutInModeThree) {
  list_.push_back(Item(20, KFP_TYPE_AP, u"KELO Fleet Patch"));
  // Tools has no record either and is dropped in the usual way, which leaves Audio alone.
  EXPECT_EQ(Check(3, {Record(list_[0])}), KFP_OK);
  EXPECT_EQ(Titles(), std::vector<u16string>{u"Audio"});
}

TEST_F(SelectionTest, BiosNeedsTheFlashToolInstalledOrSelected) {
  list_.push_back(Item(30, KFP_TYPE_BIOS, u"BIOS"));
  list_.push_back(Item(31, KFP_TYPE_AP, u"RomWrite"));
  // Index 3 is BIOS and index 4 is RomWrite, so the tool is part of the same selection.
  EXPECT_EQ(Check(1, {Record(list_[3]), Record(list_[4])}), KFP_OK);

  // The new list no longer holds the RomWrite item, so the uninstall key alone has to satisfy the
  // check for BIOS.
  SetUp();
  list_.push_back(Item(30, KFP_TYPE_BIOS, u"BIOS"));
  InstallFlashTool();
  EXPECT_EQ(Check(1, {Record(list_[3])}), KFP_OK);
}

}  // namespace
