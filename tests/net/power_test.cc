// The low-battery check against the built powerinfo.dll, scripted through
// its answer file; the main window is given through the seam.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "state/module.h"
#include "base/text.h"
#include "diag/trace.h"
#include "net/power.h"
#include "platform/platform.h"
#include "platform/system.h"
#include "platform/wrappers.h"
#include "support/child_process.h"
#include "support/faults.h"
#include "support/host_copy.h"
#include "support/platform_scratch.h"
#include "support/seam.h"

namespace {

using kfp::u16string;
using kfptest::FaultOp;

class PowerTest : public testing::Test {
 protected:
  void SetUp() override {
    script_ = kfptest::TempDir() + "/powerinfo-script";
    std::remove(script_.c_str());
    std::remove((script_ + ".log").c_str());
    kfptest::SetEnv("KFP_POWERINFO_FILE", script_.c_str());
    platform_ = kfp::Sys();
    platform_.process = &recording_;
    scope_.Install(platform_);
    // The titles searched and the posts are recorded.
    ui_.Record(FaultOp::kFindWindow).Record(FaultOp::kPostMessage);
    faults_.reset(new kfptest::ScopedFaults(&ui_));
    saved_msg_ = kfp::g_uShowWindowMsg;
    kfp::g_uShowWindowMsg = 0xC123;
    kfp::g_bDebugFile = 1;
  }
  void TearDown() override {
    kfp::g_bDebugFile = 0;
    kfp::g_uShowWindowMsg = saved_msg_;
    faults_.reset();
    scope_.Restore();
    kfptest::SetEnv("KFP_POWERINFO_FILE", nullptr);
    std::remove(script_.c_str());
    std::remove((script_ + ".log").c_str());
  }
  void Script(const std::string& text) {
    FILE* f = std::fopen(script_.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs(text.c_str(), f);
    std::fclose(f);
  }
  std::string Calls() { return kfptest::ReadTextFile(script_ + ".log"); }
  // The interactive program's window is open under `window`: no other is
  // found, and posts to it are taken.
  void OpenWindow(uint64_t window) {
    ui_.AnswerFrom(FaultOp::kFindWindow, 1, window, u"FleetPatchMainWindow")
        .AnswerFrom(FaultOp::kFindWindow, 1, 0)
        .AnswerFrom(FaultOp::kPostMessage, 1, 1, kfp::Widen(std::to_string(window).c_str()));
  }
  // The posts: window, message, wparam, lparam.
  std::vector<kfptest::FaultPlan::Call> Posts() const {
    return ui_.Recorded(FaultOp::kPostMessage);
  }
  bool Traced(const std::string& text) {
    for (const std::string& line : recording_.narrow_lines)
      if (line.find(text) != std::string::npos) return true;
    return false;
  }

  std::string script_;
  kfp::Platform platform_;
  kfptest::FixturePlatform scope_;
  kfptest::FaultPlan ui_;
  std::unique_ptr<kfptest::ScopedFaults> faults_;
  kfptest::RecordingProcess recording_;
  uint32_t saved_msg_ = 0;
};

TEST_F(PowerTest, MissingHelperLetsTheRunGoOnWithoutTrace) {
  // The build puts the helper beside the test program: this runs in a copy
  // of it in a folder without one.
  kfptest::ScratchFolder bare;
  if (!kfptest::InHostCopy(bare.path(), u"kfpcore_tests.exe")) return;
  EXPECT_EQ(kfp::Sys_CheckPowerStatus(), 1u);
  EXPECT_FALSE(Traced("getAcDcStatus"));
  EXPECT_EQ(Calls(), "");
}

TEST_F(PowerTest, HelperInTheSystemFolderIsFound) {
  // A copy of the test program in a folder without the helper, and the
  // built helper in the system folder, where a load by name would find it.
  kfptest::ScratchFolder bare;
  const u16string helper = kfp::Sys().system->SystemFolder() + u"powerinfo.dll";
  const bool placed =
      kfp::Sys().files->CopyFile(kfp::HostFolder() + u"powerinfo.dll", helper, false).ok();
  if (!kfptest::InHostCopy(bare.path(), u"kfpcore_tests.exe")) {
    EXPECT_TRUE(placed) << kfp::ToUtf8(helper);
    kfp::Sys().files->DeleteFile(helper);
    return;
  }
  Script("status dc 25\n");
  EXPECT_EQ(kfp::Sys_CheckPowerStatus(), 1u);
  EXPECT_TRUE(Traced("getAcDcStatus, mode = DC, percent = 25"));
  EXPECT_EQ(Calls(), "GetAcDcStatus dc 25\n");
}

struct NoBoxCase {
  const char* script;
  const char* trace;  // null: no status trace
};

class PowerNoBox : public PowerTest, public testing::WithParamInterface<NoBoxCase> {};

TEST_P(PowerNoBox, GoesOnWithoutMessage) {
  Script(GetParam().script);
  EXPECT_EQ(kfp::Sys_CheckPowerStatus(), 1u);
  if (GetParam().trace != nullptr) EXPECT_TRUE(Traced(GetParam().trace));
  else EXPECT_FALSE(Traced("getAcDcStatus"));
  EXPECT_FALSE(Traced("Display low battery message"));
  EXPECT_EQ(Calls().find("KfpMessageBox"), std::string::npos);
  EXPECT_TRUE(Posts().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Power, PowerNoBox,
    testing::Values(NoBoxCase{"status ac 5\n", "getAcDcStatus, mode = AC, percent = 5"},
                    NoBoxCase{"status dc 20\n", "getAcDcStatus, mode = DC, percent = 20"},
                    NoBoxCase{"status fail\n", nullptr},
                    NoBoxCase{"", "getAcDcStatus, mode = AC, percent = 100"}));

TEST_F(PowerTest, ChargerPluggedInEndsTheLoop) {
  Script("status dc 10\nstatus ac 10\nchoice 1\n");
  EXPECT_EQ(kfp::Sys_CheckPowerStatus(), 1u);
  EXPECT_TRUE(Traced("getAcDcStatus, mode = DC, percent = 10"));
  EXPECT_TRUE(Traced("Display low battery message"));
  EXPECT_EQ(Calls(), "GetAcDcStatus dc 10\nKfpMessageBox 0 1\nGetAcDcStatus ac 10\n");
  EXPECT_TRUE(Posts().empty());
}

TEST_F(PowerTest, NineteenPercentAsksAndStopWithWindowPostsShowHide) {
  OpenWindow(0x2a);
  Script("status dc 19\nchoice 2\n");
  EXPECT_EQ(kfp::Sys_CheckPowerStatus(), 2u);
  EXPECT_EQ(Calls(), "GetAcDcStatus dc 19\nKfpMessageBox 2a 2\n");
  ASSERT_EQ(Posts().size(), 1u);
  EXPECT_EQ(Posts()[0].Number(0), 0x2a);
  EXPECT_EQ(Posts()[0].Number(1), 0xC123);
  EXPECT_EQ(Posts()[0].Number(2), 0);
  EXPECT_EQ(Posts()[0].Number(3), 0);
  EXPECT_TRUE(Traced("Send show/hide KFP message\n"));
}

TEST_F(PowerTest, StopWithoutWindowAsksAgain) {
  // Stop twice with no window, then "other" keeps the status, then the
  // charger comes back on the check-again choice.
  Script("status dc 10\nstatus ac 50\nchoice 2\nchoice 2\nchoice 7\nchoice 1\n");
  EXPECT_EQ(kfp::Sys_CheckPowerStatus(), 1u);
  EXPECT_EQ(Calls(),
            "GetAcDcStatus dc 10\nKfpMessageBox 0 2\nKfpMessageBox 0 2\nKfpMessageBox 0 7\n"
            "KfpMessageBox 0 1\nGetAcDcStatus ac 50\n");
  EXPECT_TRUE(Posts().empty());
  EXPECT_EQ(ui_.Recorded(FaultOp::kFindWindow).size(), 4u);
}

}  // namespace
