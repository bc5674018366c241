// A machine and a catalogue for timing the applicability pipeline: present
// devices served through the seam, their driver keys, installed
// applications, hotfixes and assistant values in the registry, and a
// generated catalogue of drivers, applications, hotfixes and BIOS images
// with duplicates. Header-only so that a timing run on another backend can
// use the same data.
#ifndef KFP_BENCH_FILTER_BENCH_MACHINE_H_
#define KFP_BENCH_FILTER_BENCH_MACHINE_H_

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "catalogue/item.h"
#include "base/text.h"
#include "kfpcore.h"
#include "platform/devices.h"
#include "platform/platform.h"
#include "sysinfo/devices.h"
#include "sysinfo/inventory.h"

namespace kfpbench {

using kfp::u16string;

inline u16string Num(uint32_t n) { return kfp::Widen(std::to_string(n).c_str()); }

// BuildMachine creates the driver keys under this class and BenchDevice names it in driver_key, so
// both must use the same constant.
constexpr const char16_t* kBenchClass = u"{kfpbench-filter}";
constexpr const char16_t* kBenchAssistantRoot = u"SOFTWARE\\kfpbench-filter";

class BenchDevices : public kfp::Devices {
 public:
  std::vector<kfp::DeviceProperties> devices;
  // The set keeps a pointer to the vector, not a copy, so this object must outlive every set it
  // hands out.
  kfp::SysError OpenPresentDevices(std::unique_ptr<kfp::DeviceSet>* set) override {
    set->reset(new Set(&devices));
    return kfp::SysError::Ok();
  }

 private:
  struct Set : kfp::DeviceSet {
    explicit Set(const std::vector<kfp::DeviceProperties>* d) : devices(d) {}
    // Devices are read by rising index, and kErrNoMoreItems marks the end; an empty vector gives
    // it at index 0.
    kfp::SysError GetDevice(uint32_t index, kfp::DeviceProperties* device) override {
      if (index >= devices->size()) return kfp::SysError::Of(kfp::kErrNoMoreItems);
      *device = (*devices)[index];
      return kfp::SysError::Ok();
    }
    const std::vector<kfp::DeviceProperties>* devices;
  };
};

// Device 5 becomes DEV_1005. BenchCatalogue builds its IDs from the same 1000 + d but stops after
// the DEV part, so the two number ranges must change together.
inline u16string DeviceId(uint32_t d) {
  return u"PCI\\VEN_8086&DEV_" + Num(1000 + d) + u"&SUBSYS_00000000&REV_01";
}

// The size is in bytes and includes the terminating null: "Intel" is (5 + 1) * 2 = 12.
inline void SetText(kfp::RegKey* key, const u16string& name, const u16string& text) {
  key->SetValue(name, kfp::kRegSz, text.c_str(), (text.size() + 1) * 2);
}

// Writes the registry side of the machine and fills `devices`.
// A started device with a loaded driver, whose driver key lies under the
// benchmark's class.
inline kfp::DeviceProperties BenchDevice(const u16string& id, const u16string& instance,
                                         const u16string& description) {
  kfp::DeviceProperties p;
  p.instance_id = id + u"\\" + instance;
  p.has_description = true;
  p.description = description;
  p.has_status = true;
  p.status = kfp::kDnDriverLoaded | kfp::kDnStarted;
  p.has_hardware_ids = true;
  p.hardware_ids.assign(id.begin(), id.end());
  // The first null ends the one ID, the second ends the list, as in a REG_MULTI_SZ value.
  p.hardware_ids.push_back(0);
  p.hardware_ids.push_back(0);
  p.has_driver_key = true;
  p.driver_key = u16string(kBenchClass) + u"\\" + instance;
  return p;
}

inline void BuildMachine(BenchDevices* devices, uint32_t device_count, uint32_t app_count,
                         uint32_t hotfix_count) {
  kfp::Registry* reg = kfp::Sys().registry;
  for (uint32_t d = 0; d < device_count; ++d) {
    // Adding 10000 and dropping the first digit pads to four digits: 7 gives 10007, then "0007".
    // This holds up to device 9999.
    const u16string instance = Num(10000 + d).substr(1);
    std::unique_ptr<kfp::RegKey> key;
    reg->CreateKey(kfp::RegRoot::kLocalMachine,
                   u16string(kfp::kDriverClassRoot) + u"\\" + kBenchClass + u"\\" + instance,
                   kfp::RegView::kDefault, &key);
    if (key) {
      // Installed versions end in 0 to 15 while the catalogue draws 0 to 31, so a catalogue driver
      // may be older, equal or newer.
      SetText(key.get(), u"DriverVersion", u"1.0.0." + Num(d % 16));
      SetText(key.get(), u"ProviderName", d % 3 == 0 ? u"Intel" : u"Realtek");
    }
    devices->devices.push_back(BenchDevice(DeviceId(d), instance, u"Device " + Num(d)));
  }
  for (uint32_t a = 0; a < app_count; ++a) {
    std::unique_ptr<kfp::RegKey> key;
    reg->CreateKey(kfp::RegRoot::kLocalMachine,
                   u16string(kfp::kUninstallRoot) + u"\\kfpbench-" + Num(a), kfp::RegView::kDefault,
                   &key);
    if (!key) continue;
    SetText(key.get(), u"DisplayName", u"Bench App " + Num(a));
    SetText(key.get(), u"DisplayVersion", u"2." + Num(a % 7));
  }
  for (uint32_t h = 0; h < hotfix_count; ++h) {
    std::unique_ptr<kfp::RegKey> key;
    reg->CreateKey(kfp::RegRoot::kLocalMachine,
                   u16string(kfp::kHotfixRoot) + u"\\Bench HF " + Num(h), kfp::RegView::kDefault,
                   &key);
    if (!key) continue;
    SetText(key.get(), u"DisplayName", u"Bench HF " + Num(h));
    SetText(key.get(), u"DisplayVersion", u"1." + Num(h % 3));
  }
  std::unique_ptr<kfp::RegKey> key;
  reg->CreateKey(kfp::RegRoot::kLocalMachine, kBenchAssistantRoot, kfp::RegView::kDefault, &key);
  if (key) {
    // The values V0 to V19 are the ones BenchCatalogue's assistant paths name through rnd(20); the
    // two counts belong together.
    for (uint32_t v = 0; v < 20; ++v) SetText(key.get(), u"V" + Num(v), u"1." + Num(v));
  }
}

inline void AddId(kfp::UPDATE_ITEM* item, const u16string& id) {
  SYSTEM_HWID h;
  // Clears the whole structure first, so that the fields not set here are zero.
  std::memset(&h, 0, sizeof h);
  kfp::CopyCut(h.HardwareID, 256, id);
  item->HwIds.push_back(h);
}

// `count` items: 60 % drivers (a third for present devices, some sharing
// an ID), 28 % applications (half installed), 10 % hotfixes, 2 % BIOS;
// every tenth title repeats an earlier one; some carry assistant paths.
inline kfp::UpdateItemList BenchCatalogue(uint32_t count, uint32_t device_count) {
  kfp::UpdateItemList list(count);
  // The seed is fixed and local, so equal arguments give the same catalogue on each call and the
  // benchmarks work on equal data. An added, removed or reordered rnd call changes every later
  // draw.
  uint32_t x = 12345;
  auto rnd = [&x](uint32_t n) {
    x = x * 1103515245u + 12345u;
    // The low bits of such a generator repeat after short periods, so they are shifted out before
    // the remainder is taken. n must not be 0.
    return (x >> 8) % n;
  };
  for (uint32_t k = 0; k < count; ++k) {
    kfp::UPDATE_ITEM& item = list[k];
    item.Index = k + 1;
    // Each run of 50 items holds 30 drivers, 14 applications, 5 hotfixes and 1 BIOS; 1,000 items
    // thus hold 600, 280, 100 and 20.
    const uint32_t kind = k % 50;
    // Item 19 takes a number from 0 to 18. The smallest k that gets here is 9, so rnd never
    // receives 0. The title repeats only if the item with that number is of a kind that uses the
    // same prefix.
    const uint32_t name = k % 10 == 9 ? rnd(k) : k;
    u16string title, version = u"1.0.0." + Num(rnd(32));
    if (kind < 30) {
      item.Type = KFP_TYPE_DRIVER;
      title = u"Bench Driver " + Num(name);
      const uint32_t ids = 1 + rnd(3);
      for (uint32_t i = 0; i < ids; ++i) {
        if (rnd(3) == 0) AddId(&item, u"PCI\\VEN_8086&DEV_" + Num(1000 + rnd(device_count)));
        else AddId(&item, u"PCI\\VEN_10DE&DEV_" + Num(rnd(count)));
      }
    } else if (kind < 44) {
      item.Type = KFP_TYPE_AP;
      title = rnd(2) == 0 ? u"Bench App " + Num(rnd(600)) : u"Bench Tool " + Num(name);
      version = u"2." + Num(rnd(9));
    } else if (kind < 49) {
      item.Type = KFP_TYPE_HOTFIX;
      title = u"Bench HF " + Num(rnd(80));
      version = u"1." + Num(rnd(4));
      if (rnd(2) == 0) AddId(&item, u"PCI\\VEN_8086&DEV_" + Num(1000 + rnd(device_count)));
    } else {
      item.Type = KFP_TYPE_BIOS;
      // A BIOS item has k = 49, 99, 149 and so on, which all end in 9, so its number is drawn from
      // the earlier ones.
      title = u"Bench BIOS " + Num(name);
      version = Num(100 + rnd(400));
    }
    if (rnd(10) == 0) {
      // Key path and value name are joined into one string, such as SOFTWARE\kfpbench-filter\V7.
      const u16string path = u16string(kBenchAssistantRoot) + u"\\V" + Num(rnd(20));
      kfp::CopyCut(item.wszAssistant, 256, path);
    }
    // Index runs from 1 to count, and so does this draw, so the dependence names an item of this
    // list, possibly the item itself.
    if (rnd(4) == 0) item.Dependence[0] = 1 + rnd(count);
    kfp::CopyCut(item.wszTitle, 100, title);
    kfp::CopyCut(item.wszFriendlyTitle, 100, title);
    kfp::CopyCut(item.wszVersion, 100, version);
  }
  return list;
}

}  // namespace kfpbench

#endif  // KFP_BENCH_FILTER_BENCH_MACHINE_H_
