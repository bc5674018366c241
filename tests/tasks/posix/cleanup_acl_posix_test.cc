// Owner and access list in the machine image: a tree that another account
// created and locked is still removed by a process that may take ownership,
// and stays for one that may not.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "state/module.h"
#include "base/text.h"
#include "platform/platform.h"
#include "platform/posix/file_util.h"
#include "platform/posix/image.h"
#include "platform/posix/security_records.h"
#include "support/posix/scoped_image.h"
#include "support/seam.h"
#include "tasks/cleanup.h"

namespace {

using kfp::posix::SecurityRecord;

std::string Native(const std::u16string& path) {
  std::string native;
  EXPECT_TRUE(kfp::posix::MapPath(path, &native).ok());
  return native;
}

// The file as a service account leaves it: its owner, read-only, and an
// access list that grants the process's account nothing.
void LockForOtherAccount(const std::u16string& path) {
  SecurityRecord r;
  r.owner = "TrustedInstaller";
  r.has_dacl = true;
  r.allow.emplace_back("TrustedInstaller", 0x10000000);
  ASSERT_TRUE(kfp::posix::WriteSecurityRecord(Native(path), r));
}

class CleanupAclTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tree_ = u"C:\\ProgramData\\KELO\\KELO Fleet Patch\\Temp\\4";
    kfptest::MakeDirs(tree_ + u"\\inner");
    kfptest::WriteBytes(file(), "setup");
    kfp::Sys().files->SetAttributes(file(), kfp::kAttrReadOnly);
    LockForOtherAccount(file());
    LockForOtherAccount(tree_ + u"\\inner");
  }
  std::u16string file() const { return tree_ + u"\\inner\\setup.exe"; }
  kfptest::ScopedImage image_;
  std::u16string tree_;
};

TEST_F(CleanupAclTest, TheImageEnforcesTheRecordedAccessList) {
  EXPECT_FALSE(kfp::Sys().files->DeleteFile(file()).ok());
  EXPECT_FALSE(kfp::Sys().files->SetAttributes(file(), 0).ok());
  // The owner may rewrite the list; nobody else without the privilege.
  EXPECT_FALSE(kfp::Uac_SetPermission(file().c_str(), nullptr, 0x10000000));
}

TEST_F(CleanupAclTest, ElevatedRemovalTakesOwnershipAndRemovesEverything) {
  kfp::RemoveFolder(tree_.c_str());
  EXPECT_FALSE(kfptest::Exists(tree_));
  // The records went with the entries: a new file of the same name is the
  // process's own again.
  kfptest::MakeDirs(tree_ + u"\\inner");
  kfptest::WriteBytes(file(), "new");
  SecurityRecord r;
  EXPECT_FALSE(kfp::posix::ReadSecurityRecord(Native(file()), &r));
  EXPECT_TRUE(kfp::Sys().files->DeleteFile(file()).ok());
}

TEST_F(CleanupAclTest, OwnershipAndListAreRecordedPerPath) {
  ASSERT_TRUE(kfp::Uac_TakeOwnership(file().c_str()));
  SecurityRecord r;
  ASSERT_TRUE(kfp::posix::ReadSecurityRecord(Native(file()), &r));
  const std::string me = kfp::ToUtf8(kfp::Sys().security->CurrentUserName());
  EXPECT_EQ(r.owner, me);
  ASSERT_EQ(r.allow.size(), 1u);
  EXPECT_EQ(r.allow[0].first, "TrustedInstaller");  // taking ownership keeps the list
  ASSERT_TRUE(kfp::Uac_SetPermission(file().c_str(), nullptr, 0x10000000));
  ASSERT_TRUE(kfp::posix::ReadSecurityRecord(Native(file()), &r));
  ASSERT_EQ(r.allow.size(), 1u);
  EXPECT_EQ(r.allow[0].first, me);
  EXPECT_EQ(r.allow[0].second, 0x10000000u);
}

TEST_F(CleanupAclTest, WithoutTheTakeOwnershipPrivilegeTheLockedEntriesStay) {
  image_.Write("system/unelevated", "");
  kfp::RemoveFolder(tree_.c_str());
  EXPECT_TRUE(kfptest::Exists(file()));
  EXPECT_FALSE(kfp::Uac_TakeOwnership(file().c_str()));
  unlink(image_.Path("system/unelevated").c_str());
  kfp::RemoveFolder(tree_.c_str());
  EXPECT_FALSE(kfptest::Exists(tree_));
}

}  // namespace
