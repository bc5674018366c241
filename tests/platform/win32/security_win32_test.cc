// Owner and access list of a file. Under Wine the calls succeed without
// changing anything, so only the outcomes of the calls are checked.
#include "platform/win32/windows_h.h"

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "support/platform_scratch.h"
#include "support/seam.h"

namespace {

using namespace kfp;

TEST(SecurityTest, UserNameIsTheProcessAccount) {
  wchar_t buf[257];
  DWORD n = 257;
  ASSERT_TRUE(GetUserNameW(buf, &n));
  u16string name = Sys().security->CurrentUserName();
  EXPECT_FALSE(name.empty());
  EXPECT_EQ(name, reinterpret_cast<const char16_t*>(buf));
}

TEST(SecurityTest, OwnershipAndAccessListOfAFile) {
  kfptest::ScratchFolder dir;
  u16string file = dir / u"owned.txt";
  ASSERT_TRUE(kfptest::WriteBytes(file, "x"));
  EXPECT_TRUE(Sys().security->TakeOwnership(file));
  EXPECT_TRUE(Sys().security->SetPermission(file, u"", GENERIC_ALL));
  EXPECT_TRUE(Sys().security->SetPermission(file, Sys().security->CurrentUserName(), GENERIC_ALL));
  EXPECT_FALSE(Sys().security->SetPermission(file, u"kfp no such account", GENERIC_ALL));
  EXPECT_FALSE(Sys().security->TakeOwnership(dir / u"missing.txt"));
  // Full control for the owner leaves the file ours to delete.
  EXPECT_TRUE(Sys().files->DeleteFile(file).ok());
}

}  // namespace
