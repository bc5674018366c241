// The state every update-export test against the update server starts
// from: a fresh module on a supported maker's notebook (KFP/TEST-1), the
// settings pointing at a tree of its own on the servers, the library's
// registry key, and an empty data folder; all of it undone afterwards.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "state/identity_state.h"
#include "state/module.h"
#include "api/preindex_state.h"
#include "api/query_state.h"
#include "base/text.h"
#include "catalogue/environment.h"
#include "catalogue/item.h"
#include "index/retrieval.h"
#include "install/install_state.h"
#include "install/run_status.h"
#include "platform/platform.h"
#include "support/http_servers.h"
#include "support/index_fixtures.h"
#include "support/platform_scratch.h"
#include "support/seam.h"

namespace kfptest {

// Pins the catalogue's OS name and UI language, so what the tests select does not vary with the
// machine they run on; the mode argument is ignored.
class FixedOsName : public kfp::DefaultCatalogueEnvironment {
 public:
  std::u16string CatalogueOsName(int32_t) override { return u"Win10(64)"; }
  uint16_t UiLanguage() override { return 1033; }
};

class UpdateExportFixture : public ::testing::Test {
 protected:
  // `tree`: the prefix of this fixture's folder on the servers.
  void SetUpServerRun(const char* tree) {
    ASSERT_FALSE(IndexFixtures().empty()) << IndexFixturesWhy();
    // Set only after the index fixtures are known to be there. TearDown takes a null servers_ as
    // the sign that nothing past this point was changed.
    servers_ = HttpServers::Get();
    if (servers_ == nullptr) GTEST_SKIP() << HttpServers::Why();
    ResetModuleState();
    kfp::_blMode = 1;
    rec_.reset(new ScopedRecording);
    kfp::g_bDebugFile = 1;
    // The module is handed the address of a member, so TearDown has to put nullptr back before the
    // fixture is destroyed.
    kfp::SetCatalogueEnvironment(&env_);
    identity_.Set(u"KFP/TEST-1", u"BOARD-9", u"KB9.100", true);
    kfp::g_bSupported = 1;
    kfp::g_bPreIdxDownloaded = 0;
    kfp::g_bHostIsFleetPatch = 1;

    root_ = kfp::ToUtf8(UniqueName(tree));
    // Both addresses end in root_ + "/", the prefix the tests put before "/pub/..." when they
    // publish a file, so a test is served from its own tree.
    ASSERT_TRUE(UseServerSettings(scratch_ / u"kfpsettings.ini",
                                  servers_->Url(HttpFault::kNone, false, root_ + "/"),
                                  servers_->Url(HttpFault::kNone, true, root_ + "/")));
    MakeDirs(kfp::IndexWorkFolder());
    Clean();
    key_.reset(new ScopedLibraryKey);
  }

  void TearDown() override {
    if (servers_ == nullptr) return;
    Clean();
    kfp::DelUpdateFlag();
    kfp::DelUpdateSteps();
    key_.reset();
    kfp::SetCatalogueEnvironment(nullptr);
    kfp::g_bSupported = 0;
    kfp::b_isUpdating = 0;
    kfp::g_bUpdateCalled = 0;
    kfp::g_bDoNothing = 0;
    kfp::g_pItems.Release();
    kfp::g_bItemsHeld = 0;
    kfp::ClearUpdateItemList(&kfp::g_ModuleItems);
    kfp::g_bDebugFile = 0;
    rec_.reset();
    UseFixtureSettings();
    ResetModuleState();
  }

  void Clean() {
    for (const char16_t* name :
         {u"model.cdat", u"model.dat", u"model.idx", u"idx.ini", u"logtrack.txt", u"log.xml",
          u"process.xml", u"list.ini", u"kfpfromchecker"})
      kfp::Sys().files->DeleteFile(kfp::DataFile(name));
    RemoveTree(kfp::IndexWorkFolder());
    MakeDirs(kfp::IndexWorkFolder());
  }
  static std::unique_ptr<kfp::RegKey> LibraryKey() {
    std::unique_ptr<kfp::RegKey> key;
    kfp::Sys().registry->OpenKey(kfp::RegRoot::kLocalMachine, kfp::kRegistryKey, kfp::RegView::k32,
                                 true, &key);
    return key;
  }
  std::string Journal() { return ReadBytes(kfp::DataFile(u"logtrack.txt")); }

  HttpServers* servers_ = nullptr;
  // Held by pointer so that TearDown decides when the key and the recording end, rather than the
  // order of the members.
  std::unique_ptr<ScopedLibraryKey> key_;
  std::unique_ptr<ScopedRecording> rec_;
  FixedOsName env_;
  ScratchFolder scratch_;
  std::string root_;
  TestIdentity identity_;
};

}  // namespace kfptest
