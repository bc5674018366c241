// The client's own update through the update exports against the update
// server: Update installs the offered "KELO Fleet Patch" by starting its
// installer (0x20) and leaves the data folder to it; a KeepUpdate in the
// same process is refused at once with 0x20 and runs nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "state/identity_state.h"
#include "state/module.h"
#include "api/query_state.h"
#include "base/text.h"
#include "catalogue/environment.h"
#include "catalogue/item.h"
#include "index/retrieval.h"
#include "install/session.h"
#include "install/run_status.h"
#include "kfpcore.h"
#include "platform/platform.h"
#include "platform/processes.h"
#include "platform/wrappers.h"
#include "support/faults.h"
#include "support/http_servers.h"
#include "support/index_fixtures.h"
#include "support/platform_scratch.h"
#include "support/seam.h"
#include "api/update_export_fixture.h"

namespace {

using std::u16string;

constexpr const char16_t* kUninstallKey =
    u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\KfpSelfUpdateTest";

class SelfUpdateExportTest : public kfptest::UpdateExportFixture {
 protected:
  void SetUp() override {
    SetUpServerRun("self");
    if (IsSkipped() || HasFatalFailure()) return;
    // The programs started are recorded; none really starts (the installer
    // would replace the client).
    plan_.AnswerFrom(kfptest::FaultOp::kShellExecute, 1, kfp::kErrSuccess)
        .Record(kfptest::FaultOp::kShellExecute);
    starts_.reset(new kfptest::ScopedFaults(&plan_));
    ASSERT_TRUE(servers_->Put(root_ + "/pub/KELO/FleetPatch/Release/Notebook/KFP_TEST-1.dat",
                              kfptest::ReadBytes(kfptest::IndexFixture("selfupdate.dat"))));
    ASSERT_TRUE(servers_->Put(root_ + "/pub/KELO/pkg/KeloFleetPatch.zip",
                              kfptest::ReadBytes(kfptest::IndexFixture("selfupdate.zip"))));
    // The client as installed, older than the one offered.
    std::unique_ptr<kfp::RegKey> key;
    ASSERT_TRUE(
        kfp::Sys()
            .registry
            ->CreateKey(kfp::RegRoot::kLocalMachine, kUninstallKey, kfp::RegView::kDefault, &key)
            .ok());
    for (const auto& v : {std::make_pair(u"DisplayName", u16string(u"KELO Fleet Patch")),
                          std::make_pair(u"DisplayVersion", u16string(u"3.5.0"))})
      key->SetValue(v.first, kfp::kRegSz, v.second.c_str(), (v.second.size() + 1) * 2);
  }

  void TearDown() override {
    if (servers_ == nullptr) return;
    if (auto key = LibraryKey()) {
      for (const char16_t* v : {u"SelfUpdating", u"Source", u"Mode", u"SelfUpdtPath"})
        key->DeleteValue(v);
    }
    kfptest::DeleteKeyTree(kfp::RegRoot::kLocalMachine, kUninstallKey, kfp::RegView::kDefault);
    starts_.reset();
    UpdateExportFixture::TearDown();
  }

  // The programs started: the file, then verb, parameters, directory, show.
  std::vector<kfptest::FaultPlan::Call> Started() const {
    return plan_.Recorded(kfptest::FaultOp::kShellExecute);
  }

  kfptest::FaultPlan plan_;
  std::unique_ptr<kfptest::ScopedFaults> starts_;
};

TEST_F(SelfUpdateExportTest, KeepUpdateAfterTheOwnUpdateIsRefusedWithItsCode) {
  uint32_t size = 0;
  ASSERT_EQ(GetUpgradableItems(1, nullptr, &size), KFP_ERR_BUFFER_TOO_SMALL);
  std::vector<SWITEM> records(size / sizeof(SWITEM));
  ASSERT_EQ(GetUpgradableItems(1, records.data(), &size), KFP_OK);
  ASSERT_EQ(records.size(), 1u);
  ASSERT_EQ(u16string(records[0].Title), u"KELO Fleet Patch");

  EXPECT_EQ(Update(0, 1, records.data(), sizeof(SWITEM), nullptr, nullptr), 0x20u);
  // The installer of the package, by its full path, not waited for.
  ASSERT_EQ(Started().size(), 1u);
  const kfptest::FaultPlan::Call setup = Started()[0];
  EXPECT_EQ(setup.text, setup.args[2] + u"\\setup.exe");
  EXPECT_EQ(setup.args[1], u"-s");
  EXPECT_TRUE(kfptest::Exists(setup.text));
  EXPECT_EQ(kfp::g_bDoNothing, 1);
  EXPECT_FALSE(kfptest::Exists(kfp::DataFile(u"process.xml")));
  // The busy mark stays for the installer.
  EXPECT_EQ(kfp::GetUpdateFlag(), 1);

  EXPECT_EQ(KeepUpdate(nullptr), 0x20u);
  EXPECT_TRUE(
      rec_->process.Traced("KeepUpdate - abused function call while running self-update process"));
  EXPECT_EQ(Started().size(), 1u);
  EXPECT_EQ(kfp::g_bUpdateCalled, 0);
}

// A resumed run that starts the client's installer: KeepUpdate gives 0x20
// and leaves the data folder and the busy mark to the installer, as Update
// does; another KeepUpdate is refused with the same code.
TEST_F(SelfUpdateExportTest, KeepUpdateThatStartsTheOwnUpdateLeavesTheDataFolderToIt) {
  uint32_t size = 0;
  ASSERT_EQ(GetUpgradableItems(1, nullptr, &size), KFP_ERR_BUFFER_TOO_SMALL);
  std::vector<SWITEM> records(size / sizeof(SWITEM));
  ASSERT_EQ(GetUpgradableItems(1, records.data(), &size), KFP_OK);
  ASSERT_EQ(records.size(), 1u);
  // Downloaded before the restart, the run saved for after it.
  ASSERT_EQ(Update(1, 1, records.data(), sizeof(SWITEM), nullptr, nullptr), KFP_OK);
  kfp::UpdateItemList run;
  for (const kfp::UPDATE_ITEM& item : kfp::g_ModuleItems)
    if (u16string(item.wszTitle.c_str()) == u"KELO Fleet Patch") run.push_back(item);
  ASSERT_EQ(run.size(), 1u);
  kfp::CopyCut(run[0].wszDestPath, 1024, u16string(records[0].DestPath));
  ASSERT_TRUE(kfp::SaveUpdateStatus(u"KFP/TEST-1", 1, run));
  ASSERT_EQ(kfp::g_bDoNothing, 0);

  EXPECT_EQ(KeepUpdate(nullptr), 0x20u);
  ASSERT_EQ(Started().size(), 1u);
  EXPECT_EQ(Started()[0].args[1], u"-s");
  EXPECT_EQ(kfp::g_bDoNothing, 1);
  EXPECT_FALSE(kfptest::Exists(kfp::DataFile(u"process.xml")));
  EXPECT_EQ(kfp::GetUpdateFlag(), 1);
  EXPECT_TRUE(kfptest::Exists(Started()[0].text));

  EXPECT_EQ(KeepUpdate(nullptr), 0x20u);
  EXPECT_TRUE(
      rec_->process.Traced("KeepUpdate - abused function call while running self-update process"));
  EXPECT_EQ(Started().size(), 1u);
}

}  // namespace
