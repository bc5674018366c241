// The posix device and system services over the machine image, and the
// inventory end to end on an image.
#include <gtest/gtest.h>
#include <dirent.h>

#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "base/text.h"
#include "kfpcore.h"
#include "platform/devices.h"
#include "platform/platform.h"
#include "platform/system.h"
#include "support/posix/scoped_image.h"
#include "sysinfo/devices.h"
#include "sysinfo/inventory.h"

namespace {

using namespace kfp;
using std::u16string;

// Reads the devices by index from 0 until GetDevice fails. Running out of items is the one
// accepted end; another error is recorded as a failure, and the devices read so far are still
// returned. The checks are EXPECT because ASSERT cannot be used in a function that returns a
// value.
std::vector<DeviceProperties> ImageDevices() {
  std::vector<DeviceProperties> out;
  std::unique_ptr<DeviceSet> set;
  EXPECT_TRUE(DefaultDevices()->OpenPresentDevices(&set).ok());
  if (!set) return out;
  // Reused for each device, so GetDevice has to clear what the one before left. The second device
  // in DevicesOfTheImageFile checks this: it must have no hardware IDs although the first had two.
  DeviceProperties d;
  SysError e;
  for (uint32_t i = 0; (e = set->GetDevice(i, &d)).ok(); ++i) out.push_back(d);
  EXPECT_EQ(e.code, kErrNoMoreItems);
  return out;
}

// Splits a list in the Windows multi-string form: a zero ends each ID and one more zero ends the
// list. A, 0, B, 0, 0 gives A and B. Text without its closing zero is dropped.
std::vector<u16string> Ids(const DeviceProperties& d) {
  std::vector<u16string> out;
  u16string cur;
  for (char16_t c : d.hardware_ids) {
    if (c != 0) {
      cur.push_back(c);
    } else if (cur.empty()) {
      // A zero with nothing before it is the end of the list; whatever follows is not read.
      break;
    } else {
      out.push_back(cur);
      cur.clear();
    }
  }
  return out;
}

TEST(PosixSystemInfo, ThirtyTwoBitMarkOfTheImage) {
  kfptest::ScopedImage image;
  EXPECT_EQ(DefaultPlatform().system, DefaultSystemInfo());
  // An image without the mark is a 64-bit Windows, on which the program counts as a 32-bit one
  // under WOW64.
  EXPECT_TRUE(DefaultSystemInfo()->IsWow64());
  // The file's presence is the mark, so it can be empty. The next call must see it, so the answer
  // may not be kept from the call before.
  image.Write("system/32bit", "");
  EXPECT_FALSE(DefaultSystemInfo()->IsWow64());
}

// On a 32-bit image there is one view, read once.
TEST(PosixInventory, ThirtyTwoBitImageListsEachEntryOnce) {
  kfptest::ScopedImage image;
  image.Write("system/32bit", "");
  std::unique_ptr<RegKey> key;
  ASSERT_TRUE(Sys()
                  .registry
                  ->CreateKey(RegRoot::kLocalMachine, u16string(kUninstallRoot) + u"\\App",
                              RegView::k64, &key)
                  .ok());
  key->SetValue(u"DisplayName", kRegSz, u"App", 8);
  key->SetValue(u"DisplayVersion", kRegSz, u"1.0", 8);
  std::vector<INSTALLED_AP> list;
  EXPECT_EQ(EnumerateInstalledAP(&list), 1);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(u16string(list[0].RegistryKey), u16string(kUninstallRoot) + u"\\App");
}

TEST(PosixDevices, NoDeviceFileMeansNoDevices) {
  kfptest::ScopedImage image;
  EXPECT_EQ(DefaultPlatform().devices, DefaultDevices());
  // A missing file is not an error: the set opens, and the first GetDevice already reports no more
  // items.
  EXPECT_TRUE(ImageDevices().empty());
}

TEST(PosixDevices, DevicesOfTheImageFile) {
  kfptest::ScopedImage image;
  image.Write("system/pnp_devices.txt",
              "# two devices\n"
              "[device]\n"
              "InstanceId=PCI\\VEN_8086&DEV_A370&SUBSYS_00000000&REV_30\\3&1&0&A3\r\n"
              "Description=Wireless = radio\n"
              "Status=0x0180200A\n"
              "HardwareID=PCI\\VEN_8086&DEV_A370&SUBSYS_00000000&REV_30\n"
              "HardwareID=PCI\\VEN_8086&DEV_A370\n"
              "Driver={4d36e972-e325-11ce-bfc1-08002be10318}\\0001\n"
              "\n"
              "[device]\n"
              "Description=Broken\n"
              "Status=1024\n"
              "Problem=28\n");
  std::vector<DeviceProperties> devs = ImageDevices();
  ASSERT_EQ(devs.size(), 2u);
  EXPECT_EQ(devs[0].instance_id, u"PCI\\VEN_8086&DEV_A370&SUBSYS_00000000&REV_30\\3&1&0&A3");
  EXPECT_EQ(devs[0].description, u"Wireless = radio");
  EXPECT_TRUE(devs[0].has_status);
  EXPECT_EQ(devs[0].status, 0x0180200Au);
  EXPECT_EQ(Ids(devs[0]), (std::vector<u16string>{u"PCI\\VEN_8086&DEV_A370&SUBSYS_00000000&REV_30",
                                                  u"PCI\\VEN_8086&DEV_A370"}));
  EXPECT_EQ(devs[0].hardware_ids.back(), 0);
  EXPECT_EQ(devs[0].hardware_ids[devs[0].hardware_ids.size() - 2], 0);
  EXPECT_TRUE(devs[0].has_driver_key);
  EXPECT_EQ(devs[0].driver_key, u"{4d36e972-e325-11ce-bfc1-08002be10318}\\0001");
  EXPECT_EQ(devs[1].status, kDnHasProblem);
  EXPECT_EQ(devs[1].problem, 28u);
  EXPECT_FALSE(devs[1].has_hardware_ids);
  EXPECT_FALSE(devs[1].has_driver_key);

  // End to end with the driver key in the image's registry.
  std::unique_ptr<RegKey> key;
  ASSERT_TRUE(Sys()
                  .registry
                  ->CreateKey(RegRoot::kLocalMachine,
                              u16string(kDriverClassRoot) +
                                  u"\\{4d36e972-e325-11ce-bfc1-08002be10318}\\0001",
                              RegView::kDefault, &key)
                  .ok());
  key->SetValue(u"DriverVersion", kRegSz, u"22.1", 10);
  std::vector<SYSTEM_HWID> list;
  EXPECT_EQ(EnumerateSystemHWID(&list), 1);
  ASSERT_EQ(list.size(), 1u);  // the broken one has no hardware IDs
  EXPECT_EQ(u16string(list[0].DriverVersion), u"22.1");
}

// A sysfs tree of the image's own stands in for the machine's.
TEST(PosixDevices, RealDevicesInWindowsForm) {
  kfptest::ScopedImage image;
  const std::string pci = "sys/bus/pci/devices/0000:00:14.3/";
  image.Write(pci + "vendor", "0x8086\n");
  image.Write(pci + "device", "0xa370\n");
  image.Write(pci + "subsystem_vendor", "0x8086\n");
  image.Write(pci + "subsystem_device", "0x0034\n");
  image.Write(pci + "revision", "0x30\n");
  image.Write(pci + "class", "0x028000\n");
  const std::string acpi = "sys/bus/acpi/devices/";
  image.Write(acpi + "PNP0A08:00/hid", "PNP0A08\n");
  image.Write(acpi + "PNP0A08:00/uid", "0\n");
  image.Write(acpi + "ACPI0003:01/hid", "ACPI0003\n");
  image.Write(acpi + "ACPI0003:01/status", "15\n");
  image.Write(acpi + "INT33D5:00/hid", "INT33D5\n");
  image.Write(acpi + "INT33D5:00/status", "0\n");  // absent
  image.Write(acpi + "LNXSYSTM:00/hid", "LNXSYSTM\n");
  image.Write(acpi + "device:00/path", "\\_SB_.PC00\n");  // no hid
  image.Write("system/pnp_devices.txt",
              "[device]\nHardwareID=ROOT\\FIRST\n[real " + image.Path("sys") + "]\n");
  std::vector<DeviceProperties> devs = ImageDevices();
  ASSERT_EQ(devs.size(), 4u);
  EXPECT_EQ(Ids(devs[0]), std::vector<u16string>{u"ROOT\\FIRST"});
  EXPECT_EQ(devs[1].instance_id, u"ACPI\\ACPI0003\\1");
  EXPECT_EQ(Ids(devs[1]),
            (std::vector<u16string>{u"ACPI\\VEN_ACPI&DEV_0003", u"ACPI\\ACPI0003", u"*ACPI0003"}));
  EXPECT_EQ(devs[2].instance_id, u"ACPI\\PNP0A08\\0");
  EXPECT_EQ(Ids(devs[2]),
            (std::vector<u16string>{u"ACPI\\VEN_PNP&DEV_0A08", u"ACPI\\PNP0A08", u"*PNP0A08"}));
  EXPECT_EQ(devs[3].instance_id, u"PCI\\VEN_8086&DEV_A370&SUBSYS_00348086&REV_30\\0000&00&14&3");
  EXPECT_EQ(Ids(devs[3]), (std::vector<u16string>{
                              u"PCI\\VEN_8086&DEV_A370&SUBSYS_00348086&REV_30",
                              u"PCI\\VEN_8086&DEV_A370&SUBSYS_00348086",
                              u"PCI\\VEN_8086&DEV_A370&CC_028000",
                              u"PCI\\VEN_8086&DEV_A370&CC_0280",
                          }));
  // No Linux driver bound: a device with a problem, as Windows shows it.
  EXPECT_EQ(devs[3].status & kDnHasProblem, kDnHasProblem);
  EXPECT_FALSE(devs[3].has_driver_key);

  std::vector<SYSTEM_HWID> items(1);
  std::memset(items.data(), 0, sizeof(SYSTEM_HWID));
  CopyCut(items[0].HardwareID, 256, u"PCI\\VEN_8086&DEV_A370");
  char16_t dest[64];
  GetDriverVersion(items.data(), items.size(), dest, 64);
  EXPECT_EQ(u16string(dest), u"0.0.0.1");
}

// Compares the service with the machine the test runs on: the PCI devices it lists must be as many
// as the folders in sysfs.
TEST(PosixDevices, TheRealMachinesPciDevices) {
  size_t present = 0;
  if (DIR* d = opendir("/sys/bus/pci/devices")) {
    while (dirent* e = readdir(d)) present += e->d_name[0] != '.';
    closedir(d);
  }
  if (present == 0) GTEST_SKIP() << "no PCI devices in sysfs";
  kfptest::ScopedImage image;
  // Without a path, "[real]" reads the machine's own /sys.
  image.Write("system/pnp_devices.txt", "[real]\n");
  // Four backslashes in the source are two in the pattern and match a single one in the ID.
  const std::regex form(
      "PCI\\\\VEN_[0-9A-F]{4}&DEV_[0-9A-F]{4}&SUBSYS_[0-9A-F]{8}&REV_[0-9A-F]{2}");
  size_t pci = 0;
  for (const DeviceProperties& d : ImageDevices()) {
    std::vector<u16string> ids = Ids(d);
    ASSERT_FALSE(ids.empty());
    // ACPI devices of the machine are in the same list and do not count here.
    if (!StartsWith(ids[0], u"PCI\\")) continue;
    ++pci;
    EXPECT_TRUE(std::regex_match(ToUtf8(ids[0]), form)) << ToUtf8(ids[0]);
    EXPECT_EQ(ids.size(), 4u);
  }
  EXPECT_EQ(pci, present);
}

}  // namespace
