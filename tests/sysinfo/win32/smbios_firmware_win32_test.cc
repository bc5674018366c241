// The Windows firmware service against the real system (Wine serves an
// SMBIOS table whose strings are empty on a machine without DMI).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "kfpcore.h"
#include "platform/firmware.h"
#include "platform/platform.h"
#include "platform/wrappers.h"
#include "support/faults.h"
#include "sysinfo/identity.h"
#include "sysinfo/smbios.h"

namespace {

TEST(SmbiosWin32Firmware, IsTheDefaultPlatformsService) {
  EXPECT_EQ(kfp::DefaultPlatform().firmware, kfp::DefaultFirmware());
}

TEST(SmbiosWin32Firmware, RealTableIsAcceptedByTheWalk) {
  std::vector<uint8_t> raw;
  kfp::SysError e = kfp::DefaultFirmware()->GetSmbiosTable(&raw);
  ASSERT_TRUE(e.ok()) << "GetSystemFirmwareTable failed: " << e.native;
  ASSERT_GT(raw.size(), kfp::kRawSmbiosHeaderSize);
  // The length field is little-endian, so byte 4 is the lowest: 34 12 00 00 reads as 0x1234, or
  // 4660. Byte 7 is widened to unsigned before its shift, because 0x80 or more moved up 24 places
  // does not fit a signed int. The size assertion has to come first, as operator[] checks no
  // bounds.
  uint32_t length = raw[4] | raw[5] << 8 | raw[6] << 16 | static_cast<uint32_t>(raw[7]) << 24;
  EXPECT_EQ(length, raw.size() - kfp::kRawSmbiosHeaderSize);
  std::printf("[ info     ] SMBIOS %u.%u, %u bytes of structures\n", raw[1], raw[2],
              static_cast<unsigned>(length));

  kfp::SmbiosWalker walker(raw.data() + 8, raw.size() - 8);
  kfp::SmbiosStructure s;
  // One slot for each type from 0 to 3. The bound in the loop keeps higher types from writing past
  // the array; they still add to count.
  bool seen[4] = {};
  int count = 0;
  while (walker.Next(&s)) {
    ++count;
    if (s.type < 4) seen[s.type] = true;
  }
  // A false from Next() does not tell why the walk stopped, so end() is asked once the loop is
  // over.
  EXPECT_NE(walker.end(), kfp::SmbiosEnd::kMalformed);
  EXPECT_GT(count, 0);
  EXPECT_TRUE(seen[0]);
  EXPECT_TRUE(seen[1]);
}

TEST(SmbiosWin32Firmware, IdentityOfThisMachine) {
  MACHINE_IDENTITY id;
  // id has no initialiser, so the checks below rely on the call filling these fields even when it
  // returns -1.
  int result = GetSystemInformation(&id);
  // No maker's ACPI device exists here.
  EXPECT_EQ(result, -1);
  EXPECT_EQ(id.AcpiInterfacePresent, 0u);
  EXPECT_LE(id.EnclosureKind, 2);
  std::printf("[ info     ] manufacturer \"%s\", model \"%s\", enclosure %u\n",
              id.SystemManufacturer, id.Type1ModelA, id.EnclosureKind);
}

TEST(SmbiosWin32Firmware, AcpiEnumerationAnswers) {
  std::vector<kfp::u16string> ids;
  EXPECT_TRUE(kfp::DefaultFirmware()->EnumerateAcpiDevices(&ids).ok());
  EXPECT_EQ(kfp::getmydevice(), -1);
}

// Without the firmware call the identity read falls back to WMI on its own
// thread, where Wine has no MSSMBios_RawSMBiosTables data.
struct NoFirmwareCall : kfp::FirmwareWrapper {
  using FirmwareWrapper::FirmwareWrapper;
  int wmi_calls = 0;
  std::vector<uint8_t> wmi_table;
  kfp::SysError wmi_result;
  kfp::SysError GetSmbiosTable(std::vector<uint8_t>* raw) override {
    raw->clear();
    return kfp::SysError::Of(kfp::kErrProcNotFound);
  }
  kfp::SysError GetSmbiosTableFromWmi(std::vector<uint8_t>* table) override {
    ++wmi_calls;
    // The real service behind the wrapper does the work; its result and a copy of the table are
    // kept for the test to judge after the identity call returns.
    wmi_result = target()->GetSmbiosTableFromWmi(table);
    wmi_table = *table;
    return wmi_result;
  }
};

TEST(SmbiosWin32Firmware, WmiFallbackAnswersOnItsOwnThread) {
  NoFirmwareCall firmware(kfp::DefaultFirmware());
  MACHINE_IDENTITY id;
  {
    kfptest::ScopedService<kfp::Firmware> use(&kfp::Platform::firmware, &firmware);
    GetSystemInformation(&id);
  }

  EXPECT_EQ(firmware.wmi_calls, 1);
  if (firmware.wmi_result.ok()) {
    ASSERT_FALSE(firmware.wmi_table.empty());
    kfp::SmbiosWalker walker(firmware.wmi_table.data(), firmware.wmi_table.size());
    kfp::SmbiosStructure s;
    while (walker.Next(&s)) {}
    EXPECT_NE(walker.end(), kfp::SmbiosEnd::kMalformed);
  } else {
    std::printf("[ info     ] WMI gave no SMBIOS data (0x%08X); identity left empty\n",
                static_cast<unsigned>(firmware.wmi_result.native));
    EXPECT_TRUE(firmware.wmi_table.empty());
    MACHINE_IDENTITY empty = {};
    EXPECT_EQ(std::memcmp(&id, &empty, sizeof(id)), 0);
  }
}

}  // namespace
