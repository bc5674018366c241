// Trace lines of the identity read, the touchpad probe and the version
// comparison.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "diag/trace.h"
#include "support/seam.h"
#include "support/smbios_builder.h"
#include "sysinfo/identity.h"
#include "sysinfo/version.h"

namespace {

class SmbiosTrace : public testing::Test {
 protected:
  void SetUp() override { kfp::g_bDebugFile = 1; }
  void TearDown() override { kfp::g_bDebugFile = 0; }

  bool Has(const std::string& text) {
    const auto& lines = rec_.process.narrow_lines;
    return std::find(lines.begin(), lines.end(), "<kfpcore> " + text) != lines.end();
  }
  bool HasW(const std::u16string& text) {
    const auto& lines = rec_.process.wide_lines;
    return std::find(lines.begin(), lines.end(), u"<kfpcore> " + text) != lines.end();
  }

  kfptest::ScopedRecording rec_;  // installed first, so the firmware copy keeps it
  kfptest::FixtureFirmware firmware_;
};

TEST_F(SmbiosTrace, IdentityReadFromTheFirmwareCall) {
  firmware_.raw_table = kfptest::SmbiosBuilder().Enclosure(0x8D).End().raw();
  kfptest::ScopedFirmware scoped(&firmware_);
  MACHINE_IDENTITY id;
  kfp::Sys_GetSystemInformation(&id);
  EXPECT_TRUE(Has("Sys_GetSystemInformation\n"));
  EXPECT_TRUE(Has("after GetSMBIOSFromSystemAPI\n"));
  EXPECT_TRUE(Has("Enclosure Type Value : 0x8D\n"));
  // The top bit of 0x8D is kept, so the value is not treated as 0x0D, which would be traced as
  // AIO.
  EXPECT_TRUE(Has("Enclosure Type : NB\n"));
  EXPECT_FALSE(Has("Get SMBios from WMI\n"));
}

TEST_F(SmbiosTrace, IdentityReadFromWmi) {
  firmware_.wmi_table = kfptest::SmbiosBuilder().Enclosure(0x0D).table();
  kfptest::ScopedFirmware scoped(&firmware_);
  MACHINE_IDENTITY id;
  kfp::Sys_GetSystemInformation(&id);
  EXPECT_TRUE(Has("Get SMBios from WMI\n"));
  EXPECT_TRUE(Has("Copy SMBIOS data, size: " + std::to_string(firmware_.wmi_table.size()) + "\n"));
  EXPECT_TRUE(Has("Enclosure Type : AIO\n"));
}

TEST_F(SmbiosTrace, TouchpadProbe) {
  firmware_.acpi_ids = {u"ACPI\\ETD0108\\4&2F"};
  kfptest::ScopedFirmware scoped(&firmware_);
  EXPECT_EQ(kfp::getmydevice(), 0);
  EXPECT_TRUE(HasW(u"Hardware ID = ACPI\\ETD0108\\4&2F\n"));
  EXPECT_TRUE(Has("getmydevice res = 0\n"));
}

TEST_F(SmbiosTrace, VersionComparison) {
  kfp::CompareItemByVersion(u"NONE", u"1.0");
  EXPECT_TRUE(HasW(u"CompareItemByVersion, current: NONE, new 1.0\n"));
  EXPECT_TRUE(Has("Current version is NONE. Return TRUE anyway\n"));
  // The first index is 1 for the new text and 0 for the current one, the second is the part. Parts
  // are hexadecimal, so 10 is traced as 16; 16 against 5 settles the comparison and part 2 is not
  // traced.
  kfp::CompareItemByVersion(u"1.5", u"1.10");
  EXPECT_TRUE(Has("v[1][0]=1, v[0][0]=1\n"));
  EXPECT_TRUE(Has("v[1][1]=16, v[0][1]=5\n"));
  EXPECT_FALSE(Has("v[1][2]=0, v[0][2]=0\n"));  // decided at part 1
}

}  // namespace
