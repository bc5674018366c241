// Fuzzes the reading back of caller-supplied SWITEM records, what
// ValidateUpgradableItems and Update receive. The input describes the
// caller's block. First byte, flags: bit 0 set, the rest is the block as it
// is; bit 0 clear, the block is byte 1 % 4 zeroed records (half a record
// more with bit 2) and the rest is a list of patches (3-byte little-endian
// offset, taken modulo the block size, 1-byte length, the bytes), so that
// short inputs reach every field of every record. Bit 1 puts the block at
// an odd address. It is read into an item list, then taken through the
// steps of the pipeline that need no machine (the duplicate search, the
// updateless filter against a fixed inventory, the dependency repair, the
// self-update rule, the dump) and written back.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "state/identity_state.h"
#include "catalogue/caller_items.h"
#include "catalogue/filter.h"
#include "catalogue/item.h"
#include "base/text.h"
#include "diag/trace.h"
#include "fuzz_platform.h"
#include "fuzz_seeds.h"

namespace {

class TracingProcess : public kfpfuzz::TextOnlyProcess {
 public:
  kfp::u16string HostExecutablePath() override { return u"C:\\Host\\FleetPatch.exe"; }
  kfp::u16string ModulePath() override { return u"C:\\Host\\kfpcore.dll"; }
  kfp::SysError LoadLibrary(const kfp::u16string& path,
                            std::unique_ptr<kfp::Library>* lib) override {
    return kfpfuzz::LoadNullTrace(path, lib);
  }
  void DebugOutputA(const char* text) override { sink_ ^= static_cast<unsigned char>(text[0]); }
  void DebugOutputW(const char16_t* text) override { sink_ ^= text[0]; }

 private:
  unsigned sink_ = 0;
};

template <size_t N>
void CheckTerminated(const char16_t (&text)[N]) {
  if (std::char_traits<char16_t>::find(text, N, 0) == nullptr) __builtin_trap();
}
// An item text ends at its first NUL and keeps within its record field.
template <size_t N>
void CheckTerminated(const kfp::ItemText<N>& text) {
  if (text.size() > N - 1 || std::char_traits<char16_t>::length(text.c_str()) != text.size())
    __builtin_trap();
}

SYSTEM_HWID Device(const char16_t* id, const char16_t* version) {
  SYSTEM_HWID d = {};
  kfp::CopyCut(d.HardwareID, 256, id);
  kfp::CopyCut(d.DriverVersion, 100, version);
  return d;
}

kfp::UPDATE_ITEM Seed(uint8_t type, const char16_t* title, const char16_t* version, uint32_t index,
                      uint32_t dependence, const char16_t* hwid) {
  kfp::UPDATE_ITEM item;
  item.Type = type;
  item.Index = index;
  item.Dependence[0] = dependence;
  kfp::CopyCut(item.wszTitle, 100, title);
  kfp::CopyCut(item.wszFriendlyTitle, 100, title);
  kfp::CopyCut(item.wszVersion, 100, version);
  if (hwid != nullptr) item.HwIds.push_back(Device(hwid, u""));
  return item;
}

// The caller's block an input describes (see the top of the file).
std::vector<uint8_t> Block(const uint8_t* data, size_t size) {
  const uint8_t flags = data[0];
  if ((flags & 1) != 0) return std::vector<uint8_t>(data + 1, data + size);
  const size_t records = size > 1 ? data[1] % 4 : 0;
  std::vector<uint8_t> block(records * sizeof(SWITEM) + ((flags & 4) != 0 ? sizeof(SWITEM) / 2 : 0),
                             0);
  for (size_t at = 2; at + 4 <= size && !block.empty();) {
    size_t offset = (data[at] | (data[at + 1] << 8) | (data[at + 2] << 16)) % block.size();
    size_t length = data[at + 3];
    at += 4;
    for (size_t k = 0; k < length && at < size; ++k, ++at) {
      if (offset + k < block.size()) block[offset + k] = data[at];
    }
  }
  return block;
}

// A seed in patch form: one patch per run of non-zero bytes.
void WriteSeed(const std::string& path, const kfp::UpdateItemList& list) {
  std::vector<SWITEM> records(list.size());
  std::memset(records.data(), 0, records.size() * sizeof(SWITEM));
  kfp::FillinUpgradableItems(list, records.data());
  const uint8_t* raw = reinterpret_cast<const uint8_t*>(records.data());
  const size_t total = records.size() * sizeof(SWITEM);
  std::string out;
  out += '\0';
  out += static_cast<char>(records.size());
  for (size_t i = 0; i < total;) {
    if (raw[i] == 0) {
      ++i;
      continue;
    }
    size_t n = 0;
    while (i + n < total && n < 255 && raw[i + n] != 0) ++n;
    out += static_cast<char>(i & 0xFF);
    out += static_cast<char>((i >> 8) & 0xFF);
    out += static_cast<char>((i >> 16) & 0xFF);
    out += static_cast<char>(n);
    out.append(reinterpret_cast<const char*>(raw + i), n);
    i += n;
  }
  kfpfuzz::WriteSeedFile(path, out);
}

}  // namespace

// With an empty corpus folder, first writes a few records made by the
// library's own conversion into it.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  kfpfuzz::SeedEmptyCorpora(*argc, *argv, [](const std::string& dir) {
    WriteSeed(dir + "/driver",
              {Seed(KFP_TYPE_DRIVER, u"Wifi", u"1.0.0.A", 4, 0, u"PCI\\VEN_8086&DEV_A370")});
    WriteSeed(dir + "/bios-and-tool", {Seed(KFP_TYPE_BIOS, u"BIOS", u"1001", 1, 2, nullptr),
                                       Seed(KFP_TYPE_AP, u"RomWrite", u"2.0", 2, 0, nullptr)});
    WriteSeed(dir + "/client", {Seed(KFP_TYPE_AP, u"KELO Fleet Patch", u"3.5.0", 7, 9, nullptr),
                                Seed(KFP_TYPE_HOTFIX, u"KB1", u"1.1", 9, 7, nullptr)});
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static TracingProcess process;
  static bool installed = [] {
    kfp::Platform p = kfpfuzz::FuzzPlatform();
    p.process = &process;
    kfp::SetPlatform(&p);
    kfp::g_bDebugFile = 1;
    std::memset(&kfp::g_MachineIdentity, 0, sizeof kfp::g_MachineIdentity);
    return true;
  }();
  (void)installed;
  static const std::vector<SYSTEM_HWID> devices = {
      Device(u"PCI\\VEN_8086&DEV_A370&SUBSYS_00000000", u"1.0.0.9"),
      Device(u"ACPI\\KLO0001", u"2.0")};
  static const std::vector<INSTALLED_AP> apps = [] {
    std::vector<INSTALLED_AP> a(1);
    std::memset(a.data(), 0, sizeof(INSTALLED_AP));
    kfp::CopyCut(a[0].DisplayName, 100, u"KELO Fleet Patch");
    kfp::CopyCut(a[0].DisplayVersion, 100, u"3.4.9");
    return a;
  }();
  static const std::vector<INSTALLED_HOTFIX> hotfixes = [] {
    std::vector<INSTALLED_HOTFIX> h(1);
    std::memset(h.data(), 0, sizeof(INSTALLED_HOTFIX));
    kfp::CopyCut(h[0].RegistryKey, 100, u"SOFTWARE\\Kelo\\Hotfix\\KB1");
    kfp::CopyCut(h[0].DisplayVersion, 100, u"1.0");
    return h;
  }();

  if (size == 0) return 0;
  const std::vector<uint8_t> block = Block(data, size);
  const size_t skip = (data[0] & 2) != 0 ? 1 : 0;
  std::vector<uint8_t> placed(skip + block.size());
  if (!block.empty()) std::memcpy(placed.data() + skip, block.data(), block.size());
  const uint32_t bytes = static_cast<uint32_t>(block.size());
  kfp::UpdateItemList list;
  const uint32_t r = kfp::ReadCallerItems(placed.data() + skip, bytes, &list);
  if (bytes == 0) {
    if (r != KFP_ERR_BAD_ARGUMENT || !list.empty()) __builtin_trap();
    return 0;
  }
  if (r != KFP_OK || list.size() != bytes / sizeof(SWITEM)) __builtin_trap();
  for (const kfp::UPDATE_ITEM& item : list) {
    CheckTerminated(item.wszTitle);
    CheckTerminated(item.wszFriendlyTitle);
    CheckTerminated(item.wszVersion);
    CheckTerminated(item.wszDescription);
    CheckTerminated(item.wszDestPath);
    if (item.HwIds.size() > 128) __builtin_trap();
    for (const kfp::ItemHwid& id : item.HwIds) CheckTerminated(id.HardwareID);
  }
  const size_t read = list.size();
  kfp::RemoveRedundantUpdateItem(&list);
  kfp::RemoveUpdatelessItem(&list, u"KM15.999", devices, apps, hotfixes, kfp::g_MachineIdentity);
  kfp::RepairDependence(&list);
  kfp::MakeKFPCritical(&list);
  kfp::DumpUpdateItemList(list);
  kfp::TraceCallerItems(kfp::kFilteredHeading, list);
  if (list.size() > read) __builtin_trap();
  std::vector<SWITEM> back(list.size());
  if (kfp::FillinUpgradableItems(list, back.data()) != list.size()) __builtin_trap();
  return 0;
}
