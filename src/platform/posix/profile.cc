// INI profile files with the rules of GetPrivateProfileString and
// WritePrivateProfileString.
//
// Windows serialises profile writes inside one process only; here writers of
// every process take an flock on a lock file in the image (keyed by the
// file's path) around read-modify-write, and the new content replaces the
// file by rename, so a reader never sees half a file.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "base/text.h"
#include "platform/platform.h"
#include "platform/posix/file_lock.h"
#include "platform/posix/file_util.h"
#include "platform/posix/image.h"

namespace kfp {
namespace posix {
namespace {

// Reads and changes single INI values by turning the whole file into lines, working on those lines
// and, for a write, turning them back into bytes. A read runs through Lookup, Load and Decode,
// then FindSection narrows the lines to one section and FindKey searches only that range; GetInt
// parses what GetString returns. WriteString takes the same steps under the lock, edits the lines
// and hands them to Encode. Nothing parsed is kept between calls, and the line indexes the finders
// return hold only until the lines change.
enum class Encoding { kAnsi, kUtf16, kUtf8 };

struct IniText {
  // Set by Decode from the byte order mark and used again by Encode, so an edit keeps the file's
  // encoding. A new file stays kAnsi.
  Encoding encoding = Encoding::kAnsi;
  std::vector<u16string> lines;
};

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

u16string Trim(const u16string& s) {
  size_t b = 0, e = s.size();
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && IsBlank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

void Decode(const std::string& bytes, IniText* ini) {
  u16string text;
  if (bytes.size() >= 2 && static_cast<uint8_t>(bytes[0]) == 0xFF &&
      static_cast<uint8_t>(bytes[1]) == 0xFE) {
    ini->encoding = Encoding::kUtf16;
    // Pairs are low byte first, so 41 00 becomes 'A'. An odd last byte has no partner and is
    // dropped.
    for (size_t i = 2; i + 1 < bytes.size(); i += 2)
      text += static_cast<char16_t>(static_cast<uint8_t>(bytes[i]) |
                                    (static_cast<uint8_t>(bytes[i + 1]) << 8));
  } else if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) {
    ini->encoding = Encoding::kUtf8;
    text = FromUtf8(bytes.substr(3));
  } else {
    ini->encoding = Encoding::kAnsi;
    text = FromCp1252(bytes);
  }
  ini->lines.clear();
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != u'\r' && text[i] != u'\n') continue;
    ini->lines.push_back(text.substr(start, i - start));
    // CR LF counts as one line end, while a lone CR or LF also ends a line. Without the skip each
    // CR LF would add an empty line.
    if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
    start = i + 1;
  }
  // Keeps a last line that has no line end. Text that ends in one adds no empty line here.
  if (start < text.size()) ini->lines.push_back(text.substr(start));
}

std::string Encode(const IniText& ini) {
  u16string text;
  for (const u16string& line : ini.lines) {
    text += line;
    // Whatever line ends the file had, it is written back with CR LF, also after the last line.
    text += u"\r\n";
  }
  switch (ini.encoding) {
    case Encoding::kUtf16: {
      std::string out("\xFF\xFE", 2);
      for (char16_t c : text) {
        out += static_cast<char>(c & 0xFF);
        out += static_cast<char>(c >> 8);
      }
      return out;
    }
    case Encoding::kUtf8: return "\xEF\xBB\xBF" + ToUtf8(text);
    case Encoding::kAnsi: break;
  }
  return ToCp1252(text);
}

bool SectionName(const u16string& line, u16string* name) {
  u16string t = Trim(line);
  if (t.empty() || t[0] != u'[') return false;
  // The name runs to the last ']', so text after it is ignored: "[ Main ] x" gives "Main".
  size_t close = t.find_last_of(u']');
  if (close == u16string::npos) return false;
  *name = Trim(t.substr(1, close - 1));
  return true;
}

// A "key = value" line; lines without '=' and comments are not entries.
bool Entry(const u16string& line, u16string* key, u16string* value) {
  u16string t = Trim(line);
  if (t.empty() || t[0] == u';' || t[0] == u'[') return false;
  // Only the first '=' splits, so "a = b=c" gives key "a" and value "b=c".
  size_t eq = t.find(u'=');
  if (eq == u16string::npos) return false;
  *key = Trim(t.substr(0, eq));
  if (value != nullptr) *value = Trim(t.substr(eq + 1));
  return true;
}

// Lines [*begin, *end) of the first section of that name; false if none.
bool FindSection(const IniText& ini, const u16string& section, size_t* begin, size_t* end) {
  u16string name;
  for (size_t i = 0; i < ini.lines.size(); ++i) {
    if (!SectionName(ini.lines[i], &name) || !EqualsNoCase(name, section)) continue;
    // The range ends at the next header or the end of the file. For "[A]", "x=1", "[B]", section A
    // gives begin 1 and end 2; an empty section gives begin equal to end.
    size_t j = i + 1;
    while (j < ini.lines.size() && !SectionName(ini.lines[j], &name)) ++j;
    *begin = i + 1;
    *end = j;
    return true;
  }
  return false;
}

bool FindKey(const IniText& ini, size_t begin, size_t end, const u16string& key, size_t* at,
             u16string* value) {
  u16string k;
  for (size_t i = begin; i < end; ++i) {
    if (Entry(ini.lines[i], &k, value) && EqualsNoCase(k, key)) {
      *at = i;
      return true;
    }
  }
  return false;
}

bool Load(const std::string& native, IniText* ini) {
  std::string bytes;
  if (!ReadWholeFile(native, &bytes)) return false;
  Decode(bytes, ini);
  return true;
}

bool Lookup(const u16string& section, const u16string& key, const u16string& file,
            u16string* value) {
  std::string native;
  if (!MapPath(file, &native).ok()) return false;
  IniText ini;
  if (!Load(native, &ini)) return false;
  size_t begin, end, at;
  if (!FindSection(ini, section, &begin, &end)) return false;
  if (!FindKey(ini, begin, end, key, &at, value)) return false;
  // One pair of matching quotes around the value is not part of it.
  if (value->size() >= 2 && (value->front() == u'"' || value->front() == u'\'') &&
      value->back() == value->front())
    *value = value->substr(1, value->size() - 2);
  return true;
}

// Writers exclude each other only if they pass the same native path, since the name is a hash of
// its bytes. Two paths with equal hashes would merely share a lock.
std::string LockFileFor(const std::string& native) {
  uint64_t h = 1469598103934665603ull;  // FNV-1a
  for (unsigned char c : native) {
    h ^= c;
    h *= 1099511628211ull;
  }
  char name[40];
  snprintf(name, sizeof(name), "%016llx.lock", static_cast<unsigned long long>(h));
  return ImagePath("objects/profile/") + name;
}

class PosixProfile : public Profile {
 public:
  u16string GetString(const u16string& section, const u16string& key, const u16string& def,
                      const u16string& file, size_t capacity) override {
    // The capacity counts the closing zero, so 5 leaves room for 4 characters. Zero is handled
    // first because capacity - 1 would wrap to a huge number.
    if (capacity == 0) return u16string();
    u16string value;
    if (!Lookup(section, key, file, &value)) {
      // The default loses its trailing blanks, as Windows documents.
      value = def;
      while (!value.empty() && IsBlank(value.back())) value.pop_back();
    }
    if (value.size() > capacity - 1) value.resize(capacity - 1);
    return value;
  }

  // GetPrivateProfileInt reads at most 29 characters and converts them
  // like RtlUnicodeStringToInteger with base 0.
  uint32_t GetInt(const u16string& section, const u16string& key, int32_t def,
                  const u16string& file) override {
    u16string s = GetString(section, key, u16string(), file, 30);
    // A key that is present but has an empty value gives the default too, just like a missing one.
    if (s.empty()) return static_cast<uint32_t>(def);
    size_t i = 0;
    while (i < s.size() && s[i] <= u' ') ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) negative = s[i++] == u'-';
    uint32_t base = 10;
    // A prefix needs a character after the zero, so "0" stays decimal, and "010" is ten because a
    // plain leading zero does not mean octal.
    if (i + 1 < s.size() && s[i] == u'0') {
      char16_t p = s[i + 1];
      if (p == u'x' || p == u'X') base = 16;
      else if (p == u'o' || p == u'O') base = 8;
      else if (p == u'b' || p == u'B') base = 2;
      if (base != 10) i += 2;
    }
    uint32_t v = 0;
    for (; i < s.size(); ++i) {
      char16_t c = s[i];
      uint32_t d;
      if (c >= u'0' && c <= u'9') d = c - u'0';
      else if (c >= u'a' && c <= u'f') d = c - u'a' + 10;
      else if (c >= u'A' && c <= u'F') d = c - u'A' + 10;
      else break;
      // The first character that is no digit of the base ends the number: "12ab" gives 12,
      // "0x12ab" gives 4779.
      if (d >= base) break;
      v = v * base + d;
    }
    // Arithmetic is modulo 2^32, so "-5" returns 0xFFFFFFFB and "4294967297" returns 1.
    return negative ? 0u - v : v;
  }

  bool WriteString(const u16string& section, const u16string& key, const char16_t* value,
                   const u16string& file) override {
    std::string native;
    if (!MapPath(file, &native).ok()) return false;
    // Taken before the file is read; otherwise two writers could start from the same content and
    // the later one would undo the other's change. The profile itself could not serve as the lock,
    // because the rename puts a new file in its place.
    FileLock lock(LockFileFor(native), true);
    if (!lock.ok()) return false;

    IniText ini;
    unsigned mode = 0666;
    struct stat st;
    bool exists = stat(native.c_str(), &st) == 0;
    if (exists) {
      // The write bit is tested here because replacing a file by rename depends on the folder's
      // permissions, not on the file's own mode.
      if (!S_ISREG(st.st_mode) || (st.st_mode & S_IWUSR) == 0) return false;
      mode = st.st_mode & 07777;
      // Going on after a failed read would replace the file with just the new entry.
      if (!Load(native, &ini)) return false;
    } else if (value == nullptr) {
      return true;  // nothing to delete
    }

    size_t begin, end, at;
    bool has_section = FindSection(ini, section, &begin, &end);
    u16string old;
    bool has_key = has_section && FindKey(ini, begin, end, key, &at, &old);
    if (value == nullptr) {
      if (!has_key) return true;
      // Only this line goes; the section header stays even when its last key is deleted.
      ini.lines.erase(ini.lines.begin() + static_cast<std::ptrdiff_t>(at));
    } else if (has_key) {
      u16string name;
      Entry(ini.lines[at], &name, nullptr);
      ini.lines[at] = name + u"=" + value;  // the key keeps its spelling
    } else if (has_section) {
      // The new entry goes after the section's last line that isn't blank, which keeps the blank
      // lines before the next header. With "[A]", "x=1", "", "[B]" begin is 1, end is 3 and the
      // entry lands at index 2.
      size_t pos = begin;
      for (size_t i = begin; i < end; ++i)
        if (!Trim(ini.lines[i]).empty()) pos = i + 1;
      ini.lines.insert(ini.lines.begin() + static_cast<std::ptrdiff_t>(pos), key + u"=" + value);
    } else {
      ini.lines.push_back(u"[" + section + u"]");
      ini.lines.push_back(key + u"=" + value);
    }
    return WriteFileAtomic(native, Encode(ini), mode).ok();
  }
};

}  // namespace

}  // namespace posix

Profile* DefaultProfile() {
  static posix::PosixProfile* profile = new posix::PosixProfile;
  return profile;
}
}  // namespace kfp
