// The machine-image folder and the mapping of Windows paths into it.
#include "platform/posix/image.h"

#include <dirent.h>
#include <dlfcn.h>
#include <ctype.h>
#include <errno.h>
#include <stdlib.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

#include "base/text.h"
#include "platform/posix/errors.h"
#include "platform/posix/file_util.h"

namespace kfp {
namespace posix {

namespace {

std::mutex g_root_mu;
// Never destroyed: the library's destructor (process detach) still maps
// paths after the exit handlers have run.
std::string& g_root = *new std::string;  // guarded by g_root_mu; empty until first use
std::atomic<uint32_t> g_generation{1};   // counts the switches of the image

std::string DefaultRoot() {
  if (const char* env = getenv("KFP_MACHINE_IMAGE")) {
    if (env[0] != '\0') return env;
  }
  std::string self;
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&DefaultRoot), &info) != 0 && info.dli_fname != nullptr &&
      info.dli_fname[0] == '/') {
    self = info.dli_fname;
  } else {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    if (n > 0) self.assign(buf, static_cast<size_t>(n));
  }
  if (self.empty()) return "machine";
  return ParentOf(self) + "/machine";
}

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

bool IsInvalidNameChar(char16_t c) {
  return c < 0x20 || c == u'<' || c == u'>' || c == u':' || c == u'"' || c == u'|' || c == u'?' ||
         c == u'*';
}

// Finds the entry of `dir` whose name equals `name` without regard to case.
bool FindNoCase(const std::string& dir, const u16string& name, std::string* found) {
  DIR* d = opendir(dir.empty() ? "/" : dir.c_str());
  if (d == nullptr) return false;
  bool hit = false;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.' &&
        (e->d_name[1] == '\0' || (e->d_name[1] == '.' && e->d_name[2] == '\0')))
      continue;
    if (EqualsNoCase(FromUtf8(e->d_name), name)) {
      *found = e->d_name;
      hit = true;
      break;
    }
  }
  closedir(d);
  return hit;
}

namespace {

bool IsShortNameChar(char16_t c) {
  if ((c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9')) return true;
  for (char16_t ok : u16string(u"!#$%&'()-@^_`{}~"))
    if (c == ok) return true;
  return false;
}

char16_t Upper(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; }

// A name that already is an 8.3 name (upper case letters only, since the
// short name of "a.txt" is "A.TXT").
bool IsShortName(const u16string& name) {
  const size_t dot = name.rfind(u'.');
  const u16string base = dot == u16string::npos ? name : name.substr(0, dot);
  const u16string ext = dot == u16string::npos ? u16string() : name.substr(dot + 1);
  if (base.empty() || base.size() > 8 || ext.size() > 3) return false;
  if (dot != u16string::npos && ext.empty()) return false;
  for (char16_t c : base + ext)
    if (!IsShortNameChar(Upper(c))) return false;
  return true;
}

// The 6-character stem and the extension of a long name's alias: blanks
// and dots (but the last) dropped, other characters that 8.3 names cannot
// hold as '_', upper case.
void AliasParts(const u16string& name, u16string* stem, u16string* ext) {
  const size_t dot = name.rfind(u'.');
  const u16string base = dot == u16string::npos || dot == 0 ? name : name.substr(0, dot);
  const u16string tail = dot == u16string::npos || dot == 0 ? u16string() : name.substr(dot + 1);
  stem->clear();
  ext->clear();
  for (char16_t c : base) {
    if (c == u' ' || c == u'.') continue;
    if (stem->size() < 6) *stem += IsShortNameChar(Upper(c)) ? Upper(c) : u'_';
  }
  for (char16_t c : tail) {
    if (c == u' ') continue;
    if (ext->size() < 3) *ext += IsShortNameChar(Upper(c)) ? Upper(c) : u'_';
  }
}

// The alias of a long name: the first two characters of its stem, four
// hexadecimal digits of a hash of the whole name, "~1" and the extension
// (the form Windows gives after the first few names of one stem). It does
// not depend on the other names of the folder, so it never changes.
u16string Alias(const u16string& name) {
  u16string stem, ext;
  AliasParts(name, &stem, &ext);
  uint32_t hash = 2166136261u;
  for (char16_t c : name) hash = (hash ^ Upper(c)) * 16777619u;
  static const char16_t kHex[] = u"0123456789ABCDEF";
  u16string alias = stem.substr(0, 2);
  for (int shift = 12; shift >= 0; shift -= 4) alias += kHex[(hash >> shift) & 15];
  alias += u"~1";
  if (!ext.empty()) alias += u"." + ext;
  return alias;
}

// The entry of `dir` whose alias is `name` (any case).
bool FindByAlias(const std::string& dir, const u16string& name, std::string* found) {
  if (name.find(u'~') == u16string::npos) return false;
  DIR* d = opendir(dir.empty() ? "/" : dir.c_str());
  if (d == nullptr) return false;
  bool hit = false;
  while (dirent* e = readdir(d)) {
    const u16string entry = FromUtf8(e->d_name);
    if (entry == u"." || entry == u".." || IsShortName(entry)) continue;
    if (EqualsNoCase(Alias(entry), name)) {
      *found = e->d_name;
      hit = true;
      break;
    }
  }
  closedir(d);
  return hit;
}

}  // namespace

// The folders every Windows installation has, so that the core finds
// C:\ProgramData and the like on a fresh image.
void MakeSkeleton(const std::string& root) {
  static const char* const kFolders[] = {
      "C/ProgramData",      "C/Program Files",    "C/Program Files (x86)", "C/Users/Public",
      "C/Windows/System32", "C/Windows/SysWOW64", "C/Windows/Temp",
  };
  for (const char* f : kFolders) MakeDirs(root + "/" + f);
}

std::string RealPath(const std::string& p) {
  char buf[PATH_MAX];
  if (realpath(p.c_str(), buf) == nullptr) return p;
  return buf;
}

}  // namespace

std::string ImageRoot() {
  std::lock_guard<std::mutex> lock(g_root_mu);
  if (g_root.empty()) {
    g_root = DefaultRoot();
    MakeDirs(g_root);
    MakeSkeleton(g_root);
  }
  return g_root;
}

void SetImageRoot(std::string root) {
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  MakeDirs(root);
  MakeSkeleton(root);
  std::lock_guard<std::mutex> lock(g_root_mu);
  g_root = std::move(root);
  // Raised after g_root has changed, so a service that sees the new number gets the new folder
  // from its next ImageRoot call.
  g_generation.fetch_add(1);
}

uint32_t ImageGeneration() { return g_generation.load(); }

std::string ImagePath(const std::string& relative) { return ImageRoot() + "/" + relative; }

u16string ShortName(const std::string& entry) {
  const u16string name = FromUtf8(entry);
  return IsShortName(name) ? name : Alias(name);
}

SysError MapPath(const u16string& windows_path, std::string* native) {
  u16string s = windows_path;
  // Win32 and NT namespace prefixes name the same files.
  if (s.size() >= 4 && IsSeparator(s[0]) && (s[1] == u'?' || IsSeparator(s[1])) && s[2] == u'?' &&
      IsSeparator(s[3]))
    s.erase(0, 4);
  if (s.size() < 2 || s[1] != u':' ||
      !((s[0] >= u'A' && s[0] <= u'Z') || (s[0] >= u'a' && s[0] <= u'z')))
    return WindowsError(kErrPathNotFound, ENOENT);
  char drive = static_cast<char>(s[0] >= u'a' ? s[0] - u'a' + u'A' : s[0]);

  // Lexical clean-up first, as Windows does before it touches the disk.
  std::vector<u16string> parts;
  size_t i = 2;
  while (i < s.size()) {
    while (i < s.size() && IsSeparator(s[i])) ++i;
    size_t start = i;
    while (i < s.size() && !IsSeparator(s[i])) ++i;
    if (i == start) break;
    u16string comp = s.substr(start, i - start);
    if (comp == u".") continue;
    if (comp == u"..") {
      if (parts.empty()) return FromErrno(EACCES);
      parts.pop_back();
      continue;
    }
    for (char16_t c : comp)
      if (IsInvalidNameChar(c)) return WindowsError(kErrInvalidName, EINVAL);
    // Windows drops trailing dots and blanks of a name.
    while (!comp.empty() && (comp.back() == u'.' || comp.back() == u' ')) comp.pop_back();
    if (comp.empty()) continue;
    parts.push_back(std::move(comp));
  }

  std::string cur;
  if (drive != 'Z') cur = ImageRoot() + "/" + drive;
  // Most paths name what exists, spelled as it is on disk: one lstat then
  // stands for the walk below, which looks each component up.
  {
    std::string whole = cur;
    for (const u16string& comp : parts) whole += "/" + ToUtf8(comp);
    struct stat st;
    if (!parts.empty() && lstat(whole.c_str(), &st) == 0) {
      *native = std::move(whole);
      return SysError::Ok();
    }
  }
  if (drive != 'Z' && mkdir(cur.c_str(), 0777) != 0 && errno != EEXIST)
    return FromErrno(errno, cur);
  bool exists = true;
  for (const u16string& comp : parts) {
    std::string utf8 = ToUtf8(comp);
    std::string candidate = cur + "/" + utf8;
    if (exists) {
      struct stat st;
      if (lstat(candidate.c_str(), &st) == 0) {
        cur = std::move(candidate);
        continue;
      }
      std::string found;
      if (errno == ENOENT && (FindNoCase(cur, comp, &found) || FindByAlias(cur, comp, &found))) {
        cur += "/" + found;
        continue;
      }
      exists = false;
    }
    cur = std::move(candidate);
  }
  if (cur.empty()) cur = "/";
  *native = std::move(cur);
  return SysError::Ok();
}

u16string NativeToWindows(const std::string& native) {
  std::string path = native;
  std::string rest;
  char drive = 'Z';
  std::string root = ImageRoot();
  for (const std::string& r : {root, RealPath(root)}) {
    if (path.size() >= r.size() + 2 && path.compare(0, r.size(), r) == 0 && path[r.size()] == '/' &&
        path[r.size() + 1] >= 'A' && path[r.size() + 1] <= 'Y' &&
        (path.size() == r.size() + 2 || path[r.size() + 2] == '/')) {
      drive = path[r.size() + 1];
      rest = path.substr(r.size() + 2);
      break;
    }
  }
  if (drive == 'Z') rest = path;
  if (rest.empty()) rest = "/";
  for (char& c : rest)
    if (c == '/') c = '\\';
  u16string out;
  out += static_cast<char16_t>(drive);
  out += u':';
  out += FromUtf8(rest);
  return out;
}

}  // namespace posix
}  // namespace kfp
