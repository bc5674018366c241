// RunAndWait: the real full-screen probe companion started through the
// platform's shell service on every backend, and the request it makes.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "state/module.h"
#include "base/text.h"
#include "install/run.h"
#include "platform/platform.h"
#include "platform/processes.h"
#include "platform/wrappers.h"
#include "support/child_process.h"
#include "support/faults.h"
#include "support/platform_scratch.h"
#include "support/seam.h"

namespace {

using kfp::SysError;
using std::u16string;

class RunAndWaitTest : public testing::Test {
 protected:
  // The variable must be set before a probe starts, because a child process takes its environment
  // at creation; the probe's log is how the tests see what it received.
  void SetUp() override {
    log_ = kfptest::TempDir() + "/fsprobe.log";
    kfptest::SetEnv("KFP_FSPROBE_FILE", log_.c_str());
  }
  void TearDown() override { kfptest::SetEnv("KFP_FSPROBE_FILE", nullptr); }
  u16string Probe() { return kfp::HostFolder() + u"fsprobe.exe"; }
  std::string log_;
};

TEST_F(RunAndWaitTest, StartsInTheFolderWithTheParametersAndWaits) {
  kfptest::ScratchFolder dir;
  // The parameters are one command line that the probe splits into three arguments: quotes keep "b
  // c" together, and the escaped quote stays part of the last one. The log is read right after the
  // call, so it is complete only if RunAndWait waited for the probe to end.
  EXPECT_EQ(kfp::RunAndWait(dir.path().c_str(), Probe().c_str(), u"-a \"b c\" d\\\"e", 0), 1);
  std::string text = kfptest::ReadTextFile(log_);
  // Only the last folder name is compared, so the form in which the probe prints the path before
  // it does not matter.
  std::string leaf = kfp::ToUtf8(dir.path().substr(dir.path().rfind(u'\\') + 1));
  EXPECT_EQ(text.compare(0, 12, "fsprobe cwd="), 0) << text;
  EXPECT_NE(text.find(leaf + " args=3\n"), std::string::npos) << text;
  EXPECT_NE(text.find("arg=-a\narg=b c\narg=d\"e\n"), std::string::npos) << text;
}

TEST_F(RunAndWaitTest, NoParametersAtAll) {
  EXPECT_EQ(kfp::RunAndWait(kfp::HostFolder().c_str(), Probe().c_str(), nullptr, 1), 1);
  EXPECT_NE(kfptest::ReadTextFile(log_).find(" args=0\n"), std::string::npos);
}

TEST_F(RunAndWaitTest, MissingProgramStartsNothing) {
  u16string missing = kfp::HostFolder() + u"no-such-probe.exe";
  EXPECT_EQ(kfp::RunAndWait(kfp::HostFolder().c_str(), missing.c_str(), u"", 0), 0);
  // A null program gives the same 0 as a file that does not exist.
  EXPECT_EQ(kfp::RunAndWait(kfp::HostFolder().c_str(), nullptr, u"", 0), 0);
}

// The shell answers with no process, as it does when it hands a document
// to a program that is already running; the requests are recorded.
TEST_F(RunAndWaitTest, OpenVerbShowFlagAndNoProcess) {
  kfptest::FaultPlan plan;
  plan.AnswerFrom(kfptest::FaultOp::kShellExecute, 1, kfp::kErrSuccess)
      .Record(kfptest::FaultOp::kShellExecute);
  {
    kfptest::ScopedFaults shell(&plan);
    EXPECT_EQ(kfp::RunAndWait(u"C:\\dir", u"C:\\dir\\doc.txt", u"/x", 1), 0);
    kfp::RunAndWait(u"C:\\dir", u"C:\\dir\\doc.txt", nullptr, 2);
  }
  // The arguments: verb, parameters, directory, show.
  const std::vector<kfptest::FaultPlan::Call> requests =
      plan.Recorded(kfptest::FaultOp::kShellExecute);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].args[0], u"open");
  EXPECT_EQ(requests[0].text, u"C:\\dir\\doc.txt");
  EXPECT_EQ(requests[0].args[2], u"C:\\dir");
  EXPECT_EQ(requests[0].args[1], u"/x");
  EXPECT_EQ(requests[0].Number(3), kfp::kSwShow);
  EXPECT_EQ(requests[1].Number(3), kfp::kSwHide);  // only 1 shows
  EXPECT_EQ(requests[1].args[1], u"");
}

}  // namespace
