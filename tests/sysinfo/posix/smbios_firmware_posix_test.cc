// The posix firmware service over the machine image.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "kfpcore.h"
#include "platform/firmware.h"
#include "platform/posix/file_util.h"
#include "platform/posix/image.h"
#include "support/smbios_builder.h"
#include "sysinfo/identity.h"

namespace {

using kfp::posix::ImagePath;

// Creates the folders first, since ofstream does not. Binary mode keeps table bytes unchanged, and
// the unnamed stream closes at the end of the statement, so the file is complete when the service
// reads it.
void WriteImageFile(const std::string& relative, const std::string& bytes) {
  std::string path = ImagePath(relative);
  kfp::posix::MakeDirs(kfp::posix::ParentOf(path));
  std::ofstream(path, std::ios::binary) << bytes;
}

// The machine's own table takes precedence over the image's, so tests that need the image's must
// skip when this is true. A table that exists but cannot be read counts as none.
bool MachineHasDmi() { return access("/sys/firmware/dmi/tables/DMI", R_OK) == 0; }

class SmbiosPosixFirmware : public testing::Test {
 protected:
  // The image folder is shared by these tests, so each removes what it may have written; unlink on
  // a file that is not there just fails.
  void TearDown() override {
    unlink(ImagePath("system/smbios.bin").c_str());
    unlink(ImagePath("system/devices/KMCACPI").c_str());
    unlink(ImagePath("system/acpi_devices.txt").c_str());
  }
  kfp::Firmware* firmware_ = kfp::DefaultFirmware();
};

TEST_F(SmbiosPosixFirmware, IsTheDefaultPlatformsService) {
  EXPECT_EQ(kfp::DefaultPlatform().firmware, firmware_);
}

TEST_F(SmbiosPosixFirmware, ImageTableGetsTheFirmwareCallHeader) {
  if (MachineHasDmi()) GTEST_SKIP() << "this machine's own DMI table is served first";
  std::vector<uint8_t> table = kfptest::SmbiosBuilder().System("Kelo", "P", "S").End().table();
  WriteImageFile("system/smbios.bin", std::string(table.begin(), table.end()));
  std::vector<uint8_t> raw;
  ASSERT_TRUE(firmware_->GetSmbiosTable(&raw).ok());
  // The Windows call puts 8 bytes before the table: four single bytes, then its length as a 32-bit
  // number.
  ASSERT_EQ(raw.size(), table.size() + 8);
  // Lowest byte first. The top byte is made unsigned before the shift, because 0x80 or more
  // shifted by 24 does not fit an int.
  uint32_t length = raw[4] | raw[5] << 8 | raw[6] << 16 | static_cast<uint32_t>(raw[7]) << 24;
  EXPECT_EQ(length, table.size());
  EXPECT_TRUE(std::equal(table.begin(), table.end(), raw.begin() + 8));

  // The default platform then reads the same identity as on Windows.
  MACHINE_IDENTITY id;
  kfp::Sys_GetSystemInformation(&id);
  EXPECT_STREQ(id.SystemManufacturer, "Kelo");
  EXPECT_STREQ(id.SystemSerialNumber, "S");
}

TEST_F(SmbiosPosixFirmware, NoTableAndNoWmi) {
  if (MachineHasDmi()) GTEST_SKIP() << "this machine has its own DMI table";
  // Filled beforehand to show that a failing call empties the buffer.
  std::vector<uint8_t> raw = {1, 2, 3};
  EXPECT_FALSE(firmware_->GetSmbiosTable(&raw).ok());
  EXPECT_TRUE(raw.empty());
  // A file without content counts as no table.
  WriteImageFile("system/smbios.bin", "");
  EXPECT_EQ(firmware_->GetSmbiosTable(&raw).code, kfp::kErrNotSupported);
  EXPECT_EQ(firmware_->GetSmbiosTableFromWmi(&raw).code, kfp::kErrNotSupported);
}

TEST_F(SmbiosPosixFirmware, AcpiDeviceIsAnImageFile) {
  EXPECT_FALSE(firmware_->OpenDevice(u"\\\\.\\KMCACPI"));
  WriteImageFile("system/devices/KMCACPI", "");
  EXPECT_TRUE(firmware_->OpenDevice(u"\\\\.\\KMCACPI"));
  // The name after the prefix must be a plain file name. The last entry would reach the existing
  // KMCACPI file if it were simply joined to the folder.
  for (const char16_t* bad : {u"\\\\.\\..", u"\\\\.\\devices\\KMCACPI", u"KMCACPI", u"\\\\.\\",
                              u"\\\\.\\../devices/KMCACPI"})
    EXPECT_FALSE(firmware_->OpenDevice(bad)) << "must not open";
}

TEST_F(SmbiosPosixFirmware, AcpiDevicesComeFromTheImage) {
  std::vector<kfp::u16string> ids;
  // A missing list is an error, not an empty result.
  EXPECT_FALSE(firmware_->EnumerateAcpiDevices(&ids).ok());
  // The \r is stripped and the blank line gives no entry, so two IDs remain.
  WriteImageFile("system/acpi_devices.txt", "ACPI\\PNP0C0A\\1\r\n\nACPI\\ETD0108\\4&2F\n");
  ASSERT_TRUE(firmware_->EnumerateAcpiDevices(&ids).ok());
  EXPECT_EQ(ids, (std::vector<kfp::u16string>{u"ACPI\\PNP0C0A\\1", u"ACPI\\ETD0108\\4&2F"}));
  EXPECT_EQ(kfp::getmydevice(), 0);
}

}  // namespace
