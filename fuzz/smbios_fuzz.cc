// Fuzzes the SMBIOS walk: the input is the firmware-table answer (header
// and structures), served through the firmware seam, and also walked as
// bare structures.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_platform.h"
#include "kfpcore.h"
#include "platform/firmware.h"
#include "sysinfo/identity.h"
#include "sysinfo/smbios.h"

namespace {

// Stands in for the machine's firmware and answers the table request with a copy of the current
// input. Each input goes through two walks: the full system query, which gets the bytes through
// this class, and a direct call that takes them as structures from the first byte on. After each
// walk CheckRecord traps on an unterminated text or an enclosure kind above 2. The WMI route
// reports not supported and the ACPI list is empty, so the input is the only firmware data
// offered.
class InputFirmware : public kfp::Firmware {
 public:
  const uint8_t* data = nullptr;
  size_t size = 0;
  kfp::SysError GetSmbiosTable(std::vector<uint8_t>* raw) override {
    raw->assign(data, data + size);
    return kfp::SysError::Ok();
  }
  kfp::SysError GetSmbiosTableFromWmi(std::vector<uint8_t>* table) override {
    table->clear();
    return kfp::SysError::Of(kfp::kErrNotSupported);
  }
  bool OpenDevice(const kfp::u16string&) override { return false; }
  kfp::SysError EnumerateAcpiDevices(std::vector<kfp::u16string>* ids) override {
    ids->clear();
    return kfp::SysError::Ok();
  }
};

template <size_t N>
void CheckTerminated(const char (&f)[N]) {
  if (std::memchr(f, 0, N) == nullptr) __builtin_trap();
}
template <size_t N>
void CheckTerminated(const char16_t (&f)[N]) {
  // Goes by whole units: a byte search would take the zero half of a letter such as 0x0041 for a
  // terminator.
  for (size_t i = 0; i < N; ++i)
    if (f[i] == 0) return;
  __builtin_trap();
}

void CheckRecord(const MACHINE_IDENTITY& id) {
  CheckTerminated(id.SystemManufacturer);
  CheckTerminated(id.SystemSerialNumber);
  CheckTerminated(id.Type1Model);
  CheckTerminated(id.Type1ModelA);
  CheckTerminated(id.BoardManufacturer);
  CheckTerminated(id.BoardSerialNumber);
  CheckTerminated(id.Type2Model);
  CheckTerminated(id.Type2ModelA);
  CheckTerminated(id.BiosVersion);
  if (id.EnclosureKind > 2) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static InputFirmware firmware;
  static bool installed = [] {
    kfp::Platform p = kfpfuzz::FuzzPlatform();
    p.firmware = &firmware;
    kfp::SetPlatform(&p);
    return true;
  }();
  (void)installed;

  // An exact-size copy, so that any read past the end is caught.
  std::vector<uint8_t> exact(data, data + size);
  // Set anew for every input, because the pointer is good only while this call's vector lives.
  firmware.data = exact.data();
  firmware.size = exact.size();
  MACHINE_IDENTITY id;
  kfp::Sys_GetSystemInformation(&id);
  CheckRecord(id);

  // Zeroed, so each text starts out terminated and a trap below points to what the walk wrote.
  MACHINE_IDENTITY bare = {};
  kfp::Sys_ReadSmbiosStructures(exact.data(), exact.size(), &bare);
  CheckRecord(bare);
  kfp::Sys_IsMakerMachine(&bare);
  CheckRecord(bare);
  return 0;
}
