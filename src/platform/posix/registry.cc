// The registry as a folder tree in the image:
//   <image>/registry/HKLM/SOFTWARE/Kelo/=Mode
// One folder per key, one file per value named "=" + value name ("=" alone
// is the default value), holding a 4-byte little-endian type and the raw
// data. In names, '%' and '/' are written %XX, as are a leading '=' or '.'
// of a key name, so value files, key folders and the temporary files of
// atomic writes (".name.tmp...") never collide.
//
// On a 64-bit image (no file <image>/system/32bit) the 32-bit view of
// HKLM\SOFTWARE lives under HKLM\SOFTWARE\Wow6432Node, as on Windows.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "base/text.h"
#include "platform/platform.h"
#include "platform/posix/errors.h"
#include "platform/posix/file_util.h"
#include "platform/posix/image.h"
#include "platform/posix/registry_layout.h"

namespace kfp {
namespace posix {
namespace {

const char* RootFolder(RegRoot root) {
  switch (root) {
    case RegRoot::kLocalMachine: return "HKLM";
    case RegRoot::kCurrentUser: return "HKCU";
    case RegRoot::kClassesRoot: return "HKCR";
    case RegRoot::kUsers: return "HKU";
  }
  return "HKLM";
}

std::string Escape(const u16string& name, bool key) {
  std::string utf8 = ToUtf8(name), out;
  for (size_t i = 0; i < utf8.size(); ++i) {
    char c = utf8[i];
    if (c == '/' || c == '%' || (key && i == 0 && (c == '=' || c == '.'))) {
      char buf[4];
      snprintf(buf, sizeof(buf), "%%%02X", static_cast<unsigned char>(c));
      out += buf;
    } else {
      out += c;
    }
  }
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

u16string Unescape(const std::string& file) {
  std::string out;
  for (size_t i = 0; i < file.size(); ++i) {
    if (file[i] == '%' && i + 2 < file.size() && HexDigit(file[i + 1]) >= 0 &&
        HexDigit(file[i + 2]) >= 0) {
      out += static_cast<char>(HexDigit(file[i + 1]) * 16 + HexDigit(file[i + 2]));
      i += 2;
    } else {
      out += file[i];
    }
  }
  return FromUtf8(out);
}

std::vector<u16string> SplitPath(const u16string& path) {
  std::vector<u16string> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find(u'\\', i);
    if (j == u16string::npos) j = path.size();
    if (j > i) parts.push_back(path.substr(i, j - i));
    i = j + 1;
  }
  return parts;
}

// Whether the image is a 32-bit Windows: a fixed fact of the machine, so
// it is looked up once per image (the marker is written before the image's
// registry is first used), not at every key opened from the root.
bool Is32BitSystem() {
  static std::atomic<uint64_t> cached{0};  // generation << 1 | the fact; 0: none yet
  const uint64_t generation = ImageGeneration();
  const uint64_t seen = cached.load(std::memory_order_relaxed);
  if (seen != 0 && (seen >> 1) == generation) return (seen & 1) != 0;
  struct stat st;
  const bool is32 = stat(ImagePath("system/32bit").c_str(), &st) == 0;
  cached.store(generation << 1 | (is32 ? 1 : 0), std::memory_order_relaxed);
  return is32;
}

std::vector<u16string> Redirect(RegRoot root, std::vector<u16string> parts, RegView view) {
  if (view == RegView::k64 || root != RegRoot::kLocalMachine || parts.empty() ||
      !EqualsNoCase(parts[0], u"SOFTWARE") || Is32BitSystem())
    return parts;
  if (parts.size() > 1 && EqualsNoCase(parts[1], u"Wow6432Node")) return parts;
  parts.insert(parts.begin() + 1, u"Wow6432Node");
  return parts;
}

bool IsDir(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

struct Named {
  u16string name;
  std::string file;
  u16string folded;  // the sort key
};

// Whether a directory entry is a folder; the entry's own type saves a stat
// where the file system gives it.
bool EntryIsDir(const std::string& dir, const dirent* e) {
  if (e->d_type == DT_DIR) return true;
  if (e->d_type != DT_UNKNOWN && e->d_type != DT_LNK) return false;
  return IsDir(dir + "/" + e->d_name);
}

// Entries of a key folder: sub-keys (folders) or values ("=" files).
std::vector<Named> ListEntries(const std::string& dir, bool values) {
  std::vector<Named> out;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return out;
  while (dirent* e = readdir(d)) {
    const char* n = e->d_name;
    if (n[0] == '.') continue;  // ".", ".." and temporary files
    bool is_value = n[0] == '=';
    if (is_value != values) continue;
    if (values ? EntryIsDir(dir, e) : !EntryIsDir(dir, e)) continue;
    out.push_back({Unescape(values ? std::string(n + 1) : std::string(n)), n, u16string()});
  }
  closedir(d);
  for (Named& e : out) e.folded = ToUpper(e.name);
  std::sort(out.begin(), out.end(), [](const Named& a, const Named& b) {
    return a.folded != b.folded ? a.folded < b.folded : a.name < b.name;
  });
  return out;
}

// Walks `parts` down from the key folder `cur`. Each existing component is
// matched without regard to case; missing ones are created when `create`,
// else *dir is the path as spelled and false comes back.
bool ResolveFrom(std::string cur, const std::vector<u16string>& parts, bool create,
                 std::string* dir) {
  // A key that exists as spelled is what the walk finds, component by
  // component: one look instead of one per component.
  if (!parts.empty()) {
    std::string spelled = cur;
    for (const u16string& part : parts) spelled += "/" + Escape(part, true);
    if (IsDir(spelled)) {
      *dir = std::move(spelled);
      return true;
    }
  }
  bool found = true;
  for (const u16string& part : parts) {
    std::string cand = cur + "/" + Escape(part, true);
    if (found && !IsDir(cand)) {
      bool hit = false;
      for (const Named& e : ListEntries(cur, false)) {
        if (EqualsNoCase(e.name, part)) {
          cand = cur + "/" + e.file;
          hit = true;
          break;
        }
      }
      if (!hit) {
        if (!create) {
          found = false;
        } else if (mkdir(cand.c_str(), 0777) != 0 && errno != EEXIST) {
          return false;
        }
      }
    }
    cur = std::move(cand);
  }
  *dir = std::move(cur);
  return found;
}

// The folder of a key. Reading creates nothing; the hive's own folder is
// made when it is opened itself.
bool ResolveKey(RegRoot root, const std::vector<u16string>& parts, bool create, std::string* dir) {
  std::string cur = ImagePath(std::string("registry/") + RootFolder(root));
  if (create || parts.empty()) MakeDirs(cur);
  return ResolveFrom(std::move(cur), parts, create, dir);
}

bool FindValue(const std::string& dir, const u16string& name, std::string* file) {
  std::string exact = dir + "/=" + Escape(name, false);
  struct stat st;
  if (stat(exact.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    *file = std::move(exact);
    return true;
  }
  for (const Named& e : ListEntries(dir, true)) {
    if (EqualsNoCase(e.name, name)) {
      *file = dir + "/" + e.file;
      return true;
    }
  }
  return false;
}

bool ReadValue(const std::string& file, uint32_t* type, std::vector<uint8_t>* data) {
  int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // A short read of a regular file is its end: most values take one read.
  std::vector<uint8_t> bytes;
  uint8_t buf[512];
  bool ok = true;
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ok = false;
      break;
    }
    bytes.insert(bytes.end(), buf, buf + n);
    if (n < static_cast<ssize_t>(sizeof buf)) break;
  }
  close(fd);
  if (!ok || bytes.size() < 4) return false;
  const uint8_t* p = bytes.data();
  *type = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
          (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
  if (data != nullptr) data->assign(p + 4, p + bytes.size());
  return true;
}

class PosixRegKey : public RegKey {
 public:
  PosixRegKey(RegRoot root, std::vector<u16string> parts, RegView view, bool write, std::string dir)
      : root_(root), parts_(std::move(parts)), view_(view), write_(write), dir_(std::move(dir)) {}

  SysError QueryValue(const u16string& name, uint32_t* type, std::vector<uint8_t>* data) override {
    // The name as spelled first: one open, no listing.
    if (ReadValue(dir_ + "/=" + Escape(name, false), type, data)) return SysError::Ok();
    if (!IsDir(dir_)) return WindowsError(kErrKeyDeleted, ENOENT);
    std::string file;
    if (!FindValue(dir_, name, &file)) return WindowsError(kErrFileNotFound, ENOENT);
    if (!ReadValue(file, type, data)) return WindowsError(kErrFileNotFound, ENOENT);
    return SysError::Ok();
  }

  SysError OpenSubKey(const u16string& name, bool write, std::unique_ptr<RegKey>* key) override {
    key->reset();
    std::vector<u16string> sub = SplitPath(name);
    std::vector<u16string> parts = parts_;
    parts.insert(parts.end(), sub.begin(), sub.end());
    std::string dir;
    // The sub-key that EnumKey has just listed: its folder is known, no
    // lookup needed (as if it had been opened at the listing).
    if (keys_listed_ && keys_index_ < keys_.size() && sub.size() == 1 &&
        keys_[keys_index_].name == sub[0] &&
        !(root_ == RegRoot::kLocalMachine && parts_.size() < 2)) {
      key->reset(new PosixRegKey(root_, std::move(parts), view_, write,
                                 dir_ + "/" + keys_[keys_index_].file));
      return SysError::Ok();
    }
    // Below HKLM\SOFTWARE the view's redirection is already in this key's
    // folder; above it the path is resolved from the root again.
    bool found = root_ == RegRoot::kLocalMachine && parts_.size() < 2
                     ? ResolveKey(root_, Redirect(root_, parts, view_), false, &dir)
                     : ResolveFrom(dir_, sub, false, &dir);
    // Found means every component was seen as a folder.
    if (!found || (sub.empty() && !IsDir(dir))) return WindowsError(kErrFileNotFound, ENOENT);
    key->reset(new PosixRegKey(root_, std::move(parts), view_, write, std::move(dir)));
    return SysError::Ok();
  }

  SysError SetValue(const u16string& name, uint32_t type, const void* data, size_t size) override {
    if (!write_) return FromErrno(EACCES);
    if (!IsDir(dir_)) return WindowsError(kErrKeyDeleted, ENOENT);
    std::string file;
    if (!FindValue(dir_, name, &file)) file = dir_ + "/=" + Escape(name, false);
    std::string bytes;
    for (int i = 0; i < 4; ++i) bytes += static_cast<char>((type >> (8 * i)) & 0xFF);
    if (size > 0) bytes.append(static_cast<const char*>(data), size);
    SysError e = WriteFileAtomic(file, bytes);
    if (!e.ok() && !IsDir(dir_)) return SysError::Of(kErrKeyDeleted, e.native);
    return e;
  }

  SysError DeleteValue(const u16string& name) override {
    if (!write_) return FromErrno(EACCES);
    if (!IsDir(dir_)) return WindowsError(kErrKeyDeleted, ENOENT);
    std::string file;
    if (!FindValue(dir_, name, &file)) return WindowsError(kErrFileNotFound, ENOENT);
    if (unlink(file.c_str()) != 0) {
      return errno == ENOENT ? WindowsError(kErrFileNotFound, ENOENT) : FromErrno(errno);
    }
    return SysError::Ok();
  }

  SysError EnumKey(uint32_t index, u16string* name) override {
    struct stat st;
    if (stat(dir_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
      return WindowsError(kErrKeyDeleted, ENOENT);
    // A walk by index 0, 1, 2, ... lists the folder once, not once per
    // index; any other index or a change of the folder lists it afresh.
    bool fresh = keys_listed_ && index == keys_index_ + 1 && st.st_ino == keys_stamp_.st_ino &&
                 st.st_mtim.tv_sec == keys_stamp_.st_mtim.tv_sec &&
                 st.st_mtim.tv_nsec == keys_stamp_.st_mtim.tv_nsec &&
                 st.st_ctim.tv_sec == keys_stamp_.st_ctim.tv_sec &&
                 st.st_ctim.tv_nsec == keys_stamp_.st_ctim.tv_nsec;
    if (!fresh) {
      keys_ = ListEntries(dir_, false);
      keys_stamp_ = st;
      keys_listed_ = true;
    }
    keys_index_ = index;
    if (index >= keys_.size()) return SysError::Of(kErrNoMoreItems, 0);
    *name = keys_[index].name;
    return SysError::Ok();
  }

  SysError EnumValue(uint32_t index, u16string* name, uint32_t* type) override {
    if (!IsDir(dir_)) return WindowsError(kErrKeyDeleted, ENOENT);
    std::vector<Named> values = ListEntries(dir_, true);
    if (index >= values.size()) return SysError::Of(kErrNoMoreItems, 0);
    *name = values[index].name;
    uint32_t t = kRegNone;
    ReadValue(dir_ + "/" + values[index].file, &t, nullptr);
    if (type != nullptr) *type = t;
    return SysError::Ok();
  }

  SysError DeleteSubKey(const u16string& name) override {
    std::vector<u16string> sub = SplitPath(name);
    if (sub.empty()) return FromErrno(EINVAL);
    if (!IsDir(dir_)) return WindowsError(kErrKeyDeleted, ENOENT);
    std::vector<u16string> parts = parts_;
    parts.insert(parts.end(), sub.begin(), sub.end());
    std::string dir;
    if (!ResolveKey(root_, Redirect(root_, parts, view_), false, &dir))
      return WindowsError(kErrFileNotFound, ENOENT);
    if (!ListEntries(dir, false).empty()) return WindowsError(kErrAccessDenied, ENOTEMPTY);
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return FromErrno(errno);
    while (dirent* e = readdir(d)) {
      const char* n = e->d_name;
      if (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'))) continue;
      unlink((dir + "/" + n).c_str());
    }
    closedir(d);
    if (rmdir(dir.c_str()) != 0) {
      // A sub-key created meanwhile keeps the key, as Windows would refuse.
      return errno == ENOTEMPTY || errno == EEXIST ? WindowsError(kErrAccessDenied, errno)
                                                   : FromErrno(errno);
    }
    return SysError::Ok();
  }

 private:
  RegRoot root_;
  std::vector<u16string> parts_;  // as the caller named it, before redirection
  RegView view_;
  bool write_;
  std::string dir_;
  // The sub-keys of the last EnumKey walk and the folder's state then.
  std::vector<Named> keys_;
  struct stat keys_stamp_ = {};
  uint32_t keys_index_ = 0;
  bool keys_listed_ = false;
};

class PosixRegistry : public Registry {
 public:
  SysError OpenKey(RegRoot root, const u16string& path, RegView view, bool write,
                   std::unique_ptr<RegKey>* key) override {
    key->reset();
    std::vector<u16string> parts = SplitPath(path);
    std::string dir;
    if (!ResolveKey(root, Redirect(root, parts, view), false, &dir))
      return WindowsError(kErrFileNotFound, ENOENT);
    key->reset(new PosixRegKey(root, std::move(parts), view, write, std::move(dir)));
    return SysError::Ok();
  }

  SysError CreateKey(RegRoot root, const u16string& path, RegView view,
                     std::unique_ptr<RegKey>* key) override {
    key->reset();
    std::vector<u16string> parts = SplitPath(path);
    std::string dir;
    if (!ResolveKey(root, Redirect(root, parts, view), true, &dir)) return FromErrno(errno, dir);
    if (!IsDir(dir)) return WindowsError(kErrAccessDenied, ENOTDIR);
    key->reset(new PosixRegKey(root, std::move(parts), view, true, std::move(dir)));
    return SysError::Ok();
  }
};

}  // namespace

std::string RegistryKeyFolderForTest(RegRoot root, const u16string& path, RegView view) {
  std::string dir;
  ResolveKey(root, Redirect(root, SplitPath(path), view), false, &dir);
  return dir;
}

}  // namespace posix

Registry* DefaultRegistry() {
  static posix::PosixRegistry* registry = new posix::PosixRegistry;
  return registry;
}
}  // namespace kfp
