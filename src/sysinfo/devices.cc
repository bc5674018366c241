#include "sysinfo/devices.h"

#include <cstring>
#include <memory>
#include <string>

#include "state/module.h"
#include "base/format.h"
#include "base/text.h"
#include "diag/trace.h"
#include "platform/devices.h"
#include "platform/platform.h"
#include "sysinfo/inventory.h"
#include "sysinfo/version.h"

namespace kfp {

namespace {

constexpr const char16_t* kProblemVersion = u"0.0.0.1";
constexpr const char16_t* kProblemDate = u"12/26/2012";

bool IsUsbComposite(const DeviceProperties& dev) {
  return EqualsNoCase(dev.description, u"USB Composite Device");
}

bool HasProblem(const DeviceProperties& dev) {
  return dev.has_status && (dev.status & kDnHasProblem) != 0;
}

void TraceNotStarted() {
  Dbg_Print("Device is not properly started. Will assign driver version to 0.0.0.1\n");
}

// The IDs form a list of NUL-separated strings; only the first takes part in matching.
u16string FirstHardwareId(const DeviceProperties& dev) {
  u16string id;
  for (char16_t c : dev.hardware_ids) {
    if (c == 0) break;
    id.push_back(c);
  }
  return id;
}

u16string SoftwareKeyPath(const DeviceProperties& dev) {
  return u16string(kDriverClassRoot) + u"\\" + dev.driver_key;
}

std::unique_ptr<RegKey> OpenRead(const u16string& path) {
  std::unique_ptr<RegKey> key;
  if (!Sys().registry->OpenKey(RegRoot::kLocalMachine, path, RegView::kDefault, false, &key).ok())
    key.reset();
  return key;
}

void ReadDriverFields(const DeviceProperties& dev, SYSTEM_HWID* rec, bool dates) {
  if (!dev.has_driver_key) return;
  const u16string path = SoftwareKeyPath(dev);
  if (g_bEnumerateFile) Dbg_PrintW(u"Software Key to search: %s\n", path.c_str());
  std::unique_ptr<RegKey> key = OpenRead(path);
  if (!key) return;
  uint32_t type = kRegNone;
  std::vector<uint8_t> data;
  if (dates && key->QueryValue(u"DriverDateData", &type, &data).ok() && data.size() == 8) {
    uint64_t ft = 0;
    for (int i = 7; i >= 0; --i) ft = (ft << 8) | data[static_cast<size_t>(i)];
    FileTimeToDriverDate(ft, rec->DriverDate);
  }
  u16string text;
  if (Reg_QueryText(key.get(), u"DriverVersion", 100, &text))
    CopyCut(rec->DriverVersion, 100, text);
  if (Reg_QueryText(key.get(), u"ProviderName", 50, &text)) CopyCut(rec->ProviderName, 50, text);
  if (g_bEnumerateFile) Dbg_PrintW(u"\t %s, Version %s\n", rec->HardwareID, rec->DriverVersion);
}

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void CivilFromDays(int64_t z, int64_t* y, unsigned* m, unsigned* d) {
  // Moves day 0 to 0000-03-01, so that a leap day falls at the end of a counted year. Day 0 of
  // 1970 becomes 719468: era 4, day 135080 of the era, year 369, day 306 of that year, month index
  // 10. That gives January 1, and the year is 1600 + 369 + 1 = 1970.
  z += 719468;
  // Division truncates toward zero, so negative values are shifted first to round down to the
  // right era.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = static_cast<int64_t>(yoe) + era * 400 + (*m <= 2 ? 1 : 0);
}

}  // namespace

bool FileTimeToDriverDate(uint64_t file_time, char16_t (&out)[30]) {
  if (file_time >> 63) return false;  // FileTimeToSystemTime refuses these
  constexpr uint64_t kTicksPerDay = 864000000000ull;
  constexpr int64_t kDays1601To1970 = 134774;
  // Signed, because dates before 1970 are negative here: a file_time of 0 gives -134774 and prints
  // as 01/01/1601.
  int64_t days = static_cast<int64_t>(file_time / kTicksPerDay) - kDays1601To1970;
  int64_t year;
  unsigned month, day;
  CivilFromDays(days, &year, &month, &day);
  FormatW(out, 30, u"%02d/%02d/%04d", static_cast<int>(month), static_cast<int>(day),
          static_cast<int>(year));
  return true;
}

void CopyHardwareIds(const std::vector<char16_t>& ids, char16_t (&field)[256]) {
  std::memset(field, 0, sizeof(field));
  size_t used = 0;
  size_t i = 0;
  bool first = true;
  while (i < ids.size() && ids[i] != 0) {
    size_t end = i;
    while (end < ids.size() && ids[end] != 0) ++end;
    size_t len = end - i;
    // The string, its NUL and the list's closing NUL must fit.
    if (used + len + 2 > 256) {
      // Only an oversized first ID is cut; a later one that does not fit is dropped with all that
      // follow. A first ID of 254 units still fits (0 + 254 + 2 = 256). One of 255 is cut to 254,
      // and the zeroed last two units close the string and the list.
      if (first) std::memcpy(field, &ids[i], 254 * sizeof(char16_t));
      return;
    }
    std::memcpy(field + used, &ids[i], len * sizeof(char16_t));
    used += len + 1;
    i = end + 1;
    first = false;
  }
}

namespace {

int EnumeratePresent(std::vector<SYSTEM_HWID>* list, bool dates) {
  Dbg_Print("Enumerate System Hardware\n");
  list->clear();
  std::unique_ptr<DeviceSet> set;
  if (!Sys().devices->OpenPresentDevices(&set).ok() || !set) return 1;
  DeviceProperties dev;
  SysError e;
  for (uint32_t index = 0;; ++index) {
    e = set->GetDevice(index, &dev);
    if (!e.ok()) break;
    if (g_bEnumerateFile) Dbg_PrintW(u"Device Description: %s\n", dev.description.c_str());
    if (IsUsbComposite(dev)) continue;
    const bool problem = HasProblem(dev);
    if (problem) TraceNotStarted();
    if (!dev.has_hardware_ids || dev.hardware_ids.empty()) continue;
    SYSTEM_HWID rec;
    std::memset(&rec, 0, sizeof(rec));
    CopyHardwareIds(dev.hardware_ids, rec.HardwareID);
    if (problem) {
      CopyCut(rec.DriverDate, 30, kProblemDate);
      CopyCut(rec.DriverVersion, 100, kProblemVersion);
    } else {
      ReadDriverFields(dev, &rec, dates);
    }
    list->push_back(rec);
  }
  return e.code == kErrNoMoreItems ? 1 : 0;
}

}  // namespace

int EnumerateSystemHWID(std::vector<SYSTEM_HWID>* list) { return EnumeratePresent(list, true); }

int EnumerateDevicesToMatch(std::vector<SYSTEM_HWID>* list) {
  return EnumeratePresent(list, false);
}

void GetDriverVersion(const SYSTEM_HWID* items, size_t count, char16_t* dest, uint32_t size) {
  Dbg_Print("GetDriverVersion\n");
  // A destination that cannot hold one character is neither written nor read.
  if (dest == nullptr || size < sizeof(char16_t)) return;
  std::memset(dest, 0, size);
  // `size` is in bytes but CopyCut takes characters: 7 bytes give 3 units.
  const size_t units = size / 2;
  std::unique_ptr<DeviceSet> set;
  if (!Sys().devices->OpenPresentDevices(&set).ok() || !set) return;
  DeviceProperties dev;
  // An empty dest means nothing found yet, so a match without a readable version lets the search
  // go on to the next device.
  for (uint32_t index = 0; dest[0] == 0 && set->GetDevice(index, &dev).ok(); ++index) {
    Dbg_PrintW(u"Device Description: %s\n", dev.description.c_str());
    if (IsUsbComposite(dev)) continue;
    const bool problem = HasProblem(dev);
    if (problem) TraceNotStarted();
    if (!dev.has_hardware_ids || dev.hardware_ids.empty()) continue;
    const u16string device_id = FirstHardwareId(dev);
    Dbg_PrintW(u"System HW ID: %s\n", device_id.c_str());
    for (size_t i = 0; i < count; ++i) {
      char16_t item_id[256];
      // Stops at 255 units, so an ID that fills its field without a NUL is not read past the end.
      size_t n = 0;
      while (n < 255 && items[i].HardwareID[n] != 0) ++n;
      std::memcpy(item_id, items[i].HardwareID, n * sizeof(char16_t));
      item_id[n] = 0;
      Dbg_PrintW(u"UI HW ID=%s\n", item_id);
      if (CompareHWID(device_id.c_str(), item_id) != 1) continue;
      if (problem) {
        CopyCut(dest, units, kProblemVersion);
        continue;
      }
      // Other items cannot help once one has matched: the driver key belongs to the device.
      if (!dev.has_driver_key) break;
      const u16string path = SoftwareKeyPath(dev);
      Dbg_PrintW(u"Software key of driver: %s\n", path.c_str());
      std::unique_ptr<RegKey> key = OpenRead(path);
      if (!key) break;
      u16string version;
      if (Reg_QueryText(key.get(), u"DriverVersion", 100, &version)) CopyCut(dest, units, version);
      break;
    }
  }
}

void ClearHardwareList(std::vector<SYSTEM_HWID>* list) {
  list->clear();
  Dbg_Print("Clear Hardware Information\n");
}

}  // namespace kfp
