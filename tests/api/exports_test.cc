// The libraries as built: the shipped one exports exactly the names of its
// module-definition file (the test build adds only its injection entry), and
// the exports that need no other machine answer through the shipped library
// on the system as it is.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <ctime>
#include <regex>
#include <string>
#include <vector>

#include "state/module.h"
#include "kfpcore.h"
#include "support/child_process.h"
#include "support/library.h"
#include "support/platform_scratch.h"
#include "support/seam.h"

namespace {

using kfptest::KfpLibrary;

TEST(Exports, ShippedLibraryHasTheListedNamesAndNoTestEntry) {
  std::vector<std::string> names = KfpLibrary::DefNames();
  ASSERT_FALSE(names.empty());
  for (KfpLibrary* lib : {&KfpLibrary::Shipped(), &KfpLibrary::Testing()}) {
    ASSERT_TRUE(lib->loaded()) << lib->why();
    for (const auto& name : names) EXPECT_NE(lib->Symbol(name.c_str()), nullptr) << name;
    EXPECT_EQ(lib->Symbol("_DoNothingWhenExiting"), nullptr);  // undecorated
  }
  EXPECT_EQ(KfpLibrary::Shipped().Symbol("kfptest_Hooks"), nullptr);
  EXPECT_EQ(KfpLibrary::Shipped().hooks(), nullptr);
  EXPECT_NE(KfpLibrary::Testing().hooks(), nullptr);
}

class ShippedExports : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(lib_.loaded()) << lib_.why(); }
  KfpLibrary& lib_ = KfpLibrary::Shipped();
};

TEST_F(ShippedExports, RemoveFolderTakesTheTreeAndNothingBeside) {
  kfptest::ScratchFolder dir;
  const std::u16string tree = dir / u"tree";
  kfptest::MakeDirs(tree + u"\\a\\b");
  ASSERT_TRUE(kfptest::WriteBytes(tree + u"\\a\\b\\f.txt", "x"));
  ASSERT_TRUE(kfptest::WriteBytes(tree + u"\\g.txt", "y"));
  ASSERT_TRUE(kfptest::WriteBytes(dir / u"beside.txt", "z"));
  KFP_CALL(lib_, Fs_RemoveFolder)(tree.c_str());
  EXPECT_FALSE(kfptest::Exists(tree));
  EXPECT_TRUE(kfptest::Exists(dir / u"beside.txt"));
  KFP_CALL(lib_, Fs_RemoveFolder)(nullptr);  // no folder: nothing happens
}

TEST_F(ShippedExports, IdentityIsTheOneTheCoreReadsOnThisMachine) {
  EXPECT_EQ(KFP_CALL(lib_, GetSystemInformation)(nullptr), 0);
  MACHINE_IDENTITY from_lib, from_core;
  std::memset(&from_lib, 0, sizeof from_lib);
  std::memset(&from_core, 0, sizeof from_core);
  int rc = KFP_CALL(lib_, GetSystemInformation)(&from_lib);
  EXPECT_EQ(rc, ::GetSystemInformation(&from_core));
  EXPECT_EQ(std::memcmp(&from_lib, &from_core, sizeof from_lib), 0);
}

TEST_F(ShippedExports, TriggerWithAFlagSchedulesNothingAndGivesThePathLength) {
  const KFP_WCHAR delay[] = u"PT60S";
  TRIGGER_INFO info = {1, delay, 1, delay};
  // "<host folder>PatchNotifier.exe" in quotes.
  const size_t want = kfp::HostFolder().size() + std::strlen("PatchNotifier.exe") + 2;
  EXPECT_EQ(KFP_CALL(lib_, SetTrigger)(1, 1, 0, &info), want);
  EXPECT_EQ(KFP_CALL(lib_, SetTrigger)(1, 0, 1, &info), want);
}

// The stamps are the system's own clock, in both places of the line.
TEST_F(ShippedExports, GdprLineCarriesTheSystemsTime) {
  const std::u16string log = std::u16string(kfp::kDataFolder) + u"GDPR.log";
  kfp::Sys().files->DeleteFile(log);
  std::time_t before = std::time(nullptr);
  KFP_CALL(lib_, LogGDPR)();
  std::time_t after = std::time(nullptr);
  std::string text = kfptest::ReadBytes(log);
  kfp::Sys().files->DeleteFile(log);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(
      text, m,
      std::regex(R"(\[(\d{4})/(\d\d)/(\d\d) (\d\d:\d\d:\d\d)\] \[3\.5\.1\] Display GDPR at )"
                 R"((\d{4})-(\d\d)-(\d\d) (\d\d:\d\d:\d\d)\r\n)")))
      << text;
  // Each stamp is a local time between the two moments around the call (the
  // two are read one after the other, so a second may tick between them).
  char lo[32], hi[32];
  std::strftime(lo, sizeof lo, "%Y%m%d%H:%M:%S", std::localtime(&before));
  std::strftime(hi, sizeof hi, "%Y%m%d%H:%M:%S", std::localtime(&after));
  for (const std::string& stamp : {m[1].str() + m[2].str() + m[3].str() + m[4].str(),
                                   m[5].str() + m[6].str() + m[7].str() + m[8].str()}) {
    EXPECT_TRUE(stamp >= lo && stamp <= hi) << stamp << " not in " << lo << " .. " << hi;
  }
}

// This machine as it is (no maker identity in Wine or the image, no settings
// beside the library): the catalogue exports answer at their first checks.
TEST_F(ShippedExports, CatalogueExportsOnAMachineThatIsNotTheMakers) {
  ASSERT_EQ(KFP_CALL(lib_, IsSupported)(nullptr, 0), 0);
  EXPECT_EQ(KFP_CALL(lib_, IsUpdating)(), 0);
  EXPECT_EQ(KFP_CALL(lib_, DownloadPreIdxFile)(nullptr, 1), 1u);  // nothing fetched
  EXPECT_EQ(KFP_CALL(lib_, ParsePreIdxFile)(nullptr, 1), 0u);
  EXPECT_EQ(KFP_CALL(lib_, CompareRT)(nullptr, 1), 0u);  // no kept index

  uint32_t size = 0;
  EXPECT_EQ(KFP_CALL(lib_, GetUpgradableItems)(1, nullptr, nullptr), KFP_ERR_BAD_ARGUMENT);
  EXPECT_EQ(KFP_CALL(lib_, GetUpgradableItems)(1, nullptr, &size), KFP_ERR_GENERAL);
  EXPECT_EQ(KFP_CALL(lib_, GetUpgradableItems2)(1, nullptr, &size, 1), KFP_ERR_GENERAL);
  EXPECT_EQ(KFP_CALL(lib_, GetAllUpgradableItems)(1, nullptr, &size), KFP_ERR_GENERAL);
  EXPECT_EQ(KFP_CALL(lib_, GetUpgradableItemsForCheckButton)(1, nullptr, nullptr),
            KFP_ERR_BAD_ARGUMENT);
  EXPECT_EQ(KFP_CALL(lib_, GetUpgradableItemsForCheckButton)(1, nullptr, &size), KFP_OK);
  EXPECT_EQ(size, 0u);  // no pre-index: no items
  EXPECT_EQ(
      KFP_CALL(lib_, GetUpgradableItemsForPatchNotifier)(1, nullptr, nullptr, nullptr, nullptr, 0),
      KFP_ERR_BAD_ARGUMENT);
  SWITEM item;
  std::memset(&item, 0, sizeof item);
  uint32_t one = sizeof item;
  EXPECT_EQ(KFP_CALL(lib_, ValidateUpgradableItems)(nullptr, &one), KFP_ERR_BAD_ARGUMENT);
  EXPECT_EQ(KFP_CALL(lib_, ValidateUpgradableItems)(&item, &one), KFP_ERR_GENERAL);
  EXPECT_EQ(KFP_CALL(lib_, IsUpdating)(), 0);
}

TEST_F(ShippedExports, CommandRunsTheBuiltProbeAndReportsAMissingProgram) {
  std::string log = kfptest::TempDir() + "/fsprobe.log";
  kfptest::SetEnv("KFP_FSPROBE_FILE", log.c_str());
  const std::u16string host = kfp::HostFolder();
  const std::u16string probe = host + u"fsprobe.exe%%%one two";
  EXPECT_EQ(KFP_CALL(lib_, Proc_RunAndWaitTimeout)(host.c_str(), probe.c_str(), 5000), 1);
  kfptest::SetEnv("KFP_FSPROBE_FILE", nullptr);
  const std::string text = kfptest::ReadTextFile(log);
  EXPECT_NE(text.find(" args=2\n"), std::string::npos) << text;  // waited for: it is there
  const std::u16string missing = host + u"no-such-program.exe";
  EXPECT_EQ(KFP_CALL(lib_, Proc_RunAndWaitTimeout)(host.c_str(), missing.c_str(), 0), 0);
}

TEST(TestingExports, CancelUpdateRaisesTheLibrarysCancelFlag) {
  KfpLibrary& lib = KfpLibrary::Testing();
  ASSERT_TRUE(lib.loaded()) << lib.why();
  std::atomic<int32_t>& flag = *lib.State<std::atomic<int32_t>>("g_lCancelUpdate");
  flag = 0;
  KFP_CALL(lib, CancelUpdate)();
  EXPECT_EQ(flag.load(), 1);
  flag = 0;
}

TEST(TestingExports, DoNothingWhenExitingSetsTheLibrarysFlag) {
  KfpLibrary& lib = KfpLibrary::Testing();
  ASSERT_TRUE(lib.loaded()) << lib.why();
  lib.Flag("g_bDoNothing") = 0;
  KFP_CALL(lib, DoNothingWhenExiting)();
  EXPECT_EQ(lib.Flag("g_bDoNothing"), 1);
  lib.ResetModuleState();
  EXPECT_EQ(lib.Flag("g_bDoNothing"), 0);
}

}  // namespace
