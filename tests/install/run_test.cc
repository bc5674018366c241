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
#include "support/platform_scratch.h"
#include "support/seam.h"

namespace {

using kfp::SysError;
using std::u16string;

class RunAndWaitTest : public testing::Test {
 protected:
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
  EXPECT_EQ(kfp::RunAndWait(dir.path().c_str(), Probe().c_str(), u"-a \"b c\" d\\\"e", 0), 1);
  std::string text = kfptest::ReadTextFile(log_);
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
  EXPECT_EQ(kfp::RunAndWait(kfp::HostFolder().c_str(), nullptr, u"", 0), 0);
}

// Records the request and answers with no process, as the shell does when
// it hands a document to a program that is already running.
class NoProcessShell : public kfp::ProcessesWrapper {
 public:
  using ProcessesWrapper::ProcessesWrapper;
  std::vector<kfp::ShellExecuteRequest> requests;
  SysError ShellExecute(const kfp::ShellExecuteRequest& r,
                        std::unique_ptr<kfp::ChildProcess>* child) override {
    requests.push_back(r);
    child->reset();
    return SysError::Ok();
  }
};

TEST_F(RunAndWaitTest, OpenVerbShowFlagAndNoProcess) {
  NoProcessShell shell(kfptest::RealPlatform().processes);
  {
    kfptest::ScopedService<kfp::Processes> use(&kfp::Platform::processes, &shell);
    EXPECT_EQ(kfp::RunAndWait(u"C:\\dir", u"C:\\dir\\doc.txt", u"/x", 1), 0);
    kfp::RunAndWait(u"C:\\dir", u"C:\\dir\\doc.txt", nullptr, 2);
  }
  ASSERT_EQ(shell.requests.size(), 2u);
  EXPECT_EQ(shell.requests[0].verb, u"open");
  EXPECT_EQ(shell.requests[0].file, u"C:\\dir\\doc.txt");
  EXPECT_EQ(shell.requests[0].directory, u"C:\\dir");
  EXPECT_EQ(shell.requests[0].parameters, u"/x");
  EXPECT_EQ(shell.requests[0].show, kfp::kSwShow);
  EXPECT_EQ(shell.requests[1].show, kfp::kSwHide);  // only 1 shows
  EXPECT_EQ(shell.requests[1].parameters, u"");
}

}  // namespace
