// The OS version, product type, bitness and UI language of the machine
// image.
#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"
#include "platform/system.h"
#include "support/posix/scoped_image.h"
#include "support/seam.h"
#include "sysinfo/osinfo.h"

namespace {

TEST(OsInfoPosix, DefaultImageIsWindows10On64Bit) {
  kfptest::ScopedImage image;
  kfptest::ResetModuleState();
  kfp::SystemInfo* system = kfptest::RealPlatform().system;
  uint32_t packed = 0;
  ASSERT_TRUE(system->GetVersion(&packed));
  // The classic packed form: major version in the low byte, minor in the next, build in the high
  // word. This is 6.2.9200, while the NT routine below tells the true 10.0.
  EXPECT_EQ(packed, 6u | 2u << 8 | 9200u << 16);
  uint32_t major = 0, minor = 0, build = 0;
  ASSERT_TRUE(system->GetNtVersionNumbers(&major, &minor, &build));
  EXPECT_EQ(major, 10u);
  EXPECT_EQ(minor, 0u);
  // The NT routine keeps flags in the top bits of the build, so only the low 16 bits are compared.
  EXPECT_EQ(build & 0xFFFF, 19045u);
  EXPECT_EQ(kfp::Sys_GetCatalogueOSName(1), u"Win10(64)");
  std::u16string name, edition;
  kfp::Sys_GetOSName(&name, &edition);
  EXPECT_EQ(name, u"Win10(64)");
  EXPECT_EQ(edition, u"Professional");
  EXPECT_EQ(kfp::Sys_GetUILanguageID(), 0x409);
}

TEST(OsInfoPosix, Windows7UltimateImage) {
  kfptest::ScopedImage image;
  kfptest::ResetModuleState();
  // Changes the reported version. As it is below 6.2, the true version is not consulted and need
  // not be changed too.
  image.Write("system/version", "6.1.7601\n");
  image.Write("system/producttype", "1\n");
  image.Write("system/32bit", "");
  image.Write("system/uilanguage", "0x411\n");
  std::u16string name, edition;
  kfp::Sys_GetOSName(&name, &edition);
  EXPECT_EQ(name, u"Win7");
  EXPECT_EQ(edition, u"Ultimate");
  EXPECT_EQ(kfp::Sys_GetCatalogueOSName(1), u"Win7");
  EXPECT_EQ(kfp::Sys_GetUILanguageID(), 0x411);
}

TEST(OsInfoPosix, Windows81Image) {
  kfptest::ScopedImage image;
  kfptest::ResetModuleState();
  // Only the true version is changed: the reported one stays 6.2, which makes the lookup read this
  // file and find 6.3.
  image.Write("system/ntversion", "6.3.9600");
  // Hex is accepted as well as decimal, and a missing line end does no harm: 0x30 is 48,
  // Professional.
  image.Write("system/producttype", "0x30");
  EXPECT_EQ(kfp::Sys_GetCatalogueOSName(1), u"Win8_1(64)");
  std::u16string name, edition;
  kfp::Sys_GetOSName(&name, &edition);
  EXPECT_EQ(edition, u"Professional");
}

}  // namespace
