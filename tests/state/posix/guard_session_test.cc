#include <gtest/gtest.h>

#include <string>

#include "state/module.h"
#include "support/child_process.h"

namespace {

// Logon sessions exist only in the machine image here: a child in session 2
// shares the Global\ mutex but not the session-local one.
TEST(GuardSession, ARunOfAnotherSessionIsSeenThroughTheGlobalMutex) {
  kfp::ReleaseRunInstance();
  std::string dir = kfptest::TempDir();
  kfptest::Child child({"guard", dir}, {"KFP_SESSION_ID=2"});
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(kfptest::WaitForFile(dir + "/result", 10000));
  EXPECT_EQ(kfptest::ReadTextFile(dir + "/result"), "0x1");
  EXPECT_EQ(kfp::AcquireRunInstance(), 0x70001010u);
  kfp::ReleaseRunInstance();
  kfptest::WriteTextFile(dir + "/release", "");
  EXPECT_EQ(child.Wait(), 0);
}

}  // namespace
