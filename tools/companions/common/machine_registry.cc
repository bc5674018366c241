/*
 * Sets and deletes HKLM values, through the registry API on Windows and as files in a folder tree
 * elsewhere. Values travel as raw bytes, which the two encoders at the top produce in
 * little-endian order. In the file version both operations go through ValueFile, which turns key
 * and value name into a path and makes folders on the way. The path noted by SetStartedPath is the
 * only state kept between calls. It decides OwnFolder and, without KFP_MACHINE_IMAGE, the place of
 * the image, so it must be noted before either is needed.
 */
#include "machine_registry.h"

#include <cstdio>
#include <cstdlib>

#ifdef _WIN32
#include <windows.h>
#else
#include <dirent.h>
#include <limits.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace companion {

// Each sequence is folded into one 16-bit unit, low byte first: E2 82 AC becomes 0x20AC and is
// stored as AC 20. An empty string still yields the two terminator bytes.
std::vector<uint8_t> Utf16Bytes(const std::string& s) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < s.size();) {
    unsigned c = static_cast<unsigned char>(s[i]);
    unsigned cp = c;
    if (c >= 0xE0 && i + 2 < s.size()) {
      cp = ((c & 0x0F) << 12) | ((s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F);
      i += 3;
    } else if (c >= 0xC0 && i + 1 < s.size()) {
      cp = ((c & 0x1F) << 6) | (s[i + 1] & 0x3F);
      i += 2;
    } else {
      // Also reached by a lead byte whose continuation bytes are cut off by the end of the string;
      // it is then taken as a unit by itself, so nothing past the end is read.
      ++i;
    }
    out.push_back(static_cast<uint8_t>(cp & 0xFF));
    out.push_back(static_cast<uint8_t>(cp >> 8));
  }
  out.push_back(0);
  out.push_back(0);
  return out;
}

// 0x212 gives 12 02 00 00. The file version also uses it for the type in front of the data.
std::vector<uint8_t> DwordBytes(uint32_t value) {
  std::vector<uint8_t> out;
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
  return out;
}

#ifdef _WIN32

std::string Utf8(const wchar_t* w) {
  int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string s(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w, -1, &s[0], n, nullptr, nullptr);
  // Length -1 makes the count include the terminator, which is dropped here.
  s.resize(static_cast<size_t>(n - 1));
  return s;
}

std::wstring Wide(const std::string& s) {
  int n = MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, nullptr, 0);
  // At least one character, so that the resize below cannot wrap around when the conversion fails;
  // the result is then empty.
  std::wstring w(static_cast<size_t>(n > 0 ? n : 1), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, &w[0], n);
  w.resize(w.size() - 1);
  return w;
}

// The module file name names the file itself.
void SetStartedPath(const char*) {}

std::string OwnFolder() {
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::string p = Utf8(path);
  size_t cut = p.find_last_of("\\/");
  return cut == std::string::npos ? std::string(".") : p.substr(0, cut);
}

namespace {

// The key, opened for setting values; nullptr when it cannot be.
HKEY OpenKey(const std::string& key_path) {
  HKEY key = nullptr;
  // No view flag is passed, so Windows picks the registry view by the bitness of the program. The
  // caller closes the key.
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, Wide(key_path).c_str(), 0, nullptr, 0, KEY_SET_VALUE,
                      nullptr, &key, nullptr) != ERROR_SUCCESS)
    return nullptr;
  return key;
}

}  // namespace

bool SetMachineValue(const std::string& key_path, const std::string& name, uint32_t type,
                     const std::vector<uint8_t>& data) {
  HKEY key = OpenKey(key_path);
  if (key == nullptr) return false;
  LONG rc = RegSetValueExW(key, Wide(name).c_str(), 0, type, data.data(),
                           static_cast<DWORD>(data.size()));
  RegCloseKey(key);
  return rc == ERROR_SUCCESS;
}

bool DeleteMachineValue(const std::string& key_path, const std::string& name) {
  HKEY key = OpenKey(key_path);
  if (key == nullptr) return false;
  RegDeleteValueW(key, Wide(name).c_str());  // a missing value is no failure
  RegCloseKey(key);
  return true;
}

#else

namespace {
std::string g_started;
}  // namespace

void SetStartedPath(const char* argv0) {
  // A relative path is ignored, which leaves OwnFolder to ask /proc.
  if (argv0 != nullptr && argv0[0] == '/') g_started = argv0;
}

std::string OwnFolder() {
  std::string p = g_started;
  if (p.empty()) {
    char path[PATH_MAX] = {};
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return ".";
    // readlink writes no terminator, so the length comes from its result.
    p.assign(path, static_cast<size_t>(n));
  }
  size_t cut = p.rfind('/');
  return cut == std::string::npos ? std::string(".") : p.substr(0, cut);
}

namespace {

// Empty parts are dropped, so leading, doubled and trailing separators make no difference.
std::vector<std::string> Split(const std::string& path) {
  std::vector<std::string> parts;
  std::string cur;
  for (char c : path) {
    if (c == '\\' || c == '/') {
      if (!cur.empty()) parts.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) parts.push_back(cur);
  return parts;
}

bool IsDir(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The entry of `dir` named `name` without regard to case (folders or "="
// value files), else `name`.
std::string Match(const std::string& dir, const std::string& name, bool folder) {
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      if (strcasecmp(e->d_name, name.c_str()) == 0 && IsDir(dir + "/" + e->d_name) == folder) {
        // Copied first, because the entry belongs to the directory stream that is closed next.
        std::string hit = e->d_name;
        closedir(d);
        return hit;
      }
    }
    closedir(d);
  }
  return name;
}

// The file of value `name` of the key, its folders made; empty when they
// cannot be.
std::string ValueFile(const std::string& key_path, const std::string& name, std::string* dir) {
  const char* env = getenv("KFP_MACHINE_IMAGE");
  std::string image = env != nullptr && *env != 0 ? env : OwnFolder() + "/machine";
  struct stat st;
  // Only the presence of this entry counts, its content is not read.
  const bool is32 = stat((image + "/system/32bit").c_str(), &st) == 0;
  std::vector<std::string> parts = Split(key_path);
  // A 32-bit program's view of HKLM\SOFTWARE on a 64-bit machine.
  if (!is32 && !parts.empty() && strcasecmp(parts[0].c_str(), "SOFTWARE") == 0 &&
      (parts.size() < 2 || strcasecmp(parts[1].c_str(), "Wow6432Node") != 0))
    parts.insert(parts.begin() + 1, "Wow6432Node");
  // Two inserts at the front, so the last one leads: SOFTWARE\KELO ends up as
  // registry/HKLM/SOFTWARE/Wow6432Node/KELO.
  parts.insert(parts.begin(), "HKLM");
  parts.insert(parts.begin(), "registry");
  *dir = image;
  for (const std::string& part : parts) {
    *dir += "/" + Match(*dir, part, true);
    // Makes one level at a time below the image; the image folder itself must exist, or the first
    // mkdir fails.
    if (!IsDir(*dir) && mkdir(dir->c_str(), 0777) != 0) return std::string();
  }
  return *dir + "/" + Match(*dir, "=" + name, false);
}

}  // namespace

bool SetMachineValue(const std::string& key_path, const std::string& name, uint32_t type,
                     const std::vector<uint8_t>& data) {
  std::string dir;
  const std::string file = ValueFile(key_path, name, &dir);
  if (file.empty()) return false;
  std::vector<uint8_t> bytes = DwordBytes(type);
  bytes.insert(bytes.end(), data.begin(), data.end());
  // Written beside and renamed into place, so a reader never sees half.
  const std::string tmp = dir + "/.companion." + std::to_string(getpid());
  FILE* f = fopen(tmp.c_str(), "wb");
  if (f == nullptr) return false;
  bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose comes first in the condition so that it runs even after a short write; it can also
  // report a failed flush.
  ok = fclose(f) == 0 && ok;
  if (!ok || rename(tmp.c_str(), file.c_str()) != 0) {
    unlink(tmp.c_str());
    return false;
  }
  return true;
}

bool DeleteMachineValue(const std::string& key_path, const std::string& name) {
  std::string dir;
  const std::string file = ValueFile(key_path, name, &dir);
  if (file.empty()) return false;
  // The result is not looked at, so a value that was absent counts as deleted.
  unlink(file.c_str());
  return true;
}

#endif

}  // namespace companion
