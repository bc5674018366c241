// The index work files have fixed names, so one thread of the whole machine
// has them at a time: while another process holds them, a clean-up of them
// waits, and the unload's removal of the download folder leaves them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "index/retrieval.h"
#include "platform/platform.h"
#include "state/module.h"
#include "support/child_process.h"
#include "support/seam.h"

namespace {

TEST(IndexFilesLockTest, AnotherProcessHoldingTheFilesMakesTheirCleanUpWait) {
  kfptest::MakeDirs(kfp::IndexWorkFolder());
  const std::u16string document = kfp::IndexWorkFolder() + u"\\KFP_LOCK-1.idx";
  ASSERT_TRUE(kfptest::WriteBytes(document, "<index/>"));
  EXPECT_FALSE(kfp::IndexFilesBusy());

  const std::string dir = kfptest::TempDir();
  kfptest::Child child({"indexfiles", dir});
  ASSERT_TRUE(kfptest::WaitForFile(dir + "/result", 10000));
  EXPECT_TRUE(kfp::IndexFilesBusy());
  std::atomic<bool> removed{false};
  std::thread clean([&] {
    kfp::RemoveIndexFiles(u"KFP/LOCK-1");
    removed = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(removed.load());
  EXPECT_TRUE(kfptest::Exists(document));

  kfptest::WriteTextFile(dir + "/release", "");
  clean.join();
  EXPECT_EQ(child.Wait(), 0);
  EXPECT_FALSE(kfptest::Exists(document));
  EXPECT_FALSE(kfp::IndexFilesBusy());
  kfptest::RemoveTree(kfp::IndexWorkFolder());
}

}  // namespace
