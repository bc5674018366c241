// The version pair of the real system: the test prefix is pinned to
// Windows 10 (64-bit), which a program without a manifest sees as 6.2 in
// the classic query and 10.0 in the true one.
#include <gtest/gtest.h>

#include <string>

#include "state/module.h"
#include "platform/platform.h"
#include "platform/system.h"
#include "support/seam.h"
#include "sysinfo/osinfo.h"

namespace {

TEST(OsInfoWin32, PrefixPinnedToWindows10) {
  kfp::SystemInfo* system = kfptest::RealPlatform().system;
  uint32_t packed = 0;
  ASSERT_TRUE(system->GetVersion(&packed));
  EXPECT_EQ(packed & 0xFF, 6u);
  EXPECT_EQ((packed >> 8) & 0xFF, 2u);
  uint32_t major = 0, minor = 0, build = 0;
  ASSERT_TRUE(system->GetNtVersionNumbers(&major, &minor, &build));
  EXPECT_EQ(major, 10u);
  EXPECT_EQ(minor, 0u);
  uint32_t type = 0xFFFF;
  EXPECT_TRUE(system->GetProductInfo(6, 2, 0, 0, &type));
  EXPECT_TRUE(system->IsWow64());
}

TEST(OsInfoWin32, NamesOfThisMachine) {
  kfptest::ResetModuleState();
  // Release mode needs no osname.idx for Windows 10.
  EXPECT_EQ(kfp::Sys_GetCatalogueOSName(1), u"Win10(64)");
  std::u16string name, edition;
  kfp::Sys_GetOSName(&name, &edition);
  EXPECT_EQ(name, u"Win10(64)");
  EXPECT_EQ(kfp::Sys_GetUILanguageID(), 0x409);
}

}  // namespace
