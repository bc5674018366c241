// The client's own update through the update exports against the update
// server: Update installs the offered "KELO Fleet Patch" by starting its
// installer (0x20) and leaves the data folder to it; a KeepUpdate in the
// same process is refused at once with 0x20 and runs nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "api/identity_state.h"
#include "api/module.h"
#include "api/query_state.h"
#include "base/text.h"
#include "catalogue/environment.h"
#include "catalogue/item.h"
#include "index/retrieval.h"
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

namespace {

using kfptest::HttpFault;
using kfptest::HttpServers;
using std::u16string;

class FixedOsName : public kfp::DefaultCatalogueEnvironment {
 public:
  u16string CatalogueOsName(int32_t) override { return u"Win10(64)"; }
  uint16_t UiLanguage() override { return 1033; }
};

// Records the programs started; none really starts (the installer would
// replace the client).
class Starts : public kfp::ProcessesWrapper {
 public:
  using ProcessesWrapper::ProcessesWrapper;
  std::vector<kfp::ShellExecuteRequest> started;
  kfp::SysError ShellExecute(const kfp::ShellExecuteRequest& request,
                             std::unique_ptr<kfp::ChildProcess>* child) override {
    started.push_back(request);
    child->reset();
    return kfp::SysError::Ok();
  }
};

constexpr const char16_t* kUninstallKey =
    u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\KfpSelfUpdateTest";

class SelfUpdateExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(kfptest::IndexFixtures().empty()) << kfptest::IndexFixturesWhy();
    servers_ = HttpServers::Get();
    if (servers_ == nullptr) GTEST_SKIP() << HttpServers::Why();
    kfptest::ResetModuleState();
    kfp::_blMode = 1;
    rec_.reset(new kfptest::ScopedRecording);
    rec_->process.fail_load = true;
    starts_.reset(new kfptest::ScopedService<kfp::Processes>(&kfp::Platform::processes, &processes_));
    kfp::g_bDebugFile = 1;
    kfp::SetCatalogueEnvironment(&env_);
    saved_identity_ = kfp::g_MachineIdentity;
    MACHINE_IDENTITY& id = kfp::g_MachineIdentity;
    std::memset(&id, 0, sizeof id);
    kfp::CopyCut(id.Type1Model, 64, u"KFP/TEST-1");
    kfp::CopyCut(id.Type1ModelA, 64, "KFP/TEST-1");
    kfp::CopyCut(id.BiosVersion, 64, u"KB9.100");
    kfp::CopyCut(kfp::g_wszModelName, 64, u"KFP/TEST-1");
    kfp::g_bSupported = 1;
    kfp::g_bHostIsFleetPatch = 1;

    root_ = kfp::ToUtf8(kfptest::UniqueName("self"));
    ASSERT_TRUE(kfptest::UseServerSettings(scratch_ / u"kfpsettings.ini",
                                           servers_->Url(HttpFault::kNone, false, root_ + "/"),
                                           servers_->Url(HttpFault::kNone, true, root_ + "/")));
    ASSERT_TRUE(servers_->Put(root_ + "/pub/KELO/FleetPatch/Release/Notebook/KFP_TEST-1.dat",
                              kfptest::ReadBytes(kfptest::IndexFixture("selfupdate.dat"))));
    ASSERT_TRUE(servers_->Put(root_ + "/pub/KELO/pkg/KeloFleetPatch.zip",
                              kfptest::ReadBytes(kfptest::IndexFixture("selfupdate.zip"))));
    Clean();
    std::unique_ptr<kfp::RegKey> key;
    had_key_ = kfp::Sys().registry->OpenKey(kfp::RegRoot::kLocalMachine, kfp::kRegistryKey,
                                            kfp::RegView::k32, false, &key).ok();
    kfp::Sys().registry->CreateKey(kfp::RegRoot::kLocalMachine, kfp::kRegistryKey,
                                   kfp::RegView::k32, &key);
    // The client as installed, older than the one offered.
    ASSERT_TRUE(kfp::Sys().registry->CreateKey(kfp::RegRoot::kLocalMachine, kUninstallKey,
                                               kfp::RegView::kDefault, &key).ok());
    for (const auto& v : {std::make_pair(u"DisplayName", u16string(u"KELO Fleet Patch")),
                          std::make_pair(u"DisplayVersion", u16string(u"3.5.0"))})
      key->SetValue(v.first, kfp::kRegSz, v.second.c_str(), (v.second.size() + 1) * 2);
  }

  void TearDown() override {
    if (servers_ == nullptr) return;
    Clean();
    kfp::DelUpdateFlag();
    kfp::DelUpdateSteps();
    if (auto key = LibraryKey()) {
      for (const char16_t* v : {u"SelfUpdating", u"Source", u"Mode", u"SelfUpdtPath"})
        key->DeleteValue(v);
    }
    if (!had_key_)
      kfptest::DeleteKeyTree(kfp::RegRoot::kLocalMachine, kfp::kRegistryKey, kfp::RegView::k32);
    kfptest::DeleteKeyTree(kfp::RegRoot::kLocalMachine, kUninstallKey, kfp::RegView::kDefault);
    kfp::SetCatalogueEnvironment(nullptr);
    kfp::g_MachineIdentity = saved_identity_;
    kfp::g_bSupported = 0;
    kfp::b_isUpdating = 0;
    kfp::g_bUpdateCalled = 0;
    kfp::g_bDoNothing = 0;
    std::vector<SWITEM>().swap(kfp::g_pItems);
    kfp::g_bItemsHeld = 0;
    kfp::ClearUpdateItemList(&kfp::g_ModuleItems);
    kfp::g_bDebugFile = 0;
    starts_.reset();
    rec_.reset();
    kfptest::UseFixtureSettings();
    kfptest::ResetModuleState();
  }

  static std::unique_ptr<kfp::RegKey> LibraryKey() {
    std::unique_ptr<kfp::RegKey> key;
    kfp::Sys().registry->OpenKey(kfp::RegRoot::kLocalMachine, kfp::kRegistryKey, kfp::RegView::k32,
                                 true, &key);
    return key;
  }
  void Clean() {
    for (const char16_t* name : {u"model.cdat", u"model.dat", u"model.idx", u"idx.ini",
                                 u"logtrack.txt", u"log.xml", u"process.xml", u"list.ini"})
      kfp::Sys().files->DeleteFile(kfp::DataFile(name));
    kfptest::RemoveTree(kfp::DataPath() + u"Temp");
    kfptest::MakeDirs(kfp::IndexWorkFolder());
  }

  HttpServers* servers_ = nullptr;
  bool had_key_ = false;
  std::unique_ptr<kfptest::ScopedRecording> rec_;
  Starts processes_{kfp::DefaultPlatform().processes};
  std::unique_ptr<kfptest::ScopedService<kfp::Processes>> starts_;
  FixedOsName env_;
  kfptest::ScratchFolder scratch_;
  std::string root_;
  MACHINE_IDENTITY saved_identity_;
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
  ASSERT_EQ(processes_.started.size(), 1u);
  const kfp::ShellExecuteRequest& setup = processes_.started[0];
  EXPECT_EQ(setup.file, setup.directory + u"\\setup.exe");
  EXPECT_EQ(setup.parameters, u"-s");
  EXPECT_TRUE(kfptest::Exists(setup.file));
  EXPECT_EQ(kfp::g_bDoNothing, 1);
  EXPECT_FALSE(kfptest::Exists(kfp::DataFile(u"process.xml")));
  // The busy mark stays for the installer.
  EXPECT_EQ(kfp::GetUpdateFlag(), 1);

  EXPECT_EQ(KeepUpdate(nullptr), 0x20u);
  EXPECT_TRUE(rec_->process.Traced(
      "KeepUpdate - abused function call while running self-update process"));
  EXPECT_EQ(processes_.started.size(), 1u);
  EXPECT_EQ(kfp::g_bUpdateCalled, 0);
}

}  // namespace
