// The applicability pipeline against a machine: installed applications,
// hotfixes, driver keys and assistant values in the registry (posix: a
// machine image of the test's own; win32: the Wine prefix's registry), and
// present devices from the image's device file (posix) or injected through
// the seam's device service (win32: Wine has no devices a test can shape).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "state/identity_state.h"
#include "state/module.h"
#include "catalogue/catalogue_state.h"
#include "catalogue/filter.h"
#include "catalogue/item.h"
#include "catalogue/lists.h"
#include "base/text.h"
#include "diag/trace.h"
#include "kfpcore.h"
#include "platform/devices.h"
#include "platform/firmware.h"
#include "platform/platform.h"
#include "support/platform_scratch.h"
#include "support/seam.h"
#include "sysinfo/devices.h"
#include "sysinfo/inventory.h"
#ifndef _WIN32
#include "support/posix/scoped_image.h"
#endif

namespace {

using namespace kfp;
using std::u16string;

// Stands in for the machine's firmware with the ACPI enumeration alone replaced, so that a test
// chooses the ACPI devices by filling `acpi` before it runs the pipeline.
class AcpiFirmware : public FirmwareWrapper {
 public:
  AcpiFirmware() : FirmwareWrapper(kfptest::RealPlatform().firmware) {}
  std::vector<u16string> acpi;
  // Succeeds even with an empty list, so an empty `acpi` means a machine without ACPI devices, not
  // a failed query.
  SysError EnumerateAcpiDevices(std::vector<u16string>* ids) override {
    *ids = acpi;
    return SysError::Ok();
  }
};

#ifdef _WIN32
// The win32 counterpart of the image's device file: the fixture's Devices() appends to `devices`,
// and each opened set serves a copy of what the vector holds at that moment.
class InjectedDevices : public Devices {
 public:
  std::vector<DeviceProperties> devices;
  SysError OpenPresentDevices(std::unique_ptr<DeviceSet>* set) override {
    set->reset(new Set(devices));
    return SysError::Ok();
  }

 private:
  struct Set : DeviceSet {
    explicit Set(std::vector<DeviceProperties> d) : devices(std::move(d)) {}
    SysError GetDevice(uint32_t index, DeviceProperties* device) override {
      // The end of the devices is told by an error code, not by a count. With two devices the
      // indexes 0 and 1 succeed and 2 gives kErrNoMoreItems; an empty set gives it at index 0.
      if (index >= devices.size()) return SysError::Of(kErrNoMoreItems);
      *device = devices[index];
      return SysError::Ok();
    }
    std::vector<DeviceProperties> devices;
  };
};
#endif

// One present device and the driver installed for it. An empty `provider` leaves the ProviderName
// value out of the driver key instead of writing an empty one.
struct Dev {
  u16string hwid, version, provider;
};

// Tests build their machine through the helpers below, which note what they create in `keys_` and
// `uninstall_` so that TearDown can remove it. A key written without such a note would outlive the
// test in a registry that other tests share.
class FilterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kfptest::ResetModuleState();
    // The tag goes into the names of application, assistant and driver class keys, so tests that
    // share a registry do not meet each other's. Hotfix keys do not carry it: they are named by
    // the hotfix alone.
    tag_ = kfptest::UniqueName("kfpflt");
    class_ = u"{" + tag_ + u"}";
    // Starts from a copy of the current platform and swaps single services, so the registry and
    // files stay those that Sys() already gave. The replacements are members of the fixture and so
    // outlive the Restore() in TearDown.
    platform_ = Sys();
    platform_.firmware = &firmware_;
#ifdef _WIN32
    platform_.devices = &devices_;
#endif
    scope_.Install(platform_);
    {
      // The hotfix list is shared by the process and guarded by this lock. Swapping it with the
      // still empty vector gives the test an empty list and sets the former entries aside in one
      // step.
      std::lock_guard<std::mutex> hold(CatalogueLock());
      saved_hotfixes_.swap(CatalogueHotfixList());
    }
    g_bDebugFile = 1;
  }
  void TearDown() override {
    g_bDebugFile = 0;
    {
      // The same swap the other way round: the former entries return to the list, and those a test
      // added end in `saved_hotfixes_` and go away with the fixture.
      std::lock_guard<std::mutex> hold(CatalogueLock());
      saved_hotfixes_.swap(CatalogueHotfixList());
    }
    // Undone while the test's platform is still installed, because the titles were added under it;
    // Restore() has to come after this.
    for (const u16string& t : uninstall_) RemoveFromUninstallList(t.c_str());
    for (const u16string& k : keys_)
      kfptest::DeleteKeyTree(RegRoot::kLocalMachine, k, RegView::kDefault);
    // The driver keys are not in `keys_`. Devices() puts all its instances below the one class
    // key, so deleting that tree removes them together.
    kfptest::DeleteKeyTree(RegRoot::kLocalMachine, u16string(kDriverClassRoot) + u"\\" + class_,
                           RegView::kDefault);
    scope_.Restore();
    kfptest::ResetModuleState();
  }

  // Creates the key and writes its values as text. The ASSERT leaves just this helper when the key
  // can't be created: the test is marked as failed, but the caller carries on.
  void SetValues(const u16string& path,
                 const std::vector<std::pair<u16string, u16string>>& values) {
    std::unique_ptr<RegKey> key;
    ASSERT_TRUE(
        Sys().registry->CreateKey(RegRoot::kLocalMachine, path, RegView::kDefault, &key).ok())
        << ToUtf8(path);
    // The size is in bytes and counts the terminating NUL: "1.0" takes (3 + 1) * 2 = 8 bytes. An
    // empty text is still written, as a lone terminator of 2 bytes, so the value exists and is
    // empty.
    for (const auto& v : values)
      key->SetValue(v.first, kRegSz, v.second.c_str(), (v.second.size() + 1) * 2);
  }

  // Makes an installed application. The number of keys noted so far makes the key name unique, so
  // it has to be read before the push_back; two applications with the same display name still get
  // keys of their own.
  void InstallApp(const u16string& name, const u16string& version) {
    const u16string path = u16string(kUninstallRoot) + u"\\" + tag_ + u"-" +
                           Widen(std::to_string(keys_.size()).c_str());
    keys_.push_back(path);
    SetValues(path, {{u"DisplayName", name}, {u"DisplayVersion", version}});
  }
  // A hotfix named `name` below the hotfix root.
  void InstallHotfix(const u16string& name, const u16string& version) {
    // The name is part of the key path here, unlike with applications, since the pipeline finds a
    // hotfix by its key below the root. Two hotfixes of one name would share a key.
    const u16string path = u16string(kHotfixRoot) + u"\\" + name;
    keys_.push_back(path);
    SetValues(path, {{u"DisplayName", name}, {u"DisplayVersion", version}});
  }
  // An assistant value path telling `version`.
  u16string Assistant(const u16string& version) {
    const u16string key =
        u"SOFTWARE\\" + tag_ + u"-a" + Widen(std::to_string(keys_.size()).c_str());
    keys_.push_back(key);
    SetValues(key, {{u"Version", version}});
    // The value's name is joined to the key's path, which is the form an item carries in
    // wszAssistant. `keys_` holds the key alone, as that is what gets deleted.
    return key + u"\\Version";
  }
  // The title is noted after the add has succeeded, so TearDown takes back no title that this test
  // did not add.
  void OnUninstallList(const u16string& title) {
    ASSERT_TRUE(AddToUninstallList(title.c_str()));
    uninstall_.push_back(title);
  }

  // Present devices with their installed drivers, in this order.
  void Devices(const std::vector<Dev>& devs) {
#ifndef _WIN32
    std::string file;
#endif
    for (size_t n = 0; n < devs.size(); ++n) {
      // Instances are numbered from 1000 to get four digits without padding: the first device is
      // "1000", the second "1001". The numbering starts again in each call, so a test describes
      // all its devices in one call.
      const u16string instance = Widen(std::to_string(1000 + n).c_str()).substr(0, 4);
      std::vector<std::pair<u16string, u16string>> values{{u"DriverVersion", devs[n].version}};
      if (!devs[n].provider.empty()) values.push_back({u"ProviderName", devs[n].provider});
      // The version and provider live in the registry, not in the device. The device names this
      // key as class plus instance in its driver key, and the two spellings must agree or the
      // device appears to have no installed version.
      SetValues(u16string(kDriverClassRoot) + u"\\" + class_ + u"\\" + instance, values);
#ifdef _WIN32
      DeviceProperties d;
      d.instance_id = devs[n].hwid + u"\\" + instance;
      d.has_description = true;
      d.description = u"Device " + instance;
      d.has_status = true;
      d.status = kDnDriverLoaded | kDnStarted;
      d.has_hardware_ids = true;
      // Hardware IDs form a multi-string: each ID ends with a NUL and one more NUL ends the list,
      // hence the two zeros after a single ID.
      d.hardware_ids.assign(devs[n].hwid.begin(), devs[n].hwid.end());
      d.hardware_ids.push_back(0);
      d.hardware_ids.push_back(0);
      d.has_driver_key = true;
      d.driver_key = class_ + u"\\" + instance;
      devices_.devices.push_back(d);
#else
      // One [device] section for each device, in the order of `devs`, with the same instance and
      // driver key as the registry values above.
      file += "[device]\nInstanceId=" + ToUtf8(devs[n].hwid) + "\\" + ToUtf8(instance) +
              "\nDescription=Device\nStatus=0x0180200A\nHardwareID=" + ToUtf8(devs[n].hwid) +
              "\nDriver=" + ToUtf8(class_) + "\\" + ToUtf8(instance) + "\n";
#endif
    }
#ifndef _WIN32
    // Written after the loop, so that the file holds all the devices at once; no devices give an
    // empty file.
    image_.Write("system/pnp_devices.txt", file);
#endif
  }

  // Builds an item the way the catalogue would hold it. The title also becomes the friendly title,
  // so a test that needs a different friendly title has to overwrite it afterwards.
  static UPDATE_ITEM Item(uint8_t type, const u16string& title, const u16string& version,
                          std::vector<u16string> hwids = {}, const u16string& assistant = u"") {
    UPDATE_ITEM item;
    item.Type = type;
    CopyCut(item.wszTitle, 100, title);
    CopyCut(item.wszFriendlyTitle, 100, title);
    CopyCut(item.wszVersion, 100, version);
    CopyCut(item.wszAssistant, 256, assistant);
    for (const u16string& id : hwids) {
      SYSTEM_HWID h;
      // Clears the version and date fields too, as the tests give an item's hardware ID alone.
      std::memset(&h, 0, sizeof h);
      CopyCut(h.HardwareID, 256, id);
      item.HwIds.push_back(h);
    }
    return item;
  }
  // Keeps the order of the list, so a comparison with these titles also checks that filtering does
  // not reorder the items that stay.
  static std::vector<u16string> Titles(const UpdateItemList& list) {
    std::vector<u16string> out;
    for (const UPDATE_ITEM& i : list) out.push_back(i.wszTitle.str());
    return out;
  }
  bool Traced(const u16string& line) {
    // Compares whole lines, prefix and closing newline included, so an expected line has to end in
    // "\n". It searches all that was recorded since the test began: a match does not tell which of
    // several pipeline runs wrote the line.
    const u16string want = u"<kfpcore> " + line;
    for (const auto& l : rec_.process.wide_lines)
      if (l == want) return true;
    for (const auto& l : rec_.process.narrow_lines)
      if (Widen(l.c_str()) == want) return true;
    return false;
  }
  // Changes the same global identity that the tests pass to RemoveDuplicateItems, so it must run
  // before that call.
  void SetModel(const char16_t* type1) { CopyCut(g_MachineIdentity.Type1Model, 64, type1); }

#ifndef _WIN32
  // Declared first, and so built before the other members and destroyed after them: the image is
  // there for as long as anything else in the fixture may use it.
  kfptest::ScopedImage image_;
#else
  InjectedDevices devices_;
#endif
  kfptest::ScopedRecording rec_;
  AcpiFirmware firmware_;
  Platform platform_;
  kfptest::FixturePlatform scope_;
  u16string tag_, class_;
  std::vector<u16string> keys_, uninstall_;
  std::vector<INSTALLED_HOTFIX> saved_hotfixes_;
};

// kWifiId is the leading part of this device's full ID. Items carrying the short form match the
// device as well as those with the full one.
const u16string kWifiDevice = u"PCI\\VEN_8086&DEV_A370&SUBSYS_00000000&REV_30";
const u16string kWifiId = u"PCI\\VEN_8086&DEV_A370";
const u16string kAudioDevice = u"HDAUDIO\\FUNC_01&VEN_10EC&DEV_0256&SUBSYS_1";

// Drivers: the device match, the assistant, the uninstall list; then the
// updateless filter against the installed driver.
TEST_F(FilterTest, DriversAgainstDevicesAssistantsAndTheUninstallList) {
  Devices({{kWifiDevice, u"21.40.0.1", u"Intel"}, {kAudioDevice, u"6.0.1.5", u"Realtek"}});
  const u16string older = Assistant(u"1.0.0.1"), newer = Assistant(u"9.0");
  OnUninstallList(u"kfpflt Kept");
  UpdateItemList list;
  list.push_back(Item(KFP_TYPE_DRIVER, u"kfpflt Wifi", u"21.50.0.0", {kWifiId}));
  list.push_back(Item(KFP_TYPE_DRIVER, u"kfpflt Wifi same", u"21.40.0.1", {kWifiDevice}));
  list.push_back(Item(KFP_TYPE_DRIVER, u"kfpflt Orphan", u"1.0", {u"PCI\\VEN_1234&DEV_0001"}));
  list.push_back(
      Item(KFP_TYPE_DRIVER, u"kfpflt Assisted", u"2.0", {u"PCI\\VEN_1234&DEV_0002"}, older));
  list.push_back(
      Item(KFP_TYPE_DRIVER, u"kfpflt Ahead", u"2.0", {u"PCI\\VEN_1234&DEV_0003"}, newer));
  list.push_back(Item(KFP_TYPE_DRIVER, u"kfpflt Kept", u"1.0", {u"PCI\\VEN_1234&DEV_0004"}));
  list.push_back(Item(KFP_TYPE_HOTFIX, u"kfpflt Hotfix", u"1.0"));  // no IDs: not a driver here

  // The filters edit the list in place, so the driver filter gets a copy and the whole pipeline
  // can later start from the same full list.
  UpdateItemList drivers_only = list;
  std::vector<SYSTEM_HWID> devices;
  EnumerateSystemHWID(&devices);
  // Stops here when the two devices were not seen; every later expectation rests on them.
  ASSERT_EQ(devices.size(), 2u);
  RemoveRedundantDrivers(&drivers_only, devices);
  EXPECT_EQ(Titles(drivers_only),
            (std::vector<u16string>{u"kfpflt Wifi", u"kfpflt Wifi same", u"kfpflt Assisted",
                                    u"kfpflt Kept", u"kfpflt Hotfix"}));
  EXPECT_TRUE(Traced(u"Uninstall items:\n"));
  EXPECT_TRUE(Traced(u"\t kfpflt Kept\n"));
  EXPECT_TRUE(Traced(u"Uninstall item(Driver), kfpflt Kept, is a must\n"));
  EXPECT_TRUE(Traced(u"\t Remove - kfpflt Orphan\n"));
  EXPECT_TRUE(Traced(u"Driver version acquired from reg: 1.0.0.1, from idx: 2.0\n"));
  EXPECT_TRUE(Traced(u"\t Reserve - kfpflt Assisted\n"));

  // Through the pipeline the updateless filter also drops the driver that
  // is as new as the installed one and the kept one that nothing backs.
  RemoveDuplicateItems(&list, u"", g_MachineIdentity);
  EXPECT_EQ(Titles(list),
            (std::vector<u16string>{u"kfpflt Wifi", u"kfpflt Assisted", u"kfpflt Hotfix"}));
  EXPECT_TRUE(Traced(u"Compare driver, old - " + kWifiDevice +
                     u" (21.40.0.1), new - kfpflt Wifi (21.50.0.0)\n"));
  EXPECT_TRUE(Traced(u"\t Remove Driver - kfpflt Wifi same, Version 21.40.0.1\n"));
  EXPECT_TRUE(Traced(u"\t Remove Driver - kfpflt Kept, Version 1.0\n"));
}

TEST_F(FilterTest, NoDevicesLeavesDriversToTheLaterFilters) {
  UpdateItemList list;
  list.push_back(Item(KFP_TYPE_DRIVER, u"kfpflt Orphan", u"1.0", {u"PCI\\VEN_1234&DEV_0001"}));
  // Without this special case an empty device list would make every driver an orphan and drop it.
  // The missing heading in the trace shows that the filter returns before it starts its work.
  RemoveRedundantDrivers(&list, {});
  EXPECT_EQ(list.size(), 1u);
  EXPECT_FALSE(Traced(u"Remove Redundant Drivers\n"));
}

// An installed application passes the AP filter whatever its version; the
// updateless filter keeps it only when the installed one is older.
TEST_F(FilterTest, ApplicationsInstalledMustInstallAndAssisted) {
  // Three installed versions around the items' 2.0: below, equal and above. The second name is in
  // capitals, while its item is not, to show that names are matched without regard to case.
  InstallApp(u"kfpflt Older", u"1.0");
  InstallApp(u"KFPFLT SAME", u"2.0");
  InstallApp(u"kfpflt Newer", u"3.0");
  // The value exists but holds an empty text, which is a different case from an assistant path
  // that leads nowhere.
  const u16string nothing = Assistant(u"");
  const u16string older = Assistant(u"0.5");
  kfptest::MakeDirs(DataPath());
  // Names an application that must be installed. It has to be in place before the filter runs,
  // because that is when the item titled "kfpflt Wanted" is held against it.
  ASSERT_TRUE(kfptest::WriteBytes(DataFile(u"prefer.as"), "[Prefer]\r\nNAME0=kfpflt Wanted\r\n"));
  UpdateItemList list;
  list.push_back(Item(KFP_TYPE_AP, u"kfpflt Older", u"2.0"));
  list.push_back(Item(KFP_TYPE_AP, u"kfpflt Same", u"2.0"));
  list.push_back(Item(KFP_TYPE_AP, u"kfpflt Newer", u"2.0"));
  list.push_back(Item(KFP_TYPE_AP, u"kfpflt Missing", u"1.0"));
  list.push_back(Item(KFP_TYPE_AP, u"kfpflt Wanted", u"1.0"));
  list.push_back(Item(KFP_TYPE_AP, u"kfpflt Assisted", u"1.0", {}, older));
  // Neither installed nor preferred nor assisted, yet both filters keep it: the flash tool is
  // spared by its name, here in lower case.
  list.push_back(Item(KFP_TYPE_AP, u"romwrite", u"1.0"));
  list.push_back(Item(KFP_TYPE_HOTFIX, u"kfpflt Quiet hotfix", u"1.0", {}, nothing));
  UPDATE_ITEM test = Item(KFP_TYPE_AP, u"kfpflt Trial", u"1.0");
  // Both words that mark a test item are in the friendly title and none in the title, so the item
  // can stay for no other reason than this text.
  CopyCut(test.wszFriendlyTitle, 100, u16string(u"Fleet TEST Item"));
  list.push_back(test);

  UpdateItemList ap_only = list;
  std::vector<INSTALLED_AP> apps;
  EnumerateInstalledAP(&apps);
  RemoveRedundantAP(&ap_only, apps);
  // "Missing" alone goes: it is not installed, not preferred and has no assistant. "Assisted" is
  // not installed either, but its assistant tells 0.5, older than the item's 1.0.
  EXPECT_EQ(Titles(ap_only),
            (std::vector<u16string>{u"kfpflt Older", u"kfpflt Same", u"kfpflt Newer",
                                    u"kfpflt Wanted", u"kfpflt Assisted", u"romwrite",
                                    u"kfpflt Quiet hotfix", u"kfpflt Trial"}));
  EXPECT_TRUE(Traced(u"Must installed AP:\n"));
  EXPECT_TRUE(Traced(u"AP, kfpflt Wanted, is a must\n"));
  EXPECT_TRUE(Traced(u"kfpflt Missing is not installed on the system\n"));
  EXPECT_TRUE(Traced(u"\t Remove - kfpflt Missing\n"));
  EXPECT_TRUE(Traced(u"\t Reserve - kfpflt Assisted(" + older + u", 0, 1)\n"));
  EXPECT_FALSE(Traced(u"\t Remove - kfpflt Quiet hotfix\n"));

  RemoveDuplicateItems(&list, u"", g_MachineIdentity);
  // The pipeline compares versions as well: installed 1.0 against 2.0 keeps "Older", 2.0 against
  // 2.0 and 3.0 against 2.0 drop "Same" and "Newer". "Wanted" has no installed version to lose
  // against.
  EXPECT_EQ(Titles(list),
            (std::vector<u16string>{u"kfpflt Older", u"kfpflt Wanted", u"kfpflt Assisted",
                                    u"romwrite", u"kfpflt Quiet hotfix", u"kfpflt Trial"}));
  EXPECT_TRUE(Traced(u"\t Remove AP - kfpflt Same, Version 2.0, Original Version 2.0\n"));
  EXPECT_TRUE(Traced(u"\t Remove AP - kfpflt Newer, Version 2.0, Original Version 3.0\n"));
  EXPECT_TRUE(Traced(u"Hotfix kfpflt Quiet hotfix is AP\n"));
  EXPECT_TRUE(Traced(u"AP, kfpflt Trial (Fleet TEST Item) is for test and we must keep it\n"));
  // The file lies in the data folder, which TearDown does not clear; left there it would go on
  // marking "kfpflt Wanted" as a must.
  kfptest::RemoveTree(DataFile(u"prefer.as"));
}

TEST_F(FilterTest, DriversSharingAnIdKeepTheHexadecimallyNewer) {
  Devices({{kWifiDevice, u"1.0.0.1", u""}});
  UpdateItemList list;
  list.push_back(Item(KFP_TYPE_DRIVER, u"kfpflt Wifi A", u"1.0.0.9", {kWifiId}));
  list.push_back(Item(KFP_TYPE_DRIVER, u"kfpflt Wifi B", u"1.0.0.A", {u"ACPI\\OTHER", kWifiId}));
  RemoveDuplicateItems(&list, u"", g_MachineIdentity);
  // The last part is read as hexadecimal, so A is 10 and beats 9. The two count as duplicates
  // although the shared ID is the second one of B, and the first item in the list is the one that
  // goes.
  EXPECT_EQ(Titles(list), std::vector<u16string>{u"kfpflt Wifi B"});
  EXPECT_TRUE(Traced(u"\t Remove - kfpflt Wifi A, Version 1.0.0.9, Reserve Version 1.0.0.A\n"));
}

// BIOS images: the duplicate filter compares their versions, the updateless
// filter the text after the first dot of the machine's version with the
// item's; as numbers when both are decimal digits, else as text.
TEST_F(FilterTest, BiosVersionsCompareAsNumbersOrText) {
  // The items first compete with each other and the winner then meets the machine. For "model.200"
  // with 205 and 210, the first step drops 205, and 210 stays because it is above 200. An empty
  // `left` means that the winner was not newer than the machine.
  struct Case {
    const char16_t* machine;
    std::vector<u16string> items;
    std::vector<u16string> left;
  } cases[] = {
      {u"model.200", {u"205", u"210"}, {u"210"}},
      {u"model.999", {u"1001"}, {u"1001"}},  // more digits: newer
      {u"model.9", {u"10"}, {u"10"}},
      {u"model.100", {u"99", u"101"}, {u"101"}},
      {u"model.1", {u"999", u"1001"}, {u"1001"}},
      {u"model.0999", {u"1000"}, {u"1000"}},
      {u"model.1001", {u"999"}, {}},
      {u"model.010", {u"10"}, {}},   // the same number
      {u"model.210", {u"210"}, {}},  // equal: nothing to do
      {u"model.20a", {u"20B"}, {u"20B"}},
      {u"model.999a", {u"1001"}, {}},  // not all digits: text, "999a" sorts after "1001"
      {u"210", {u"211"}, {u"211"}},    // no dot: the whole text
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUtf8(c.machine));
    UpdateItemList list;
    // The version is part of the title, so the trace lines checked after the loop can be told
    // apart by item.
    for (const u16string& v : c.items) list.push_back(Item(KFP_TYPE_BIOS, u"kfpflt BIOS " + v, v));
    RemoveDuplicateItems(&list, c.machine, g_MachineIdentity);
    std::vector<u16string> left;
    for (const UPDATE_ITEM& i : list) left.push_back(i.wszVersion.str());
    EXPECT_EQ(left, c.left);
  }
  // These lines come from different cases of the table: 205 against 210 from the first, 999
  // against 1001 from "model.1", the local version 999 from "model.999", and the removed 999 from
  // "model.1001".
  EXPECT_TRUE(Traced(u"\t Remove - kfpflt BIOS 205, Version 205, Reserve Version 210\n"));
  EXPECT_TRUE(Traced(u"\t Remove - kfpflt BIOS 999, Version 999, Reserve Version 1001\n"));
  EXPECT_TRUE(Traced(u"Item BIOS, in local model.999, in update item 1001\n"));
  EXPECT_TRUE(Traced(u"BIOS version for compare: 999\n"));
  EXPECT_TRUE(Traced(u"\t Remove BIOS - kfpflt BIOS 999, Version 999\n"));
}

TEST(CompareVersionText, NumbersWhenBothAreDigits) {
  struct {
    const char16_t *a, *b;
    // Just the sign of the result is fixed, not its size.
    int sign;
  } cases[] = {
      {u"999", u"1001", -1},
      {u"10", u"9", 1},
      {u"205", u"210", -1},
      {u"210", u"210", 0},
      {u"007", u"7", 0},
      {u"0", u"00", 0},
      {u"99999999999999999999", u"100000000000000000000", -1},
      {u"999a", u"1001", 1},
      {u"20A", u"20b", -1},
      {u"", u"1", -1},
      {u"B", u"a", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(ToUtf8(c.a) + " vs " + ToUtf8(c.b));
    // Compares in both directions, as an order that gave the same sign both ways could not pick a
    // newest version. The pair of 20 and 21 digits is beyond what 64 bits hold, so numbers can't
    // go through a plain integer. Leading zeros do not count: "007" equals "7". In text, case is
    // ignored: "B" sorts after "a".
    const int r = CompareVersionText(c.a, c.b), back = CompareVersionText(c.b, c.a);
    EXPECT_EQ((r > 0) - (r < 0), c.sign);
    EXPECT_EQ((back > 0) - (back < 0), -c.sign);
  }
}

// The version getters' buffers hold 63 characters: an assistant version
// longer than 31 characters still counts as installed.
TEST_F(FilterTest, LongAssistantVersionsAreRead) {
  const u16string long_old = u"1.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.00";  // 40 characters
  const u16string long_new = u"3.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.00";
  // Guards the literal: a shorter one would pass without testing the long case.
  ASSERT_EQ(long_old.size(), 40u);
  const u16string older = Assistant(long_old), newer = Assistant(long_new);
  UpdateItemList list;
  list.push_back(Item(KFP_TYPE_AP, u"kfpflt Long old", u"2.0", {}, older));
  list.push_back(Item(KFP_TYPE_AP, u"kfpflt Long new", u"2.0", {}, newer));
  list.push_back(
      Item(KFP_TYPE_DRIVER, u"kfpflt Long drv", u"2.0", {u"PCI\\VEN_1234&DEV_0009"}, older));
  RemoveDuplicateItems(&list, u"", g_MachineIdentity);
  // No application is installed and no device is present, so each item depends on its assistant
  // alone. 1.0 and so on is below 2.0 and keeps "Long old" and "Long drv"; 3.0 is above and drops
  // "Long new". If long texts were not read, the first two would go as well.
  EXPECT_EQ(Titles(list), (std::vector<u16string>{u"kfpflt Long old", u"kfpflt Long drv"}));
  EXPECT_TRUE(Traced(u"\t Reserve - kfpflt Long old(" + older + u", 0, 1)\n"));
  EXPECT_TRUE(Traced(u"\t Remove - kfpflt Long new\n"));
}

// The AP filter asks the assistant getter even when the item names no
// assistant path, as its trace shows.
TEST_F(FilterTest, ApFilterReadsTheAssistantOfEveryMissingApplication) {
  UpdateItemList list;
  list.push_back(Item(KFP_TYPE_AP, u"kfpflt Nowhere", u"1.0"));
  // The empty list stands for a machine without installed applications.
  RemoveRedundantAP(&list, {});
  EXPECT_TRUE(list.empty());
  EXPECT_TRUE(Traced(u"kfpflt Nowhere is not installed on the system\n"));
  EXPECT_TRUE(Traced(u"GetAPVersionStringByAssistant\n"));
  EXPECT_TRUE(Traced(u"\t Remove - kfpflt Nowhere\n"));
}

TEST_F(FilterTest, DowngradableAndWimax) {
  Devices({{kWifiDevice, u"5.0", u""}});
  InstallApp(u"kfpflt Tool", u"9.0");
  const u16string older = Assistant(u"1.0"), same = Assistant(u"6.0");
  UpdateItemList list;
  UPDATE_ITEM down = Item(KFP_TYPE_AP, u"kfpflt Tool", u"2.0");
  // Lets version 2.0 stay against the installed 9.0, which would otherwise drop it as older.
  down.Downgradable = 1;
  list.push_back(down);
  // Different IDs of the same device, so that no two are duplicates.
  list.push_back(Item(KFP_TYPE_DRIVER, u"kfpflt WiMAX", u"6.0", {kWifiId}));
  // This ID leaves out the SUBSYS part that stands before REV_30 in the device's own ID, so it is
  // no plain prefix of it.
  list.push_back(
      Item(KFP_TYPE_DRIVER, u"kfpflt wimax assisted", u"6.0", {kWifiId + u"&REV_30"}, older));
  list.push_back(Item(KFP_TYPE_DRIVER, u"kfpflt Wimax current", u"6.0",
                      {kWifiId + u"&SUBSYS_00000000"}, same));
  RemoveDuplicateItems(&list, u"", g_MachineIdentity);
  // For a title with "wimax" in it, in whatever case, a device driver older than the item is not
  // enough: 6.0 goes although 5.0 is installed. The assisted one stays on its assistant's 1.0, and
  // the current one goes because its assistant already tells 6.0.
  EXPECT_EQ(Titles(list), (std::vector<u16string>{u"kfpflt Tool", u"kfpflt wimax assisted"}));
  EXPECT_TRUE(Traced(u"Driver version acquired from reg: 1.0\n"));
  EXPECT_TRUE(Traced(u"\t Remove Driver - kfpflt WiMAX, Version 6.0\n"));
}

TEST_F(FilterTest, HotfixesAgainstTheTableTouchpadAndCatalogue) {
  InstallHotfix(u"kfpflt HF1", u"1.5");
  InstallHotfix(u"kfpflt HF2", u"1.0");
  Devices({{kAudioDevice, u"1.0", u"Realtek"}});
  {
    // The block gives the lock back before the pipeline runs; std::mutex is not recursive, so
    // taking it again on this thread while it is held would not work. The entries need no cleanup,
    // as TearDown swaps the list.
    std::lock_guard<std::mutex> hold(CatalogueLock());
    // The first key is in capitals while its item's title is not: the list is searched without
    // regard to case.
    for (const char16_t* key : {u"KFPFLT AUDIO HOTFIX", u"kfpflt Realtek hotfix"}) {
      INSTALLED_HOTFIX h;
      std::memset(&h, 0, sizeof h);
      CopyCut(h.RegistryKey, 100, u16string(key));
      CatalogueHotfixList().push_back(h);
    }
  }
  const u16string audio_id = u"HDAUDIO\\FUNC_01&VEN_10EC";
  UpdateItemList list;
  list.push_back(Item(KFP_TYPE_HOTFIX, u"kfpflt HF1", u"1.5"));  // installed: same
  // The title may be the full key path or, as in the item before, just the key's name, which gets
  // the hotfix root put in front. Version 1.1 is above the installed 1.0, so this one stays.
  list.push_back(Item(KFP_TYPE_HOTFIX, u16string(kHotfixRoot) + u"\\kfpflt HF2", u"1.1"));
  list.push_back(Item(KFP_TYPE_HOTFIX, u"KELO Touch Glide kfpflt", u"1.0"));
  // In the catalogue's hotfix list and not named after the device's
  // provider: kept although not newer; one named after it is compared.
  list.push_back(Item(KFP_TYPE_HOTFIX, u"kfpflt Audio hotfix", u"1.0", {audio_id}));
  list.push_back(Item(KFP_TYPE_HOTFIX, u"kfpflt Realtek hotfix", u"1.0", {audio_id}));

  // The touchpad item goes in the first case, where the model is QM10A and the ACPI list lacks an
  // ETD device. It stays with ETD0501 present, with QM30A and no ACPI devices, and with an empty
  // model.
  struct Case {
    const char16_t* model;
    std::vector<u16string> acpi;
    bool touch_kept;
  } cases[] = {
      {u"QM10A", {u"ACPI\\PNP0C0A\\1"}, false},
      {u"qm20a", {u"ACPI\\ETD0501\\4&1"}, true},
      {u"QM30A", {}, true},
      {u"", {}, true},  // no model: no match
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUtf8(c.model));
    SetModel(c.model);
    firmware_.acpi = c.acpi;
    // The pipeline edits its list, so each case needs a fresh copy of the five items.
    UpdateItemList copy = list;
    RemoveDuplicateItems(&copy, u"", g_MachineIdentity);
    // Independent of the model, HF1 goes as 1.5 is already installed, and the Realtek hotfix goes
    // as its 1.0 equals the driver's 1.0.
    std::vector<u16string> want{u16string(kHotfixRoot) + u"\\kfpflt HF2"};
    if (c.touch_kept) want.push_back(u"KELO Touch Glide kfpflt");
    want.push_back(u"kfpflt Audio hotfix");
    EXPECT_EQ(Titles(copy), want);
  }
  EXPECT_TRUE(Traced(u"Title = KELO Touch Glide kfpflt, Product = QM10A\n"));
  EXPECT_TRUE(Traced(u"\t Remove Hotfix - KELO Touch Glide kfpflt\n"));
  EXPECT_TRUE(Traced(u"\t Hotfix GUID = " + u16string(kHotfixRoot) +
                     u"\\kfpflt HF1, AP/Driver name = " + kHotfixRoot + u"\\kfpflt HF1\n"));
  EXPECT_TRUE(Traced(u"\t Remove Hotfix - kfpflt HF1, Version 1.5, Original Version 1.5\n"));
  EXPECT_TRUE(Traced(u"Hotfix kfpflt Audio hotfix is Driver\n"));
  EXPECT_TRUE(Traced(u"Driver, kfpflt Audio hotfix, we must keep it\n"));
  EXPECT_TRUE(Traced(u"\t Remove Driver - kfpflt Realtek hotfix, Version 1.0\n"));
}

TEST_F(FilterTest, DependenciesAndTheClientsOwnItem) {
  InstallApp(u"KELO Fleet Patch", u"1.0");
  InstallApp(u"RomWrite", u"1.0");
  UpdateItemList list;
  // Gives the item its index and fills the first dependency slots. The remaining slots stay 0,
  // which marks them as free, so no real item here has the index 0.
  auto add = [&](UPDATE_ITEM item, uint32_t index, std::vector<uint32_t> deps) {
    item.Index = index;
    for (size_t s = 0; s < deps.size(); ++s) item.Dependence[s] = deps[s];
    list.push_back(item);
  };
  // This item is filtered out, so its index 7 has to vanish from the dependencies of the others.
  add(Item(KFP_TYPE_AP, u"kfpflt Gone", u"1.0"), 7, {});  // not installed
  add(Item(KFP_TYPE_AP, u"RomWrite", u"2.0"), 9, {});
  add(Item(KFP_TYPE_BIOS, u"kfpflt BIOS", u"300"), 12, {7});
  add(Item(KFP_TYPE_AP, u"KELO Fleet Patch", u"2.0"), 13, {7, 9, 12});
  UPDATE_ITEM trial = Item(KFP_TYPE_AP, u"KELO Fleet Patch", u"3.0");
  CopyCut(trial.wszFriendlyTitle, 100, u16string(u"KFP test item"));
  trial.Severity = 2;
  // Of these nine, the indexes 1 to 6 belong to no item and 7 is filtered out, so 9 and 12 are
  // left. They have to move to the front without a gap and keep their order.
  add(trial, 14, {1, 2, 3, 4, 5, 9, 6, 12, 7});  // more than five
  RemoveDuplicateItems(&list, u"model.100", g_MachineIdentity);

  // An ASSERT, since the lines below index the list up to 3.
  ASSERT_EQ(Titles(list), (std::vector<u16string>{u"RomWrite", u"kfpflt BIOS", u"KELO Fleet Patch",
                                                  u"KELO Fleet Patch"}));
  // Ten slots, one more than the longest list given above, so that leftovers behind the moved
  // entries would show.
  auto deps = [](const UPDATE_ITEM& i) {
    return std::vector<uint32_t>(i.Dependence, i.Dependence + 10);
  };
  EXPECT_EQ(deps(list[1]),
            (std::vector<uint32_t>{9, 0, 0, 0, 0, 0, 0, 0, 0, 0}));  // 7 gone, flash tool added
  EXPECT_EQ(deps(list[2]), (std::vector<uint32_t>{9, 12, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(deps(list[3]), (std::vector<uint32_t>{9, 12, 0, 0, 0, 0, 0, 0, 0, 0}));
  // The client's own item turns critical, which is severity 1. The second one of that title, which
  // is a test item, keeps the 2 it was given.
  EXPECT_EQ(list[2].Severity, 1);
  EXPECT_EQ(list[3].Severity, 2);
  EXPECT_TRUE(Traced(u"MakeKFPCritical\n"));
  EXPECT_TRUE(Traced(u"Found KFP, make it critical\n"));
  EXPECT_TRUE(Traced(u"Dump Update Item Information (4)\n"));
}

TEST_F(FilterTest, FlashToolDependencyNeedsAFreeSlot) {
  UpdateItemList list;
  UPDATE_ITEM bios = Item(KFP_TYPE_BIOS, u"B", u"1");
  bios.Index = 1;
  // Fills the slots with the item's own index, which is present in the list, so none of them is
  // cleared as pointing to a missing item and no room appears for the tool's index 2.
  for (uint32_t s = 0; s < 20; ++s) bios.Dependence[s] = 1;
  list.push_back(bios);
  UPDATE_ITEM tool = Item(KFP_TYPE_AP, u"RomWrite", u"1");
  tool.Index = 2;
  list.push_back(tool);
  RepairDependence(&list);
  // A full table is left as it is: the flash tool's index is dropped, not written over an existing
  // dependency.
  for (uint32_t s = 0; s < 20; ++s) EXPECT_EQ(list[0].Dependence[s], 1u) << s;
}

TEST(TestItems, FriendlyTitleHoldsBothWords) {
  // The words may stand in any order, in any case and inside longer words, as "TESTing" does. The
  // last row mixes the two scripts and does not count: both words have to come from the same one.
  struct Case {
    const char16_t* friendly;
    bool test;
  } cases[] = {
      {u"Test Item", true},
      {u"ITEM for TESTing", true},
      {u"Test", false},
      {u"Item", false},
      {u"", false},
      {u"\u6e2c\u8a66\u9805\u76ee", true},  // traditional script
      {u"\u6d4b\u8bd5\u9879\u76ee", true},  // simplified script
      {u"\u6d4b\u8bd5\u9805\u76ee", false},
  };
  for (const Case& c : cases) {
    UPDATE_ITEM item;
    CopyCut(item.wszFriendlyTitle, 100, u16string(c.friendly));
    EXPECT_EQ(IsTestItem(item), c.test) << ToUtf8(c.friendly);
  }
}

}  // namespace
