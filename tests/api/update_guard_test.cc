// An update run of another process holds the single-instance guard: Update
// and KeepUpdate of the loaded library refuse with the guard's code, a
// query answers as for a running update, and all leave that run's session,
// busy mark and progress values alone; once the other process lets go, the
// library runs again.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "state/module.h"
#include "base/text.h"
#include "install/run_status.h"
#include "kfpcore.h"
#include "platform/platform.h"
#include "support/child_process.h"
#include "support/library.h"
#include "support/platform_scratch.h"
#include "support/seam.h"

namespace {

class UpdateGuardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(lib_.loaded()) << lib_.why();
    lib_.ResetModuleState();
    // A maker's notebook, which this machine is not.
    MACHINE_IDENTITY& id = *lib_.State<MACHINE_IDENTITY>("g_MachineIdentity");
    std::memset(&id, 0, sizeof id);
    kfp::CopyCut(id.Type1Model, 64, u"KFP/TEST-1");
    kfp::CopyCut(id.Type1ModelA, 64, "KFP/TEST-1");
    kfp::CopyCut(id.BiosVersion, 64, u"KB9.100");
    kfp::CopyCut(lib_.State<char16_t>("g_wszModelName"), 64, u"KFP/TEST-1");
    lib_.Flag("g_bSupported") = 1;
    lib_.Flag("g_bHostIsFleetPatch") = 1;
    kfptest::MakeDirs(kfp::DataPath());
    key_.reset(new kfptest::ScopedLibraryKey);
  }
  void TearDown() override {
    kfp::Sys().files->DeleteFile(session_);
    kfp::DelUpdateFlag();
    kfp::DelUpdateSteps();
    key_.reset();
    lib_.ResetModuleState();
  }

  // A value of the library's key (32-bit view), or -1.
  static int64_t LibraryDword(const char16_t* name) {
    std::unique_ptr<kfp::RegKey> key;
    uint32_t type = 0;
    std::vector<uint8_t> data;
    if (!kfp::Sys()
             .registry
             ->OpenKey(kfp::RegRoot::kLocalMachine, kfp::kRegistryKey, kfp::RegView::k32, false,
                       &key)
             .ok() ||
        !key->QueryValue(name, &type, &data).ok() || type != kfp::kRegDword || data.size() != 4)
      return -1;
    uint32_t v;
    std::memcpy(&v, data.data(), 4);
    return v;
  }

  kfptest::KfpLibrary& lib_ = kfptest::KfpLibrary::Testing();
  std::unique_ptr<kfptest::ScopedLibraryKey> key_;
  const std::u16string session_ = kfp::DataFile(u"process.xml");
};

TEST_F(UpdateGuardTest, RunOfAnotherProcessIsRefusedAndLeftAlone) {
  struct Case {
    const char* what;
    std::vector<std::string> env;
    uint32_t code;
  };
  std::vector<Case> cases = {{"same logon session", {}, KFP_ERR_RUNNING_THIS_SESSION}};
#ifndef _WIN32
  // The machine image keeps a session's objects apart by its number; Wine
  // has one logon session only.
  cases.push_back({"another logon session", {"KFP_SESSION_ID=2"}, KFP_ERR_RUNNING_OTHER_SESSION});
#endif
  const std::string other_run = "the other run's session";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(kfptest::WriteBytes(session_, other_run));
    kfp::SetUpdateFlag();
    kfp::SetUpdateSteps(7, 3);

    const std::string dir = kfptest::TempDir();
    kfptest::Child child({"guard", dir}, c.env);
    ASSERT_TRUE(child.started());
    ASSERT_TRUE(kfptest::WaitForFile(dir + "/result", 10000));
    ASSERT_EQ(kfptest::ReadTextFile(dir + "/result"), "0x1");

    SWITEM record;
    std::memset(&record, 0, sizeof record);
    EXPECT_EQ(KFP_CALL(lib_, Update)(0, 1, &record, sizeof record, nullptr, nullptr), c.code);
    EXPECT_EQ(KFP_CALL(lib_, KeepUpdate)(nullptr), c.code);
    // A query answers as for a running update; the clean-up cleans nothing.
    uint32_t size = 77;
    EXPECT_EQ(KFP_CALL(lib_, GetUpgradableItems)(1, nullptr, &size), KFP_ERR_RUN_PENDING);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(KFP_CALL(lib_, KfpClean)(), 1u);
    EXPECT_EQ(lib_.Flag("b_isUpdating"), 0);
    EXPECT_EQ(lib_.Flag("g_bUpdateCalled"), 0);
    // The other run's session file, busy mark and progress pair stay.
    EXPECT_EQ(kfptest::ReadBytes(session_), other_run);
    EXPECT_EQ(kfp::GetUpdateFlag(), 1);
    EXPECT_EQ(LibraryDword(u"TotalSteps"), 7);
    EXPECT_EQ(LibraryDword(u"CurrentStep"), 3);

    kfptest::WriteTextFile(dir + "/release", "");
    EXPECT_EQ(child.Wait(), 0);
    // The guard is free: the resume goes on to the session, which holds
    // no run it can verify, and clears it.
    EXPECT_EQ(KFP_CALL(lib_, KeepUpdate)(nullptr), KFP_NO_ITEMS);
    EXPECT_FALSE(kfptest::Exists(session_));
    EXPECT_EQ(kfp::GetUpdateFlag(), 0);
  }
}

}  // namespace
