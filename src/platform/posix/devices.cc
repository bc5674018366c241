// Present devices of the machine image, and of the real Linux machine when
// the image asks for it.
//
// <image>/system/pnp_devices.txt (UTF-8) lists the devices in the system's
// order. Blank lines and lines starting with '#' are ignored.
//   [device]          starts a device; the lines up to the next header
//                     describe it:
//   InstanceId=PCI\VEN_8086&DEV_A370&SUBSYS_00000000&REV_30\3&1&0&A3
//   Description=Intel(R) Wireless-AC 9560
//   Status=0x0180200A node status (0x hex or decimal); without the line
//                     the status cannot be read
//   Problem=28        problem code
//   HardwareID=...    one line per string of the hardware-ID list, in
//                     order; without any, the device has no such property
//   Driver={4d36e972-e325-11ce-bfc1-08002be10318}\0001
//                     driver key name; without it, the device has none
//   [real]            the real ACPI and PCI devices of this machine, read
//                     from sysfs at this place in the list
//   [real DIR]        the same from a sysfs tree at DIR (native path)
// No file: no devices.
//
// Real devices take the form Windows gives them:
//   ACPI  hardware IDs ACPI\VEN_PNP&DEV_0A08 (7 or 8 character IDs),
//         ACPI\PNP0A08, *PNP0A08; instance ACPI\PNP0A08\<uid>; devices
//         whose _STA says absent and Linux's own LNX* objects are left out
//   PCI   hardware IDs PCI\VEN_v&DEV_d&SUBSYS_ss&REV_rr, PCI\VEN_v&DEV_d&SUBSYS_ss,
//         PCI\VEN_v&DEV_d&CC_cccccc, PCI\VEN_v&DEV_d&CC_cccc; a device
//         without a bound Linux driver has a problem (28, not installed)
// Linux has no driver software keys, so real devices have no driver key.
#include "platform/devices.h"

#include <dirent.h>
#include <unistd.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/text.h"
#include "platform/posix/errors.h"
#include "platform/posix/file_util.h"
#include "platform/posix/image.h"

namespace kfp {
namespace posix {
namespace {

constexpr uint32_t kProblemFailedInstall = 28;

std::string Trim(std::string s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r' || s[b] == '\n')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n'))
    --e;
  return s.substr(b, e - b);
}

bool ReadTrimmed(const std::string& path, std::string* value) {
  std::string data;
  if (!ReadWholeFile(path, &data)) return false;
  *value = Trim(data);
  return true;
}

bool ParseNumber(const std::string& text, uint32_t* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  unsigned long v = strtoul(text.c_str(), &end, 0);
  if (errno != 0 || end == nullptr || *end != '\0') return false;
  *value = static_cast<uint32_t>(v);
  return true;
}

void AddString(std::vector<char16_t>* list, const u16string& s) {
  if (!list->empty()) list->pop_back();  // the list's end
  list->insert(list->end(), s.begin(), s.end());
  list->push_back(0);
  list->push_back(0);
}

u16string Description(const std::string& text) {
  u16string d = FromUtf8(text);
  if (d.size() > 511) d.resize(511);
  return d;
}

std::vector<std::string> SortedEntries(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return names;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] != '.') names.push_back(e->d_name);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

std::string Hex(uint32_t value, int digits) {
  char buf[16];
  snprintf(buf, sizeof(buf), "%0*X", digits, value);
  return buf;
}

void AddAcpiDevices(const std::string& sys, std::vector<DeviceProperties>* out) {
  const std::string base = sys + "/bus/acpi/devices/";
  for (const std::string& name : SortedEntries(base)) {
    std::string dir = base + name, hid, text;
    if (!ReadTrimmed(dir + "/hid", &hid) || hid.empty() || hid.compare(0, 3, "LNX") == 0) continue;
    uint32_t sta = 0;
    if (ReadTrimmed(dir + "/status", &text) && ParseNumber(text, &sta) && (sta & 1) == 0) continue;
    std::string uid;
    if (!ReadTrimmed(dir + "/uid", &uid) || uid.empty()) {
      size_t colon = name.rfind(':');
      uint32_t n = 0;
      uid = colon != std::string::npos && ParseNumber("0x" + name.substr(colon + 1), &n)
                ? std::to_string(n)
                : "0";
    }
    DeviceProperties dev;
    dev.instance_id = FromUtf8("ACPI\\" + hid + "\\" + uid);
    std::string desc;
    dev.has_description = true;
    dev.description = Description(
        ReadTrimmed(dir + "/description", &desc) && !desc.empty() ? desc : "ACPI Device");
    dev.has_status = true;
    dev.status = kDnDriverLoaded | kDnStarted;
    dev.has_hardware_ids = true;
    if (hid.size() == 7 || hid.size() == 8) {
      size_t v = hid.size() - 4;
      AddString(&dev.hardware_ids,
                FromUtf8("ACPI\\VEN_" + hid.substr(0, v) + "&DEV_" + hid.substr(v)));
    }
    AddString(&dev.hardware_ids, FromUtf8("ACPI\\" + hid));
    AddString(&dev.hardware_ids, FromUtf8("*" + hid));
    out->push_back(std::move(dev));
  }
}

void AddPciDevices(const std::string& sys, std::vector<DeviceProperties>* out) {
  const std::string base = sys + "/bus/pci/devices/";
  for (const std::string& name : SortedEntries(base)) {
    std::string dir = base + name;
    uint32_t v[6];
    const char* files[6] = {"vendor",           "device",   "subsystem_vendor",
                            "subsystem_device", "revision", "class"};
    bool ok = true;
    for (int i = 0; i < 6 && ok; ++i) {
      std::string text;
      ok = ReadTrimmed(dir + "/" + files[i], &text) && ParseNumber(text, &v[i]);
    }
    if (!ok) continue;
    std::string ven_dev = "PCI\\VEN_" + Hex(v[0] & 0xFFFF, 4) + "&DEV_" + Hex(v[1] & 0xFFFF, 4);
    std::string subsys = "&SUBSYS_" + Hex(v[3] & 0xFFFF, 4) + Hex(v[2] & 0xFFFF, 4);
    std::string rev = "&REV_" + Hex(v[4] & 0xFF, 2);
    std::string cc = Hex(v[5] & 0xFFFFFF, 6);
    std::string slot = name;
    std::replace(slot.begin(), slot.end(), ':', '&');
    std::replace(slot.begin(), slot.end(), '.', '&');

    DeviceProperties dev;
    dev.instance_id = FromUtf8(ven_dev + subsys + rev + "\\" + slot);
    char link[512];
    std::string driver_link = dir + "/driver";
    ssize_t n = readlink(driver_link.c_str(), link, sizeof(link) - 1);
    std::string driver;
    if (n > 0) {
      driver.assign(link, static_cast<size_t>(n));
      driver = driver.substr(driver.rfind('/') + 1);
    }
    dev.has_description = true;
    dev.description = Description(driver.empty() ? "PCI Device" : "PCI Device (" + driver + ")");
    dev.has_status = true;
    if (driver.empty()) {
      dev.status = kDnHasProblem;
      dev.problem = kProblemFailedInstall;
    } else {
      dev.status = kDnDriverLoaded | kDnStarted;
    }
    dev.has_hardware_ids = true;
    AddString(&dev.hardware_ids, FromUtf8(ven_dev + subsys + rev));
    AddString(&dev.hardware_ids, FromUtf8(ven_dev + subsys));
    AddString(&dev.hardware_ids, FromUtf8(ven_dev + "&CC_" + cc));
    AddString(&dev.hardware_ids, FromUtf8(ven_dev + "&CC_" + cc.substr(0, 4)));
    out->push_back(std::move(dev));
  }
}

void ParseImageDevices(const std::string& text, std::vector<DeviceProperties>* out) {
  DeviceProperties* cur = nullptr;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) nl = text.size();
    std::string line = text.substr(pos, nl - pos);
    pos = nl + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string t = Trim(line);
    if (t.empty() || t[0] == '#') continue;
    if (t == "[device]") {
      out->emplace_back();
      cur = &out->back();
      continue;
    }
    if (t == "[real]" || t.compare(0, 6, "[real ") == 0) {
      std::string sys = t == "[real]" ? "/sys" : Trim(t.substr(6, t.size() - 7));
      AddAcpiDevices(sys, out);
      AddPciDevices(sys, out);
      cur = nullptr;
      continue;
    }
    size_t eq = line.find('=');
    if (cur == nullptr || eq == std::string::npos) continue;
    std::string key = Trim(line.substr(0, eq));
    std::string value = line.substr(eq + 1);
    uint32_t number = 0;
    if (key == "InstanceId") {
      cur->instance_id = FromUtf8(value);
    } else if (key == "Description") {
      cur->has_description = true;
      cur->description = Description(value);
    } else if (key == "Status" && ParseNumber(Trim(value), &number)) {
      cur->has_status = true;
      cur->status = number;
    } else if (key == "Problem" && ParseNumber(Trim(value), &number)) {
      cur->problem = number;
    } else if (key == "HardwareID") {
      cur->has_hardware_ids = true;
      AddString(&cur->hardware_ids, FromUtf8(value));
    } else if (key == "Driver") {
      cur->has_driver_key = true;
      cur->driver_key = FromUtf8(value);
    }
  }
}

class PosixDeviceSet : public DeviceSet {
 public:
  explicit PosixDeviceSet(std::vector<DeviceProperties> devices) : devices_(std::move(devices)) {}
  SysError GetDevice(uint32_t index, DeviceProperties* device) override {
    if (index >= devices_.size()) return SysError::Of(kErrNoMoreItems, 0);
    *device = devices_[index];
    return SysError::Ok();
  }

 private:
  std::vector<DeviceProperties> devices_;
};

class PosixDevices : public Devices {
 public:
  SysError OpenPresentDevices(std::unique_ptr<DeviceSet>* set) override {
    set->reset();
    std::vector<DeviceProperties> devices;
    std::string text;
    std::string path = ImagePath("system/pnp_devices.txt");
    if (ReadWholeFile(path, &text)) {
      ParseImageDevices(text, &devices);
    } else if (errno != ENOENT) {
      return FromErrno(errno, path);
    }
    set->reset(new PosixDeviceSet(std::move(devices)));
    return SysError::Ok();
  }
};

}  // namespace
}  // namespace posix

Devices* DefaultDevices() {
  static posix::PosixDevices devices;
  return &devices;
}

}  // namespace kfp
