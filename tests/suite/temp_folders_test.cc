// The suite leaves no temporary folder behind: what a test made with
// TempDir() is gone once the test has ended. The check runs the test
// program itself, so that the program's own clean-up is what is seen.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/child_process.h"
#include "support/seam.h"

namespace {

bool Exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::u8path(path), ec);
}

// Makes a folder with content; tells the parent below where.
TEST(TempFolders, AFolderWithContent) {
  std::string made = kfptest::TempDir();
  ASSERT_TRUE(Exists(made));
  std::filesystem::create_directories(std::filesystem::u8path(made + "/sub"));
  kfptest::WriteTextFile(made + "/sub/file.txt", "x");
  EXPECT_EQ(kfptest::ReadTextFile(made + "/sub/file.txt"), "x");
  std::string report = kfptest::GetEnv("KFP_TEMP_REPORT");
  if (!report.empty()) kfptest::WriteTextFile(report, made);
}

TEST(TempFolders, AreGoneOnceTheirTestEnded) {
  const std::string report = kfptest::TempDir() + "/made.txt";
  kfptest::Child child("kfpcore_tests", {"--gtest_filter=TempFolders.AFolderWithContent"},
                       {"KFP_TEMP_REPORT=" + report});
  ASSERT_TRUE(child.started());
  EXPECT_EQ(child.Wait(), 0);
  const std::string made = kfptest::ReadTextFile(report);
  ASSERT_FALSE(made.empty()) << "the child made no folder";
  EXPECT_FALSE(Exists(made)) << made;
}

}  // namespace
