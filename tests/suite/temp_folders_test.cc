// The suite leaves no temporary folder behind: what a test made with
// TempDir() is gone when the next test starts.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/child_process.h"

namespace {

std::string g_madeByFirst;

TEST(TempFolders, AFolderWithContent) {
  g_madeByFirst = kfptest::TempDir();
  ASSERT_TRUE(std::filesystem::is_directory(std::filesystem::u8path(g_madeByFirst)));
  std::filesystem::create_directories(std::filesystem::u8path(g_madeByFirst + "/sub"));
  kfptest::WriteTextFile(g_madeByFirst + "/sub/file.txt", "x");
  EXPECT_EQ(kfptest::ReadTextFile(g_madeByFirst + "/sub/file.txt"), "x");
}

TEST(TempFolders, IsGoneOnceItsTestEnded) {
  if (g_madeByFirst.empty()) GTEST_SKIP() << "runs after TempFolders.AFolderWithContent";
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::u8path(g_madeByFirst)));
}

}  // namespace
