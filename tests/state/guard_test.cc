#include <gtest/gtest.h>

#include <string>

#include "state/module.h"
#include "support/child_process.h"
#include "support/seam.h"

namespace {

class GuardTest : public ::testing::Test {
 protected:
  void SetUp() override { kfp::ReleaseRunInstance(); }
  void TearDown() override { kfp::ReleaseRunInstance(); }
};

TEST_F(GuardTest, SecondAcquireInTheSameProcessFindsTheRun) {
  EXPECT_EQ(kfp::AcquireRunInstance(), 1u);
  EXPECT_EQ(kfp::AcquireRunInstance(), 0x70001009u);
  EXPECT_EQ(kfp::ReleaseRunInstance(), 1u);
  EXPECT_EQ(kfp::AcquireRunInstance(), 1u);
}

// Runs a child that takes the guard and holds it while we try.
uint32_t AcquireWhileChildHolds(const std::vector<std::string>& env) {
  std::string dir = kfptest::TempDir();
  kfptest::Child child({"guard", dir}, env);
  EXPECT_TRUE(child.started());
  EXPECT_TRUE(kfptest::WaitForFile(dir + "/result", 10000));
  EXPECT_EQ(kfptest::ReadTextFile(dir + "/result"), "0x1");
  uint32_t mine = kfp::AcquireRunInstance();
  kfp::ReleaseRunInstance();
  kfptest::WriteTextFile(dir + "/release", "");
  EXPECT_EQ(child.Wait(), 0);
  return mine;
}

TEST_F(GuardTest, AnotherProcessOfTheSessionHoldsTheRun) {
  EXPECT_EQ(AcquireWhileChildHolds({}), 0x70001009u);
  // Once the child is gone the guard is free again.
  EXPECT_EQ(kfp::AcquireRunInstance(), 1u);
}

}  // namespace
