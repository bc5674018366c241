// SMBIOS structure table walk. The bytes come from firmware or WMI and may
// be anything: the walk never reads outside the buffer it is given.
#ifndef KFP_SYSINFO_SMBIOS_H_
#define KFP_SYSINFO_SMBIOS_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace kfp {

// One structure as the walk found it. `formatted` points at its header
// (type, length, handle) and holds `length` bytes; `strings` to
// `strings_end` is its string set without the closing NUL.
struct SmbiosStructure {
  uint8_t type = 0;
  uint8_t length = 0;
  uint16_t handle = 0;
  const uint8_t* formatted = nullptr;
  const uint8_t* strings = nullptr;
  const uint8_t* strings_end = nullptr;

  // The byte at `offset` of the formatted area; 0 when the area is shorter.
  uint8_t Byte(size_t offset) const;
  // String number `number` (counted from 1); empty for 0 or a number
  // beyond the structure's strings.
  std::string String(uint8_t number) const;
  // The string whose number is the byte at `offset`.
  std::string StringAt(size_t offset) const { return String(Byte(offset)); }
};

enum class SmbiosEnd {
  kEndOfTable,  // a type 127 structure
  kEndOfData,   // the data ended after a whole structure
  kMalformed,   // a structure ran past the data or its length was below 4
};

// Walks `size` bytes structure by structure. Next() gives the structures in
// order until it returns false; end() then says why.
class SmbiosWalker {
 public:
  SmbiosWalker(const uint8_t* data, size_t size) : data_(data), size_(data ? size : 0) {}
  bool Next(SmbiosStructure* s);
  SmbiosEnd end() const { return end_; }

 private:
  bool Stop(SmbiosEnd why);

  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
  bool done_ = false;
  SmbiosEnd end_ = SmbiosEnd::kEndOfData;
};

constexpr uint8_t kSmbiosEndOfTable = 127;

}  // namespace kfp

#endif  // KFP_SYSINFO_SMBIOS_H_
