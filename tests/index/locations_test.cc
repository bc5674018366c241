/*
 * Checks how addresses of indexes and settings files are built from a base address, a release or
 * debug tree and a product line. The fixture settings supply an http and an https base, and
 * g_bUseHttps chooses between them at the time of the call. Whole strings are compared, because
 * the composing functions add no separators and a folder has to bring its own final slash.
 */
#include "index/locations.h"

#include <gtest/gtest.h>

#include <string>

#include "state/module.h"
#include "base/text.h"
#include "diag/settings.h"
#include "support/index_fixtures.h"
#include "support/platform_scratch.h"
#include "support/seam.h"

namespace {

class LocationsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(kfptest::IndexFixtures().empty()) << kfptest::IndexFixturesWhy();
    // SettingsFolderIsTheNotebookOneForEveryLine expects http without setting g_bUseHttps, so it
    // relies on this reset after tests that set it to 1.
    kfptest::ResetModuleState();
    kfptest::UseFixtureSettings();
  }
  void TearDown() override {
    kfptest::ResetModuleState();
    kfptest::UseFixtureSettings();
  }
};

TEST_F(LocationsTest, IndexFolderTable) {
  const std::u16string http = u"http://updates.invalid/";
  const std::u16string https = u"https://secure-updates.invalid/";
  const char16_t* lines[3] = {u"Notebook/", u"All-in-one PCs/", u"Desktop PC/"};
  for (int use_https = 0; use_https < 2; ++use_https) {
    for (int mode : {1, 0}) {
      // Together the three loops cover 2 x 2 x 3 = 12 addresses.
      for (uint32_t line = 0; line < 3; ++line) {
        kfp::g_bUseHttps = use_https;
        std::u16string folder;
        ASSERT_TRUE(kfp::GetIndexFolder(mode, line, &folder));
        std::u16string want = (use_https ? https : http) + u"pub/KELO/FleetPatch/" +
                              (mode == 1 ? u"Release/" : u"Debug/") + lines[line];
        EXPECT_EQ(folder, want);
      }
    }
  }
  std::u16string folder;
  // Lines run from 0 to 2, so 3 is the first one refused, and the output string stays empty.
  EXPECT_FALSE(kfp::GetIndexFolder(1, 3, &folder));
  EXPECT_TRUE(folder.empty());
}

TEST_F(LocationsTest, DesktopDebugHttpsIndexAddress) {
  kfp::g_bUseHttps = 1;
  std::u16string folder;
  ASSERT_TRUE(kfp::GetIndexFolder(0, kfp::kLineDesktop, &folder));
  // ComposeModelUrlExt takes the extension without a dot, while ComposeModelUrl appends its last
  // argument as it is, so "_pre.dat" carries its own.
  EXPECT_EQ(kfp::ComposeModelUrlExt(folder, kfp::RemoteModelName(u"AB/CD"), u"dat"),
            u"https://secure-updates.invalid/pub/KELO/FleetPatch/Debug/Desktop PC/AB_CD.dat");
  EXPECT_EQ(kfp::ComposeModelUrl(folder, u"AB_CD", u"_pre.dat"),
            u"https://secure-updates.invalid/pub/KELO/FleetPatch/Debug/Desktop PC/AB_CD_pre.dat");
}

TEST_F(LocationsTest, SettingsFolderIsTheNotebookOneForEveryLine) {
  std::u16string folder;
  ASSERT_TRUE(kfp::GetSettingsFolder(1, &folder));
  EXPECT_EQ(kfp::ComposeModelUrl(folder, u"osname", u".idx"),
            u"http://updates.invalid/pub/KELO/FleetPatch/Services/Notebook/Setting/Release/"
            u"osname.idx");
  ASSERT_TRUE(kfp::GetSettingsFolder(0, &folder));
  EXPECT_EQ(folder, u"http://updates.invalid/pub/KELO/FleetPatch/Services/Notebook/Setting/Debug/");
}

TEST_F(LocationsTest, TransportIsFixedAtLoadNotByTheFlagFileLater) {
  kfp::g_bUseHttps = 1;
  kfptest::MakeDirs(kfp::DataPath());
  kfptest::WriteBytes(kfp::DataFile(u"kfphttp"), "");
  std::u16string base;
  ASSERT_TRUE(kfp::GetBaseAddress(&base));
  EXPECT_EQ(base, u"https://secure-updates.invalid/");
  // This file lies in the data folder and not in a scratch folder, so it would outlast the test.
  kfp::Sys().files->DeleteFile(kfp::DataFile(u"kfphttp"));
}

TEST_F(LocationsTest, ComposingAddsNoSeparators) {
  EXPECT_EQ(kfp::ComposeModelUrl(u"http://h/pkg/", u"a b", u".zip"), u"http://h/pkg/a b.zip");
  EXPECT_EQ(kfp::RemoteModelName(u"A/B/C"), u"A_B_C");
}

TEST_F(LocationsTest, UnusableBaseAddressFetchesNothing) {
  kfptest::ScratchFolder dir;
  kfp::LoadSettingsFrom(dir / u"absent.ini");
  std::u16string folder;
  EXPECT_FALSE(kfp::GetIndexFolder(1, 0, &folder));
  EXPECT_FALSE(kfp::GetSettingsFolder(1, &folder));
  EXPECT_EQ(kfp::FetchServerFile(u"", dir / u"x"), 0u);
}

}  // namespace
