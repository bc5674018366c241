// Firmware tables and ACPI devices on Linux.
//
// The SMBIOS table comes from the kernel's DMI export where the machine has
// one and it is readable, else from the machine image:
//   <image>/system/smbios.bin        the structures, as the kernel exports them
//   <image>/system/devices/NAME      a device "\\.\NAME" that opens
//   <image>/system/acpi_devices.txt  instance IDs of the present ACPI
//                                    devices, one per line (UTF-8)
// The answer gets the 8-byte header of the Windows firmware-table call, so
// that the core sees one shape on every platform.
#include "platform/firmware.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/text.h"
#include "platform/posix/errors.h"
#include "platform/posix/file_util.h"
#include "platform/posix/image.h"

namespace kfp {
namespace posix {
namespace {

constexpr const char* kDmiTable = "/sys/firmware/dmi/tables/DMI";
constexpr const char* kDmiEntryPoint = "/sys/firmware/dmi/tables/smbios_entry_point";

// Version bytes of the SMBIOS entry point ("_SM_" or "_SM3_"), 0 when
// unknown.
void ReadEntryPointVersion(uint8_t* major, uint8_t* minor, uint8_t* revision) {
  *major = *minor = *revision = 0;
  std::string ep;
  if (!ReadWholeFile(kDmiEntryPoint, &ep)) return;
  if (ep.size() >= 10 && ep.compare(0, 5, "_SM3_") == 0) {
    *major = static_cast<uint8_t>(ep[7]);
    *minor = static_cast<uint8_t>(ep[8]);
    *revision = static_cast<uint8_t>(ep[9]);
  } else if (ep.size() >= 8 && ep.compare(0, 4, "_SM_") == 0) {
    *major = static_cast<uint8_t>(ep[6]);
    *minor = static_cast<uint8_t>(ep[7]);
  }
}

void WithHeader(const std::string& table, uint8_t major, uint8_t minor, uint8_t revision,
                std::vector<uint8_t>* raw) {
  uint32_t n = static_cast<uint32_t>(table.size());
  raw->assign({0, major, minor, revision, static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8),
               static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 24)});
  raw->insert(raw->end(), table.begin(), table.end());
}

class PosixFirmware : public Firmware {
 public:
  SysError GetSmbiosTable(std::vector<uint8_t>* raw) override {
    raw->clear();
    std::string table;
    if (ReadWholeFile(kDmiTable, &table) && !table.empty()) {
      uint8_t major, minor, revision;
      ReadEntryPointVersion(&major, &minor, &revision);
      WithHeader(table, major, minor, revision, raw);
      return SysError::Ok();
    }
    std::string path = ImagePath("system/smbios.bin");
    if (!ReadWholeFile(path, &table)) return FromErrno(errno, path);
    if (table.empty()) return SysError::Of(kErrNotSupported);
    WithHeader(table, 0, 0, 0, raw);
    return SysError::Ok();
  }

  // Linux has no WMI.
  SysError GetSmbiosTableFromWmi(std::vector<uint8_t>* table) override {
    table->clear();
    return SysError::Of(kErrNotSupported);
  }

  bool OpenDevice(const u16string& path) override {
    const u16string prefix = u"\\\\.\\";
    if (!StartsWith(path, prefix)) return false;
    u16string name = path.substr(prefix.size());
    if (name.empty() || name.find_first_of(u"/\\") != u16string::npos || name == u"." ||
        name == u"..")
      return false;
    std::string native = ImagePath("system/devices/" + ToUtf8(name));
    struct stat st;
    if (stat(native.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    int fd = open(native.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    close(fd);
    return true;
  }

  SysError EnumerateAcpiDevices(std::vector<u16string>* instance_ids) override {
    instance_ids->clear();
    std::string path = ImagePath("system/acpi_devices.txt");
    std::string text;
    if (!ReadWholeFile(path, &text)) return FromErrno(errno, path);
    size_t pos = 0;
    while (pos < text.size()) {
      size_t nl = text.find('\n', pos);
      if (nl == std::string::npos) nl = text.size();
      std::string line = text.substr(pos, nl - pos);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!line.empty()) instance_ids->push_back(FromUtf8(line).substr(0, 259));
      pos = nl + 1;
    }
    return SysError::Ok();
  }
};

}  // namespace
}  // namespace posix

Firmware* DefaultFirmware() {
  static posix::PosixFirmware firmware;
  return &firmware;
}

}  // namespace kfp
