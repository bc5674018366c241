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
std::atomic<uint32_t> g_generation{1};  // counts the switches of the image

std::string DefaultRoot() {
  if (const char* env = getenv("KFP_MACHINE_IMAGE")) {
    if (env[0] != '\0') return env;
  }
  std::string self;
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&DefaultRoot), &info) != 0 &&
      info.dli_fname != nullptr && info.dli_fname[0] == '/') {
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
  return c < 0x20 || c == u'<' || c == u'>' || c == u':' || c == u'"' ||
         c == u'|' || c == u'?' || c == u'*';
}

// Finds the entry of `dir` whose name equals `name` without regard to case.
bool FindNoCase(const std::string& dir, const u16string& name,
                std::string* found) {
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

// The folders every Windows installation has, so that the core finds
// C:\ProgramData and the like on a fresh image.
void MakeSkeleton(const std::string& root) {
  static const char* const kFolders[] = {
      "C/ProgramData", "C/Program Files", "C/Program Files (x86)", "C/Users/Public",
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
  g_generation.fetch_add(1);
}

uint32_t ImageGeneration() { return g_generation.load(); }

std::string ImagePath(const std::string& relative) {
  return ImageRoot() + "/" + relative;
}

SysError MapPath(const u16string& windows_path, std::string* native) {
  u16string s = windows_path;
  // Win32 and NT namespace prefixes name the same files.
  if (s.size() >= 4 && IsSeparator(s[0]) && (s[1] == u'?' || IsSeparator(s[1])) &&
      s[2] == u'?' && IsSeparator(s[3]))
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
      if (errno == ENOENT && FindNoCase(cur, comp, &found)) {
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
    if (path.size() >= r.size() + 2 && path.compare(0, r.size(), r) == 0 &&
        path[r.size()] == '/' && path[r.size() + 1] >= 'A' &&
        path[r.size() + 1] <= 'Y' &&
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
