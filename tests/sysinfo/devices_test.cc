// Devices and drivers with the devices injected through the seam (Wine has
// none that a test could shape) and their driver keys in the real registry
// (posix: the machine image).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "state/module.h"
#include "base/text.h"
#include "diag/trace.h"
#include "kfpcore.h"
#include "platform/devices.h"
#include "platform/platform.h"
#include "support/platform_scratch.h"
#include "support/library.h"
#include "support/seam.h"
#include "sysinfo/devices.h"

namespace {

using namespace kfp;
using std::u16string;

// Packs strings as a registry multi-string does: a zero after each one and one more to end the
// list. {"AB", "C"} becomes A B 0 C 0 0, and an empty list becomes a single zero.
std::vector<char16_t> List(std::initializer_list<u16string> ids) {
  std::vector<char16_t> out;
  for (const u16string& id : ids) {
    out.insert(out.end(), id.begin(), id.end());
    out.push_back(0);
  }
  out.push_back(0);
  return out;
}

// Device source driven by its public fields. Tests fill the vector in the order the walk should
// see, and can make either the opening or one step of the walk fail.
class FakeDevices : public Devices {
 public:
  std::vector<DeviceProperties> devices;
  bool fail_open = false;
  int fail_at = -1;  // the walk fails at this index
  int opened = 0;

  SysError OpenPresentDevices(std::unique_ptr<DeviceSet>* set) override {
    ++opened;
    if (fail_open) return SysError::Of(kErrAccessDenied);
    // The set keeps a bare pointer to this object and reads its fields at each call, so the fake
    // must outlive the set and later changes show through.
    set->reset(new Set(this));
    return SysError::Ok();
  }

 private:
  struct Set : DeviceSet {
    explicit Set(FakeDevices* owner) : owner(owner) {}
    SysError GetDevice(uint32_t index, DeviceProperties* device) override {
      // Tested before the end of the list, so the chosen index fails even where a device exists.
      // The default of -1 matches no index of a short list.
      if (static_cast<int>(index) == owner->fail_at) return SysError::Of(kErrInvalidParameter);
      // This code marks the normal end of the walk, as opposed to the failure above.
      if (index >= owner->devices.size()) return SysError::Of(kErrNoMoreItems);
      *device = owner->devices[index];
      return SysError::Ok();
    }
    FakeDevices* owner;
  };
};

// 2019-03-07 00:00 UTC as a file time.
constexpr uint64_t kMarch7th2019 = (1551916800ull + 11644473600ull) * 10000000ull;

class DevicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A class name of its own keeps the test's driver keys apart from those of the machine, and
    // lets TearDown delete the whole class key at once.
    class_ = u"{kfptest-" + kfptest::UniqueName("cls") + u"}";
    // Start from the current platform and replace just the device and process services; the
    // registry stays the one the tests write to.
    platform_ = kfptest::CurrentPlatform();
    platform_.devices = &fake_;
    platform_.process = &rec_.process;
    scope_.Install(platform_);
  }
  void TearDown() override {
    kfptest::DeleteKeyTree(RegRoot::kLocalMachine, u16string(kDriverClassRoot) + u"\\" + class_,
                           RegView::kDefault);
    scope_.Restore();
    kfptest::ResetModuleState();
  }

  // A device; `driver` names an instance of the test's own class key.
  void Add(const u16string& desc, std::initializer_list<u16string> ids,
           const u16string& driver = u"", uint32_t status = kDnDriverLoaded | kDnStarted) {
    DeviceProperties d;
    d.instance_id = u"TEST\\" + desc;
    d.has_description = true;
    d.description = desc;
    d.has_status = true;
    d.status = status;
    d.has_hardware_ids = ids.size() > 0;
    if (d.has_hardware_ids) d.hardware_ids = List(ids);
    d.has_driver_key = !driver.empty();
    if (d.has_driver_key) d.driver_key = class_ + u"\\" + driver;
    fake_.devices.push_back(d);
  }

  // Writes the driver software key of `driver` (an instance number).
  void DriverKey(const u16string& driver, const u16string& version, const u16string& provider,
                 const uint64_t* date) {
    std::unique_ptr<RegKey> key;
    u16string path = u16string(kDriverClassRoot) + u"\\" + class_ + u"\\" + driver;
    ASSERT_TRUE(
        Sys().registry->CreateKey(RegRoot::kLocalMachine, path, RegView::kDefault, &key).ok());
    auto sz = [&](const char16_t* name, const u16string& text) {
      if (!text.empty())
        key->SetValue(name, kRegSz, text.c_str(), (text.size() + 1) * sizeof(char16_t));
    };
    sz(u"DriverVersion", version);
    sz(u"ProviderName", provider);
    if (date != nullptr) {
      uint8_t bytes[8];
      for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(*date >> (8 * i));
      key->SetValue(u"DriverDateData", kRegBinary, bytes, 8);
    }
  }

  static SYSTEM_HWID Item(const u16string& id) {
    SYSTEM_HWID r;
    std::memset(&r, 0, sizeof(r));
    CopyCut(r.HardwareID, 256, id);
    return r;
  }
  // Runs the lookup inside the test program. `size` is in bytes and must not pass the 128 bytes of
  // the buffer; the default of 64 holds 31 characters and a terminator. The X fill keeps an
  // untouched buffer from looking like an empty answer.
  u16string Version(const std::vector<u16string>& ids, uint32_t size = 64) {
    std::vector<SYSTEM_HWID> items;
    for (const u16string& id : ids) items.push_back(Item(id));
    char16_t dest[64];
    std::fill(std::begin(dest), std::end(dest), u'X');
    kfp::GetDriverVersion(items.data(), items.size(), dest, size);
    return dest;
  }
  // Wants a whole line, with the prefix and the final newline, in either the narrow or the wide
  // recording. Lines pile up over a test, so a check for absence must come before the call that
  // would write the line.
  bool Traced(const u16string& line) {
    for (const auto& l : rec_.process.narrow_lines)
      if (Widen(l.c_str()) == u"<kfpcore> " + line) return true;
    for (const auto& l : rec_.process.wide_lines)
      if (l == u"<kfpcore> " + line) return true;
    return false;
  }

  u16string class_;
  FakeDevices fake_;
  kfptest::ScopedRecording rec_;
  Platform platform_;
  // Declared last and so destroyed first, while the platform, recorder and fake devices it was
  // installed with still exist.
  kfptest::FixturePlatform scope_;
};

const u16string kWifi = u"PCI\\VEN_8086&DEV_A370&SUBSYS_00000000&REV_30";

TEST_F(DevicesTest, ListsDevicesWithTheirDrivers) {
  const uint64_t date = kMarch7th2019;
  DriverKey(u"0000", u"21.40.5.1", u"Intel", &date);
  DriverKey(u"0001", u"1.0", u"", nullptr);  // no DriverDateData
  DriverKey(u"0002", u"9.9", u"Never Read", &date);
  Add(u"Wireless", {kWifi, u"PCI\\VEN_8086&DEV_A370"}, u"0000");
  // Spelled in lower case here and in capitals in the lookup test below: the exclusion ignores
  // case.
  Add(u"usb composite device", {u"USB\\VID_1234&PID_0001"}, u"0000");  // never listed
  Add(u"No IDs", {}, u"0000");
  Add(u"Undated", {u"ACPI\\PNP0A08"}, u"0001");
  // The key of this device holds 9.9 and a provider, yet the expected row has the fixed version
  // and date and no provider, which shows that a device with a problem does not have its key read.
  Add(u"Broken", {u"PCI\\VEN_10EC&DEV_8168"}, u"0002", kDnHasProblem);
  Add(u"Keyless", {u"ROOT\\KEYLESS"});
  Add(u"Missing key", {u"ROOT\\MISSING"}, u"0099");

  std::vector<SYSTEM_HWID> list(2);  // emptied first
  EXPECT_EQ(kfp::EnumerateSystemHWID(&list), 1);
  // Five of the seven devices are expected, in the order they were added; the composite device and
  // the one without IDs drop out. A missing driver key still gives a row, with empty driver
  // fields.
  struct Want {
    std::vector<char16_t> ids;
    u16string version, date, provider;
  } want[] = {
      {List({kWifi, u"PCI\\VEN_8086&DEV_A370"}), u"21.40.5.1", u"03/07/2019", u"Intel"},
      {List({u"ACPI\\PNP0A08"}), u"1.0", u"", u""},
      {List({u"PCI\\VEN_10EC&DEV_8168"}), u"0.0.0.1", u"12/26/2012", u""},
      {List({u"ROOT\\KEYLESS"}), u"", u"", u""},
      {List({u"ROOT\\MISSING"}), u"", u"", u""},
  };
  ASSERT_EQ(list.size(), sizeof(want) / sizeof(want[0]));
  for (size_t i = 0; i < list.size(); ++i) {
    SCOPED_TRACE(i);
    SYSTEM_HWID expected;
    // The records are compared as raw bytes, so the unused tail of every field has to be zero on
    // both sides.
    std::memset(&expected, 0, sizeof(expected));
    std::memcpy(expected.HardwareID, want[i].ids.data(), want[i].ids.size() * sizeof(char16_t));
    CopyCut(expected.DriverVersion, 100, want[i].version);
    CopyCut(expected.DriverDate, 30, want[i].date);
    CopyCut(expected.ProviderName, 50, want[i].provider);
    EXPECT_EQ(std::memcmp(&list[i], &expected, sizeof(expected)), 0)
        << ToUtf8(list[i].HardwareID) << " " << ToUtf8(list[i].DriverVersion) << " "
        << ToUtf8(list[i].DriverDate) << " " << ToUtf8(list[i].ProviderName);
  }
}

TEST_F(DevicesTest, WalkErrorsAndMissingDeviceSet) {
  Add(u"First", {u"ROOT\\FIRST"});
  Add(u"Second", {u"ROOT\\SECOND"});
  std::vector<SYSTEM_HWID> list;
  // The second device fails: the walk reports 0 but keeps the first record.
  fake_.fail_at = 1;
  EXPECT_EQ(kfp::EnumerateSystemHWID(&list), 0);  // failed part way: what came before stays
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(u16string(list[0].HardwareID), u"ROOT\\FIRST");
  fake_.fail_at = -1;
  // A set that cannot be opened counts as success with no devices. The list still holds a record
  // from the call before, so this also shows that it is emptied.
  fake_.fail_open = true;
  EXPECT_EQ(kfp::EnumerateSystemHWID(&list), 1);
  EXPECT_TRUE(list.empty());
  // The device is still in the fake, so the empty version comes from the failed opening and not
  // from a missing match.
  EXPECT_EQ(Version({u"ROOT\\FIRST"}), u"");
}

TEST_F(DevicesTest, LongHardwareIdListsKeepWholeStrings) {
  // The field holds 256 units. The first string takes 201 with its zero and the second would need
  // 61 more, 262 in all; the third would fit with its 11 but comes after the cut.
  const u16string first(200, u'A'), second(60, u'B'), third(10, u'C');
  // Left uninitialized on purpose of the check below: the zeros up to the end of the field must
  // come from CopyHardwareIds itself.
  SYSTEM_HWID rec;
  CopyHardwareIds(List({first, second, third}), rec.HardwareID);
  // The 60-unit string does not fit after the first: the list ends there
  // (the short one after it is not moved up).
  std::vector<char16_t> want = List({first});
  EXPECT_EQ(std::memcmp(rec.HardwareID, want.data(), want.size() * 2), 0);
  for (size_t i = want.size(); i < 256; ++i) ASSERT_EQ(rec.HardwareID[i], 0) << i;

  // A single string that is too long is cut to 254 units, which leaves two zeros: one for the
  // string and one for the list.
  CopyHardwareIds(List({u16string(300, u'Z')}), rec.HardwareID);  // cannot stay whole
  EXPECT_EQ(u16string(rec.HardwareID), u16string(254, u'Z'));
  EXPECT_EQ(rec.HardwareID[255], 0);
}

TEST(DriverDate, FileTimesAsMonthDayYear) {
  // The second case is the last tick of the day: 86400 seconds of 10,000,000 ticks make
  // 864000000000, less one. The others cover tick zero, a leap day in a century year and the last
  // second of a day.
  struct Case {
    uint64_t ft;
    const char16_t* want;
  } cases[] = {
      {kMarch7th2019, u"03/07/2019"},
      {kMarch7th2019 + 864000000000ull - 1, u"03/07/2019"},  // no shift to local time
      {0, u"01/01/1601"},
      {(951782400ull + 11644473600ull) * 10000000ull, u"02/29/2000"},
      {(1356566399ull + 11644473600ull) * 10000000ull, u"12/26/2012"},
  };
  for (const Case& c : cases) {
    char16_t out[30] = {};
    EXPECT_TRUE(FileTimeToDriverDate(c.ft, out));
    EXPECT_EQ(u16string(out), c.want);
  }
  char16_t out[30] = {};
  // With the top bit set the value is outside the range of a file time: the conversion fails and
  // the text stays empty.
  EXPECT_FALSE(FileTimeToDriverDate(0x8000000000000000ull, out));
  EXPECT_EQ(out[0], 0);
}

TEST_F(DevicesTest, DriverVersionOfTheFirstMatchingDevice) {
  DriverKey(u"0000", u"1.2.3.4", u"", nullptr);
  DriverKey(u"0001", u"", u"Versionless", nullptr);
  DriverKey(u"0002", u"5.6.7.8", u"", nullptr);
  DriverKey(u"0003", u"0123456789", u"", nullptr);
  Add(u"USB Composite Device", {u"USB\\VID_0001&PID_0002"}, u"0000");
  Add(u"Wireless", {kWifi}, u"0000");
  Add(u"Versionless", {u"ROOT\\TWICE&A"}, u"0001");
  Add(u"Versioned", {u"ROOT\\TWICE&B"}, u"0002");
  Add(u"Broken", {u"PCI\\VEN_10EC&DEV_8168&REV_01"}, u"0000", kDnHasProblem);
  Add(u"Long", {u"ROOT\\LONG"}, u"0003");
  struct Case {
    std::vector<u16string> items;
    u16string want;
    uint32_t size;
  } cases[] = {
      {{u"PCI\\VEN_8086&DEV_A370"}, u"1.2.3.4", 64},  // token containment
      {{u"pci\\ven_8086&dev_a370&rev_30"}, u"1.2.3.4", 64},
      {{u"USB\\VID_0001&PID_0002"}, u"", 64},                // composite device never matched
      {{u"ROOT\\NOTHING", u"ROOT\\TWICE"}, u"5.6.7.8", 64},  // no version: search goes on
      {{u"PCI\\VEN_10EC&DEV_8168"}, u"0.0.0.1", 64},
      {{u"PCI\\VEN_FFFF"}, u"", 64},
      {{}, u"", 64},
      {{u"ROOT\\LONG"}, u"012", 8},  // cut to size / 2 - 1 units
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUtf8(c.want));
    EXPECT_EQ(Version(c.items, c.size), c.want);
  }
}

TEST_F(DevicesTest, ExportsTakeTheCallersArrays) {
  DriverKey(u"0000", u"2.0", u"Maker", nullptr);
  Add(u"Wireless", {kWifi}, u"0000");
  // Through the test build of the library, with the fixture's devices (Wine
  // and the image have no such device).
  kfptest::KfpLibrary& lib = kfptest::KfpLibrary::Testing();
  ASSERT_TRUE(lib.loaded()) << lib.why();
  // The library has a platform slot of its own, which the fixture's scope_ does not stand in for;
  // the fake is put there for the length of this test.
  kfptest::ScopedService<Devices> use(&Platform::devices, &fake_, lib.slot());
  KfpList<SYSTEM_HWID> list;
  EXPECT_EQ(KFP_CALL(lib, EnumerateSystemHWID)(list.list()), KFP_OK);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(u16string(list[0].ProviderName), u"Maker");

  KfpList<SYSTEM_HWID> items;
  items.push_back(Item(u"PCI\\VEN_8086&DEV_A370"));
  char16_t dest[64];
  KFP_CALL(lib, GetDriverVersion)(items.list(), dest, sizeof(dest));
  EXPECT_EQ(u16string(dest), u"2.0");
  // dest still holds "2.0" from the call above, so the empty result shows that a null list clears
  // it.
  KFP_CALL(lib, GetDriverVersion)(nullptr, dest, sizeof(dest));
  EXPECT_EQ(u16string(dest), u"");
  EXPECT_EQ(KFP_CALL(lib, EnumerateSystemHWID)(nullptr), KFP_ERR_BAD_ARGUMENT);
}

// Bad input at the export: a list whose count passes its capacity is
// refused, and a destination below one character is left alone.
TEST_F(DevicesTest, ExportRefusesALyingCountAndATinyDestination) {
  DriverKey(u"0000", u"2.0", u"Maker", nullptr);
  Add(u"Wireless", {kWifi}, u"0000");
  // The matching record sits past the stated capacity.
  SYSTEM_HWID two[2] = {Item(u"PCI\\VEN_FFFF&DEV_0000"), Item(u"PCI\\VEN_8086&DEV_A370")};
  // Count 2 against capacity 1. The second record would match the device, so a version in dest
  // would mean that the count had been believed.
  KFP_ARRAY lying = {two, nullptr, nullptr, 2, 1, sizeof(SYSTEM_HWID)};
  char16_t dest[64];
  ::GetDriverVersion(&lying, dest, sizeof(dest));
  EXPECT_EQ(u16string(dest), u"");
  // The same records with a capacity that covers them now give the version, so the empty answer
  // above came from the count alone.
  lying.Capacity = 2;
  ::GetDriverVersion(&lying, dest, sizeof(dest));
  EXPECT_EQ(u16string(dest), u"2.0");

  // A count far past a one-record heap block.
  std::unique_ptr<SYSTEM_HWID> one(new SYSTEM_HWID(Item(u"PCI\\VEN_FFFF&DEV_0000")));
  KFP_ARRAY far = {one.get(), nullptr, nullptr, 1000, 1, sizeof(SYSTEM_HWID)};
  ::GetDriverVersion(&far, dest, sizeof(dest));
  EXPECT_EQ(u16string(dest), u"");

  // This item does match, so there is a version to write and only the size holds the export back.
  KfpList<SYSTEM_HWID> items;
  items.push_back(Item(u"PCI\\VEN_8086&DEV_A370"));
  for (uint32_t size : {0u, 1u}) {
    SCOPED_TRACE(size);
    std::unique_ptr<uint8_t[]> byte(new uint8_t[1]);
    // A marker byte: the one-byte block has no room for a char16_t, and any write to it would show
    // here.
    byte[0] = 0xAB;
    ::GetDriverVersion(items.list(), reinterpret_cast<char16_t*>(byte.get()), size);
    EXPECT_EQ(byte[0], 0xAB);
  }
}

TEST_F(DevicesTest, TracesOfTheDriverLookup) {
  g_bDebugFile = 1;
  DriverKey(u"0000", u"3.0", u"", nullptr);
  // Added before the wireless device, so the walk passes it on the way to the match and writes its
  // trace although its ID was not asked for.
  Add(u"Broken", {u"ROOT\\BROKEN"}, u"0000", kDnHasProblem);
  Add(u"Wireless", {kWifi}, u"0000");
  EXPECT_EQ(Version({u"PCI\\VEN_8086&DEV_A370"}), u"3.0");
  EXPECT_TRUE(Traced(u"Device is not properly started. Will assign driver version to 0.0.0.1\n"));
  EXPECT_TRUE(Traced(u"GetDriverVersion\n"));
  EXPECT_TRUE(Traced(u"Device Description: Wireless\n"));
  EXPECT_TRUE(Traced(u"System HW ID: " + kWifi + u"\n"));
  EXPECT_TRUE(Traced(u"UI HW ID=PCI\\VEN_8086&DEV_A370\n"));
  EXPECT_TRUE(Traced(u"Software key of driver: " + u16string(kDriverClassRoot) + u"\\" + class_ +
                     u"\\0000\n"));
  std::vector<SYSTEM_HWID> list;
  kfp::EnumerateSystemHWID(&list);
  EXPECT_TRUE(Traced(u"Enumerate System Hardware\n"));
  // Has to be checked before the flag is set below, since recorded lines stay for the rest of the
  // test.
  EXPECT_FALSE(Traced(u"Software Key to search: " + u16string(kDriverClassRoot) + u"\\" + class_ +
                      u"\\0000\n"));  // per-device lines need the enumeration flag
  g_bEnumerateFile = 1;
  kfp::EnumerateSystemHWID(&list);
  EXPECT_TRUE(Traced(u"\t " + kWifi + u", Version 3.0\n"));
  ClearHardwareList(&list);
  EXPECT_TRUE(list.empty());
  EXPECT_TRUE(Traced(u"Clear Hardware Information\n"));
}

}  // namespace
