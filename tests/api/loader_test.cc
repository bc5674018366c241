// The loader glue of the built library, seen from a real host process: the
// interactive program's stand-in loads it, and its unload cleans up unless
// the host asked for nothing to be done.
#include <gtest/gtest.h>

#include "state/module.h"
#include "install/run_status.h"
#include "support/child_process.h"
#include "support/seam.h"

namespace {

using kfp::DataFile;

void SetBusyMark() {
  std::unique_ptr<kfp::RegKey> key;
  ASSERT_TRUE(
      kfp::Sys()
          .registry
          ->CreateKey(kfp::RegRoot::kLocalMachine, kfp::kRegistryKey, kfp::RegView::k32, &key)
          .ok());
  uint32_t one = 1;
  key->SetValue(u"KFPIsUpdating", kfp::kRegDword, &one, 4);
}

class LoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kfptest::MakeDirs(DataFile(u"Temp\\5"));
    kfptest::WriteBytes(DataFile(u"Temp\\5\\pkg.exe"), "pkg");
    kfp::Sys().files->DeleteFile(DataFile(u"process.xml"));
    SetBusyMark();
  }
  void TearDown() override {
    kfptest::RemoveTree(DataFile(u"Temp"));
    kfp::DelUpdateFlag();
  }
  int RunHost(const char* command) {
    kfptest::Child host("FleetPatch.exe", {command});
    EXPECT_TRUE(host.started());
    return host.Wait();
  }
};

TEST_F(LoaderTest, UnloadInTheInteractiveProgramRemovesDownloadsAndBusyMark) {
  EXPECT_EQ(RunHost("library"), 0);
  EXPECT_FALSE(kfptest::Exists(DataFile(u"Temp")));
  EXPECT_EQ(kfp::GetUpdateFlag(), 0);
}

TEST_F(LoaderTest, DoNothingWhenExitingKeepsThem) {
  EXPECT_EQ(RunHost("keep"), 0);
  EXPECT_TRUE(kfptest::Exists(DataFile(u"Temp\\5\\pkg.exe")));
  EXPECT_EQ(kfp::GetUpdateFlag(), 1);
}

TEST_F(LoaderTest, APendingRunKeepsItsDownloads) {
  kfptest::WriteBytes(DataFile(u"process.xml"), "<x/>");
  EXPECT_EQ(RunHost("library"), 0);
  EXPECT_TRUE(kfptest::Exists(DataFile(u"Temp\\5\\pkg.exe")));
  kfp::Sys().files->DeleteFile(DataFile(u"process.xml"));
}

}  // namespace
