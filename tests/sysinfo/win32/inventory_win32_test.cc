// The inventory against the real Windows services: the two registry views
// written with the raw API, and the real SetupAPI device list. Under Wine
// this needs the 64-bit (WoW64) prefix for the views; Wine's own devices
// have driver keys without versions, so the driver test gives one of them
// a version for its duration.
#include "platform/win32/windows_h.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/text.h"
#include "kfpcore.h"
#include "platform/devices.h"
#include "platform/platform.h"
#include "platform/system.h"
#include "support/platform_scratch.h"
#include "sysinfo/devices.h"
#include "sysinfo/inventory.h"

namespace {

using namespace kfp;
using std::u16string;

// Compares the installed-program and device inventory with what the running Windows system really
// holds. The registry test writes entries with the raw API, reads them back through the kfp
// functions and deletes them. The device tests walk the SetupAPI set themselves and expect the
// same devices from EnumerateSystemHWID; one of them adds version values to a driver key when it
// has none and removes them at the end. Both kinds of write go to the local machine's registry, so
// the process needs the rights for that.
const wchar_t* W(const u16string& s) { return reinterpret_cast<const wchar_t*>(s.c_str()); }

bool RawIsWow64() {
  BOOL wow = FALSE;
  // A failed call counts as no WoW64, so the tests that need two views are skipped then.
  return IsWow64Process(GetCurrentProcess(), &wow) && wow;
}

void RawSetSz(HKEY key, const wchar_t* name, const u16string& text) {
  // The size is in bytes and includes the terminator: "32.0" has 4 characters, so (4 + 1) * 2 =
  // 10.
  RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                 static_cast<DWORD>((text.size() + 1) * 2));
}

TEST(Win32SystemInfo, AgreesWithIsWow64Process) {
  EXPECT_EQ(DefaultPlatform().system, DefaultSystemInfo());
  EXPECT_EQ(DefaultSystemInfo()->IsWow64(), RawIsWow64());
  if (!RawIsWow64()) std::printf("note: 32-bit prefix, only one registry view\n");
}

// One uninstall entry written in each view with the raw API: listed twice,
// the 32-bit view's record first; the lookup takes the 32-bit one.
TEST(Win32Inventory, BothViewsInOrderAndDoubled) {
  if (!RawIsWow64()) GTEST_SKIP() << "needs a 64-bit system (Wine: a 64-bit prefix)";
  // The tests run on a live registry, so the name has to be unique to keep the entry apart from
  // installed programs.
  const u16string name = kfptest::UniqueName("kfpinv-w32");
  const u16string path = u16string(kUninstallRoot) + u"\\" + name;
  for (REGSAM view : {KEY_WOW64_32KEY, KEY_WOW64_64KEY}) {
    HKEY key = nullptr;
    // The view flag decides which of two separate keys the same path leads to; without it both
    // rounds would write to one key.
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, W(path), 0, nullptr, 0, KEY_WRITE | view, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    RawSetSz(key, L"DisplayName", name);
    // The version text marks the view, since name and path are the same in both records.
    RawSetSz(key, L"DisplayVersion", view == KEY_WOW64_32KEY ? u"32.0" : u"64.0");
    RegCloseKey(key);
  }
  std::vector<INSTALLED_AP> all;
  EXPECT_EQ(kfp::EnumerateInstalledAP(&all), 1);
  std::vector<u16string> versions;
  for (const INSTALLED_AP& r : all) {
    // RegistryKey holds the path without its view, so this picks both records and keeps the order
    // in which they were listed.
    if (u16string(r.RegistryKey) == path) versions.push_back(r.DisplayVersion);
  }
  EXPECT_EQ(versions, (std::vector<u16string>{u"32.0", u"64.0"}));
  char16_t dest[64];
  kfp::GetAPVersionStringFromUninstallKey(name.c_str(), dest, 64);
  EXPECT_EQ(u16string(dest), u"32.0");

  for (REGSAM view : {KEY_WOW64_32KEY, KEY_WOW64_64KEY}) {
    HKEY parent = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, W(u16string(kUninstallRoot)), 0, KEY_WRITE | view,
                      &parent) == ERROR_SUCCESS) {
      // The key is deleted in the view it was written to, with the parent opened in that same
      // view. A failed EXPECT above does not leave the function, so this cleanup still runs.
      RegDeleteKeyExW(parent, W(name), view, 0);
      RegCloseKey(parent);
    }
  }
}

TEST(Win32Devices, SetupApiWalksThePresentDevices) {
  std::unique_ptr<DeviceSet> set;
  ASSERT_TRUE(DefaultDevices()->OpenPresentDevices(&set).ok());
  DeviceProperties d;
  SysError e;
  size_t listed = 0, total = 0;
  for (uint32_t i = 0; (e = set->GetDevice(i, &d)).ok(); ++i) {
    ++total;
    EXPECT_FALSE(d.instance_id.empty());
    if (d.has_hardware_ids) {
      // The IDs form a list of NUL-terminated texts. These checks demand at least one character
      // and a final NUL, and ASSERT is used because the next lines index into the list.
      ASSERT_GE(d.hardware_ids.size(), 2u);
      EXPECT_EQ(d.hardware_ids.back(), 0);
      EXPECT_NE(d.hardware_ids[0], 0);
      // Devices with this description are left out of the inventory, so they must not be counted
      // here either, or the sizes compared below would differ.
      if (!EqualsNoCase(d.description, u"USB Composite Device")) ++listed;
    }
  }
  // The loop stops on any error; only this code shows that it stopped because the devices ran out.
  EXPECT_EQ(e.code, kErrNoMoreItems);
  std::printf("note: %u devices, %u with hardware IDs\n", static_cast<unsigned>(total),
              static_cast<unsigned>(listed));
  std::vector<SYSTEM_HWID> list;
  EXPECT_EQ(kfp::EnumerateSystemHWID(&list), 1);
  EXPECT_EQ(list.size(), listed);
}

// A real device's driver key, given a version and date for the test.
TEST(Win32Devices, DriverKeyOfARealDevice) {
  std::unique_ptr<DeviceSet> set;
  ASSERT_TRUE(DefaultDevices()->OpenPresentDevices(&set).ok());
  DeviceProperties d, found;
  bool have = false;
  for (uint32_t i = 0; !have && set->GetDevice(i, &d).ok(); ++i) {
    have = d.has_driver_key && d.has_hardware_ids &&
           !(d.has_status && (d.status & kDnHasProblem)) &&
           !EqualsNoCase(d.description, u"USB Composite Device");
    if (have) found = d;
  }
  if (!have) GTEST_SKIP() << "no started device with a driver key";
  const u16string path = u16string(kDriverClassRoot) + u"\\" + found.driver_key;
  std::unique_ptr<RegKey> key;
  ASSERT_TRUE(
      Sys().registry->OpenKey(RegRoot::kLocalMachine, path, RegView::kDefault, true, &key).ok());
  uint32_t type;
  std::vector<uint8_t> old;
  const bool had_version = key->QueryValue(u"DriverVersion", &type, &old).ok();
  const uint64_t date = (1551916800ull + 11644473600ull) * 10000000ull;  // 2019-03-07
  uint8_t bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(date >> (8 * i));
  const u16string kfpversion = u"98.76.5.4";
  if (!had_version) {
    key->SetValue(u"DriverVersion", kRegSz, kfpversion.c_str(), (kfpversion.size() + 1) * 2);
    key->SetValue(u"DriverDateData", kRegBinary, bytes, 8);
  }
  u16string version;
  Reg_QueryText(key.get(), u"DriverVersion", 100, &version);

  const u16string first(found.hardware_ids.data());
  std::vector<SYSTEM_HWID> list;
  kfp::EnumerateSystemHWID(&list);
  bool listed = false;
  for (const SYSTEM_HWID& r : list) {
    if (u16string(r.HardwareID) != first) continue;
    listed = true;
    EXPECT_EQ(u16string(r.DriverVersion), version);
    if (!had_version) {
      EXPECT_EQ(u16string(r.DriverDate), u"03/07/2019");
    }
  }
  EXPECT_TRUE(listed) << ToUtf8(first);
  SYSTEM_HWID item;
  std::memset(&item, 0, sizeof(item));
  CopyCut(item.HardwareID, 256, first);
  char16_t dest[64];
  kfp::GetDriverVersion(&item, 1, dest, 64);
  EXPECT_FALSE(u16string(dest).empty());  // an earlier device with the same ID may decide

  if (!had_version) {
    key->DeleteValue(u"DriverVersion");
    key->DeleteValue(u"DriverDateData");
  }
}

}  // namespace
