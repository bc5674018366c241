/*
 * Builds SMBIOS tables byte by byte and serves them, or failures, through a fake firmware service.
 * The named builder methods lay out their fields and hand them to Raw, which adds the header,
 * handle and string area. Calls can be chained, and structures land in the table in call order.
 * The result goes into the FixtureFirmware fields, which tests set directly.
 */
#include "support/smbios_builder.h"

#include <algorithm>

namespace kfptest {

namespace {

// Formatted bytes of a structure whose string slots are filled in order;
// `slots` maps offsets (from the header start) to texts.
struct Slot {
  size_t offset;
  std::string text;
};

// Sets *formatted to a zeroed body without the 4-byte header and appends the texts to *strings,
// which must start empty for the numbers to begin at 1. For texts "A", "" and "S" at offsets 4, 5
// and 7, the bytes there become 1, 0 and 2. Offsets must be at least 4 and below length.
void WithStrings(size_t length, const std::vector<Slot>& slots, std::vector<uint8_t>* formatted,
                 std::vector<std::string>* strings) {
  formatted->assign(length - 4, 0);
  for (const Slot& s : slots) {
    if (s.text.empty()) continue;
    strings->push_back(s.text);
    (*formatted)[s.offset - 4] = static_cast<uint8_t>(strings->size());
  }
}

}  // namespace

SmbiosBuilder& SmbiosBuilder::Raw(uint8_t type, const std::vector<uint8_t>& formatted,
                                  const std::vector<std::string>& strings) {
  table_.push_back(type);
  // A single byte, so formatted can hold at most 251 bytes. A 20-byte body gives 24.
  table_.push_back(static_cast<uint8_t>(formatted.size() + 4));
  // The handle is stored low byte first and goes up by one per structure, so handles differ within
  // a table.
  table_.push_back(static_cast<uint8_t>(handle_));
  table_.push_back(static_cast<uint8_t>(handle_ >> 8));
  ++handle_;
  table_.insert(table_.end(), formatted.begin(), formatted.end());
  for (const std::string& s : strings) {
    table_.insert(table_.end(), s.begin(), s.end());
    table_.push_back(0);
  }
  // With strings, the last one's NUL and the final one form the double NUL; without any, both must
  // be written here.
  if (strings.empty()) table_.push_back(0);
  table_.push_back(0);
  return *this;
}

SmbiosBuilder& SmbiosBuilder::Bios(const std::string& vendor, const std::string& version) {
  std::vector<uint8_t> f;
  std::vector<std::string> s;
  WithStrings(0x18, {{4, vendor}, {5, version}}, &f, &s);
  return Raw(0, f, s);
}

SmbiosBuilder& SmbiosBuilder::System(const std::string& manufacturer, const std::string& product,
                                     const std::string& serial) {
  std::vector<uint8_t> f;
  std::vector<std::string> s;
  WithStrings(0x1B, {{4, manufacturer}, {5, product}, {7, serial}}, &f, &s);
  return Raw(1, f, s);
}

SmbiosBuilder& SmbiosBuilder::Board(const std::string& manufacturer, const std::string& product,
                                    const std::string& serial) {
  std::vector<uint8_t> f;
  std::vector<std::string> s;
  WithStrings(0x0F, {{4, manufacturer}, {5, product}, {7, serial}}, &f, &s);
  return Raw(2, f, s);
}

SmbiosBuilder& SmbiosBuilder::Enclosure(uint8_t chassis) {
  std::vector<uint8_t> f(0x15 - 4, 0);
  // Offsets count from the header start, so offset 5 is index 1 of the body.
  f[5 - 4] = chassis;
  return Raw(3, f, {});
}

SmbiosBuilder& SmbiosBuilder::End() { return Raw(127, {}, {}); }

// Does not advance handle_, so a structure written this way must carry its own handle.
SmbiosBuilder& SmbiosBuilder::Bytes(const std::vector<uint8_t>& bytes) {
  table_.insert(table_.end(), bytes.begin(), bytes.end());
  return *this;
}

std::vector<uint8_t> SmbiosBuilder::raw() const {
  uint32_t n = static_cast<uint32_t>(table_.size());
  // Sized once: MinGW's GCC 12 at -O3 reports a false -Warray-bounds for
  // an insert after an 8-byte initializer list.
  std::vector<uint8_t> out(8 + table_.size());
  // The last four bytes hold the table's size without this header, low byte first: 300 bytes give
  // 2C 01 00 00.
  const uint8_t header[8] = {0,
                             2,
                             4,
                             0,
                             static_cast<uint8_t>(n),
                             static_cast<uint8_t>(n >> 8),
                             static_cast<uint8_t>(n >> 16),
                             static_cast<uint8_t>(n >> 24)};
  std::copy(header, header + 8, out.begin());
  std::copy(table_.begin(), table_.end(), out.begin() + 8);
  return out;
}

kfp::SysError FixtureFirmware::GetSmbiosTable(std::vector<uint8_t>* raw) {
  *raw = raw_table;
  return raw_table.empty() ? kfp::SysError::Of(kfp::kErrNotSupported) : kfp::SysError::Ok();
}

// Counts failed calls too. On failure *table is left empty, because wmi_table is copied before it
// is checked.
kfp::SysError FixtureFirmware::GetSmbiosTableFromWmi(std::vector<uint8_t>* table) {
  ++wmi_calls;
  *table = wmi_table;
  return wmi_table.empty() ? kfp::SysError::Of(kfp::kErrNotSupported) : kfp::SysError::Ok();
}

bool FixtureFirmware::OpenDevice(const std::u16string& path) {
  // Recorded before the lookup, so paths that do not open are listed as well.
  opened.push_back(path);
  for (const auto& d : devices_present)
    if (d == path) return true;
  return false;
}

kfp::SysError FixtureFirmware::EnumerateAcpiDevices(std::vector<std::u16string>* ids) {
  // Unavailable is an error and leaves *ids alone; an empty acpi_ids is a success with no devices.
  if (!acpi_set_available) return kfp::SysError::Of(kfp::kErrInvalidHandle);
  *ids = acpi_ids;
  return kfp::SysError::Ok();
}

}  // namespace kfptest
