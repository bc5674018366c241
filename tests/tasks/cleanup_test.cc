#include "tasks/cleanup.h"

#include <gtest/gtest.h>

#include "state/module.h"
#include "diag/trace.h"
#include "platform/platform.h"
#include "support/seam.h"

namespace {

using kfp::DataFile;
using kfptest::Exists;
using kfptest::MakeDirs;
using kfptest::WriteBytes;

class CleanupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kfptest::ResetModuleState();
    kfp::g_bDebugFile = 1;
    root_ = u"C:\\ProgramData\\kfptest\\cleanup";
    kfptest::RemoveTree(root_);
    MakeDirs(root_);
  }
  void TearDown() override {
    kfptest::RemoveTree(root_);
    kfptest::ResetModuleState();
  }
  size_t Traces() { return rec_.process.narrow_lines.size() + rec_.process.wide_lines.size(); }
  kfptest::ScopedRecording rec_;
  std::u16string root_;
};

TEST_F(CleanupTest, DriveRootIsRefusedWithATrace) {
  kfp::RemoveFolder(u"C:\\");
  ASSERT_EQ(rec_.process.wide_lines.size(), 1u);
  EXPECT_EQ(rec_.process.wide_lines[0], u"<kfpcore> RemoveFolder, ignore \"C:\\\" folder\n");
  EXPECT_TRUE(Exists(u"C:\\ProgramData"));
}

TEST_F(CleanupTest, MissingFolderDoesNothingSilently) {
  kfp::RemoveFolder(u"C:\\ProgramData\\kfptest\\cleanup\\nothing");
  EXPECT_EQ(Traces(), 0u);
}

TEST_F(CleanupTest, RemovesTreeWithReadOnlyFilesAndFolders) {
  std::u16string tree = root_ + u"\\tree";
  MakeDirs(tree + u"\\a\\b");
  WriteBytes(tree + u"\\a\\b\\ro.txt", "x");
  WriteBytes(tree + u"\\top.bin", "y");
  kfp::Sys().files->SetAttributes(tree + u"\\a\\b\\ro.txt", kfp::kAttrReadOnly);
  kfp::Sys().files->SetAttributes(tree + u"\\a", kfp::kAttrReadOnly | kfp::kAttrDirectory);
  kfp::RemoveFolder(tree.c_str());
  EXPECT_FALSE(Exists(tree));
  EXPECT_TRUE(Exists(root_));
}

TEST_F(CleanupTest, TempFolderOfOnePackageOrAll) {
  MakeDirs(DataFile(u"Temp\\12"));
  MakeDirs(DataFile(u"Temp\\13"));
  WriteBytes(DataFile(u"Temp\\12\\p.exe"), "p");
  WriteBytes(DataFile(u"process.xml"), "<x/>");
  kfp::RemoveTempFolder(12);
  EXPECT_FALSE(Exists(DataFile(u"Temp\\12")));
  EXPECT_TRUE(Exists(DataFile(u"Temp\\13")));
  EXPECT_TRUE(Exists(DataFile(u"process.xml")));
  EXPECT_EQ(rec_.process.wide_lines.front(),
            u"<kfpcore> RemoveTempFolder, 12, C:\\ProgramData\\KELO\\KELO Fleet Patch\\Temp\\12");
  kfp::RemoveTempFolder(-1);
  EXPECT_FALSE(Exists(DataFile(u"Temp")));
  EXPECT_FALSE(Exists(DataFile(u"process.xml")));
}

}  // namespace
