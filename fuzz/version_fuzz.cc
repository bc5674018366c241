// Fuzzes the version parser and the text operations of version handling.
// The input is UTF-16 units; a zero unit splits it into two texts.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_platform.h"
#include "sysinfo/version.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::u16string units(size / 2, u'\0');
  if (!units.empty()) std::memcpy(&units[0], data, units.size() * 2);
  size_t split = units.find(u'\0');
  std::u16string a = units.substr(0, split);
  std::u16string b = split == std::u16string::npos ? std::u16string() : units.substr(split + 1);
  b = b.substr(0, b.find(u'\0'));

  int ab = kfp::CompareItemByVersion(a.c_str(), b.c_str());
  int ba = kfp::CompareItemByVersion(b.c_str(), a.c_str());
  if (ab > 1 || ba > 1 || ab < 0 || ba < 0) __builtin_trap();
  // Only "NONE" makes both directions newer.
  if (ab == 1 && ba == 1 && a != u"NONE" && b != u"NONE") __builtin_trap();
  if (kfp::ParseVersion(a.c_str()) == kfp::ParseVersion(b.c_str()) && a != u"NONE" && ab != 0)
    __builtin_trap();
  if (kfp::CompareItemByVersion(a.c_str(), a.c_str()) != (a == u"NONE" ? 1 : 0)) __builtin_trap();

  int hw = kfp::CompareHWID(a.c_str(), b.c_str());
  if (hw != 0 && hw != 1) __builtin_trap();
  if (!a.empty() && kfp::CompareHWID(a.c_str(), a.c_str()) != 1) __builtin_trap();

  // Exact-size buffers, so that a write past them is caught.
  size_t cap = 1 + (b.size() % 40);
  std::unique_ptr<char16_t[]> dot(new char16_t[cap]);
  kfp::Str_AfterFirstDot(a.c_str(), dot.get(), cap);
  if (std::char_traits<char16_t>::length(dot.get()) >= cap) __builtin_trap();

  size_t room = std::max<size_t>(260, a.size() + 1);
  std::unique_ptr<char16_t[]> text(new char16_t[room]);
  std::copy(a.begin(), a.end(), text.get());
  text[a.size()] = 0;
  std::u16string pattern = b.substr(0, 3), replacement = b.size() > 3 ? b.substr(3) : u"";
  kfp::Str_ReplaceString(text.get(), pattern.c_str(), replacement.c_str());
  size_t len = std::char_traits<char16_t>::length(text.get());
  if (a.size() <= 260 && len > 259 && len != a.size()) __builtin_trap();
  return 0;
}
