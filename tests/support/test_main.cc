// Test program entry: on posix every run gets a fresh machine image, so
// tests never see a developer's or an earlier run's state.
#include <gtest/gtest.h>

#include "support/census.h"
#include "support/child_process.h"
#include "support/seam.h"
#include "support/test_env.h"

namespace {

// Temporary folders go with the test that made them.
class TempFolderCleaner : public testing::EmptyTestEventListener {
  void OnTestEnd(const testing::TestInfo&) override { kfptest::RemoveTempFolders(); }
};

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  testing::UnitTest::GetInstance()->listeners().Append(new TempFolderCleaner);
  // The trace collector writes to the working folder unless told otherwise:
  // a folder of the run instead, removed at the end.
  const std::string run_folder = kfptest::TempDir();
  kfptest::ForgetTempFolder(run_folder);
  const std::string collector = run_folder + "/evtrace.log";
  kfptest::SetEnv("KFP_EVTRACE_FILE", collector.c_str());
  kfptest::PrepareTestMachine();
  kfptest::CensusStart();
  int rc = RUN_ALL_TESTS();
  kfptest::RemoveTempFolders();
  kfptest::ReleaseTestMachine();
  kfptest::RemoveFolderTree(run_folder);
  return rc;
}
