#include "sysinfo/version.h"

#include <cstring>
#include <string>

#include "base/text.h"
#include "diag/trace.h"

namespace kfp {

namespace {

constexpr size_t kReplaceCapacity = 260;

int HexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

bool IsSpace(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

// wcstol(piece, nullptr, 16) with a 32-bit long.
int32_t ReadHex(const char16_t* p, const char16_t* end) {
  while (p < end && IsSpace(*p)) ++p;
  bool negative = false;
  if (p < end && (*p == u'+' || *p == u'-')) negative = *p++ == u'-';
  if (end - p >= 3 && p[0] == u'0' && (p[1] == u'x' || p[1] == u'X') && HexDigit(p[2]) >= 0) p += 2;
  // Magnitude up to 2^31 fits; anything beyond clamps.
  const int64_t limit = negative ? int64_t{1} << 31 : (int64_t{1} << 31) - 1;
  int64_t value = 0;
  for (; p < end; ++p) {
    int d = HexDigit(*p);
    if (d < 0) break;
    value = value * 16 + d;
    if (value > limit) value = limit;
  }
  return static_cast<int32_t>(negative ? -value : value);
}

}  // namespace

VersionParts ParseVersion(const char16_t* text) {
  VersionParts parts{};
  if (text == nullptr) return parts;
  const char16_t* p = text;
  if (*p == u'V' || *p == u'v') ++p;
  const char16_t* end = p + StrLen(p);
  size_t n = 0;
  while (p < end && n < kVersionParts) {
    if (*p == u'.') {
      ++p;
      continue;
    }
    const char16_t* stop = p;
    while (stop < end && *stop != u'.') ++stop;
    // Base 16 still keeps decimal-looking pieces in order: "1.10" gives 1 and 16, which ranks
    // above "1.9" with 1 and 9.
    parts[n++] = ReadHex(p, stop);
    p = stop;
  }
  return parts;
}

int CompareItemByVersion(const char16_t* current, const char16_t* newer) {
  Dbg_PrintW(u"CompareItemByVersion, current: %s, new %s\n", current, newer);
  if (current == nullptr || newer == nullptr) return 0;
  if (std::u16string(current) == u"NONE") {
    Dbg_Print("Current version is NONE. Return TRUE anyway\n");
    return 1;
  }
  // Index 0 is the current version, index 1 the newer one. The first part that differs decides, so
  // current "2.0" against "1.9" returns 0 without looking at the second part.
  VersionParts v[2] = {ParseVersion(current), ParseVersion(newer)};
  // The tenth part is read but never decides.
  for (int i = 0; i < 9; ++i) {
    Dbg_Print("v[1][%d]=%d, v[0][%d]=%d\n", i, v[1][i], i, v[0][i]);
    if (v[1][i] > v[0][i]) return 1;
    if (v[1][i] < v[0][i]) return 0;
  }
  return 0;
}

namespace {

// True when the units [t, t_end) occur somewhere in `device`, compared
// case-blind in place.
bool OccursFolded(const char16_t* device, size_t device_len, const char16_t* t,
                  const char16_t* t_end) {
  const size_t n = static_cast<size_t>(t_end - t);
  if (n > device_len) return false;
  for (size_t at = 0; at + n <= device_len; ++at) {
    size_t k = 0;
    while (k < n && FoldCase(device[at + k]) == FoldCase(t[k])) ++k;
    if (k == n) return true;
  }
  return false;
}

}  // namespace

int CompareHWID(const char16_t* device_id, const char16_t* catalogue_id) {
  if (device_id == nullptr || catalogue_id == nullptr || *device_id == 0 || *catalogue_id == 0)
    return 0;
  const size_t device_len = StrLen(device_id);
  // Every token decides; the first one missing settles the answer.
  for (const char16_t* p = catalogue_id; *p != 0;) {
    const char16_t* end = p;
    while (*end != 0 && *end != u'&') ++end;
    if (end > p && !OccursFolded(device_id, device_len, p, end)) return 0;
    p = *end == 0 ? end : end + 1;
  }
  return 1;
}

void Str_AfterFirstDot(const char16_t* text, char16_t* dst, size_t cap) {
  if (dst == nullptr || cap == 0) return;
  if (text == nullptr) {
    dst[0] = 0;
    return;
  }
  const char16_t* dot = text;
  while (*dot != 0 && *dot != u'.') ++dot;
  CopyCut(dst, cap, *dot == u'.' ? dot + 1 : text);
}

void Str_ReplaceString(char16_t* text, const char16_t* pattern, const char16_t* replacement) {
  if (text == nullptr || pattern == nullptr || replacement == nullptr || *pattern == 0) return;
  std::u16string work(text);
  if (work.size() > kReplaceCapacity) return;
  const std::u16string pat(pattern), rep(replacement);
  size_t pos = 0;
  bool changed = false;
  while ((pos = work.find(pat, pos)) != std::u16string::npos) {
    // One unit stays free for the terminator: replacing one unit by three in a text of 258 would
    // make 260, over the 259 allowed. Replacements already made are kept.
    if (work.size() - pat.size() + rep.size() > kReplaceCapacity - 1) break;
    work.replace(pos, pat.size(), rep);
    // Stepping over the inserted text lets the loop end even when the replacement contains the
    // pattern, as with "a" replaced by "aa".
    pos += rep.size();
    changed = true;
  }
  if (changed) CopyCut(text, kReplaceCapacity, work);
}

}  // namespace kfp
