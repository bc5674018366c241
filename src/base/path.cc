#include "base/path.h"

#include <vector>

#include "base/text.h"

namespace kfp {
namespace {

bool IsLetter(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }

bool IsForbidden(char16_t c) {
  if (c < 0x20 || c == 0x7F) return true;
  switch (c) {
    case u'<':
    case u'>':
    case u':':
    case u'"':
    case u'|':
    case u'?':
    case u'*': return true;
    default: return false;
  }
}

// CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM0-9 and LPT0-9 (also with the
// superscript digits): the system opens the device whatever follows the
// first dot.
bool IsDeviceName(const std::u16string& name) {
  std::u16string base = name.substr(0, name.find(u'.'));
  while (!base.empty() && base.back() == u' ') base.pop_back();
  const std::u16string upper = ToUpper(base);
  for (const char16_t* device : {u"CON", u"PRN", u"AUX", u"NUL", u"CONIN$", u"CONOUT$"})
    if (upper == device) return true;
  if (upper.size() == 4 && (StartsWith(upper, u"COM") || StartsWith(upper, u"LPT"))) {
    const char16_t d = upper[3];
    return (d >= u'0' && d <= u'9') || d == 0xB9 || d == 0xB2 || d == 0xB3;
  }
  return false;
}

}  // namespace

bool CanonicalPath(const std::u16string& path, std::u16string* canonical) {
  canonical->clear();
  std::u16string p = path;
  for (char16_t& c : p)
    if (c == u'/') c = u'\\';
  for (const char16_t* prefix : {u"\\\\?\\", u"\\??\\", u"\\\\.\\"}) {
    if (StartsWith(p, prefix)) {
      p.erase(0, 4);
      break;
    }
  }
  if (p.size() < 3 || !IsLetter(p[0]) || p[1] != u':' || p[2] != u'\\') return false;

  std::vector<std::u16string> names;
  size_t at = 3;
  while (at <= p.size()) {
    size_t end = p.find(u'\\', at);
    if (end == std::u16string::npos) end = p.size();
    std::u16string name = p.substr(at, end - at);
    at = end + 1;
    if (name.empty() || name == u".") continue;
    if (name == u"..") {
      if (names.empty()) return false;
      names.pop_back();
      continue;
    }
    for (char16_t c : name)
      if (IsForbidden(c)) return false;
    while (!name.empty() && (name.back() == u'.' || name.back() == u' ')) name.pop_back();
    if (name.empty() || IsDeviceName(name)) return false;
    names.push_back(name);
  }
  std::u16string out(1, static_cast<char16_t>(p[0] & ~0x20));
  out += u":\\";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += u'\\';
    out += names[i];
  }
  *canonical = out;
  return true;
}

bool PathIsInside(const std::u16string& path, const std::u16string& folder) {
  if (folder.empty() || path.size() < folder.size()) return false;
  if (!EqualsNoCase(path.substr(0, folder.size()), folder)) return false;
  return path.size() == folder.size() || folder.back() == u'\\' || path[folder.size()] == u'\\';
}

}  // namespace kfp
