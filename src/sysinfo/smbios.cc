#include "sysinfo/smbios.h"

namespace kfp {

uint8_t SmbiosStructure::Byte(size_t offset) const {
  return offset < length ? formatted[offset] : 0;
}

std::string SmbiosStructure::String(uint8_t number) const {
  if (number == 0) return std::string();
  const uint8_t* p = strings;
  for (unsigned n = 1; p < strings_end; ++n) {
    const uint8_t* e = p;
    while (e < strings_end && *e != 0) ++e;
    if (n == number) return std::string(reinterpret_cast<const char*>(p), e - p);
    if (e == strings_end) break;
    p = e + 1;
  }
  return std::string();
}

bool SmbiosWalker::Next(SmbiosStructure* s) {
  if (done_) return false;
  size_t remaining = size_ - pos_;
  if (remaining == 0) return Stop(SmbiosEnd::kEndOfData);
  if (remaining < 4) return Stop(SmbiosEnd::kMalformed);
  const uint8_t* p = data_ + pos_;
  if (p[1] < 4 || p[1] > remaining) return Stop(SmbiosEnd::kMalformed);
  if (p[0] == kSmbiosEndOfTable) return Stop(SmbiosEnd::kEndOfTable);

  s->type = p[0];
  s->length = p[1];
  s->handle = static_cast<uint16_t>(p[2] | (p[3] << 8));
  s->formatted = p;
  size_t start = pos_ + p[1];
  s->strings = data_ + start;
  // The string set ends with a double NUL; an empty set is just the pair.
  for (size_t i = start; i + 1 < size_; ++i) {
    if (data_[i] == 0 && data_[i + 1] == 0) {
      s->strings_end = data_ + (i == start ? start : i + 1);
      pos_ = i + 2;
      return true;
    }
  }
  // No double NUL before the end: the strings run to the end of the data,
  // and nothing can follow this structure.
  s->strings_end = data_ + size_;
  done_ = true;
  end_ = SmbiosEnd::kMalformed;
  return true;
}

bool SmbiosWalker::Stop(SmbiosEnd why) {
  done_ = true;
  end_ = why;
  return false;
}

}  // namespace kfp
