// Builds SMBIOS tables for tests, and a firmware service that answers with
// them through the platform seam.
#ifndef KFP_TESTS_SUPPORT_SMBIOS_BUILDER_H_
#define KFP_TESTS_SUPPORT_SMBIOS_BUILDER_H_

#include <cstdint>
#include <string>
#include <vector>

#include "platform/firmware.h"
#include "platform/platform.h"
#include "support/faults.h"

namespace kfptest {

// Appends structures in order. Strings are numbered from 1 in the order
// given; an empty text in a string slot stores string number 0.
class SmbiosBuilder {
 public:
  SmbiosBuilder& Bios(const std::string& vendor, const std::string& version);
  SmbiosBuilder& System(const std::string& manufacturer, const std::string& product,
                        const std::string& serial);
  SmbiosBuilder& Board(const std::string& manufacturer, const std::string& product,
                       const std::string& serial);
  SmbiosBuilder& Enclosure(uint8_t chassis);
  SmbiosBuilder& End();
  // Any structure: `formatted` follows the 4-byte header (its length byte
  // counts the header), then the strings and the double NUL.
  SmbiosBuilder& Raw(uint8_t type, const std::vector<uint8_t>& formatted,
                     const std::vector<std::string>& strings);
  // Bytes as they are, for broken tables.
  SmbiosBuilder& Bytes(const std::vector<uint8_t>& bytes);

  // The structures alone, and with the 8-byte header of the firmware call.
  const std::vector<uint8_t>& table() const { return table_; }
  std::vector<uint8_t> raw() const;

 private:
  uint16_t handle_ = 0;
  std::vector<uint8_t> table_;
};

// A firmware service with fixture answers. Each table is served as set;
// an empty one fails the call.
class FixtureFirmware : public kfp::Firmware {
 public:
  std::vector<uint8_t> raw_table;               // GetSmbiosTable answer (with header)
  std::vector<uint8_t> wmi_table;               // GetSmbiosTableFromWmi answer
  std::vector<std::u16string> devices_present;  // names that OpenDevice opens
  std::vector<std::u16string> acpi_ids;
  bool acpi_set_available = true;
  int wmi_calls = 0;
  std::vector<std::u16string> opened;  // paths OpenDevice was asked for

  kfp::SysError GetSmbiosTable(std::vector<uint8_t>* raw) override;
  kfp::SysError GetSmbiosTableFromWmi(std::vector<uint8_t>* table) override;
  bool OpenDevice(const std::u16string& path) override;
  kfp::SysError EnumerateAcpiDevices(std::vector<std::u16string>* ids) override;
};

// Installs `firmware` as the platform's firmware service for its lifetime.
class ScopedFirmware {
 public:
  explicit ScopedFirmware(kfp::Firmware* firmware) : scope_(&kfp::Platform::firmware, firmware) {}

 private:
  ScopedService<kfp::Firmware> scope_;
};

}  // namespace kfptest

#endif  // KFP_TESTS_SUPPORT_SMBIOS_BUILDER_H_
