// The device index against the plain double loop over every (catalogue ID,
// device) pair with CompareHWID, on random machines and catalogues: the
// same devices in the same order for every ID, and the same survivors of
// the two driver filters.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/text.h"
#include "catalogue/device_index.h"
#include "catalogue/filter.h"
#include "catalogue/item.h"
#include "kfpcore.h"
#include "sysinfo/version.h"

namespace {

using namespace kfp;
using std::u16string;

// Pieces of hardware IDs in both cases, with Latin-1 letters whose case
// folds (and y-diaeresis, which folds outside Latin-1), short pieces and
// runs of "&", so that matches, near misses and the short-token path come
// up often.
const char16_t* const kPieces[] = {u"PCI\\VEN_8086",
                                   u"pci\\ven_8086",
                                   u"DEV_A370",
                                   u"dev_a37",
                                   u"SUBSYS_0000",
                                   u"REV_30",
                                   u"USB\\VID_0BDA",
                                   u"PID_5689",
                                   u"A",
                                   u"b",
                                   u"AB",
                                   u"\u00e9t\u00e9",
                                   u"\u00c9T\u00c9",
                                   u"\u00ff",
                                   u"\u0178",
                                   u"&",
                                   u"&&",
                                   u"10EC",
                                   u"10ec",
                                   u"_0",
                                   u"0256",
                                   u"HDAUDIO\\FUNC_01"};

class Random {
 public:
  explicit Random(uint32_t seed) : gen_(seed) {}
  size_t Below(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(gen_); }
  u16string Id(size_t max_pieces) {
    u16string id;
    const size_t n = Below(max_pieces + 1);
    for (size_t k = 0; k < n; ++k) {
      if (k > 0 && Below(3) != 0) id += u'&';
      id += kPieces[Below(sizeof kPieces / sizeof kPieces[0])];
    }
    return id.substr(0, 255);
  }
  // Often a device's own ID, cut or with its case changed, else a new one.
  u16string CatalogueId(const std::vector<SYSTEM_HWID>& devices) {
    if (devices.empty() || Below(3) == 0) return Id(4);
    u16string id = devices[Below(devices.size())].HardwareID;
    if (!id.empty() && Below(2) == 0) id = id.substr(Below(id.size()), Below(id.size()) + 1);
    if (Below(2) == 0) id = ToUpper(id);
    return id;
  }

 private:
  std::mt19937 gen_;
};

SYSTEM_HWID Device(const u16string& id, const u16string& version) {
  SYSTEM_HWID d;
  std::memset(&d, 0, sizeof d);
  CopyCut(d.HardwareID, 256, id);
  CopyCut(d.DriverVersion, 100, version);
  return d;
}

std::vector<SYSTEM_HWID> Machine(Random* r) {
  std::vector<SYSTEM_HWID> devices;
  const size_t n = r->Below(40);
  for (size_t d = 0; d < n; ++d)
    devices.push_back(Device(r->Id(5), u"1.0." + Widen(std::to_string(r->Below(4)).c_str())));
  return devices;
}

std::vector<uint32_t> PlainMatches(const std::vector<SYSTEM_HWID>& devices, const u16string& id) {
  std::vector<uint32_t> found;
  for (uint32_t d = 0; d < devices.size(); ++d) {
    if (kfp::CompareHWID(devices[d].HardwareID, id.c_str()) == 1) found.push_back(d);
  }
  return found;
}

TEST(DeviceIndex, SameDevicesAsEveryPairCompared) {
  Random r(20270104);
  std::vector<uint32_t> found;
  size_t matched = 0;
  for (int machine = 0; machine < 200; ++machine) {
    const std::vector<SYSTEM_HWID> devices = Machine(&r);
    const DeviceIndex index(devices);
    for (int k = 0; k < 60; ++k) {
      const u16string id = r.CatalogueId(devices);
      const std::vector<uint32_t> want = PlainMatches(devices, id);
      index.Matches(id.c_str(), &found);
      ASSERT_EQ(found, want) << "machine " << machine << ", ID " << ToUtf8(id);
      ASSERT_EQ(index.AnyMatch(id.c_str()), !want.empty()) << ToUtf8(id);
      matched += !want.empty();
    }
  }
  // The cases are not all misses (or all hits).
  EXPECT_GT(matched, 2000u);
  EXPECT_LT(matched, 11000u);
}

TEST(DeviceIndex, EdgeIds) {
  const std::vector<SYSTEM_HWID> devices = {Device(u"PCI\\VEN_10EC&DEV_8168", u""),
                                            Device(u"", u""), Device(u"\u00ff&AB", u"")};
  const DeviceIndex index(devices);
  struct {
    const char16_t* id;
    std::vector<uint32_t> want;
  } cases[] = {
      {u"", {}},
      {u"&&", {0, 2}},         // no tokens: every device with an ID
      {u"\u0178", {2}},        // y-diaeresis folds to U+0178
      {u"ab&&\u00ff", {2}},    // short tokens only
      {u"dev_8168&PCI", {0}},  // any order, any case
      {u"DEV_8168&REV_06", {}},
  };
  std::vector<uint32_t> found;
  for (const auto& c : cases) {
    index.Matches(c.id, &found);
    EXPECT_EQ(found, c.want) << ToUtf8(c.id);
    EXPECT_EQ(found, PlainMatches(devices, c.id)) << ToUtf8(c.id);
  }
}

// The plain loops of the two driver filters, for drivers without an
// assistant path, a catalogue hotfix or a place on the uninstall list.
bool PlainAnyDevice(const UPDATE_ITEM& item, const std::vector<SYSTEM_HWID>& devices) {
  for (const ItemHwid& id : item.HwIds) {
    for (const SYSTEM_HWID& d : devices) {
      if (kfp::CompareHWID(d.HardwareID, id.HardwareID) == 1) return true;
    }
  }
  return false;
}

bool PlainDriverIsNewer(const UPDATE_ITEM& item, const std::vector<SYSTEM_HWID>& devices) {
  int keep = 0;
  for (size_t h = 0; h < item.HwIds.size() && keep == 0; ++h) {
    for (size_t d = 0; d < devices.size() && keep == 0; ++d) {
      if (kfp::CompareHWID(devices[d].HardwareID, item.HwIds[h].HardwareID) == 1)
        keep = kfp::CompareItemByVersion(devices[d].DriverVersion, item.wszVersion);
    }
  }
  return keep == 1;
}

TEST(DeviceIndex, DriverFiltersKeepWhatThePlainLoopsKeep) {
  Random r(4500);
  for (int round = 0; round < 60; ++round) {
    std::vector<SYSTEM_HWID> devices = Machine(&r);
    if (devices.empty()) devices.push_back(Device(u"PCI\\VEN_8086&DEV_A370", u"1.0.1"));
    UpdateItemList list(40);
    for (size_t n = 0; n < list.size(); ++n) {
      UPDATE_ITEM& item = list[n];
      item.Type = KFP_TYPE_DRIVER;
      item.Index = static_cast<uint32_t>(n + 1);
      CopyCut(item.wszTitle, 100, u"kfpdiff driver " + Widen(std::to_string(n).c_str()));
      CopyCut(item.wszFriendlyTitle, 100, item.wszTitle.str());
      CopyCut(item.wszVersion, 100, u"1.0." + Widen(std::to_string(r.Below(5)).c_str()));
      for (size_t k = 1 + r.Below(3); k > 0; --k) {
        SYSTEM_HWID h = Device(r.CatalogueId(devices), u"");
        item.HwIds.push_back(h);
      }
    }
    std::vector<u16string> any, newer;
    for (const UPDATE_ITEM& item : list) {
      if (PlainAnyDevice(item, devices)) any.push_back(item.wszTitle.str());
      if (PlainDriverIsNewer(item, devices)) newer.push_back(item.wszTitle.str());
    }
    auto titles = [](const UpdateItemList& l) {
      std::vector<u16string> out;
      for (const UPDATE_ITEM& i : l) out.push_back(i.wszTitle.str());
      return out;
    };
    UpdateItemList drivers = list;
    RemoveRedundantDrivers(&drivers, devices);
    EXPECT_EQ(titles(drivers), any) << "round " << round;
    UpdateItemList updateless = list;
    RemoveUpdatelessItem(&updateless, u"", devices, {}, {}, MACHINE_IDENTITY{});
    EXPECT_EQ(titles(updateless), newer) << "round " << round;
  }
}

}  // namespace
