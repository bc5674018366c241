// Firmware tables and ACPI devices: where the machine's identity comes from.
//
// One production instance per backend (DefaultFirmware), installed as
// Platform::firmware. A test swaps the pointer for an instance that answers
// with fixture tables (FirmwareWrapper below).
#ifndef KFP_PLATFORM_FIRMWARE_H_
#define KFP_PLATFORM_FIRMWARE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace kfp {

// Size of the header that precedes the structures in a raw SMBIOS answer:
// calling method, major, minor, DMI revision (one byte each), then the
// little-endian 32-bit length of the structures that follow.
constexpr size_t kRawSmbiosHeaderSize = 8;

class Firmware {
 public:
  virtual ~Firmware() = default;

  // The raw SMBIOS answer of the firmware-table service ('RSMB', table 0):
  // the 8-byte header, then the structures. The bytes are the firmware's;
  // the header's length is not checked against the answer. Fails with
  // kErrProcNotFound when the service does not exist, kErrNotSupported when
  // it answers with nothing, kErrNotEnoughMemory when no buffer was had.
  virtual SysError GetSmbiosTable(std::vector<uint8_t>* raw) = 0;

  // The structures (no header) as WMI's MSSMBios_RawSMBiosTables.SMBiosData
  // gives them. Initialises and ends COM on the calling thread, so callers
  // run it on a thread of their own. Blocks until WMI answers.
  virtual SysError GetSmbiosTableFromWmi(std::vector<uint8_t>* table) = 0;

  // Opens the device `path` ("\\.\NAME") for reading and writing, shared
  // for both, existing only, and closes it again. True when it opened.
  virtual bool OpenDevice(const u16string& path) = 0;

  // Instance IDs (at most 259 units each) of the present devices of every
  // class under the enumerator "ACPI", in the system's order. A device whose
  // ID cannot be read ends the list early; that is no error. Fails only when
  // the device set is unavailable.
  virtual SysError EnumerateAcpiDevices(std::vector<u16string>* instance_ids) = 0;
};

// Forwards every call to its target; a test overrides one method.
class FirmwareWrapper : public Firmware {
 public:
  explicit FirmwareWrapper(Firmware* target) : target_(target) {}
  Firmware* target() const { return target_; }

  SysError GetSmbiosTable(std::vector<uint8_t>* raw) override {
    return target_->GetSmbiosTable(raw);
  }
  SysError GetSmbiosTableFromWmi(std::vector<uint8_t>* table) override {
    return target_->GetSmbiosTableFromWmi(table);
  }
  bool OpenDevice(const u16string& path) override { return target_->OpenDevice(path); }
  SysError EnumerateAcpiDevices(std::vector<u16string>* instance_ids) override {
    return target_->EnumerateAcpiDevices(instance_ids);
  }

 private:
  Firmware* target_;
};

// The backend's production instance; lives for the whole process.
Firmware* DefaultFirmware();

}  // namespace kfp

#endif  // KFP_PLATFORM_FIRMWARE_H_
