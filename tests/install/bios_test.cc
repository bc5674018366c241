// BIOS update: the flash tool's command line by tool version, its result
// value, the records kept across the restart, the UEFI step and the
// post-restart judgement. The flash tool's start is recorded here; the
// companion tool itself runs in bios_tool_test.cc.
#include "install/bios.h"

#include <gtest/gtest.h>

#include "state/module.h"
#include "base/text.h"
#include "diag/feedback.h"
#include "install/install_fixture.h"
#include "install/install_state.h"
#include "support/index_fixtures.h"
#include "sysinfo/inventory.h"

namespace {

using kfp::UPDATE_ITEM;
using kfptest::InstallTest;
using std::u16string;

// Only the version field follows the argument; the titles, the image name and the package path
// stay at 112. The numbers given to CopyCut are the sizes it may fill in the target fields.
UPDATE_ITEM BiosItem(const u16string& version = u"112") {
  UPDATE_ITEM item;
  item.Type = KFP_TYPE_BIOS;
  item.Severity = 1;
  kfp::CopyCut(item.wszTitle, 100, u"KB15 BIOS");
  kfp::CopyCut(item.wszFriendlyTitle, 100, u"System BIOS KB15.112");
  kfp::CopyCut(item.wszVersion, 100, version);
  kfp::CopyCut(item.wszInstall, 256, u"KB15112.bin");
  kfp::CopyCut(item.wszZipPath, 512, u"pub/KELO/FleetPatch/Packages/KB15/bios-kb15-112.zip");
  return item;
}

class BiosTest : public InstallTest {
 protected:
  // Removes the tool's result, its App Paths entry and its own key, so that a test cannot pass on
  // values an earlier one left in the registry.
  void SetUp() override {
    InstallTest::SetUp();
    Forget(kfp::kBiosFlashKey);
    Forget(kfp::kRomWriteAppPathsKey);
    Forget(u"SOFTWARE\\KELO\\RomWrite");
  }
  // FlashBIOSImage finds the tool through this value, so a test that leaves it out gets no start
  // at all.
  void ToolAt(const u16string& folder) {
    SetSz(Key(kfp::kRomWriteAppPathsKey).get(), u"Path", folder);
  }
  // Stores the result before the flash call. Where the start is only recorded, no tool runs that
  // could write it.
  void ToolReports(uint32_t code) { SetDword(Key(kfp::kBiosFlashKey).get(), u"Error Code", code); }
  const u16string tool_ = u"C:\\Program Files\\KELO\\RomWrite";
  // The path contains blanks, so the image can be passed only in quotes or as a short path; the
  // version tests depend on this.
  const u16string work_ = u"C:\\ProgramData\\KELO\\KELO Fleet Patch\\Temp\\1";
};

// One installed-tool situation. The expected quoting follows from the two versions, while the
// downgradable flag only adds a switch.
struct ToolCase {
  const char* name;
  const char16_t* uninstall_version;  // null: no uninstall entry
  const char16_t* assistant_version;  // null: no assistant value
  bool downgradable;
  bool quoted;
};

class ToolVersionTest : public BiosTest, public testing::WithParamInterface<ToolCase> {};

TEST_P(ToolVersionTest, ShortPathBefore301QuotedFromIt) {
  const ToolCase& c = GetParam();
  ToolAt(tool_);
  ToolReports(0x212);
  if (c.uninstall_version != nullptr) Installed(u"RomWrite", c.uninstall_version);
  if (c.assistant_version != nullptr)
    SetSz(Key(u"SOFTWARE\\KELO\\RomWrite").get(), u"DisplayVersion", c.assistant_version);
  const u16string short_name = u"C:\\PROGRA~1\\KB1511~1.BIN";
  starts_.AnswerText(kfptest::FaultOp::kGetShortPathName, 1, short_name, {}, true);
  UPDATE_ITEM item = BiosItem();
  item.Downgradable = c.downgradable ? 1 : 0;

  EXPECT_EQ(kfp::FlashBIOSImage(item, work_.c_str()), 1);
  ASSERT_EQ(Started().size(), 1u);
  const kfp::ShellExecuteRequest r = Started()[0];
  u16string want = c.quoted ? u"\"" + work_ + u"\\KB15112.bin\"" : short_name;
  want += u" /nowmsg /norb";
  if (c.downgradable) want += u" /nodate";
  EXPECT_EQ(r.parameters, want);
  EXPECT_TRUE(HasW(u"[3.3.7] BIOS Path: " + want + u"\n"));
  // Never looked up along the search path.
  EXPECT_EQ(r.file, tool_ + u"\\RomWrite.exe");
  EXPECT_EQ(r.directory, tool_);
  EXPECT_EQ(r.verb, u"open");
  EXPECT_EQ(r.show, kfp::kSwShow);
}

INSTANTIATE_TEST_SUITE_P(
    Versions, ToolVersionTest,
    testing::Values(ToolCase{"older", u"2.1.0.0", nullptr, false, false},
                    ToolCase{"older_downgradable", u"3.0.0.9", nullptr, true, false},
                    ToolCase{"unknown", nullptr, nullptr, false, false},
                    ToolCase{"unknown_downgradable", nullptr, nullptr, true, false},
                    ToolCase{"exact", u"3.0.1", nullptr, false, true},
                    ToolCase{"newer_downgradable", u"3.2", nullptr, true, true},
                    ToolCase{"assistant", nullptr, u"3.0.1", false, true}),
    [](const testing::TestParamInfo<ToolCase>& i) { return std::string(i.param.name); });

TEST_F(BiosTest, ErrorCodeDecides) {
  // The built tool reports each result the way the real one does.
  kfptest::ScratchFolder tool;
  InstallRomWrite(tool);
  // The last case carries the same number as the first, 0x212 = 2 x 256 + 16 + 2 = 530, but in the
  // sz: form. It must fail without an error-code trace, so the number alone is not enough.
  struct Case {
    const char* script;
    int result;
    const char* trace;  // null: no error-code trace
  } cases[] = {
      {"0x212", 1, "RomWrite error code 0x212\n"},
      {"0", 0, "RomWrite error code 0x0\n"},
      {"0x213", 0, "RomWrite error code 0x213\n"},
      {"sz:530", 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    process_.narrow_lines.clear();
    kfptest::WriteBytes(tool / u"RomWrite.result", std::string(c.script) + "\r\n");
    EXPECT_EQ(kfp::FlashBIOSImage(BiosItem(), work_.c_str()), c.result);
    // Looks for an error-code line with any number, because the case without an expected trace
    // must produce none at all.
    bool traced = false;
    for (const auto& l : process_.narrow_lines)
      traced = traced || l.find("RomWrite error code") != std::string::npos;
    if (c.trace != nullptr) {
      EXPECT_TRUE(Has(c.trace));
    } else {
      EXPECT_FALSE(traced);
    }
  }
}

TEST_F(BiosTest, MissingToolKeyOrResultFails) {
  kfptest::ScratchFolder tool;
  InstallRomWrite(tool);
  kfptest::DeleteKeyTree(kfp::RegRoot::kLocalMachine, kfp::kRomWriteAppPathsKey,
                         kfp::RegView::kDefault);
  ToolReports(0x212);
  EXPECT_EQ(kfp::FlashBIOSImage(BiosItem(), work_.c_str()), 0);  // no App Paths entry
  EXPECT_TRUE(Started().empty());

  SetDword(Key(kfp::kRomWriteAppPathsKey).get(), u"Path", 1);  // not a REG_SZ
  EXPECT_EQ(kfp::FlashBIOSImage(BiosItem(), work_.c_str()), 0);
  EXPECT_TRUE(Started().empty());

  // The tool ran but left no result.
  ToolAt(tool.path());
  kfptest::WriteBytes(tool / u"RomWrite.result", "none\r\n");
  EXPECT_EQ(kfp::FlashBIOSImage(BiosItem(), work_.c_str()), 0);
  EXPECT_EQ(Started().size(), 1u);
}

TEST_F(BiosTest, ToolMissingFromItsFolderFails) {
  kfptest::ScratchFolder empty;  // the App Paths entry names it; no tool in it
  ToolAt(empty.path());
  ToolReports(0x212);
  FakeStarts(false);
  EXPECT_EQ(kfp::FlashBIOSImage(BiosItem(), work_.c_str()), 0);
  EXPECT_EQ(Started().size(), 1u);
}

TEST_F(BiosTest, LegacyMarkerBesideThePackage) {
  kfptest::ScratchFolder pkg;
  // The package itself is never created: only its folder matters, and an empty marker file there
  // is enough.
  const u16string zip = pkg / u"bios.zip";
  EXPECT_FALSE(kfp::IsLegacyBIOSFileExist(zip.c_str()));
  kfptest::WriteBytes(pkg / u"kfpbios_legacy", "");
  EXPECT_TRUE(kfp::IsLegacyBIOSFileExist(zip.c_str()));
  EXPECT_TRUE(HasW(u"[3.4.4] IsLegacyBIOSFileExist: " + pkg.path() + u"\\kfpbios_legacy\n"));
}

TEST_F(BiosTest, RecordsWrittenWithoutTerminatorAndDeletedButTheMode) {
  UPDATE_ITEM item = BiosItem();
  item.Severity = 2;
  kfp::SetBIOSVersionString(&item, u"KB15.107", 0);
  // The record joins the part of the current version after the dot, a percent sign and the item's
  // version: KB15.107 and 112 give 107%112. CheckBIOSUpdate takes it apart again after the
  // restart.
  EXPECT_EQ(LibraryText(u"BIOS"), u"107%112");
  EXPECT_EQ(LibraryText(u"BIOSSrc"), item.wszZipPath);
  EXPECT_EQ(LibraryDword(u"BIOSMode"), 0);
  EXPECT_EQ(LibraryDword(u"Severity"), 2);
  EXPECT_TRUE(Has("blMode in SetBIOSVersionString = 0"));

  kfp::SetBIOSVersionString(&item, u"R01", 1);  // no dot: the whole text
  EXPECT_EQ(LibraryText(u"BIOS"), u"R01%112");

  kfp::SetBIOSVersionString(nullptr, nullptr, 1);
  EXPECT_EQ(LibraryText(u"BIOS"), u"<none>");
  EXPECT_EQ(LibraryText(u"BIOSSrc"), u"<none>");
  EXPECT_EQ(LibraryDword(u"Severity"), -1);
  EXPECT_EQ(LibraryDword(u"BIOSMode"), 1);
}

class BiosCheckTest : public BiosTest {
 protected:
  // Writes the four values a flash leaves behind before the restart. The mode is always 1 here, so
  // a test that needs another one has to write it afterwards.
  void Pending(const u16string& record, uint32_t severity = 1) {
    auto key = Library(true);
    SetSz(key.get(), u"BIOS", record);
    SetSz(key.get(), u"BIOSSrc", u"pub/bios.zip");
    SetDword(key.get(), u"BIOSMode", 1);
    SetDword(key.get(), u"Severity", severity);
  }
};

TEST_F(BiosCheckTest, NumberAfterTheDotMatchesInAnyCaseOnce) {
  Pending(u"KB15.107%X112");
  kfp::CheckBIOSUpdate(u"KB15", u"kb15.x112");
  std::string log = History();
  EXPECT_NE(log.find("status=\"1\" type=\"1\" name=\"BIOS\" version=\"X112\" severity=\"1\""),
            std::string::npos)
      << log;
  EXPECT_TRUE(HasW(u"BIOS update, KB15.107 to X112\n"));
  EXPECT_TRUE(HasW(u"BIOS compare, x112 to X112\n"));
  EXPECT_EQ(LibraryText(u"BIOS"), u"<none>");
  EXPECT_EQ(LibraryText(u"BIOSSrc"), u"<none>");
  EXPECT_EQ(kfp::g_bFlashedBIOS, 1);
  EXPECT_EQ(kfp::g_bUpdatingKfpBios, 1);

  // Judged once per process: records written again now stay.
  Pending(u"107%112");
  kfp::CheckBIOSUpdate(u"KB15", u"KB15.107");
  EXPECT_EQ(LibraryText(u"BIOS"), u"107%112");
}

TEST_F(BiosCheckTest, OtherNumberIsAFailureAndTheRecordsGoToo) {
  Pending(u"107%112", 2);
  kfp::CheckBIOSUpdate(u"KB15", u"KB15.107");
  std::string log = History();
  EXPECT_NE(log.find("status=\"0\" type=\"1\" name=\"BIOS\" version=\"112\" severity=\"0\""),
            std::string::npos)
      << log;
  EXPECT_EQ(LibraryText(u"BIOS"), u"<none>");
  EXPECT_EQ(LibraryDword(u"Severity"), -1);
  EXPECT_EQ(kfp::g_bFlashedBIOS, 1);
}

TEST_F(BiosCheckTest, FlashOfADebugRunLeavesAFeedbackFile) {
  ASSERT_FALSE(kfptest::IndexFixtures().empty()) << kfptest::IndexFixturesWhy();
  kfptest::UseFixtureSettings();
  kfp::g_bUseType1 = 1;
  // A unique model name keeps a feedback file from an earlier run from being taken for this one's.
  const u16string model = kfptest::UniqueName("BIOSFB");
  const u16string fbk = kfp::DataFile((model + u"-BIOS-112.fbk").c_str());
  // Mode 1 has to come first. It must leave no file, and the one written for mode 0 would still be
  // there if the order were turned round.
  for (uint32_t mode : {1u, 0u}) {
    SCOPED_TRACE(mode);
    // The check runs once per process, so its flag is cleared for each pass; otherwise the second
    // pass would do nothing.
    kfp::g_bBIOSChecked = 0;
    Pending(u"107%112");
    // Comes after Pending, which has just written mode 1.
    SetDword(Library(true).get(), u"BIOSMode", mode);
    kfp::CheckBIOSUpdate(model.c_str(), u"KB15.112");
    EXPECT_EQ(kfptest::Exists(fbk), mode == 0);
  }
  kfp::Sys().files->DeleteFile(fbk);
  kfp::g_bUseType1 = 0;
}

// Without a percent sign there is no pair of versions to compare. Nothing is logged, both flags
// stay 0 and the records remain, unlike after a failed comparison.
TEST_F(BiosCheckTest, NoPercentSignIsIgnoredAndLeft) {
  Pending(u"KB15.112");
  kfp::CheckBIOSUpdate(u"KB15", u"KB15.112");
  EXPECT_EQ(History(), "");
  EXPECT_EQ(LibraryText(u"BIOS"), u"KB15.112");
  EXPECT_EQ(LibraryText(u"BIOSSrc"), u"pub/bios.zip");
  EXPECT_EQ(kfp::g_bFlashedBIOS, 0);
  EXPECT_EQ(kfp::g_bUpdatingKfpBios, 0);
}

// The UEFI step on a hand-over as the run leaves it.
class UefiTest : public BiosTest {
 protected:
  // Passed as a plain function pointer, so it has to be static and can keep what it receives only
  // in static members. Returning 1 reports a successful save.
  static int Save(const kfp::UpdateItemList& items, const char16_t* model, int32_t mode) {
    saved_ = items;
    saved_model_ = model;
    saved_mode_ = mode;
    return 1;
  }
  void HandOver() {
    kfp::UpdateItemList items(2);
    items[0].Type = KFP_TYPE_AP;
    kfp::CopyCut(items[0].wszTitle, 100, u"KELO Control Center");
    kfp::CopyCut(items[0].wszInstall, 256, u"setup.cmd");
    items[1] = BiosItem();
    // Gives the BIOS item a second step besides its install, which the step count after a flash
    // has to include.
    kfp::CopyCut(items[1].wszPostpatch, 256, u"post.cmd");
    // Hands over step 3 of 8 together with the running version, from which the old half of the
    // record is later made.
    ASSERT_TRUE(kfp::SetUefiHandOver(work_.c_str(), 3, 8, u"KB15.107", items, &UefiTest::Save));
    // The static members outlive a test, so the list is emptied here and later holds only what the
    // UEFI step saves.
    saved_.clear();
  }
  static kfp::UpdateItemList saved_;
  static u16string saved_model_;
  static int32_t saved_mode_;
};
kfp::UpdateItemList UefiTest::saved_;
u16string UefiTest::saved_model_;
// Starts at -1, which is neither of the two modes the tests pass.
int32_t UefiTest::saved_mode_ = -1;

TEST_F(UefiTest, NothingHandedOverStartsNoTool) {
  ToolAt(tool_);
  ToolReports(0x212);
  EXPECT_EQ(kfp::UpdateBIOSInUEFI(u"KB15", 1), 0);
  EXPECT_TRUE(Started().empty());
  EXPECT_EQ(LibraryText(u"BIOS"), u"<none>");
  EXPECT_TRUE(tasks_.registrations.empty());
  EXPECT_FALSE(kfp::SetUefiHandOver(work_.c_str(), 1, 4, u"X", kfp::UpdateItemList(1), nullptr));
  EXPECT_EQ(kfp::UpdateBIOSInUEFI(u"KB15", 1), 0);
  EXPECT_TRUE(Started().empty());
}

TEST_F(UefiTest, FlashedImageIsRecordedSavedAndScheduled) {
  kfptest::ScratchFolder tool;
  InstallRomWrite(tool, "0x212");
  HandOver();
  EXPECT_EQ(kfp::UpdateBIOSInUEFI(u"KB15", 0), 1);
  ASSERT_EQ(Started().size(), 1u);
  EXPECT_TRUE(Has("Percentage: 37"));  // 3 x 100 / 8
  EXPECT_EQ(LibraryText(u"BIOS"), u"107%112");
  EXPECT_EQ(LibraryDword(u"BIOSMode"), 0);
  // Current went on by the install and post-patch steps.
  EXPECT_EQ(LibraryDword(u"TotalSteps"), 8);
  EXPECT_EQ(LibraryDword(u"CurrentStep"), 5);
  ASSERT_EQ(saved_.size(), 2u);
  EXPECT_EQ(saved_[1].wszInstall[0], 0);  // nothing left to install after the restart
  EXPECT_EQ(u16string(saved_[0].wszInstall), u"setup.cmd");
  EXPECT_EQ(saved_model_, u"KB15");
  EXPECT_EQ(saved_mode_, 0);
  ASSERT_EQ(tasks_.registrations.size(), 1u);
  EXPECT_EQ(tasks_.registrations[0].name, u"KELO Fleet Patch");
  EXPECT_TRUE(Has("Finished BIOS update\n"));
  EXPECT_EQ(process_.Count(1000), 2u);  // after the tool ended, and before returning

  // The hand-over is used up: a second call starts nothing.
  EXPECT_EQ(kfp::UpdateBIOSInUEFI(u"KB15", 0), 0);
  EXPECT_EQ(Started().size(), 1u);
}

TEST_F(UefiTest, FailedFlashDropsTheSession) {
  kfptest::ScratchFolder tool;
  InstallRomWrite(tool, "0");
  kfptest::WriteBytes(kfp::DataFile(u"process.xml"), "<session/>");
  SetDword(Library(true).get(), u"KFPIsUpdating", 1);
  SetDword(Library(true).get(), u"TotalSteps", 8);
  HandOver();
  EXPECT_EQ(kfp::UpdateBIOSInUEFI(u"KB15", 1), 0);
  std::string log = History();
  EXPECT_NE(log.find("status=\"0\" type=\"1\" name=\"BIOS\" version=\"112\" severity=\"1\""),
            std::string::npos)
      << log;
  EXPECT_FALSE(kfptest::Exists(kfp::DataFile(u"process.xml")));
  EXPECT_EQ(LibraryDword(u"KFPIsUpdating"), -1);
  EXPECT_EQ(LibraryDword(u"TotalSteps"), -1);
  EXPECT_EQ(LibraryText(u"BIOS"), u"<none>");
  // The only save came before the tool started, with the image already
  // taken: a kill during the flash resumes without flashing again.
  ASSERT_EQ(saved_.size(), 2u);
  EXPECT_EQ(saved_[1].wszInstall[0], 0);
  EXPECT_EQ(u16string(saved_[0].wszInstall), u"setup.cmd");
  EXPECT_TRUE(tasks_.registrations.empty());
  EXPECT_TRUE(HasW(u"RemoveFolder, Update BIOS Failed, " + work_ + u"\n"));
  EXPECT_EQ(kfp::UpdateBIOSInUEFI(u"KB15", 1), 0);
  EXPECT_EQ(Started().size(), 1u);
}

}  // namespace
