// Test program entry: on posix every run gets a fresh machine image, so
// tests never see a developer's or an earlier run's state.
#include <gtest/gtest.h>

#include "support/census.h"
#include "support/test_env.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  kfptest::PrepareTestMachine();
  kfptest::CensusStart();
  int rc = RUN_ALL_TESTS();
  kfptest::ReleaseTestMachine();
  return rc;
}
