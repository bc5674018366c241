#include "base/text.h"

#include <cstdint>

namespace kfp {

size_t StrLen(const char16_t* s) {
  if (s == nullptr) return 0;
  size_t n = 0;
  while (s[n] != 0) ++n;
  return n;
}

// The early return also keeps cap - 1 from wrapping. A null src leaves an empty, terminated
// string.
template <typename C>
static size_t CopyCutImpl(C* dst, size_t cap, const C* src, size_t len) {
  if (dst == nullptr || cap == 0) return 0;
  size_t n = 0;
  if (src != nullptr) {
    n = len < cap - 1 ? len : cap - 1;
    for (size_t i = 0; i < n; ++i) dst[i] = src[i];
  }
  dst[n] = 0;
  return n;
}

// The scan ends at cap - 1 units, so a longer source is not read beyond what fits. Writing len + 1
// < cap instead of len < cap - 1 keeps cap 0 from wrapping.
size_t CopyCut(char16_t* dst, size_t cap, const char16_t* src) {
  size_t len = 0;
  if (src != nullptr) {
    while (src[len] != 0 && len + 1 < cap) ++len;  // no need to scan further
  }
  return CopyCutImpl(dst, cap, src, len);
}

// The length comes from the string object, so embedded NULs are copied and counted too.
size_t CopyCut(char16_t* dst, size_t cap, const u16string& src) {
  return CopyCutImpl(dst, cap, src.c_str(), src.size());
}

size_t CopyCut(char* dst, size_t cap, const char* src) {
  size_t len = 0;
  if (src != nullptr) {
    while (src[len] != 0 && len + 1 < cap) ++len;
  }
  return CopyCutImpl(dst, cap, src, len);
}

std::string ToUtf8(const u16string& s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    uint32_t c = s[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
        s[i + 1] <= 0xDFFF) {
      // Each surrogate carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The
      // extra step of i skips the low half.
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    // The lead byte tells the length and each following byte carries six bits: U+00E9 becomes C3
    // A9, U+20AC becomes E2 82 AC.
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// A broken sequence yields one U+FFFD for its lead byte and decoding resumes at the very next
// byte, so C3 41 gives U+FFFD and then A.
u16string FromUtf8(const std::string& s) {
  u16string out;
  out.reserve(s.size());
  size_t i = 0;
  const size_t n = s.size();
  while (i < n) {
    uint8_t b = static_cast<uint8_t>(s[i]);
    uint32_t c;
    size_t extra;
    if (b < 0x80) {
      c = b;
      extra = 0;
    } else if ((b & 0xE0) == 0xC0) {
      c = b & 0x1F;
      extra = 1;
    } else if ((b & 0xF0) == 0xE0) {
      c = b & 0x0F;
      extra = 2;
    } else if ((b & 0xF8) == 0xF0) {
      c = b & 0x07;
      extra = 3;
    } else {
      out += u'\xFFFD';
      ++i;
      continue;
    }
    bool bad = false;
    for (size_t k = 1; k <= extra; ++k) {
      if (i + k >= n || (static_cast<uint8_t>(s[i + k]) & 0xC0) != 0x80) {
        bad = true;
        break;
      }
      c = (c << 6) | (static_cast<uint8_t>(s[i + k]) & 0x3F);
    }
    if (bad) {
      out += u'\xFFFD';
      ++i;
      continue;
    }
    i += extra + 1;
    // Indexed by the number of following bytes, this rejects overlong forms: C0 80 decodes to 0,
    // below 0x80. Such a sequence is complete, so it is consumed whole and gives a single U+FFFD.
    static const uint32_t kMin[4] = {0, 0x80, 0x800, 0x10000};
    if (c < kMin[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
      out += u'\xFFFD';
    } else if (c >= 0x10000) {
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

u16string Widen(const char* ascii) {
  u16string out;
  if (ascii == nullptr) return out;
  // The cast through uint8_t avoids sign extension where char is signed: byte E9 becomes 0x00E9,
  // not 0xFFE9.
  for (; *ascii; ++ascii) out += static_cast<char16_t>(static_cast<uint8_t>(*ascii));
  return out;
}

// Folding never changes the length, so strings of different size cannot match.
bool EqualsNoCase(const u16string& a, const u16string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (FoldCase(a[i]) != FoldCase(b[i])) return false;
  }
  return true;
}

u16string ToUpper(const u16string& s) {
  u16string out(s);
  for (auto& c : out) c = FoldCase(c);
  return out;
}

bool StartsWith(const u16string& s, const u16string& prefix) {
  return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

// The size test must come first, or the subtraction would wrap for a suffix longer than s.
bool EndsWith(const u16string& s, const u16string& suffix) {
  return s.size() >= suffix.size() &&
         s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Windows-1252 bytes 0x80..0x9F; 0 marks the five unassigned positions,
// which MultiByteToWideChar passes through as the C1 control of that value.
static const char16_t kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

std::string ToCp1252(const u16string& s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char16_t c = s[i];
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
      out += static_cast<char>(c);
      continue;
    }
    char r = '?';
    for (int k = 0; k < 32; ++k) {
      // Zero entries match only their own C1 value, so U+0081 becomes byte 81, while U+0080 finds
      // no entry and becomes '?'.
      if (kCp1252High[k] == c || (kCp1252High[k] == 0 && c == 0x80 + k)) {
        r = static_cast<char>(0x80 + k);
        break;
      }
    }
    // A surrogate pair is one character and gives one default character.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
        s[i + 1] <= 0xDFFF) {
      ++i;
    }
    out += r;
  }
  return out;
}

// Reverses ToCp1252 for every byte value: 80 becomes U+20AC and the unassigned 81 becomes U+0081.
u16string FromCp1252(const std::string& s) {
  u16string out;
  out.reserve(s.size());
  for (unsigned char b : s) {
    if (b >= 0x80 && b <= 0x9F) {
      char16_t c = kCp1252High[b - 0x80];
      out += c != 0 ? c : static_cast<char16_t>(b);
    } else {
      out += static_cast<char16_t>(b);
    }
  }
  return out;
}

}  // namespace kfp
